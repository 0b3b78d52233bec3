/*
 * Keeps call records in a map by id, with a multimap leading from a callee number to call ids.
 * Adding a record fills both; a lookup by number walks the matching index pairs and goes through
 * each id to the record, skipping ids that are gone. State, mark and update calls change a record
 * already present and return false when there is none. Pending ids wait in a separate first-in,
 * first-out list, which clearing the calls leaves as it is.
 */
#include "data/CallInfoManager.h"

namespace meetingcore {

namespace {

bool IsActiveState(int32_t state)
{
    return state == 801 || state == 802 || state == 804;
}

} // namespace

bool CCallInfoManager::ClearCalls()
{
    m_calls.clear();
    m_numbers.clear();
    m_callIds.clear();
    return true;
}

bool CCallInfoManager::ResetCalls()
{
    return ClearCalls();
}

// A record with the same id is replaced, while the multimap gains a pair on every call, even a
// repeated one.
bool CCallInfoManager::AddCallInfo(const CallInfo& call)
{
    m_calls[call.CallID] = call;
    m_numbers.emplace(call.CalleeNum, call.CallID);
    return true;
}

// Acts only when RemoveMark is 1; otherwise nothing changes and the result is still true.
bool CCallInfoManager::RemoveCallInfo(const CallInfo& call)
{
    if (call.RemoveMark != 1) return true;
    m_calls.erase(call.CallID);
    m_callIds.erase(call.CallID);
    auto range = m_numbers.equal_range(call.CalleeNum);
    for (auto it = range.first; it != range.second; ++it) {
        // Several calls can share one number, so only a pair holding this id is erased.
        if (it->second == call.CallID) {
            m_numbers.erase(it);
            break;
        }
    }
    return true;
}

// One active call is enough: with states 803 and 802 under a number, the first is passed over and
// the second gives true.
bool CCallInfoManager::IsNumberInCall(const std::u16string& number)
{
    auto range = m_numbers.equal_range(number);
    for (auto it = range.first; it != range.second; ++it) {
        auto call = m_calls.find(it->second);
        if (call != m_calls.end() && IsActiveState(call->second.CallState)) return true;
    }
    return false;
}

bool CCallInfoManager::SetCallState(const uint32_t* callId, int32_t state)
{
    return callId && SetCallStateById(*callId, state);
}

bool CCallInfoManager::SetCallStateById(uint32_t callId, int32_t state)
{
    auto call = m_calls.find(callId);
    if (call == m_calls.end()) return false;
    call->second.CallState = state;
    return true;
}

bool CCallInfoManager::SetCallMark(const uint32_t* callId, uint8_t mark)
{
    if (!callId) return false;
    auto call = m_calls.find(*callId);
    if (call == m_calls.end()) return false;
    call->second.CallMark = mark;
    return true;
}

// The stored CalleeUserID wins: it is written into the caller's record too, before that record
// replaces the stored one.
bool CCallInfoManager::UpdateCallInfo(CallInfo& call)
{
    auto stored = m_calls.find(call.CallID);
    if (stored == m_calls.end()) return false;
    call.CallID = stored->second.CallID;
    call.CalleeUserID = stored->second.CalleeUserID;
    stored->second = call;
    return true;
}

bool CCallInfoManager::AddCallId(uint32_t callId)
{
    m_callIds.insert(callId);
    return true;
}

CallInfo* CCallInfoManager::FindCallByNumber(const std::u16string& number)
{
    auto range = m_numbers.equal_range(number);
    for (auto it = range.first; it != range.second; ++it) {
        auto call = m_calls.find(it->second);
        if (call != m_calls.end()) return &call->second;
    }
    return nullptr;
}

bool CCallInfoManager::GetCallByNumber(const std::u16string& number, CallInfo& out)
{
    CallInfo* call = FindCallByNumber(number);
    if (!call) return false;
    out = *call;
    return true;
}

CallInfo* CCallInfoManager::FindCall(uint32_t callId)
{
    if (callId == 0) return nullptr;
    auto call = m_calls.find(callId);
    return call == m_calls.end() ? nullptr : &call->second;
}

bool CCallInfoManager::AppendPendingCalls(std::list<uint32_t> callIds)
{
    // Splicing moves the nodes out of the by-value list, so the ids keep their order and none is
    // copied again.
    m_pending.splice(m_pending.end(), callIds);
    return true;
}

bool CCallInfoManager::PopPendingCall(uint32_t& callId)
{
    if (m_pending.empty()) return false;
    callId = m_pending.front();
    m_pending.pop_front();
    return true;
}

} // namespace meetingcore
