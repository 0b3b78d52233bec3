// The room's own operations, in the order of its action table.
#pragma once

#include "config/RoomRecords.h"
#include "protocol/LayoutRecords.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/RoomStateRecords.h"
#include "protocol/UserRecords.h"
#include "room/IRoomAction.h"

#include <cstdint>
#include <list>
#include <string>

namespace meetingcore {

// A user's screen-share bytes and media-share bytes as the feature objects receive them.
struct VncBlock {
    uint8_t VNCState = 0;
    uint8_t VNCAudioID = 0;
};
struct MediaShareBlock {
    uint8_t MediaShareState = 0;
    uint8_t Resumed = 0; // the record's LocalShareFlag: 1 when a paused share went on
    uint8_t AudioShareID = 0;
    uint8_t VideoShareID = 0;
};

class IMeetingStateAction : public IRoomAction {
public:
    // Releases the feature objects and creates them anew; true.
    virtual bool InitMeeting() = 0;
    // False, doing nothing, until the role permissions are loaded.
    virtual bool StartMeeting() = 0;
    virtual void StartMeetingCompleted() = 0;
    virtual bool RestoreMeeting() = 0;
    // True when 6507 was handed to the meeting session.
    virtual bool CloseMeeting(int reason, const std::u16string& description) = 0;
    virtual void LogoutMeeting() = 0;
    virtual void ExitMeeting() = 0;
    // True when 6534 was handed to the meeting session.
    virtual bool QueryRoomInviteCode() = 0;

    // Layout and video lists, sent once the room has started; the source is the local user.
    // 6513 with the stored layout (version 2, the sync flag given); the store is left as it is.
    virtual void SetRoomLayout(bool sync) = 0;
    // Relay 6753 with the stored layout, its code lists adjusted for a web controller.
    virtual void SendRoomLayoutInfo(uint8_t sync, int32_t extensionScreenOnOff, int32_t extensionScreenNum,
                                    int32_t followLayoutOnOff, uint32_t destination) = 0;
    // Relay 6756 with the local polling table, stopped entries left out.
    virtual void SendVideoPollingInfo(uint32_t destination) = 0;
    // Relay 6762; a null list is logged and nothing is sent.
    virtual void SendRecvVideoList(uint32_t destination, const std::list<RecvVideo>* list) = 0;
    // Relay 6760 to everybody in the room.
    virtual void SetFollowLayoutState(int32_t on) = 0;

    // Room and user state. Each sends once the room has started (SetRoomInfoState stores its
    // merge in any case); a null record is logged and nothing is sent.
    virtual void SetRoomInfoState(uint32_t mask, const RoomInfo* info) = 0;
    virtual void SetRoomUserDataState(uint32_t user, uint8_t state) = 0;
    virtual void SetRoomUserAppShareState(uint32_t user, const VncBlock* vnc) = 0;
    virtual void SetRoomUserMediaShareState(uint32_t user, const MediaShareBlock* block) = 0;
    virtual void SetRoomUserOutMuteState(uint32_t user, uint8_t mute) = 0;
    virtual void SetRoomUserPrivateTalkState(uint32_t user, const PrivateTalkInfo* talk) = 0;
    virtual void SetRoomUserAudioShareState(uint32_t user, uint8_t channelId, uint8_t state) = 0;
    virtual void SetRoomUserVideoShareState(uint32_t user, uint8_t channelId, uint8_t state) = 0;
    virtual void SetAnswerApplyAudioRight(const ApplyAVRightInfo* info) = 0;
    virtual void SetAnswerApplyVideoRight(const ApplyAVRightInfo* info) = 0;
    virtual void SetApplyOthresAudioRight(const ApplyAVRightInfo* info) = 0;
    virtual void SetApplyOthresVideoRight(const ApplyAVRightInfo* info) = 0;
    virtual void SetApplyViewOthersVideo(const ApplyAVRightInfo* info) = 0;
    virtual void SetRoomUserManagerRightsState(uint32_t user, uint8_t state) = 0;
    virtual void SetRoomUserGroupMeetingState(uint32_t user, uint8_t state) = 0;
    // The contact block with SeatList after it.
    virtual void SetRoomUserInfo(uint32_t user, const UserContactInfo* contact, int32_t seatList) = 0;
    virtual void SetRoomUserLanCode(uint32_t user, uint32_t lanCode) = 0;
    virtual void SetRoomUserSpeakerState(uint32_t user, uint8_t state) = 0;
    virtual void SetRoomUserLocalRecordState(uint32_t user, uint8_t state) = 0;
    virtual void SetRoomUserState(uint32_t mask, const RoomUserInfo* user) = 0;
    virtual void SetUserAVInfo(uint32_t user, const AudioChannel* audio, const VideoChannelMap* video,
                               int32_t defVideoDevId) = 0;
    virtual void SetRoomMultiSharer(uint8_t enable, uint8_t force) = 0;
    // 6540 with the local user's language (an empty text sends nothing). Before the start the
    // text is kept and goes out with the start, ahead of its 6517.
    virtual void SendUserData(const std::u16string& language) = 0;
    virtual void QueryOperateRights(const OperateRightsData* data) = 0;
    virtual void QueryMeetingWebCtrlUrl(const WebCtrlUrlParam* param) = 0;
    virtual void QueryClientUserSupportAbility(uint32_t user) = 0;
    virtual void QuerySupportAbilityUserList(const std::u16string& feature) = 0;
    // 6560 with the two-screen codes for two screens, else the one-screen codes.
    virtual void SetLayoutAbilityRenegotiate(const RoomLayoutAbility& ability) = 0;
};

} // namespace meetingcore
