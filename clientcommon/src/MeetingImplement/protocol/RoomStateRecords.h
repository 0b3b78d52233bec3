// Records of the room-state, chat and subtitle commands, the room change mask, and the payload
// types their readers produce (as handlers name them in DispatchSessionMsg).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "config/ConfigRecords.h"
#include "config/RoomRecords.h"
#include "session/SessionMsg.h"

namespace meetingcore {

// Which switches of a RoomInfo a 6510 request or a 6610 notification carries.
enum RoomChangeMask : uint32_t {
    RCM_LOCK = 0x1,
    RCM_MODE = 0x2,
    RCM_CHAT_MSG_CHECK = 0x4,
    RCM_SEND_FILE = 0x8,
    RCM_KEEP_VIDEO = 0x10,
    RCM_TYPE3_FLAG = 0x20,        // no key: the room-type-3 flag, raised by the meeting-inside layer
    RCM_H323_VIDEO_MODE = 0x40,
    RCM_INVITE_CODE = 0x80,       // no key: raised by the room when the invite code arrives
    RCM_ASSIST_USER = 0x400,
    RCM_SERVER_RECORD = 0x800,    // ServerRecordStatus (with ServerRecordType, RecordStartTime)
    RCM_FORCE_OPERATE_USER_AV = 0x1000, // notification only
    RCM_WEB_CTRL_URL = 0x2000,    // no key: raised by the room when the web-control address arrives
};

struct SystemMsg {
    int32_t Type = 1;
    int32_t ID = 0;
    std::u16string Msg;
};

struct TranslateInfo {
    std::u16string SrcCode;
    std::u16string SrcDesc;
    std::u16string DstCode;
    std::u16string DstDesc;
    uint32_t UserID = 0;
};

struct ProductFunctions {
    bool Enabled = true;
    std::u16string ParentName; // empty for a top-level function
    std::unordered_map<std::u16string, std::u16string> Attributes;
};

using ProductFunctionMap = std::unordered_map<std::u16string, ProductFunctions>;
using TranslateInfoMap = std::unordered_map<uint32_t, TranslateInfo>;

// Argument of the web-control address query; sent as it is held.
struct WebCtrlUrlParam {
    std::string ClientId;
    std::string Token;
    std::string TokenType;
};

// A font description in the layout of the Windows font record.
struct ChatFont {
    int32_t Height = 0;
    int32_t Width = 0;
    int32_t Escapement = 0;
    int32_t Orientation = 0;
    int32_t Weight = 0;
    uint8_t Italic = 0;
    uint8_t Underline = 0;
    uint8_t StrikeOut = 0;
    uint8_t CharSet = 0;
    uint8_t OutPrecision = 0;
    uint8_t ClipPrecision = 0;
    uint8_t Quality = 0;
    uint8_t PitchAndFamily = 0;
    char16_t FaceName[32] = {}; // at most 31 characters and a terminator
};

struct ChatMsgInfo {
    int32_t SerialNumber = -1; // the server's number of a message held for checking
    int64_t Time = 0;          // local decoding time, seconds since 1970 UTC
    std::u16string Text;
    int32_t Color = 0;
    int32_t FontGiven = 0;     // 1 when Font holds a font
    ChatFont Font;
    int32_t NeedCheck = 0;     // non-zero: held for a check verdict (6529)
    uint32_t SrcUserID = 0;
    int32_t SrcUserType = 0;
    uint32_t SrcLiveUserId = 0;
    std::u16string SrcLiveUserName;
    uint32_t DstUserID = 0;
    int32_t DstUserType = 0;
    uint32_t DstLiveUserId = 0;
    std::u16string ExtraText;  // travels in no command
};

struct MeetingSubtitle {
    int32_t Type = 0;
    int32_t Align = 1;
    int32_t Duration = 0;
    int32_t FontColor = 0xFF00;
    int32_t FontSize = 2;
    std::u16string Content;
};

// ---- payload types ----
using CloseMeetingMsg = SessionMsgMultiData<int32_t, std::u16string>;                   // 6607
using RoomInfoStateMsg = SessionMsgMultiData<uint32_t, uint32_t, RoomInfo>;             // 6610
using RoomMultiSharerMsg = SessionMsgMultiData<int32_t, bool, bool, uint32_t>;          // 6638
using ServerRecordMsg = SessionMsgSingleData<uint32_t>;                                 // 6637
using SysMsgMsg = SessionMsgSingleData<SystemMsg>;                                      // 6618
using UserLanguageMsg = SessionMsgMultiData<uint32_t, uint32_t, std::u16string>;        // 6640
using TranslateInfoMsg = SessionMsgMultiData<TranslateInfoMap, bool>;                   // 6641
using ProductFunctionsMsg = SessionMsgMultiData<ProductFunctionMap, bool>;              // 6639
using LayoutRenegotiateMsg = SessionMsgSingleData<std::string>;                         // 6660
using UserSupportAbilityMsg = SessionMsgMultiData<uint32_t, std::u16string>;            // 6644
using SupportAbilityUserListMsg = SessionMsgMultiData<std::u16string, std::u16string>;  // 6645
using VideoOSDParamMsg = SessionMsgSingleData<VideoOSDParam>;                           // 6622
using RoomPropertyMsg = SessionMsgSingleData<std::map<uint32_t, std::shared_ptr<SessionMsg>>>; // 6634
using InviteCodeItemMsg = SessionMsgSingleData<std::map<std::u16string, std::u16string>>;      // 6634 item 0
using WebCtrlUrlItemMsg = SessionMsgSingleData<std::string>;                                    // 6634 item 2
using RoomDataMsg = SessionMsgMultiData<uint32_t, std::shared_ptr<SessionMsg>>;         // 6619
using WaterMarkStateMsg = SessionMsgMultiData<int32_t, int32_t>;                        // 6619 item 6750
using ChatMsgMsg = SessionMsgSingleData<ChatMsgInfo>;                                   // 6612
using CheckChatMsgMsg = SessionMsgMultiData<uint32_t, uint32_t, int32_t>;               // 6629
using SubtitleMsg = SessionMsgSingleData<MeetingSubtitle>;                              // 6615

// Room property items of the 6634 message.
enum RoomPropertyItem : uint32_t {
    RPI_INVITE_CODE = 0,
    RPI_VIDEO_POLLING = 1,
    RPI_WEB_CTRL_URL = 2,
};

} // namespace meetingcore
