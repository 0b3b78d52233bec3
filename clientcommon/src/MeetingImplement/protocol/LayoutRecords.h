// Records of the room layout (per screen, in its V3 form) and of video pollings and receive lists.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace meetingcore {

// The 21 layout codes and the 3 data-and-video codes a screen starts with.
const std::set<std::string>& DefaultLayoutList();
const std::set<std::string>& DefaultDataVideoLayoutList();

// The layout of one screen (elsewhere called RoomLayout).
struct RoomWndState {
    // One block of an area. Type 6 marks a video block (Data = user id, UserData = media id).
    struct DataBlock {
        uint8_t Pos = 0;
        int32_t Type = 0;
        int32_t Data = 0;
        int32_t UserData = 0;
    };

    // One area of the window. In the data area UserData is the index of the active block.
    struct DataArea {
        uint8_t ID = 0;
        uint8_t ScreenID = 0;
        int32_t Style = 0;
        int32_t UserData = 0;
        std::list<DataBlock> Blocks;
    };

    // The areas shown full size.
    struct FullAreaInfo {
        int32_t Style = 0;
        int32_t UserData = 0;
        std::vector<uint8_t> IDs;
    };

    static constexpr size_t kDataArea = 0;
    static constexpr size_t kVideoArea = 1;

    uint8_t ScreenID = 0;
    int32_t LayoutMode = 1;
    uint8_t IsV3 = 0;
    uint8_t ShowUserAvatar = 254;  // 254: not given
    int32_t MaxPageVideoCount = 1;
    std::set<std::string> LayoutList = DefaultLayoutList();
    std::set<std::string> DataVideoLayoutList = DefaultDataVideoLayoutList();
    FullAreaInfo FullArea;
    // [kDataArea] the data area, [kVideoArea] the video area.
    std::array<DataArea, 2> Areas{DataArea{1, 0, 1, 0, {}}, DataArea{2, 0, 2, 4, {}}};
    uint8_t Spare = 0;
    int32_t FullDataType = 6;
    int32_t FullDataID = 0;
    int32_t FullUserData = 0;

    // The V2 mode from the full-size list (before a V2 write).
    static void SetModeFromList(RoomWndState& state);
    // The V3 full-size list from a V2 mode and full value (after a V2 read).
    static void SetMode(RoomWndState& state, int32_t mode, int32_t full);
};

using RoomLayout = RoomWndState;

struct MeetingLayoutInfo {
    bool ValidFullMode = false;
    int32_t Version = 0;  // 2: read from V3 elements, 1: a V2 element, 0: neither
    int32_t SrcVer = 0;
    uint32_t User = 0;
    std::map<uint8_t, RoomWndState> Screens;
};

// One video polling. Interval is in seconds here, in milliseconds on the wire.
struct VideoPollingParam {
    uint8_t ID = 0;
    uint8_t Status = 0;
    uint8_t Screen = 0;
    uint8_t Window = 0;
    int32_t Type = 0;
    int32_t Operation = 0;
    uint32_t Interval = 0;
    std::u16string Name;
    std::list<uint32_t> UserList;
};

// The state of a running polling (Interval in seconds).
struct VideoPollingState {
    uint8_t ID = 0;
    int32_t Operation = 1;
    uint8_t Screen = 0;
    uint8_t Window = 0;
    uint32_t Interval = 0;
    uint32_t CurrentUserID = 0;
    uint32_t NextUserID = 0;
};

// One entry of a receive-video list.
struct RecvVideo {
    bool Recv = false;
    uint8_t ScreenID = 0;
    uint8_t Pos = 0;
    uint32_t UserID = 0;
    uint8_t Channel = 0;
};

} // namespace meetingcore
