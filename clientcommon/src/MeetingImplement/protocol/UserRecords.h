// The record of one meeting participant and its parts, the per-user permission list and the
// user change mask that says which fields a user-state command carries.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

namespace meetingcore {

// One named permission of one user. Writers send 1 (granted) or 0 (denied); 2 means "no state"
// and never stays in a decoded list.
enum PermissionState : int32_t {
    PS_DENIED = 0,
    PS_GRANTED = 1,
    PS_UNSET = 2,
};

using UserPermissionList = std::list<std::pair<std::u16string, PermissionState>>;
using UserPermissionMap = std::map<uint32_t, UserPermissionList>;

// Bits of the user change mask.
enum UserChangeMask : uint32_t {
    UCM_DATA_STATE = 0x1,
    UCM_VNC_STATE = 0x2,        // VNCState and VNCAudioID
    UCM_VNC_AUDIO_ID = 0x4,     // VNCAudioID alone
    UCM_MEDIA_SHARE = 0x8,      // MediaShareState, AudioShareID, VideoShareID
    UCM_AUDIO_OUT_MUTE = 0x10,
    UCM_PRIVATE_TALK = 0x20,
    UCM_AUDIO_STATE = 0x40,     // the audio channel's ID and State
    UCM_VIDEO_STATE = 0x80,     // ID and State of video channels
    UCM_MANAGER_STATE = 0x100,
    UCM_GROUP_STATE = 0x200,
    UCM_INFO = 0x400,           // contact part and SeatList
    UCM_AUDIO_CHANNEL = 0x800,  // raised by the room for a changed audio channel
    UCM_VIDEO_CHANNEL = 0x1000, // raised by the room for changed video channels
    UCM_DATA_SHARER_STATE = 0x2000,
    UCM_LAN_CODE = 0x4000,      // request only: RequestLanCode as LanCode
    UCM_RECORD_STATE = 0x8000,
    UCM_SPEAKER_STATE = 0x10000,
};

struct UserContactInfo {
    uint8_t Sex = 0;
    std::u16string DisplayName;
    std::u16string Tel;
    std::u16string Mobile;
    std::u16string EMail;
};

struct AudioChannel {
    uint8_t ID = 0;
    uint8_t State = 0;
    uint8_t Valid = 0; // 1 once an Audio element has been read into it
    int32_t LocalValue1 = 0;
    int32_t Operation = 0;
    int32_t LocalValue2 = 0;
    std::list<uint64_t> LocalSet; // 8-byte entries; no command carries them
    std::u16string Name;
    // Local, never sent: the capture device in use, the playout source of the main channel and
    // the playout source of every received audio channel.
    int32_t CapDeviceIndex = 0;
    int32_t PlayoutSource = 0;
    std::map<uint8_t, int32_t> PlayoutSources;
};

struct VideoChannel {
    uint8_t ID = 0; // also the channel's key in the user's map
    int32_t LocalValue = 0;
    uint8_t State = 0;
    uint8_t Valid = 0;
    uint8_t Flag = 0; // set by the room, never decoded
    int32_t Operation = 0;
    std::u16string Name;
    std::u16string LocalText1;
    std::u16string LocalText2;
    uint8_t Type = 0;
};

using VideoChannelMap = std::map<uint32_t, VideoChannel>;

struct PrivateTalkInfo {
    uint8_t State = 0;
    uint32_t OptUserID = 0;
    uint32_t DstUserID = 0;
};

struct RoomUserInfo {
    uint8_t UserType = 0;
    uint8_t UserLevel = 0;
    uint8_t LocalFlag = 0; // left the main meeting but still listed (group rooms)
    uint32_t UserID = 0;
    uint32_t SrcUserID = 0;
    int32_t BuyServer = 0;
    int32_t TerminalType = 0;
    int32_t LanCode = 0;
    std::u16string Language;
    std::u16string Name;
    std::u16string Role;
    std::u16string UserIP;
    std::u16string DeptID;
    std::u16string UserNodeID;
    uint8_t DataState = 0;
    uint8_t DataSharerState = 0;
    uint8_t CallRight = 0;
    uint8_t AudioOutMute = 0;
    uint8_t GroupState = 0;
    uint8_t SuperManager = 0;
    uint8_t ManagerState = 0;
    uint8_t SpeakerState = 0;
    uint8_t RecordState = 0;
    uint8_t LocalState1 = 0;
    uint8_t LocalState2 = 0;
    uint8_t LocalState3 = 0;
    PrivateTalkInfo PrivateTalk;
    uint8_t MediaShareState = 0;
    uint8_t LocalShareFlag = 0;
    uint8_t AudioShareID = 0;
    uint8_t VideoShareID = 0;
    uint8_t VNCState = 0;
    uint8_t VNCAudioID = 0;
    UserContactInfo Contact;
    int32_t SeatList = 1000;
    AudioChannel Audio;
    VideoChannelMap Video;
    int32_t LocalValue = 0;
    int32_t DefVideoDevID = 0;
    int32_t RequestLanCode = 0;
    std::u16string LocalText;
};

// A terminal user: TerminalType % 10 == 6 with the signed remainder, so negatives never match.
inline bool IsTerminalType(int32_t terminalType)
{
    return terminalType % 10 == 6;
}

} // namespace meetingcore
