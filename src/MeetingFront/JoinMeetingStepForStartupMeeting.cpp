/*
 * Joins the meeting as one step of a start-up, over one of two tunnels. Excute runs OnExcute on
 * its own thread, which leaves a meeting that no longer fits and then skips the join or calls
 * JoinMeeting. With tunnel 2 the result comes through OnJoinMeeting; with tunnel 1 the step
 * succeeds at once and WaitForPaas joins later from a second thread. m_dataLock guards the group,
 * tunnel, presence and thread handles, m_lock the notify pointer, and m_stopLock the stop flag of
 * the wait. UnInit joins both threads before it drops the pointers they use.
 */
#include "MeetingFront/JoinMeetingStepForStartupMeeting.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "config/IAppConfig.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"

#include <chrono>
#include <memory>

namespace {

constexpr int kTextCapacity = 512;
constexpr int32_t kAvServerKind = 3;

meetingcore::IMeetingConfig* MeetingConfig()
{
    meetingcore::MeetingDataContainer* data = Front()->GetDataContainer();
    return data ? data->GetMeetingConfig() : nullptr;
}

std::unique_ptr<meetingcore::RoomSrvInfo> CopyRoomServers()
{
    meetingcore::IMeetingConfig* config = MeetingConfig();
    meetingcore::RoomSrvInfo* copy = nullptr;
    if (!config || !config->GetRoomSrvInfoCopy(&copy)) return nullptr;
    // The caller owns the copy the config made, here and in the two helpers below; null means
    // there was no config or no copy.
    return std::unique_ptr<meetingcore::RoomSrvInfo>(copy);
}

std::unique_ptr<meetingcore::ServerParam> CopyAvServer()
{
    meetingcore::IMeetingConfig* config = MeetingConfig();
    meetingcore::ServerParam* copy = nullptr;
    if (!config || !config->GetServerParamCopy(kAvServerKind, &copy)) return nullptr;
    return std::unique_ptr<meetingcore::ServerParam>(copy);
}

std::unique_ptr<meetingcore::RoomInfo> CopyRoom()
{
    meetingcore::IMeetingConfig* config = MeetingConfig();
    meetingcore::RoomInfo* copy = nullptr;
    if (!config || !config->GetRoomInfoCopy(&copy)) return nullptr;
    return std::unique_ptr<meetingcore::RoomInfo>(copy);
}

// The tunnel of the PaaS connection is used when the client may use it and the room offers it.
bool XvpUsable()
{
    if (!Front()->GetFlag(XVP_SS2_ENABLE)) return false;
    std::unique_ptr<meetingcore::RoomSrvInfo> servers = CopyRoomServers();
    return servers && servers->SupportXVP;
}

std::u16string GroupText(const GUID& guid)
{
    std::u16string text;
    commonutil::GuidToWString(guid, text);
    return text;
}

// The leading decimal digits of a presence text (none: 0).
uint32_t ReadPresenceValue(const char16_t* text)
{
    // "12;x" gives 1, then 1 * 10 + 2 = 12, and stops at the semicolon. Values beyond 32 bits wrap
    // around.
    uint32_t value = 0;
    for (const char16_t* p = text; *p >= u'0' && *p <= u'9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - u'0');
    return value;
}

} // namespace

int32_t JoinMeetingStepForStartupMeeting::Excute(meetingcore::IStartupStepNotify* notify)
{
    // While a run is under way a second call changes nothing, and its notify is not taken.
    if (m_state.load() == meetingcore::STARTUP_STEP_RUNNING) return m_state.load();
    {
        WBASELIB::WAutoLock guard(&m_lock);
        m_notify = notify;
        m_state.exchange(meetingcore::STARTUP_STEP_RUNNING);
    }
    // The last run has decided already; only its end is waited for.
    JoinThread(m_excuteThread);
    // Locked only now because JoinThread takes the same mutex. The slot is empty after it, as
    // assigning to a joinable std::thread would end the process.
    std::lock_guard<std::mutex> guard(m_dataLock);
    m_excuteThread = std::thread([this] { OnExcute(); });
    return m_state.load();
}

int32_t JoinMeetingStepForStartupMeeting::Cancel()
{
    // Only marks the state; no thread is stopped or waited for. OnExcute looks at the mark before
    // it reports a failure, OnJoinMeeting before it does anything.
    m_state.exchange(meetingcore::STARTUP_STEP_CANCELLED);
    return meetingcore::STARTUP_STEP_CANCELLED;
}

void JoinMeetingStepForStartupMeeting::ReportResult(bool clear)
{
    // Held across the call, so UnInit on another thread cannot clear the pointer while
    // OnStepResult runs. With `clear` the pointer becomes null, which OnJoinMeeting takes to mean
    // that the step has been reported.
    WBASELIB::WAutoLock guard(&m_lock);
    if (m_notify) m_notify->OnStepResult(this);
    if (clear) m_notify = nullptr;
}

void JoinMeetingStepForStartupMeeting::OnExcute()
{
    MeetingFrontDataContainer* front = Front();
    const bool xvp = XvpUsable();
    const bool rejoin = front->GetFlag(MEETING_CREATED);
    // Without tunnel 1 an existing meeting is left and joined anew. LeaveMeeting also empties
    // m_group, so the group check below does not leave a second time.
    if (!xvp && rejoin) LeaveMeeting();

    std::u16string group;
    {
        std::lock_guard<std::mutex> guard(m_dataLock);
        group = m_group;
    }
    if (!group.empty()) {
        std::unique_ptr<meetingcore::ServerParam> av = CopyAvServer();
        // A missing AV server counts as a different group.
        if (!av || GroupText(av->Guid) != group) {
            QZLOG("JoinMeetingStepForStartupMeeting::OnExcute() different group.\n");
            LeaveMeeting();
        }
    }

    // MEETING_CREATED is read again instead of using `rejoin`, because LeaveMeeting may have
    // cleared it just above.
    if (front->GetLoginParam().account_type == meetingcore::LAT_ACCOUNT && front->GetFlag(MEETING_CREATED) && xvp) {
        QZLOG("JoinMeetingStepForStartupMeeting::OnExcute() skip join.\n");
        m_state.exchange(meetingcore::STARTUP_STEP_SUCCEEDED);
        ReportResult(false);
        return;
    }
    // True means that tunnel 1 has already reported success, or that tunnel 2 accepted the request
    // and OnJoinMeeting will report.
    if (JoinMeeting()) return;
    // A cancelled start-up is never reported as failed.
    if (m_state.load() == meetingcore::STARTUP_STEP_CANCELLED) return;
    QZLOG("JoinMeetingStepForStartupMeeting::OnExcute() failed.\n");
    m_state.exchange(meetingcore::STARTUP_STEP_FAILED);
    ReportResult(false);
}

onlinemanager::IOnlineManager* JoinMeetingStepForStartupMeeting::OnlineManager()
{
    onlinemanager::IOnlineManager* online = m_online.load();
    // A null manager is not final: the next call asks again.
    if (!online) {
        online = Front()->GetOnlineManager();
        m_online = online;
    }
    return online;
}

bool JoinMeetingStepForStartupMeeting::JoinMeeting()
{
    onlinemanager::IOnlineManager* online = OnlineManager();
    if (!online) return false;
    std::unique_ptr<meetingcore::ServerParam> av = CopyAvServer();
    std::unique_ptr<meetingcore::RoomSrvInfo> servers = CopyRoomServers();
    std::unique_ptr<meetingcore::RoomInfo> room = CopyRoom();
    if (!av || !servers || !room) return false;

    const int type = Front()->GetFlag(XVP_SS2_ENABLE) && servers->SupportXVP ? 1 : 2;
    onlinemanager::TunnelJoinParam join;
    join.group = av->Guid;
    // Tunnel 1 does not use this record; WaitForPaas builds its own, with the group alone.
    if (type == 2) {
        join.room_user_id = room->RoomUserID;
        join.check_code = static_cast<uint32_t>(av->CheckCode);
        join.app_id = static_cast<uint16_t>(av->AppID);
        if (!av->Addresses.empty()) join.address = av->Addresses.front().Host;
    }
    const std::u16string group = GroupText(av->Guid);
    {
        std::lock_guard<std::mutex> guard(m_dataLock);
        // The next OnExcute compares this with the AV server's group to decide whether to leave.
        m_group = group;
    }
    QZLOG("JoinMeeting, AVMP Tunnel is %d, roomId=%u, guid=%s.\n", type, room->RoomID, commonutil::ToUtf8(group).c_str());

    onlinemanager::IMeetingTunnel* tunnel = nullptr;
    if (online->GetMeetingTunnel(type, &tunnel) != 0 || !tunnel) {
        QZLOG("%s, GetMeetingTunnel failed, tunnel=%d.\n", "JoinMeetingStepForStartupMeeting::JoinMeeting", type);
        return false;
    }
    onlinemanager::IMeetingTunnel* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_dataLock);
        if (m_tunnel != tunnel) {
            old = m_tunnel;
            m_tunnel = tunnel;
        }
    }
    // Called without m_dataLock, which a running OnJoinMeeting takes in Presence.
    if (old) old->RemoveNotify(this);

    if (type == 1) {
        onlinemanager::IPaasOnline* paas = nullptr;
        // Without a PaaS object no wait starts, yet the step still succeeds below.
        if (online->GetPaasOnline(&paas) == 0 && paas) {
            // One wait at a time: an older one ends before the new one starts.
            StopWait();
            JoinThread(m_waitThread);
            {
                // The flag is lowered only after the older wait has been joined; lowered earlier,
                // that wait could miss its stop and run on.
                std::lock_guard<std::mutex> guard(m_stopLock);
                m_stop = false;
            }
            commonutil::IMonotonicClock* clock = m_clock.load();
            // Taken before the thread starts, so the timeout counts from the join request.
            const uint64_t start = (clock ? clock : commonutil::GetSystemClock())->NowMs();
            std::lock_guard<std::mutex> guard(m_dataLock);
            m_waitThread = std::thread([this, paas, guid = av->Guid, start] { WaitForPaas(paas, guid, start); });
        }
        // The room does not wait for the PaaS connection.
        m_state.exchange(meetingcore::STARTUP_STEP_SUCCEEDED);
        ReportResult(true);
        return true;
    }
    // Registered before the request, so that an early answer is not missed.
    tunnel->AddNotify(this);
    return tunnel->JoinMeeting(&join).success != 0;
}

uint64_t JoinMeetingStepForStartupMeeting::WaitTimeoutMs() const
{
    meetingcore::IAppConfig* config = Front()->GetAppConfig();
    if (config) {
        int32_t value = 0;
        // A setting that cannot be read as a number, or is 0 or less, falls back to the default.
        if (commonutil::ReadAllDigits(commonutil::ToUtf8(config->GetAppCustomParam(kWaitTimeoutSetting)), value) &&
            value > 0)
            return static_cast<uint64_t>(value);
    }
    return kDefaultWaitTimeoutMs;
}

void JoinMeetingStepForStartupMeeting::WaitForPaas(onlinemanager::IPaasOnline* paas, GUID group, uint64_t start)
{
    commonutil::IMonotonicClock* clock = m_clock.load();
    if (!clock) clock = commonutil::GetSystemClock();
    const uint64_t timeout = WaitTimeoutMs();
    for (;;) {
        // Cleared on every round, so a call that writes nothing is not mistaken for the previous
        // answer.
        char16_t text[kTextCapacity] = {};
        paas->GetStateValue(0, text, kTextCapacity);
        if (std::u16string(text) == u"true") break;
        // The state is asked before the time, so it is read at least once. With start 1000 and
        // timeout 5000, a reading of 5999 waits on and 6000 gives up.
        if (clock->NowMs() - start >= timeout) {
            QZLOG("JoinMeetingStepForStartupMeeting: the PaaS connection did not carry the tunnel in %llu ms, no join.\n",
                  static_cast<unsigned long long>(timeout));
            return;
        }
        std::unique_lock<std::mutex> guard(m_stopLock);
        // Sleeps one poll interval, but StopWait wakes it at once; a stop raised before the sleep
        // is seen too, since the predicate is tested first.
        if (m_stopChanged.wait_for(guard, std::chrono::milliseconds(kWaitPollMs), [this] { return m_stop; })) return;
    }
    {
        // The loop can end on "true" without having looked at the stop flag, so it is checked once
        // more before joining.
        std::lock_guard<std::mutex> guard(m_stopLock);
        if (m_stop) return;
    }
    onlinemanager::IMeetingTunnel* tunnel = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_dataLock);
        tunnel = m_tunnel;
    }
    if (!tunnel) return;
    tunnel->AddNotify(this);
    onlinemanager::TunnelJoinParam join;
    join.group = group;
    const onlinemanager::OnlineResult result = tunnel->JoinMeeting(&join);
    QZLOG("JoinMeetingStepForStartupMeeting: tunnel 1 join %s.\n", result.success ? "requested" : "refused");
}

onlinemanager::IPaasUserState* JoinMeetingStepForStartupMeeting::Presence()
{
    {
        std::lock_guard<std::mutex> guard(m_dataLock);
        if (m_presence) return m_presence;
    }
    onlinemanager::IOnlineManager* online = OnlineManager();
    onlinemanager::IPaasOnline* paas = nullptr;
    onlinemanager::IPaasUserState* presence = nullptr;
    // A failure is not cached, so a later call tries again.
    if (!online || online->GetPaasOnline(&paas) != 0 || !paas || paas->GetUserState(&presence) != 0) return nullptr;
    std::lock_guard<std::mutex> guard(m_dataLock);
    m_presence = presence;
    return m_presence;
}

void JoinMeetingStepForStartupMeeting::OnJoinMeeting(int error)
{
    if (m_state.load() == meetingcore::STARTUP_STEP_CANCELLED) return;
    bool reported = false;
    {
        WBASELIB::WAutoLock guard(&m_lock);
        // When already reported, the state is left alone: an error of the late join does not turn
        // the success into a failure.
        reported = m_notify == nullptr;
    }
    if (reported) {
        // The late join of tunnel 1: the step succeeded already.
        QZLOG("JoinMeetingStepForStartupMeeting::OnJoinMeeting late join, error=%d.\n", error);
    } else {
        m_state.exchange(error ? meetingcore::STARTUP_STEP_FAILED : meetingcore::STARTUP_STEP_SUCCEEDED);
    }
    onlinemanager::IPaasUserState* presence = Presence();
    char16_t text[kTextCapacity] = {};
    if (error == 0 && presence && presence->GetText(text, kTextCapacity).success) {
        // Sets the lowest bit and keeps the others: "6" becomes "7", "7" stays, and an empty text
        // becomes "1". Anything after the leading digits is dropped.
        const uint32_t value = ReadPresenceValue(text) | 1u;
        const std::u16string written = commonutil::ToUtf16(std::to_string(value));
        presence->SetText(written.c_str());
    }
    // Does nothing for a late join, whose notify pointer is already null.
    ReportResult(true);
    QZLOG("%s() end.\n", "JoinMeetingStepForStartupMeeting::OnJoinMeeting");
}

void JoinMeetingStepForStartupMeeting::JoinThread(std::thread& slot)
{
    // The handle is taken out under the lock but joined outside it, because both threads lock
    // m_dataLock themselves. An empty slot is fine; a thread must not pass its own slot.
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_dataLock);
        thread.swap(slot);
    }
    if (thread.joinable()) thread.join();
}

void JoinMeetingStepForStartupMeeting::StopWait()
{
    std::lock_guard<std::mutex> guard(m_stopLock);
    // Stays set until JoinMeeting lowers it for a new wait. This only signals; callers that need
    // the thread gone join it afterwards.
    m_stop = true;
    m_stopChanged.notify_all();
}

void JoinMeetingStepForStartupMeeting::LeaveMeeting()
{
    StopWait();
    onlinemanager::IMeetingTunnel* tunnel = nullptr;
    onlinemanager::IPaasUserState* presence = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_dataLock);
        m_group.clear();
        // m_tunnel is kept, so the next JoinMeeting can tell whether the tunnel changed.
        tunnel = m_tunnel;
        presence = m_presence;
    }
    Front()->SetFlag(LEFT_MEETING, 1);
    Front()->SetFlag(MEETING_CREATED, 0);
    char16_t text[kTextCapacity] = {};
    // Uses only a presence object fetched earlier; leaving does not fetch one.
    if (presence && presence->GetText(text, kTextCapacity).success) presence->SetText(u"");
    if (tunnel) {
        const onlinemanager::OnlineResult result = tunnel->LeaveMeeting();
        QZLOG("LeaveMeeting, ret=%d.\n", static_cast<int>(result.success));
    }
}

void JoinMeetingStepForStartupMeeting::UnInit()
{
    JoinThread(m_excuteThread);
    // Stopped after the run: a join it made may have started a wait.
    StopWait();
    JoinThread(m_waitThread);
    onlinemanager::IMeetingTunnel* tunnel = nullptr;
    {
        // Both threads have ended by now, so neither can still read these pointers or store new
        // ones.
        std::lock_guard<std::mutex> guard(m_dataLock);
        tunnel = m_tunnel;
        m_tunnel = nullptr;
        m_presence = nullptr;
    }
    if (tunnel) tunnel->RemoveNotify(this);
    {
        WBASELIB::WAutoLock guard(&m_lock);
        m_notify = nullptr;
    }
    m_online = nullptr;
}

void JoinMeetingStepForStartupMeeting::SetClock(commonutil::IMonotonicClock* clock)
{
    // Null selects the system clock. The clock is not owned and must not change during a wait,
    // since the start time and the later readings are subtracted from each other.
    m_clock = clock;
}
