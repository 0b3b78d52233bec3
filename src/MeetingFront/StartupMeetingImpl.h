// The front side's one listener on the meeting's start-up object. The front-room and meeting-room
// login steps each wait for one yes/no answer through a stored callback record; the start-up
// object's reports become those answers. It registers the join step, abandons the whole start-up
// when a login is given up, and passes server errors on to the host. A step's wait for the front
// or meeting server is bounded: a server that accepted the connection and then says nothing
// fails the login as one that could not be reached, as the entrance's own wait does.
#pragma once

#include "CommonUtil/MonotonicClock.h"
#include "CommonUtil/SingleObject.h"
#include "CommonUtil/WLock.h"
#include "WBaseNotify.h"
#include "startup/StartupMeeting.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class StartupMeetingImpl : public meetingcore::IStartupMeetingNotify, public commonutil::SingleObject<StartupMeetingImpl> {
public:
    // Message ids of the two waiting steps' records.
    static constexpr uint32_t kFrontRoomMsgId = 20000;
    static constexpr uint32_t kMeetingRoomMsgId = 20001;
    // The longest silence of the servers while a step waits, until the room took the login (the
    // waiting room and the start-up steps that follow have bounds of their own).
    static constexpr uint64_t kServerSilenceMs = 10000;

    // `startup` is the front meeting application's start-up object (may be null). Always true.
    bool Init(meetingcore::IStartupMeetingAction* startup);
    void UnInit();
    void Stop();

    // Null clears; the step keeps the record alive while it is stored.
    void SetStartupNotify(WBASE_NOTIFY* notify);
    // Clears the stored record only when it is `notify` (a step that goes away).
    void ClearStartupNotify(const WBASE_NOTIFY* notify);
    bool StartMeeting(const char16_t* roomPassword);
    // The meeting was left: a next start-up allocates the room again.
    void ClearDirectStartup() { m_direct_startup = false; }
    meetingcore::IStartupMeetingAction* GetStartup() const { return m_startup.load(); }

    void OnConnectServer(int32_t result) override;
    void OnWillStartup(int32_t result, meetingcore::RoomInfo* room) override;
    void OnStartupState(int32_t state) override;
    void OnStartupFail(int32_t result) override;
    void OnStartupComplete(int32_t failedSteps) override;
    void OnServerError(int32_t server, int32_t reason) override;

    void OnObjectDestroy() override { UnInit(); }
    // For tests: the clock the silence bound runs on (null: the system clock).
    void SetClock(commonutil::IMonotonicClock* clock);

private:
    friend class commonutil::SingleObject<StartupMeetingImpl>;
    StartupMeetingImpl() = default;

    void NotifyStartupResult(bool success);
    void DetachNotify();
    // The last-error record of a failed start-up: {13, result}, the other fields kept.
    static void WriteStartupError(int32_t result);
    // The servers' silence bound: armed when a step starts to wait and by each sign of life of
    // the servers, disarmed by the answer, the room's acceptance, the waiting room or a stop.
    // `renew`: only when a bound runs (a sign of life of the servers).
    void ArmSilenceBound(bool renew);
    void DisarmSilenceBound();
    void OnServersSilent(uint64_t generation);

    std::atomic<meetingcore::IStartupMeetingAction*> m_startup{nullptr};
    std::atomic<bool> m_direct_startup{false};
    WBASE_NOTIFY* m_startup_notify = nullptr;
    WBASELIB::WLock m_lock;
    // The bound's timer and clock, the armed bound's timer id (0: none) and its generation (a
    // bound passes only while it is the one armed), under m_timerLock; the timer is cancelled and
    // taken down outside it, as a passing bound takes it.
    std::mutex m_timerLock;
    commonutil::IMonotonicClock* m_clock = nullptr;
    std::unique_ptr<commonutil::CancellableTimer> m_timer;
    uint32_t m_bound = 0;
    uint64_t m_boundGeneration = 0;
};
