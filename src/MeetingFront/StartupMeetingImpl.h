// The front side's one listener on the meeting's start-up object. The front-room and meeting-room
// login steps each wait for one yes/no answer through a stored callback record; the start-up
// object's reports become those answers. It registers the join step, abandons the whole start-up
// when a login is given up, and passes server errors on to the host. A step's wait for the front
// or meeting server is bounded (ServerSilenceBound).
#pragma once

#include "CommonUtil/MonotonicClock.h"
#include "CommonUtil/SingleObject.h"
#include "CommonUtil/WLock.h"
#include "MeetingFront/ServerSilenceBound.h"
#include "protocol/CommandIds.h"
#include "WBaseNotify.h"
#include "startup/StartupMeeting.h"

#include <atomic>
#include <cstdint>

class StartupMeetingImpl : public meetingcore::IStartupMeetingNotify, public commonutil::SingleObject<StartupMeetingImpl> {
public:
    // Message ids of the two waiting steps' records.
    static constexpr uint32_t kFrontRoomMsgId = 20000;
    static constexpr uint32_t kMeetingRoomMsgId = 20001;

    // `startup` is the front meeting application's start-up object (may be null). Always true.
    bool Init(meetingcore::IStartupMeetingAction* startup);
    void UnInit();
    void Stop();

    // Null clears; the step keeps the record alive while it is stored.
    void SetStartupNotify(WBASE_NOTIFY* notify);
    // Clears the stored record only when it is `notify` (a step that goes away); whether it was.
    bool ClearStartupNotify(const WBASE_NOTIFY* notify);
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
    // The servers fell silent while a step waited: the login fails as one that reached no server.
    void OnServersSilent();

    std::atomic<meetingcore::IStartupMeetingAction*> m_startup{nullptr};
    std::atomic<bool> m_direct_startup{false};
    WBASE_NOTIFY* m_startup_notify = nullptr;
    WBASELIB::WLock m_lock;
    // Armed while a step waits for the servers, until the room took the login (the waiting room
    // and the start-up steps that follow have bounds of their own).
    // Its answers: the front server's to the user's and the room's login (a start-up may log the
    // user in again), the meeting server's to the room login.
    ServerSilenceBound m_silence{"StartupMeetingImpl",
                                 {{meetingcore::kCmdFrontUserLoginRsp, meetingcore::kCmdLoginFrontRoomRsp},
                                  {meetingcore::kCmdLoginMeetingRoomRsp}},
                                 [this] { OnServersSilent(); }};
};
