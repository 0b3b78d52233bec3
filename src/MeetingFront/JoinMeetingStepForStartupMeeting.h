// The start-up step that joins the meeting's media tunnel of the online manager once the room has
// accepted the login: tunnel 1 rides on the PaaS connection (XVP), tunnel 2 goes to the room's
// AV server. It also leaves that tunnel meeting again (leaving, logout, a start-up in another
// group). Its threads are owned: UnInit stops and joins them.
#pragma once

#include "CommonUtil/MonotonicClock.h"
#include "CommonUtil/SingleObject.h"
#include "CommonUtil/WLock.h"
#include "MeetingManagers.h"
#include "startup/StartupMeeting.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class JoinMeetingStepForStartupMeeting : public commonutil::SingleObject<JoinMeetingStepForStartupMeeting>,
                                         public meetingcore::IStartupStep,
                                         public onlinemanager::IMeetingTunnelNotify {
public:
    // How often the type-1 wait asks whether the PaaS connection carries the tunnel.
    static constexpr uint64_t kWaitPollMs = 20;
    // Setting (client configuration "AppCustomParam"): how long the type-1 wait may last.
    static constexpr const char16_t* kWaitTimeoutSetting = u"TunnelWaitTimeoutMs";
    static constexpr uint64_t kDefaultWaitTimeoutMs = 60000;

    int32_t GetState() override { return m_state.load(); }
    int32_t Excute(meetingcore::IStartupStepNotify* notify) override;
    int32_t Cancel() override;

    void OnJoinMeeting(int error) override;

    bool JoinMeeting();
    void LeaveMeeting();

    // Ends the wait, removes the tunnel notify and joins the threads (before the destruction).
    void UnInit();
    // For tests: the clock the type-1 wait measures its time-out on (null: the system clock).
    void SetClock(commonutil::IMonotonicClock* clock);

    void OnObjectDestroy() override { UnInit(); }

private:
    friend class commonutil::SingleObject<JoinMeetingStepForStartupMeeting>;
    JoinMeetingStepForStartupMeeting() = default;

    void OnExcute();
    // `start`: when the wait began, on the step's clock.
    void WaitForPaas(onlinemanager::IPaasOnline* paas, GUID group, uint64_t start);
    // Reports the state to the stored notify; `clear` forgets the notify afterwards.
    void ReportResult(bool clear);
    onlinemanager::IOnlineManager* OnlineManager();
    onlinemanager::IPaasUserState* Presence();
    uint64_t WaitTimeoutMs() const;
    void StopWait();
    // Takes the thread out of its slot (under the data lock) and waits for its end.
    void JoinThread(std::thread& slot);

    std::atomic<int32_t> m_state{meetingcore::STARTUP_STEP_FAILED};
    WBASELIB::WLock m_lock; // the step notify
    meetingcore::IStartupStepNotify* m_notify = nullptr;
    std::atomic<onlinemanager::IOnlineManager*> m_online{nullptr};

    std::mutex m_dataLock; // the tunnel, the presence object, the group text and the threads
    onlinemanager::IMeetingTunnel* m_tunnel = nullptr;
    onlinemanager::IPaasUserState* m_presence = nullptr;
    std::u16string m_group;
    std::thread m_excuteThread;
    std::thread m_waitThread;

    std::mutex m_stopLock;
    std::condition_variable m_stopChanged;
    bool m_stop = false;
    std::atomic<commonutil::IMonotonicClock*> m_clock{nullptr};
};
