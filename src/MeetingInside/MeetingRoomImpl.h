// Ties one meeting's life to the SDK: initialises the room, logs the meeting into the media
// processor as a start condition, reports the room's events to the host, leaves or closes the
// meeting, and after a lost session tears the meeting down and asks the login side to enter the
// room again, one reconnection at a time on a thread this object owns.
#pragma once

#include "CommonUtil/WLock.h"
#include "MeetingInside/MeetingInsideObject.h"
#include "MeetingManagers.h"
#include "av/IAVShareComponent.h"
#include "room/IMeetingStateNotify.h"
#include "room/MeetingUserControl.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace meetingcore {
class IMeetingApplication;
class IMeetingStateAction;
class MeetingUserManager;
} // namespace meetingcore

class MeetingRoomImpl : public MeetingInsideObject,
                        public meetingcore::IAVShareComponentNotify,
                        public meetingcore::IMeetingStateNotify,
                        public meetingcore::IMeetingUserControlNotify,
                        public onlinemanager::IPaasOnlineNotify {
public:
    // How long PreStart waits for the room's initialisation, and an entry for its start's
    // decision, in ms (a client custom parameter).
    static constexpr const char16_t* kPreStartWaitSetting = u"PreStartWaitMs";
    static constexpr int32_t kDefaultPreStartWaitMs = 30000;

    explicit MeetingRoomImpl(MeetingInsideObjects* holder);
    ~MeetingRoomImpl() override;

    bool Init(meetingcore::IMeetingApplication* meeting);
    bool InitMeetingRoom();
    // The room takes the meeting session over, once its listeners are registered.
    void TakeSession();
    // False when the room's initialisation did not come in time, or the start was cancelled.
    bool PreStart();
    // A logout or leave: a PreStart under way or to come gives up its waits (the room's
    // initialisation, the media login) at once, and so does the media transport's wait for an
    // answer (the leave's unsubscriptions); the next PreStart lifts that cancel. Takes no lock
    // the start holds.
    void CancelStart();
    int32_t PreStartWaitMs();
    // The start was not decided in time: the conditions that did not report fail it, as a failed
    // start (the room is left, the login side told). True when a decision was made by this or
    // earlier; false when there is no start to decide.
    bool FailPendingStart();
    // Whether DoMeeting ended a reconnection since the last call; the login side raises
    // onReconnectSuccess for it once it holds no lock.
    bool TakeReconnectSuccess() { return m_reconnectSucceeded.exchange(false); }
    // Every start condition succeeded: the translation text first, then the room's start.
    void DoPreStartMeeting();
    void DoMeeting();
    void Exit(bool closeMeeting);
    // Before the frame lets go of it: waits for a running reconnection and leaves whatever it
    // is still registered with.
    void UnInit();
    // Joins a reconnection's thread, unless called on it (the release, once the meeting is marked
    // left: see JoinReconnect).
    void EndReconnection() { JoinReconnect(); }

    // Wall-clock ms (since 1970) when the servers last gave a sign of life before the last
    // reconnection began, whatever meeting it was of; 0 before the first one since
    // ForgetServerContact (each initSdk), or when nothing had come.
    static int64_t LastServerContact();
    static void ForgetServerContact();

    bool IsReconnecting() const { return m_reconnect.load(); }
    bool ReconnectRunning() const { return m_reconnectRunning.load(); }
    int GetMediaFactor() const { return m_mediaFactor.load(); }

    // ---- IAVShareComponentNotify ----
    void OnMultiAVMPLogined(int32_t result) override;
    void OnMultiAVMPSessionClosed() override;
    // ---- IMeetingStateNotify ----
    void OnStartMeeting(int started) override;
    void OnUserEnter(const std::list<meetingcore::RoomUserInfo>* users) override;
    void OnUserLeave(uint32_t userId) override;
    void OnMeetingClosed() override;
    void OnSessionClosed() override;
    // ---- IReconnectionNotify ----
    void OnReadyReconnect(int disconnectType) override;
    void OnReconnectStart(int disconnectType) override;
    void OnReconnectSucess(int disconnectType) override;

private:
    // This object's own references, through the base every inside object shares.
    std::shared_ptr<MeetingRoomImpl> shared_from_this() { return SharedOf(this); }
    std::weak_ptr<MeetingRoomImpl> weak_from_this() { return SharedOf(this); }

    void OnSessionLost();
    // A lost session of `meeting` (its token): once the host has heard of
    // it, acts only while that meeting is still the one served.
    void Reconnect(meetinginside::MeetingToken meeting);
    // The reconnection's telling of every member as left (the host's handlers run on its thread);
    // false when the meeting was left meanwhile.
    bool TellUsersLeft(meetinginside::MeetingToken meeting);
    // Joins the reconnection's thread unless called on it; a leave, which has marked its meeting
    // left first, does not wait for it while it runs the host's handlers (onReconnectStart, the
    // members' onUserLeave: a handler may wait for the leave): the thread, which then ends at
    // once, is joined later. The SDK's release waits.
    void JoinReconnect();
    void LeaveUserControl();
    void LeavePaasOnline();
    void LeaveStateAction(bool logout);
    bool StartCancelled() const;
    // The start's conditions were decided; a failed start leaves the room.
    void OnStartDecided(bool started);
    // The media transport the meeting's media login runs on, null when there is none.
    IUnknown* MediaConnection();

    mutable std::mutex m_lock;
    meetingcore::IMeetingApplication* m_meeting = nullptr;
    meetingcore::IMeetingStateAction* m_stateAction = nullptr;
    meetingcore::IMeetingUserControlAction* m_userControl = nullptr;
    meetingcore::IAVShareComponent* m_avShare = nullptr;
    meetingcore::MeetingUserManager* m_userManager = nullptr;
    onlinemanager::IPaasOnline* m_paasOnline = nullptr;
    std::atomic<bool> m_avmpReported{false};
    std::atomic<bool> m_roomInitialised{false};
    std::atomic<int> m_mediaFactor{0};
    WBASELIB::WSemaphore m_roomReady{0, 1};
    // Set by a reconnection: DoMeeting raises onReconnectSuccess, the next start raises no
    // onInitCompleted. Two flags, since DoMeeting runs before the room reports its start.
    std::atomic<bool> m_reconnect{false};
    std::atomic<bool> m_reconnectStart{false};
    std::atomic<bool> m_reconnectRunning{false};
    std::atomic<bool> m_reconnectTelling{false};  // its thread runs the host's handlers
    std::atomic<bool> m_reconnectSucceeded{false};
    std::atomic<bool> m_startCancelled{false};
    // The room reports its start again when its role list changes: the host hears of it once.
    std::atomic<bool> m_startNotified{false};
    // The members the host was told of as entering: a member whose entry came before the room was
    // listened to (PreStart) is not told as leaving either.
    std::set<uint32_t> m_toldUsers;
    // The reconnection's thread, and the end of its handler against a leave's look at it.
    std::mutex m_threadLock;
    std::thread m_reconnectThread;
};
