// The meeting-inside object behind the screen-share facade: the share right and the local VNC
// host, views of other users' shared screens, and the remote-control handshake.
#pragma once

#include "MeetingInside/MeetingInsideObject.h"
#include "MeetingInside/VncControlHandshake.h"
#include "VncRemote.h"
#include "room/IMeetingStateAction.h"
#include "room/IMeetingStateNotify.h"
#include "room/MeetingAppShare.h"

#include <cstdint>
#include <mutex>
#include <set>

namespace meetingcore {
class AppShareComponent;
class IMeetingApplication;
class IMeetingConfig;
} // namespace meetingcore

// The local share's parameters as the screen-share facade fills them.
struct ScreenShareParameters {
    // The facade's record: word 1 the kind, words 2 to 5 the rectangle, word 22 the mode.
    int32_t words[28] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0};
    int32_t shareSound = 0;
    int32_t controlMode = VncControlHandshake::kHostControlNone;
    uint32_t controlUser = 0;  // the viewer granted control

    static constexpr int kWordLeft = 1;  // then top, right, bottom
    static constexpr int kWordMode = 21;
};

class MeetingAppShareImpl : public MeetingInsideObject,
                            public meetingcore::IMeetingAppShareNotify,
                            public meetingcore::IMeetingStateNotify,
                            private VncControlHandshake::Port {
public:
    // Results of the share-right answer.
    static constexpr int kRightTypeScreen = 4;
    static constexpr int kServerOnlyOneSharer = 8486;

    explicit MeetingAppShareImpl(MeetingInsideObjects* holder) : MeetingInsideObject(holder), m_handshake(this) {}
    ~MeetingAppShareImpl() override;

    // False for a null meeting or one without its app-share or state action or configuration.
    bool Init(meetingcore::IMeetingApplication* meeting);
    // Before deletion: stops the host and every view and forgets everything.
    void UnInit();
    // A lost session: the local share ends, views stop, the room is let go.
    void Detach();

    void SetShareParameters(const ScreenShareParameters& parameters);
    ScreenShareParameters GetShareParameters() const;
    // Asks the server for the sharing right; the host starts when it is granted.
    bool StartScreenShare();
    void StopScreenShare();
    bool StartRemoteScreenShareView(uint32_t userId, uint8_t option, const meetingcore::RemoteScreenViewParam& view);
    bool StopRemoteScreenShareView(uint32_t userId);
    // Asks for (true) or gives back (false) remote control of the shared screen.
    bool QueryVncControl(bool request);
    bool RecoverVncControl();
    bool AllowVncControl(bool allow);

    meetingcore::IMeetingApplication* GetMeetingApplication() const;

    void OnUserVncStarted(uint32_t userId, const uint8_t* vncState) override;
    void OnUserVncStopped(uint32_t userId) override;
    void OnVncControl(uint32_t srcUserId, uint32_t dstUserId, uint8_t state) override;
    void OnOperateRights(int result, const meetingcore::OperateRightsData* data) override;

private:
    // VncControlHandshake::Port
    uint32_t LocalUserId() override;
    bool IsRoomUser(uint32_t userId) override;
    void SendQueryVncControl(uint32_t srcUserId, uint32_t dstUserId, uint8_t type) override;
    void SendAllowVncControl(uint32_t userId, uint8_t allow) override;
    void ApplyViewControl(bool on) override;
    void ApplyHostControlMode(int mode) override;
    meetinginside::MeetingToken ServedMeeting() override { return Meeting(); }

    meetingcore::IMeetingAppShareAction* AppShare() const;
    vncremote::VncHostParam HostParam() const;
    void QueryRight(int32_t operation);
    void SetRecorderShareSound(bool on);
    void StopViews(meetingcore::IMeetingAppShareAction* action);
    void Leave(bool withHost);
    void OnShareEnded();

    // Notifications come on the pump thread, facade calls on the host's thread.
    mutable std::recursive_mutex m_lock;
    meetingcore::IMeetingApplication* m_meeting = nullptr;
    meetingcore::IMeetingAppShareAction* m_appShare = nullptr;
    meetingcore::IMeetingStateAction* m_state = nullptr;
    meetingcore::IMeetingConfig* m_config = nullptr;
    meetingcore::AppShareComponent* m_component = nullptr;  // tells this of a share the server ended
    ScreenShareParameters m_share;
    bool m_hosting = false;  // the local screen is served, whether or not the room told it back yet
    meetingcore::RemoteScreenViewParam m_view;
    std::set<uint32_t> m_viewed;
    VncControlHandshake m_handshake;
};
