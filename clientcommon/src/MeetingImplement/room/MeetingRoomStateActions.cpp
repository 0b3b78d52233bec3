// The room's state requests: the room's switches, one user's state, audio-video rights and
// queries. Apart from SetRoomInfoState nothing changes locally: the model follows the server's echo.
#include "room/MeetingRoom.h"

#include "CommonUtil/QzCLogUtil.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/MeetingRoomStateProtocol.h"
#include "protocol/MeetingServerProtocol.h"
#include "session/ServerMsgProcessor.h"

namespace meetingcore {

namespace {

// Folds a missing container and a missing session into one null, so each sender needs a single
// test and drops its request quietly when it fails.
ServerMsgProcessor* Session(MeetingDataContainer* container)
{
    return container ? container->GetMeetingServerProcessor() : nullptr;
}

// Leaves all fields but the ID at their defaults. The mask sent with the record has to name the
// fields that were filled in afterwards.
RoomUserInfo FreshUser(uint32_t id)
{
    RoomUserInfo user;
    user.UserID = id;
    return user;
}

} // namespace

// Merges the fields chosen by mask into the config's room record, then either tells the local
// listeners or sends the request to the server, never both. A zero mask or a null record changes
// nothing.
void MeetingRoom::SetRoomInfoState(uint32_t mask, const RoomInfo* info)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetRoomInfoState");
    if (mask == 0) return;
    if (!info) {
        QZLOG("MeetingRoom::SetRoomInfoState: null record ignored.\n");
        return;
    }
    MeetingConfig* config = GetObj()->GetMeetingConfigImpl();
    if (!config) return;
    // One step under the store's lock, so a 6610 merging on the pump loses nothing of this one.
    const RoomInfo merged = config->ModifyRoomInfo([&](RoomInfo& room) {
        // A field is taken from info when its bit is set: mask 0x9 changes Lock and EnableSendFile
        // and leaves the rest of the stored record alone. A bit without a line here, such as 0x80,
        // changes nothing in the store but still travels in the mask of the request.
        if (mask & 0x1) room.Lock = info->Lock;
        if (mask & 0x2) room.Mode = info->Mode;
        if (mask & 0x4) room.EnableChatMsgCheck = info->EnableChatMsgCheck;
        if (mask & 0x8) room.EnableSendFile = info->EnableSendFile;
        if (mask & 0x10) room.EnableKeepVideo = info->EnableKeepVideo;
        if (mask & 0x20) room.Type3Flag = info->Type3Flag;
        if (mask & 0x40) room.H323VideoMode = info->H323VideoMode;
        if (mask & 0x400) room.EnableAssistUser = info->EnableAssistUser;
        if (mask & 0x800) room.ServerRecordStatus = info->ServerRecordStatus;
        if (mask & 0x1000) room.EnableForceOperateUserAV = info->EnableForceOperateUserAV;
    });
    // Bit 0x20 keeps the whole call local, whatever other bits come with it. Mask 0x21 stores Lock
    // and Type3Flag and shows listeners the merged record with the full mask, then returns before
    // the send.
    if (mask & 0x20) {
        const uint32_t local = LocalUserID();
        NotifyAll([&](IMeetingStateNotify* listener) { listener->OnRoomInfoChanged(local, mask, &merged); });
        return;
    }
    // The store has already changed at this point; a room that is not started skips just the
    // request.
    if (!m_started) return;
    // The caller's record is sent, not the merged one, so the mask has to travel with it to say
    // which fields count.
    if (ServerMsgProcessor* session = Session(GetObj())) session->SendCmd(WriteSetRoomInfoStateReq, mask, *info);
}

// Shared exit of the user-state setters in this file. It drops the request when the room is not
// started or has no session, and reports neither to the caller.
void MeetingRoom::SendUserState(uint32_t mask, const RoomUserInfo& user)
{
    if (!m_started) return;
    if (ServerMsgProcessor* session = Session(GetObj())) session->SendCmd(WriteSetRoomUserStateReq, mask, user);
}

// Common path of the setters that fill a field or two from plain values. The bit in mask must
// belong to the field that fill sets, otherwise the request would point at a field still holding
// its default.
void MeetingRoom::SendFreshUserState(const char* name, uint32_t user, uint32_t mask,
                                     const std::function<void(RoomUserInfo&)>& fill)
{
    QZLOG("%s()\n", name);
    // A fresh record: only the field of the request is filled in.
    RoomUserInfo record = FreshUser(user);
    // Runs before this method returns, which lets the callers' lambdas capture their parameters by
    // reference.
    fill(record);
    SendUserState(mask, record);
}

void MeetingRoom::SetRoomUserDataState(uint32_t user, uint8_t state)
{
    SendFreshUserState("meetingcore::MeetingRoom::SetRoomUserDataState", user, 0x1, [&](RoomUserInfo& record) {
        record.DataState = state;
    });
}

// The share state and its audio ID travel together under bit 0x2, so a caller has to supply both
// even when one of them changed.
void MeetingRoom::SetRoomUserAppShareState(uint32_t user, const VncBlock* vnc)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetRoomUserAppShareState");
    if (!vnc) {
        QZLOG("MeetingRoom::SetRoomUserAppShareState: null record ignored.\n");
        return;
    }
    RoomUserInfo record = FreshUser(user);
    record.VNCState = vnc->VNCState;
    record.VNCAudioID = vnc->VNCAudioID;
    SendUserState(0x2, record);
}

void MeetingRoom::SetRoomUserMediaShareState(uint32_t user, const MediaShareBlock* block)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetRoomUserMediaShareState");
    if (!block) {
        QZLOG("MeetingRoom::SetRoomUserMediaShareState: null record ignored.\n");
        return;
    }
    RoomUserInfo record = FreshUser(user);
    record.MediaShareState = block->MediaShareState;
    // The block's Resumed goes out in the field called LocalShareFlag; the other three keep their
    // names.
    record.LocalShareFlag = block->Resumed;
    record.AudioShareID = block->AudioShareID;
    record.VideoShareID = block->VideoShareID;
    SendUserState(0x8, record);
}

void MeetingRoom::SetRoomUserOutMuteState(uint32_t user, uint8_t mute)
{
    SendFreshUserState("meetingcore::MeetingRoom::SetRoomUserOutMuteState", user, 0x10, [&](RoomUserInfo& record) {
        record.AudioOutMute = mute;
    });
}

void MeetingRoom::SetRoomUserPrivateTalkState(uint32_t user, const PrivateTalkInfo* talk)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetRoomUserPrivateTalkState");
    if (!talk) {
        QZLOG("MeetingRoom::SetRoomUserPrivateTalkState: null record ignored.\n");
        return;
    }
    RoomUserInfo record = FreshUser(user);
    // The whole talk record is copied under the single bit 0x20, so fields the caller left unset
    // go along as they are.
    record.PrivateTalk = *talk;
    SendUserState(0x20, record);
}

void MeetingRoom::SetRoomUserAudioShareState(uint32_t user, uint8_t channelId, uint8_t state)
{
    // Bit 0x40 covers the channel ID and its state together. Audio is a single channel in the
    // record, whereas Video is a map of channels.
    SendFreshUserState("meetingcore::MeetingRoom::SetRoomUserAudioShareState", user, 0x40, [&](RoomUserInfo& record) {
        record.Audio.ID = channelId;
        record.Audio.State = state;
    });
}

void MeetingRoom::SetRoomUserVideoShareState(uint32_t user, uint8_t channelId, uint8_t state)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetRoomUserVideoShareState");
    RoomUserInfo record = FreshUser(user);
    // The map of a fresh record is empty, so this lookup creates the entry and the request carries
    // exactly one channel. The ID is set as well because listeners and writers get the channel
    // itself, not just its key.
    VideoChannel& channel = record.Video[channelId];
    channel.ID = channelId;
    channel.State = state;
    SendUserState(0x80, record);
}

// One path for asking and for answering: answer picks the writer, and mask says audio (0x40) or
// video (0x80), the same bits the user state uses for its channels. The record is checked before
// m_started, so a null one is logged even in a room that is not started.
void MeetingRoom::SendApplyAVRight(bool answer, uint32_t mask, const ApplyAVRightInfo* info, const char* name)
{
    QZLOG("%s()\n", name);
    if (!info) {
        QZLOG("%s: null record ignored.\n", name);
        return;
    }
    if (!m_started) return;
    const ApplyAVRightInfo copy = *info;
    if (ServerMsgProcessor* session = Session(GetObj()))
        session->SendCmd(answer ? WriteAnswerApplyAVRightReq : WriteApplyAVRightReq, mask, copy);
}

void MeetingRoom::SetAnswerApplyAudioRight(const ApplyAVRightInfo* info)
{
    SendApplyAVRight(true, 0x40, info, "meetingcore::MeetingRoom::SetAnswerApplyAudioRight");
}

void MeetingRoom::SetAnswerApplyVideoRight(const ApplyAVRightInfo* info)
{
    SendApplyAVRight(true, 0x80, info, "meetingcore::MeetingRoom::SetAnswerApplyVideoRight");
}

void MeetingRoom::SetApplyOthresAudioRight(const ApplyAVRightInfo* info)
{
    SendApplyAVRight(false, 0x40, info, "meetingcore::MeetingRoom::SetApplyOthresAudioRight");
}

void MeetingRoom::SetApplyOthresVideoRight(const ApplyAVRightInfo* info)
{
    SendApplyAVRight(false, 0x80, info, "meetingcore::MeetingRoom::SetApplyOthresVideoRight");
}

// Sends the same request as SetApplyOthresVideoRight, with the same writer and the same bit. Apart
// from the log name, a difference between the two can come only from the contents of info.
void MeetingRoom::SetApplyViewOthersVideo(const ApplyAVRightInfo* info)
{
    SendApplyAVRight(false, 0x80, info, "meetingcore::MeetingRoom::SetApplyViewOthersVideo");
}

// Bit 0x100 is the one MeetingUserControl reports when the chair right is answered. This method
// just asks; the stored ManagerState is not touched here.
void MeetingRoom::SetRoomUserManagerRightsState(uint32_t user, uint8_t state)
{
    SendFreshUserState("meetingcore::MeetingRoom::SetRoomUserManagerRightsState", user, 0x100, [&](RoomUserInfo& record) {
        record.ManagerState = state;
    });
}

void MeetingRoom::SetRoomUserGroupMeetingState(uint32_t user, uint8_t state)
{
    SendFreshUserState("meetingcore::MeetingRoom::SetRoomUserGroupMeetingState", user, 0x200, [&](RoomUserInfo& record) {
        record.GroupState = state;
    });
}

// Contact data and seat list share bit 0x400, so neither can be sent without the other. A caller
// changing one must pass the current value of the other.
void MeetingRoom::SetRoomUserInfo(uint32_t user, const UserContactInfo* contact, int32_t seatList)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetRoomUserInfo");
    if (!contact) {
        QZLOG("MeetingRoom::SetRoomUserInfo: null record ignored.\n");
        return;
    }
    RoomUserInfo record = FreshUser(user);
    record.Contact = *contact;
    record.SeatList = seatList;
    SendUserState(0x400, record);
}

void MeetingRoom::SetRoomUserLanCode(uint32_t user, uint32_t lanCode)
{
    SendFreshUserState("meetingcore::MeetingRoom::SetRoomUserLanCode", user, 0x4000, [&](RoomUserInfo& record) {
        // The 6509 writer sends the requested code.
        record.RequestLanCode = static_cast<int32_t>(lanCode);
    });
}

void MeetingRoom::SetRoomUserSpeakerState(uint32_t user, uint8_t state)
{
    SendFreshUserState("meetingcore::MeetingRoom::SetRoomUserSpeakerState", user, 0x10000, [&](RoomUserInfo& record) {
        record.SpeakerState = state;
    });
}

// Bit 0x8000 belongs to RecordState and 0x10000 to SpeakerState above; the methods do not stand in
// bit order.
void MeetingRoom::SetRoomUserLocalRecordState(uint32_t user, uint8_t state)
{
    SendFreshUserState("meetingcore::MeetingRoom::SetRoomUserLocalRecordState", user, 0x8000, [&](RoomUserInfo& record) {
        record.RecordState = state;
    });
}

// Unlike the setters above, the caller chooses both the mask and the record. Nothing here compares
// them, so each bit set must have its field filled in.
void MeetingRoom::SetRoomUserState(uint32_t mask, const RoomUserInfo* user)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetRoomUserState");
    if (!user) {
        QZLOG("MeetingRoom::SetRoomUserState: null record ignored.\n");
        return;
    }
    const RoomUserInfo copy = *user;
    SendUserState(mask, copy);
}

// A null audio means that no audio channel is given, and the camera code in MeetingVideoShare
// relies on this. A null video map is refused, but an empty one is valid: it is used to change the
// default camera alone.
void MeetingRoom::SetUserAVInfo(uint32_t user, const AudioChannel* audio, const VideoChannelMap* video,
                                int32_t defVideoDevId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetUserAVInfo");
    if (!video) {
        QZLOG("MeetingRoom::SetUserAVInfo: null video map ignored.\n");
        return;
    }
    if (!m_started) return;
    if (ServerMsgProcessor* session = Session(GetObj()))
        session->SendCmd(WriteSetUserAVInfoReq, user, audio, video, defVideoDevId);
}

// Both bytes become booleans, so any nonzero value, not just 1, turns the option on.
void MeetingRoom::SetRoomMultiSharer(uint8_t enable, uint8_t force)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetRoomMultiSharer");
    const uint32_t local = LocalUserID();
    if (!m_started) return;
    if (ServerMsgProcessor* session = Session(GetObj()))
        session->SendCmd(WriteSetRoomMultiSharerReq, enable != 0, force != 0, local);
}

void MeetingRoom::SendUserData(const std::u16string& language)
{
    // An empty text is dropped before anything else, so it cannot clear a language kept from an
    // earlier call.
    if (language.empty()) return;
    // Before the start there is nothing to send through, so the language is kept in
    // m_startLanguage instead of being dropped like the other requests. A second call before the
    // start replaces the first. The lock covers the string while it is assigned.
    if (!m_started) {
        std::lock_guard<std::mutex> guard(m_startLanguageLock);
        m_startLanguage = language;
        return;
    }
    if (ServerMsgProcessor* session = Session(GetObj()))
        session->SendCmd(WriteSetUserLanguageReq, LocalUserID(), language);
}

// MeetingVideoShare calls this with a record on its own stack, so the pointer must not be kept
// beyond the call.
void MeetingRoom::QueryOperateRights(const OperateRightsData* data)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::QueryOperateRights");
    if (!data) {
        QZLOG("MeetingRoom::QueryOperateRights: null record ignored.\n");
        return;
    }
    if (!m_started) return;
    if (ServerMsgProcessor* session = Session(GetObj())) session->SendCmd(WriteQueryOperateRightsReq, *data);
}

void MeetingRoom::QueryMeetingWebCtrlUrl(const WebCtrlUrlParam* param)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::QueryMeetingWebCtrlUrl");
    if (!param) {
        QZLOG("MeetingRoom::QueryMeetingWebCtrlUrl: null record ignored.\n");
        return;
    }
    if (!m_started) return;
    if (ServerMsgProcessor* session = Session(GetObj())) session->SendCmd(WriteQueryMeetingWebCtrlUrlReq, *param);
}

void MeetingRoom::QueryClientUserSupportAbility(uint32_t user)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::QueryClientUserSupportAbility");
    if (!m_started) return;
    if (ServerMsgProcessor* session = Session(GetObj()))
        session->SendCmd(WriteQueryClientUserSupportAbilityReq, user);
}

void MeetingRoom::QuerySupportAbilityUserList(const std::u16string& feature)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::QuerySupportAbilityUserList");
    if (!m_started) return;
    if (ServerMsgProcessor* session = Session(GetObj()))
        session->SendCmd(WriteQuerySupportAbilityUserListReq, feature);
}

// Works on a copy, since the ability belongs to the caller and must keep both of its code texts.
void MeetingRoom::SetLayoutAbilityRenegotiate(const RoomLayoutAbility& ability)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetLayoutAbilityRenegotiate");
    if (!m_started) return;
    // The writer sends the first code text; two screens send the second in its place.
    RoomLayoutAbility sent = ability;
    // With ScreenCount 2, OwnLayouts "A" and OwnDualLayouts "B" go out with "B" in the first text.
    // Any other count, 1 or 3 for example, sends "A".
    if (sent.ScreenCount == 2) sent.OwnLayouts = sent.OwnDualLayouts;
    if (ServerMsgProcessor* session = Session(GetObj()))
        session->SendCmd(WriteSetLayoutAbilityRenegotiateReq, sent);
}

} // namespace meetingcore
