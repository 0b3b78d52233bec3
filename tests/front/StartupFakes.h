// Fakes of the start-up side for the front tests: a start-up object that records the calls made
// on it, and an online manager whose tunnels, PaaS state and presence text the test scripts.
#pragma once

#include "FrontFakes.h"
#include "startup/StartupMeeting.h"

#include <atomic>
#include <mutex>
#include <string>

namespace fronttest {

// Stands in for the start-up object. A recorded call writes its name to the shared log first and
// then returns, so the log shows the order in which the code under test made its calls. The
// starting calls return `result`, which a test can change between two calls. QueryRoomList, the
// two-string ConnectServer and the SetStartupServerInfo with a number leave no entry, so a test
// can't see them in the log.
class FakeStartup : public meetingcore::IStartupMeetingAction {
public:
    explicit FakeStartup(CallLog& log) : m_log(log) {}
    void AddStartupMeetingNotify(meetingcore::IStartupMeetingNotify* n) override
    {
        notify = n;
        m_log.Add("su.AddNotify");
    }
    void RemoveStartupMeetingNotify(meetingcore::IStartupMeetingNotify* n) override
    {
        // Clears the pointer only if `n` is still the registered one, so a late removal by an
        // earlier listener leaves a newer registration alone. On a mismatch the exchange writes
        // the current value into `n`, which is just this call's own copy.
        notify.compare_exchange_strong(n, nullptr);
        m_log.Add("su.RemoveNotify");
    }
    int32_t AddStartupStep(meetingcore::IStartupStep*) override { return Call("su.AddStartupStep", 1); }
    int32_t RemoveStartupStep(meetingcore::IStartupStep*) override { return Call("su.RemoveStartupStep", 1); }
    bool SetStartupServerInfo(const std::u16string&) override { return Call("su.SetStartupServerInfo", 1) != 0; }
    bool SetStartupServerInfo(const std::u16string&, int32_t) override { return true; }
    int32_t ConnectServer(const meetingcore::LoginParam&, bool) override { return Call("su.ConnectServer", result); }
    int32_t ConnectServer(const std::u16string&, const std::u16string&) override { return 0; }
    int32_t QueryRoomList() override { return 0; }
    int32_t WillStartup(uint32_t roomId, const std::u16string&, bool, const std::string&) override
    {
        // The room id becomes part of the entry, so room 1001 is logged as "su.WillStartup 1001".
        // The temporary string lives until the whole statement ends, which keeps the c_str pointer
        // valid inside Call.
        return Call(("su.WillStartup " + std::to_string(roomId)).c_str(), result);
    }
    int32_t Startup(const std::u16string&) override { return Call("su.Startup", result); }
    void Cancel() override { m_log.Add("su.Cancel"); }
    void Done() override { m_log.Add("su.Done"); }

    std::atomic<meetingcore::IStartupMeetingNotify*> notify{nullptr};
    std::atomic<int32_t> result{0}; // what the starting calls return

private:
    int32_t Call(const char* name, int32_t value)
    {
        m_log.Add(name);
        return value;
    }
    CallLog& m_log;
};

// A tunnel whose join answers `joinAccepted` at once; the test reports OnJoinMeeting itself.
class FakeTunnel : public onlinemanager::IMeetingTunnel {
public:
    FakeTunnel(CallLog& log, int type) : m_log(log), m_type(type) {}
    void AddNotify(onlinemanager::IMeetingTunnelNotify* n) override
    {
        // Stored before the log entry is written, so a test that has seen "AddNotify" can load
        // `notify` and call through it.
        notify = n;
        Add("AddNotify");
    }
    void RemoveNotify(onlinemanager::IMeetingTunnelNotify* n) override
    {
        notify.compare_exchange_strong(n, nullptr);
        Add("RemoveNotify");
    }
    onlinemanager::OnlineResult JoinMeeting(const onlinemanager::TunnelJoinParam* param) override
    {
        {
            // The parameters are stored before "Join" is logged, so a test that waits for that
            // entry and then calls LastJoin reads the ones of this join. The inner scope releases
            // the lock before the log is used. A null parameter keeps the previous record.
            std::lock_guard<std::mutex> guard(m_lock);
            if (param) lastJoin = *param;
        }
        Add("Join");
        return onlinemanager::OnlineResult{static_cast<uint8_t>(joinAccepted.load() ? 1 : 0), 0};
    }
    onlinemanager::OnlineResult LeaveMeeting() override
    {
        Add("Leave");
        return onlinemanager::OnlineResult{1, 0};
    }
    // Returns a copy taken under the lock, because the join step calls JoinMeeting from another
    // thread than the test's.
    onlinemanager::TunnelJoinParam LastJoin()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return lastJoin;
    }

    std::atomic<bool> joinAccepted{true};
    std::atomic<onlinemanager::IMeetingTunnelNotify*> notify{nullptr};

private:
    // Entries read like "tunnel2.Join". The number keeps the two tunnels apart in the one log, and
    // the tests filter on this prefix.
    void Add(const char* what) { m_log.Add("tunnel" + std::to_string(m_type) + "." + what); }
    CallLog& m_log;
    int m_type;
    std::mutex m_lock;
    onlinemanager::TunnelJoinParam lastJoin;
};

// The PaaS-online object with a scripted state text of kind 0 and a presence text.
class FakeTunnelPaas : public FakePaasOnline, public onlinemanager::IPaasUserState {
public:
    using FakePaasOnline::FakePaasOnline;
    // Hands out this same object as the state interface, without adding a reference, so the
    // pointer is good just as long as the fake lives.
    int GetUserState(onlinemanager::IPaasUserState** state) override
    {
        if (!state) return -1;
        *state = this;
        return 0;
    }
    onlinemanager::OnlineResult SetText(const char16_t* text) override
    {
        std::lock_guard<std::mutex> guard(m_presenceLock);
        presence = text ? text : u"";
        return onlinemanager::OnlineResult{1, 0};
    }
    onlinemanager::OnlineResult GetText(char16_t* buffer, int capacity) override
    {
        std::lock_guard<std::mutex> guard(m_presenceLock);
        // The buffer needs one place more than the text for the closing zero: for "7" a capacity
        // of 1 is refused and 2 is enough. On refusal the buffer stays untouched.
        if (!buffer || capacity <= static_cast<int>(presence.size())) return {};
        std::copy(presence.begin(), presence.end(), buffer);
        buffer[presence.size()] = 0;
        return onlinemanager::OnlineResult{1, 0};
    }
    std::u16string Presence()
    {
        std::lock_guard<std::mutex> guard(m_presenceLock);
        return presence;
    }

private:
    std::mutex m_presenceLock;
    std::u16string presence;
};

// Gives out pointers to its own members, so it must outlive the front objects that hold them. The
// members are public because the tests script and inspect them directly.
class FakeTunnelOnlineManager : public FakeObject<onlinemanager::IOnlineManager> {
public:
    explicit FakeTunnelOnlineManager(CallLog& log)
        : FakeObject(log, onlinemanager::IID_IOnlineManager), paas(log), tunnel1(log, 1), tunnel2(log, 2)
    {
    }
    HRESULT Init(webrequest::IWebRequest*) override { return S_OK; }
    int GetPaasOnline(onlinemanager::IPaasOnline** online) override
    {
        if (!online) return -1;
        *online = &paas;
        return 0;
    }
    // Type 1 gives tunnel1 and every other number gives tunnel2, so a wrong type isn't reported
    // here but shows up as entries under "tunnel2.".
    int GetMeetingTunnel(int type, onlinemanager::IMeetingTunnel** tunnel) override
    {
        if (!tunnel) return -1;
        *tunnel = type == 1 ? static_cast<onlinemanager::IMeetingTunnel*>(&tunnel1) : &tunnel2;
        return 0;
    }
    void UnInit() override {}
    int GetXvpConnectionForAVMP(IUnknown** connection) override
    {
        if (connection) *connection = nullptr;
        return -1;
    }

    FakeTunnelPaas paas;
    FakeTunnel tunnel1;
    FakeTunnel tunnel2;
};

} // namespace fronttest
