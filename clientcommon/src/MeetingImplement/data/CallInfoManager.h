// The meeting's store of terminal-call records: by call id, indexed by callee number, plus a
// queue of pending call ids. No lock: its callers serialise access. Pointer results point into
// the call map and stay valid until that record is erased or the map is emptied.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "protocol/MeetingCallProtocol.h"

namespace meetingcore {

using CallInfoMap = std::map<uint32_t, CallInfo>;

class ICallInfoManager {
public:
    virtual bool ClearCalls() = 0;
    virtual bool ResetCalls() = 0;
    virtual CallInfoMap* GetCallInfoMap() = 0;
    virtual bool AddCallInfo(const CallInfo& call) = 0;
    virtual bool RemoveCallInfo(const CallInfo& call) = 0;
    virtual bool HasCallInfo() = 0;
    virtual bool IsNumberInCall(const std::u16string& number) = 0;
    virtual bool SetCallState(const uint32_t* callId, int32_t state) = 0;
    virtual bool SetCallStateById(uint32_t callId, int32_t state) = 0;
    virtual bool SetCallMark(const uint32_t* callId, uint8_t mark) = 0;
    virtual bool UpdateCallInfo(CallInfo& call) = 0;
    virtual bool AddCallId(uint32_t callId) = 0;
    virtual bool HasNumber(const std::u16string& number) = 0;
    virtual CallInfo* FindCallByNumber(const std::u16string& number) = 0;
    virtual bool GetCallByNumber(const std::u16string& number, CallInfo& out) = 0;
    virtual CallInfo* FindCall(uint32_t callId) = 0;
    virtual bool AppendPendingCalls(std::list<uint32_t> callIds) = 0;
    virtual bool PopPendingCall(uint32_t& callId) = 0;
    virtual ~ICallInfoManager() = default;
};

class CCallInfoManager : public ICallInfoManager {
public:
    CCallInfoManager() = default;
    ~CCallInfoManager() override = default;

    bool ClearCalls() override;
    bool ResetCalls() override;
    CallInfoMap* GetCallInfoMap() override { return &m_calls; }
    bool AddCallInfo(const CallInfo& call) override;
    bool RemoveCallInfo(const CallInfo& call) override;
    bool HasCallInfo() override { return !m_calls.empty(); }
    bool IsNumberInCall(const std::u16string& number) override;
    bool SetCallState(const uint32_t* callId, int32_t state) override;
    bool SetCallStateById(uint32_t callId, int32_t state) override;
    bool SetCallMark(const uint32_t* callId, uint8_t mark) override;
    bool UpdateCallInfo(CallInfo& call) override;
    bool AddCallId(uint32_t callId) override;
    bool HasNumber(const std::u16string& number) override { return FindCallByNumber(number) != nullptr; }
    CallInfo* FindCallByNumber(const std::u16string& number) override;
    bool GetCallByNumber(const std::u16string& number, CallInfo& out) override;
    CallInfo* FindCall(uint32_t callId) override;
    bool AppendPendingCalls(std::list<uint32_t> callIds) override;
    bool PopPendingCall(uint32_t& callId) override;

    // Pairs in the number index, stale ones included.
    size_t NumberIndexSize() const { return m_numbers.size(); }

private:
    std::list<uint32_t> m_pending;
    CallInfoMap m_calls;
    std::set<uint32_t> m_callIds;
    // Keeps every pair ever added (a replaced record's old number too); lookups confirm the id
    // against the call map.
    std::multimap<std::u16string, uint32_t> m_numbers;
};

} // namespace meetingcore
