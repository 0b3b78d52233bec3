// The meeting room. It is created with every feature object absent; the room's meeting
// initialisation that creates them, the commands its feature objects send and the handlers that
// route received commands and relays to them come with the meeting-room side. Until then every
// feature object stays absent and GetAction hands out null for it; the room itself sends its
// layout, follow-layout, polling and receive-list messages on the meeting session.
#pragma once

#include "CommonUtil/NotifyList.h"
#include "protocol/LayoutRecords.h"

#include <cstdint>
#include <list>
#include <map>

namespace meetingcore {

class MeetingDataContainer;
class MeetingApplication;

class MeetingRoom : public IAction {
public:
    // The feature objects, in the order of MeetingActionType (1 to 10, 12 to 24).
    class MeetingRolePermission : public IAction {};
    class MeetingControl : public IAction {};
    class MeetingUserControl : public IAction {};
    class LockMeetingRoom : public IAction {};
    class MeetingSubtitleControl : public IAction {};
    class MeetingWaterMark : public IAction {};
    class MeetingRollCall : public IAction {};
    class MeetingManualRollCall : public IAction {};
    class MeetingMessage : public IAction {};
    class MeetingFile : public IAction {};
    class MeetingMediaShare : public IAction {};
    class MeetingAppShare : public IAction {};
    class MeetingVoteShare : public IAction {};
    class MeetingAudioShare : public IAction {};
    class MeetingVideoShare : public IAction {};
    class MeetingPTZCameraControl : public IAction {};
    class VirtualVideoDevice : public IAction {};
    class MeetingAVMixConfig : public IAction {};
    class TerminalInvite : public IAction {};
    class GroupMeeting : public IAction {};
    class MeetingRecorder : public IAction {};
    class MeetingLive : public IAction {};
    class TransferRoom : public IAction {};

    explicit MeetingRoom(MeetingDataContainer* container);
    ~MeetingRoom() override;
    MeetingRoom(const MeetingRoom&) = delete;
    MeetingRoom& operator=(const MeetingRoom&) = delete;

    MeetingDataContainer* GetDataContainer() const { return m_container; }

    // Each sends on the meeting session; false when nothing was sent (no session, or the writer
    // refused). The sender of a relay is the local user.
    bool SetRoomLayout(const MeetingLayoutInfo& layout);                                   // 6513
    bool SendRoomLayoutInfo(uint32_t receiver, const MeetingLayoutInfo& layout, int32_t extensionScreenOnOff,
                            int32_t followLayoutOnOff, int32_t extensionScreenNum);        // relay 6753
    bool SetFollowLayoutState(bool follow);                                                // relay 6760, to 0
    bool SendVideoPollingInfo(uint32_t receiver, const std::map<uint8_t, VideoPollingParam>& pollings); // 6756
    bool SendRecvVideoList(uint32_t receiver, const std::list<RecvVideo>& list);          // relay 6762

private:
    uint32_t LocalUserID() const;

    friend class MeetingApplication;
    // Tests install feature objects to check the action table.
    friend class MeetingRoomTestAccess;

    MeetingDataContainer* m_container;
    MeetingRolePermission* m_rolePermission = nullptr;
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
    MeetingPTZCameraControl* m_ptzCameraControl = nullptr;
    VirtualVideoDevice* m_virtualVideoDevice = nullptr;
    MeetingAVMixConfig* m_avMixConfig = nullptr;
    TerminalInvite* m_terminalInvite = nullptr;
    GroupMeeting* m_groupMeeting = nullptr;
    MeetingRecorder* m_recorder = nullptr;
    MeetingLive* m_live = nullptr;
    TransferRoom* m_transferRoom = nullptr;
};

} // namespace meetingcore
