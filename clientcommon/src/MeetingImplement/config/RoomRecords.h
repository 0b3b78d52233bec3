// Records that describe a meeting room as the front and meeting servers report it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "config/ServerParam.h"

namespace meetingcore {

// A server of the room as the front server lists it.
struct RoomServerItem {
    std::string SrvAddr;
    std::u16string SrvName;
};

struct RoomInfo {
    uint32_t RealRoomID = 0;
    uint32_t RoomID = 0; // the id the room was asked for; 6501 sends it when non-zero
    int32_t RoomAppID = 0;
    int32_t CompanyID = 0;
    int32_t MaxUserCount = 0;
    int32_t CurUserCount = 0;
    int32_t RoomVerifyMode = 0;
    std::u16string Name;
    std::u16string SupportFeatures;
    std::vector<RoomServerItem> Servers;
    int32_t IsTopNode = 0;
    std::string RoomNodeID;
    std::string RoomSrvNodeID;
    std::string Token;
    int64_t StartTime = 0; // seconds since 1970 by this computer's clock
    uint8_t Mode = 0;
    uint8_t Lock = 0;
    uint8_t Type = 0;
    uint8_t EnableChatMsgCheck = 0;
    uint8_t EnableSendFile = 0;
    uint8_t Type3Flag = 0; // no key: kept by the meeting-inside layer as (Type == 3)
    uint8_t EnableKeepVideo = 0;
    uint8_t EnableAssistUser = 0;
    uint8_t EnableMultiLanguage = 0;
    uint8_t ServerRecordStatus = 0;
    uint8_t ServerRecordType = 0;
    int32_t RecordStartTime = 0;
    uint8_t EnableServerRecord = 0;
    int32_t ServerRecordUserID = 0;
    int32_t Error = 0;
    uint8_t H323VideoMode = 0;
    uint8_t EnableMultiDataSharer = 0;
    uint8_t EnableForceOperateUserAV = 0;
    uint8_t UserRight = 0;
    uint32_t RoomUserID = 0;
    std::map<std::u16string, std::u16string> InviteCode;
    std::string WebCtrlUrl;
};

// What the room allows, its video limits and its layout codes.
struct RoomConfig {
    uint8_t EnableWB = 0;
    uint8_t EnableWeb = 0;
    uint8_t EnableApp = 0;
    uint8_t EnableMedia = 0;
    uint8_t EnableChat = 0;
    uint8_t EnableFile = 0;
    uint8_t EnableVote = 0;
    uint8_t EnableAudio = 0;
    uint8_t EnableVideo = 0;
    uint8_t EnableMultiVideo = 0;
    uint8_t EnableDualDisp = 0;
    uint8_t EnableAVMix = 0;
    uint8_t WndMode = 0;
    int32_t AudioBrdCount = 0;
    int32_t VideoBrdCount = 0;
    int32_t VideoRcvCountChair = 0;
    int32_t VideoRcvCountAttender = 0;
    int32_t VideoWidth = 0;
    int32_t VideoHeight = 0;
    int32_t VideoBitrate = 0;
    int32_t VideoFrameRate = 0;
    int32_t MediaBitrate = 0; // the second bitrate; the room reply gives it the value of VideoBitrate
    std::set<std::string> LayoutCodes;
};

struct RoomSrvInfo {
    std::string Version; // `ver` of the login reply
    uint8_t SupportXVP = 0;
    std::map<int32_t, ServerParam> Servers; // by server kind
};

// A node of the organisation tree. Kind 1: from the room-login reply; 2: from the department list.
struct DeptNodeInfo {
    int32_t Kind = 0;
    std::u16string ID;
    std::u16string Name;
    std::u16string ParentID;
};

// The room's default video setting. Plain data: the meeting store copies it as raw bytes.
struct RoomDefaultAVConfig {
    uint8_t UseSetting = 0;
    int32_t VideoCodec = 0;
    int32_t VideoEncoderMode = 0;
    int32_t Reserved1 = 0;
    int32_t VideoQuality = 0;
    int32_t VideoBitrate = 0;
    int32_t Reserved2 = 0;
    int32_t Reserved3 = 0;
    int32_t VideoWidth = 0;
    int32_t VideoHeight = 0;
    int32_t Reserved4[4] = {0, 0, 0, 0};
};
static_assert(std::is_trivially_copyable<RoomDefaultAVConfig>::value, "copied as raw bytes");

// Screen layouts that the client and the room support.
struct RoomLayoutAbility {
    // The built-in abilities: the client's one-screen codes and two-screen code pairs, copied
    // into the room fields; one screen; no renegotiation.
    RoomLayoutAbility();

    int32_t ScreenCount = 1;
    std::string OwnLayouts;      // codes joined by ","
    std::string OwnDualLayouts;  // "A_B" pairs joined by ","
    std::string RoomLayouts;
    std::string RoomDualLayouts;
    bool AbilityRenegotiation = false;
};

// The client's 33 layout-mode codes in order, and the five two-screen codes.
const std::vector<std::string>& LayoutModeCodes();
const std::set<std::string>& DualScreenLayoutCodes();

} // namespace meetingcore
