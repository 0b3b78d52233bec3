// The meeting room of one meeting: owner of the room's feature objects (created by InitMeeting,
// released by ReleaseData), the room's own operations, and the router of everything the meeting
// server sends once the room has taken the meeting session over.
#pragma once

#include "CommonUtil/CallGate.h"
#include "CommonUtil/NotifyList.h"
#include "CommonUtil/SingleObject.h"
#include "protocol/LayoutRecords.h"
#include "room/IMeetingStateAction.h"
#include "room/IMeetingStateNotify.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace meetingcore {

class MeetingDataContainer;
struct SessionData;
struct SessionMsg;

// Permission indexes the room checks before it announces the local user's channels.
constexpr uint32_t kPermissionAudioCanBeBroadcasted = 2;
constexpr uint32_t kPermissionVideoCanBeBroadcasted = 12;

class MeetingRoom : public commonutil::ObjContainer<MeetingDataContainer>,
                    public ActionNotifyImpl<IMeetingStateAction, IMeetingStateNotify> {
public:
    // The feature objects, each in its own header of this folder; MeetingApplication::GetAction
    // hands them out by MeetingActionType.
    class MeetingRolePermission;
    class ProductFunctionsData;
    class TranslateData;
    class MeetingControl;
    class MeetingUserControl;
    class LockMeetingRoom;
    class MeetingSubtitleControl;
    class MeetingWaterMark;
    class MeetingRollCall;
    class MeetingManualRollCall;
    class MeetingMessage;
    class MeetingFile;
    class MeetingMediaShare;
    class MeetingAppShare;
    class MeetingVoteShare;
    class MeetingAudioShare;
    class MeetingVideoShare;
    class MeetingRecorder;
    class MeetingLive;
    class MeetingPTZCameraControl;
    class VirtualVideoDevice;
    class MeetingAVMixConfig;
    class TerminalInvite;
    class GroupMeeting;
    class TransferRoom;

    explicit MeetingRoom(MeetingDataContainer* container);
    ~MeetingRoom() override;
    MeetingRoom(const MeetingRoom&) = delete;
    MeetingRoom& operator=(const MeetingRoom&) = delete;

    MeetingDataContainer* GetDataContainer() const { return GetObj(); }

    // ---- IMeetingStateAction ----
    bool InitMeeting() override;
    bool StartMeeting() override;
    void StartMeetingCompleted() override;
    bool RestoreMeeting() override;
    bool CloseMeeting(int reason, const std::u16string& description) override;
    void LogoutMeeting() override;
    void ExitMeeting() override;
    bool QueryRoomInviteCode() override;

    // The room for MAT_ROOM, the feature object of a MeetingActionType, null for 11, above 24
    // and for an object not created.
    IAction* GetAction(uint32_t type);

    bool IsStarted() const { return m_started; }
    uint32_t GetOperateRightHolder() const { return m_operateRightHolder; }

    // ---- inbound: bound as session handlers by StartMeetingCompleted and RestoreMeeting ----
    void OnSessionEvent(int type, SessionData* data);
    void OnMeetingServerMessage(SessionData* data);
    void OnRelayMessage(uint32_t& msgId, uint32_t& srcUserId, uint32_t& dstUserId, std::shared_ptr<SessionMsg>& inner);
    void OnMainMeetingSessionEvent(int type, SessionData* data);
    void OnMainMeetingServerMessage(SessionData* data);

    // Each sends on the meeting session; false when nothing was sent (no session, or the writer
    // refused). The sender of a relay is the local user.
    bool SetRoomLayout(const MeetingLayoutInfo& layout);                                   // 6513
    bool SendRoomLayoutInfo(uint32_t receiver, const MeetingLayoutInfo& layout, int32_t extensionScreenOnOff,
                            int32_t followLayoutOnOff, int32_t extensionScreenNum);        // relay 6753
    bool SetFollowLayoutState(bool follow);                                                // relay 6760, to 0
    bool SendVideoPollingInfo(uint32_t receiver, const std::map<uint8_t, VideoPollingParam>& pollings); // 6756
    bool SendRecvVideoList(uint32_t receiver, const std::list<RecvVideo>& list);          // relay 6762

private:
    using Handler = void (MeetingRoom::*)(int, SessionData*);

    // Deletes every feature object, after taking the room's receivers out of the audio-video
    // component. The caller holds the gate closed.
    void ReleaseData();
    void ReleaseFeatures();
    void SetAVShareNotifies(bool wired);
    // The session handler that reaches `handler` only through the gate.
    std::function<void(int, SessionData*)> Bind(Handler handler);
    uint32_t LocalUserID() const;

    bool m_started = false;
    uint32_t m_operateRightHolder = 0;
    // Closed while the feature objects are released, and for good once the room is destroyed:
    // a copy of a bound handler still running on the pump then never reaches a deleted object.
    std::shared_ptr<commonutil::CallGate> m_gate = std::make_shared<commonutil::CallGate>();

    MeetingRolePermission* m_rolePermission = nullptr;
    ProductFunctionsData* m_productFunctions = nullptr;
    TranslateData* m_translate = nullptr;
    MeetingControl* m_control = nullptr;
    MeetingUserControl* m_userControl = nullptr;
    LockMeetingRoom* m_lockRoom = nullptr;
    MeetingSubtitleControl* m_subtitleControl = nullptr;
    MeetingWaterMark* m_waterMark = nullptr;
    MeetingRollCall* m_rollCall = nullptr;
    MeetingManualRollCall* m_manualRollCall = nullptr;
    MeetingMessage* m_message = nullptr;
    MeetingFile* m_file = nullptr;
    MeetingMediaShare* m_mediaShare = nullptr;
    MeetingAppShare* m_appShare = nullptr;
    MeetingVoteShare* m_voteShare = nullptr;
    MeetingAudioShare* m_audioShare = nullptr;
    MeetingVideoShare* m_videoShare = nullptr;
    MeetingRecorder* m_recorder = nullptr;
    MeetingLive* m_live = nullptr;
    MeetingPTZCameraControl* m_ptzCameraControl = nullptr;
    VirtualVideoDevice* m_virtualVideoDevice = nullptr;
    MeetingAVMixConfig* m_avMixConfig = nullptr;
    TerminalInvite* m_terminalInvite = nullptr;
    GroupMeeting* m_groupMeeting = nullptr;
    // The main-meeting tracker: nothing creates one, so main-meeting messages are ignored.
    IAction* m_mainMeetingTracker = nullptr;
    TransferRoom* m_transferRoom = nullptr;
};

} // namespace meetingcore
