/*
 * Translates the meeting core's user records into the fixed-size UserInfo of the SDK boundary, and
 * turns an audio or video request into its answer. ConvertRoomUserInfo sends the user's texts and
 * the channels' texts through CopyToField, so an overlong one arrives shortened but terminated.
 * The last two functions put a log line behind failed string and list allocations. Nothing here
 * keeps state between calls.
 */
#include "SdkRecordConvert.h"

#include "CommonUtil/QzCLogUtil.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/UserRecords.h"

namespace XV_SDK {

void CopyToField(char16_t* field, size_t capacity, const char16_t* text)
{
    if (!field || capacity == 0) return;
    size_t n = 0;
    if (text) {
        while (n + 1 < capacity && text[n]) ++n;
        // The loop ends at the terminator or at capacity - 1, so a nonzero unit here means text is
        // left over. With capacity 4, "abcdef" stops at n = 3 and the field becomes "abc".
        const bool cut = text[n] != 0;
        // With capacity 4, "ab" followed by a surrogate pair also stops at n = 3, between the
        // halves; n drops to 2 and the field holds "ab". The n > 0 test keeps capacity 1 from
        // reading before the text.
        if (cut && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF && text[n] >= 0xDC00 && text[n] <= 0xDFFF)
            --n;
        for (size_t i = 0; i < n; ++i) field[i] = text[i];
    }
    // A null text arrives here with n still 0 and gives an empty string.
    field[n] = 0;
}

void ConvertRoomUserInfo(const meetingcore::RoomUserInfo* source, UserInfo* target)
{
    if (!source || !target) return;
    const meetingcore::RoomUserInfo& user = *source;
    UserInfo& info = *target;
    info.userType = user.UserType;
    info.userLevel = user.UserLevel;
    info.userMark = user.LocalFlag;
    info.terminalType = user.TerminalType;
    info.userId = static_cast<int32_t>(user.UserID);
    CopyToField(info.name, user.Name.c_str());
    CopyToField(info.role, user.Role.c_str());
    CopyToField(info.userIp, user.UserIP.c_str());
    CopyToField(info.deptId, user.DeptID.c_str());
    CopyToField(info.userNodeId, user.UserNodeID.c_str());
    info.dataState = user.DataState;
    info.dataSharerState = user.DataSharerState;
    info.callRight = user.CallRight;
    info.audioOutMute = user.AudioOutMute;
    info.groupState = user.GroupState;
    info.managerState = user.ManagerState;
    info.speakerState = user.SpeakerState;
    info.recordState = user.RecordState;
    info.mediaShareState = user.MediaShareState;
    info.mediaShareExtra = user.LocalShareFlag;
    info.audioShareId = user.AudioShareID;
    info.videoShareId = user.VideoShareID;
    info.vncState = user.VNCState;
    info.vncAudioId = user.VNCAudioID;
    info.sex = user.Contact.Sex;
    CopyToField(info.displayName, user.Contact.DisplayName.c_str());
    CopyToField(info.tel, user.Contact.Tel.c_str());
    info.audioId = user.Audio.ID;
    info.audioState = user.Audio.State;
    info.audioPresent = user.Audio.Valid;
    info.audioValue = user.Audio.LocalValue1;
    info.audioOperation = user.Audio.Operation;
    info.audioValue2 = user.Audio.LocalValue2;
    CopyToField(info.audioName, user.Audio.Name.c_str());

    constexpr size_t kSlots = sizeof(info.videoChannels) / sizeof(info.videoChannels[0]);
    size_t slot = 0;
    // The map is ordered by channel id.
    for (const auto& entry : user.Video) {
        if (slot == kSlots) break;
        const meetingcore::VideoChannel& channel = entry.second;
        VideoChannelInfo& out = info.videoChannels[slot++];
        // Marks the slot as filled; the channel's own Valid goes to extraState below.
        out.valid = 1;
        out.id = channel.ID;
        out.extraValue = channel.LocalValue;
        out.state = channel.State;
        out.extraState = channel.Valid;
        out.flag = channel.Flag;
        out.operation = channel.Operation;
        CopyToField(out.name, channel.Name.c_str());
        CopyToField(out.text2, channel.LocalText1.c_str());
        CopyToField(out.text3, channel.LocalText2.c_str());
        out.type = channel.Type;
    }
    // With two channels, slots 2 to 5 get valid 0. Their other fields keep what the target held
    // before, so a reader must test valid first.
    for (; slot < kSlots; ++slot) info.videoChannels[slot].valid = 0;
    info.userWord = user.LocalValue;
    info.defVideoDevId = user.DefVideoDevID;
}

void BuildApplyAnswer(const AvApplyInfo& request, meetingcore::ApplyAVRightInfo& answer)
{
    answer.DstUserID = static_cast<uint32_t>(request.srcUserId);
    answer.SrcUserID = static_cast<uint32_t>(request.dstUserId);
    // A channel id of 0x102 is answered as 0x02.
    answer.Audio.ID = static_cast<uint8_t>(request.audioChannelId & 0xFF);
    answer.Type = request.type;
    answer.Result = request.result;
}

bool AssignSdkString(SdkString& target, const char16_t* text)
{
    if (target.assign(text)) return true;
    QZLOG("SdkString assign failed: no block for the text, kept the old one.\n");
    return false;
}

void LogSdkArrayGrowthFailed(int32_t capacity, int32_t count, size_t elementSize)
{
    QZLOG("SdkArray growth failed: capacity %d, count %d, element %zu bytes; list unchanged.\n", capacity, count,
          elementSize);
}

} // namespace XV_SDK
