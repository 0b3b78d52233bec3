// Arbitrary command texts into the layout decoder and the polling readers. Nothing may crash, and
// a decoded layout, written as 6513 and read again, keeps its screens, their modes and blocks.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>

#include "CommonUtil/XmlUtil.h"
#include "protocol/MeetingLayoutProtocol.h"
#include "protocol/MeetingVideoPollingProtocol.h"

using namespace meetingcore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TiXmlElement cmd("cmd");
    if (!XmlParseCmd(&cmd, reinterpret_cast<const char*>(data), size)) return 0;

    ReadVideoPollingStateRsp(&cmd);
    ReadVideoPollingListItem(&cmd);
    ReadVideoPollingInfoMsg(&cmd);
    ReadRecvVideoListMsg(&cmd);
    ReadRoomLayoutInfoMsg(&cmd);

    // The 6613 reader without its wait.
    MeetingLayoutInfo layout;
    ReadMeetingLayoutInfo(&cmd, layout);
    if (layout.Screens.empty()) return 0;
    TiXmlElement again("cmd");
    if (!WriteSetRoomLayoutReq(&again, layout)) std::abort();
    MeetingLayoutInfo back;
    ReadMeetingLayoutInfo(&again, back);
    if (back.Version != 2 || back.Screens.size() != layout.Screens.size()) std::abort();
    for (const auto& [id, screen] : layout.Screens) {
        auto found = back.Screens.find(id);
        if (found == back.Screens.end()) std::abort();
        const RoomWndState& read = found->second;
        if (read.LayoutMode != screen.LayoutMode) std::abort();
        for (size_t area = 0; area < 2; ++area)
            if (read.Areas[area].Blocks.size() != screen.Areas[area].Blocks.size()) std::abort();
    }
    return 0;
}
