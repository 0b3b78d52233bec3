/*
 * Translates meeting layouts between MeetingLayoutInfo records and command XML. Writers emit each
 * screen as a V3 element, then reduce the screens to one through SelectRoomLayout and add it as
 * flat V2 keys on the same parent. Reading goes the other way: ReadMeetingLayoutInfo takes the V3
 * elements when there are some, otherwise the V2 keys, and the two message readers wrap its
 * result. Writing sorts blocks and derives the mode inside the records, so the request writers
 * work on their own copy. Random numbers come from one locked state shared by the process.
 */
#include "protocol/MeetingLayoutProtocol.h"

#include <tinyxml.h>

#include <chrono>
#include <ctime>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandIds.h"
#include "protocol/MeetingImplementUtil.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/ProtocolXmlUtil.h"

namespace meetingcore {
namespace {

// V2 Video entries carry no block type: ReadVideoList gives them this one, and WriteRoomLayoutV2
// writes only blocks that have it.
constexpr int32_t kVideoBlockType = 6;
constexpr int32_t kHiddenVideoBlockType = 7;

using protocolxml::AddGroup;
using protocolxml::IntOr;

// A video-area block of type 7 without user data is never kept nor written.
bool IsHiddenVideoBlock(const RoomWndState::DataBlock& block)
{
    return block.Type == kHiddenVideoBlockType && block.UserData == 0;
}

// Has the DataBlockFilter signature so that WriteRoomLayoutV3 can hand it to WriteDataArea; true
// means the block is written.
bool KeepVideoBlock(const RoomWndState::DataBlock& block)
{
    return !IsHiddenVideoBlock(block);
}

// list::sort is stable, so blocks that share a Pos stay in their list order.
void SortByPos(std::list<RoomWndState::DataBlock>& blocks)
{
    blocks.sort([](const RoomWndState::DataBlock& a, const RoomWndState::DataBlock& b) { return a.Pos < b.Pos; });
}

// Codes come out in the set's byte order, not as they were added: WVT, WDVUD and W3 give
// "W3,WDVUD,WVT". An empty set gives an empty string.
std::string JoinCodes(const std::set<std::string>& codes)
{
    std::string text;
    for (const std::string& code : codes) {
        if (!text.empty()) text += ',';
        text += code;
    }
    return text;
}

// The shared V3 + V2 body of 6513 and 6753.
void WriteScreens(TiXmlElement* parent, MeetingLayoutInfo& layout, bool withLists)
{
    // The V3 elements have to be written first. WriteLayoutLists finds them in the parent by
    // ScreenID, and writing them sorts each screen's video blocks, which gives SelectRoomLayout
    // the other screens' blocks in Pos order.
    for (auto& [id, screen] : layout.Screens) WriteRoomLayoutV3(screen, parent, layout.ValidFullMode ? 1 : 0);
    if (withLists)
        for (const auto& [id, screen] : layout.Screens) WriteLayoutLists(parent, screen);
    // A scratch record: merging the screens and deriving the V2 mode change it and leave
    // layout.Screens alone.
    RoomWndState v2;
    SelectRoomLayout(layout.Screens, v2);
    WriteRoomLayoutV2(parent, v2);
}

// ---- Rand ----

struct RandState {
    std::mutex lock;  // the engine is shared by every sending thread
    std::mt19937 engine{static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)))};
    // Also guarded by the lock, since SetLayoutRandGenerator may replace it while another thread
    // draws.
    std::function<uint32_t()> injected;
};

RandState& Rand()
{
    static RandState state;  // created once, on first use, under the runtime's guard
    return state;
}

// Feeds std::generate_canonical from the engine or from an injected source alike.
struct RandSource {
    using result_type = uint32_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<uint32_t>::max(); }
    RandState& state;
    // Runs while MakeLayoutRand holds the lock. An injected function must not call MakeLayoutRand
    // or SetLayoutRandGenerator, because the mutex is not recursive.
    result_type operator()() { return state.injected ? state.injected() : state.engine(); }
};
static_assert(std::mt19937::min() == RandSource::min() && std::mt19937::max() == RandSource::max(),
              "an injected source stands in for the engine's full 32-bit range");

} // namespace

// The set is built on the first call and lives as long as the program, so a caller may keep the
// reference.
const std::set<std::string>& DefaultLayoutList()
{
    static const std::set<std::string> codes = {"WVA", "WFA", "WFS", "W1", "WVT", "WDVUD", "W3",
                                                "WV1", "WV2", "WV3", "WV4", "WV6", "WC8", "WV9",
                                                "WC10", "WV12", "WS13", "WC14", "WV16", "W501", "W502"};
    return codes;
}

// Each code here is also in DefaultLayoutList.
const std::set<std::string>& DefaultDataVideoLayoutList()
{
    static const std::set<std::string> codes = {"WVT", "WDVUD", "W3"};
    return codes;
}

// ---- mode conversions ----

void RoomWndState::SetModeFromList(RoomWndState& state)
{
    // The mode follows from the areas listed in FullArea: the data area alone gives 2, the video
    // area alone 3, any other non-empty list 1. With an empty list the mode already in the state
    // stands.
    const auto& ids = state.FullArea.IDs;
    DataArea& video = state.Areas[kVideoArea];
    if (ids.empty()) return;
    if (ids.size() == 1) {
        if (ids[0] == state.Areas[kDataArea].ID) {
            state.LayoutMode = 2;
            // WriteRoomLayoutV2 sends this as VideoRelayID, in place of the value the video area
            // held.
            video.UserData = 3;
        } else if (ids[0] == video.ID) {
            state.LayoutMode = 3;
        } else {
            state.LayoutMode = 1;
        }
    } else if (ids.size() == 2) {
        state.LayoutMode = 1;
        video.UserData = 3;
    } else {
        state.LayoutMode = 1;
    }
}

// Expands the V2 pair Mode and Full into a layout mode and a list of area IDs. Full 1 follows the
// mode: 1 lists both areas, 3 the video area, any other the data area. Full 2 to 5 override it, so
// Mode 1 with Full 3 ends as LayoutMode 3 with the video area listed. Any other Full changes
// nothing. IDs are appended, so the list should be empty on entry.
void RoomWndState::SetMode(RoomWndState& state, int32_t mode, int32_t full)
{
    const uint8_t data = state.Areas[kDataArea].ID;
    const uint8_t video = state.Areas[kVideoArea].ID;
    auto& ids = state.FullArea.IDs;
    switch (full) {
    case 1:
        state.LayoutMode = mode;
        state.FullArea.Style = 0;
        if (mode == 1) {
            ids.push_back(data);
            ids.push_back(video);
        } else {
            ids.push_back(mode == 3 ? video : data);
        }
        break;
    case 2:
        state.LayoutMode = 2;
        state.FullArea.Style = 0;
        ids.push_back(data);
        break;
    case 3:
        state.LayoutMode = 3;
        state.FullArea.Style = 0;
        ids.push_back(video);
        break;
    case 4:
    case 5:
        state.LayoutMode = 1;
        // Full 4 and 5 list the same areas and differ only in this style.
        state.FullArea.Style = full == 4 ? 3 : 0;
        ids.push_back(data);
        ids.push_back(video);
        break;
    default:
        break;
    }
}

// Fills `out` with what the V2 form needs from one screen. ScreenID becomes 0 whatever the source
// has, and the data area's blocks, the avatar setting and the layout lists are not copied.
void CopyRoomLayout(const RoomWndState& source, RoomWndState& out)
{
    out.ScreenID = 0;
    out.LayoutMode = source.LayoutMode;
    out.FullArea = source.FullArea;
    const RoomWndState::DataArea& srcData = source.Areas[RoomWndState::kDataArea];
    RoomWndState::DataArea& data = out.Areas[RoomWndState::kDataArea];
    data.ID = srcData.ID;
    data.ScreenID = srcData.ScreenID;
    data.Style = srcData.Style;
    // The V2 form knows only the active block's type, not its index.
    data.UserData = 1;
    // Turns the index into a type: data blocks of types 2 and 5 with UserData 1 give 5, while
    // UserData 2 is past the end and leaves the 1 set above.
    if (srcData.UserData >= 0 && static_cast<size_t>(srcData.UserData) < srcData.Blocks.size())
        data.UserData = std::next(srcData.Blocks.begin(), srcData.UserData)->Type;
    out.Areas[RoomWndState::kVideoArea] = source.Areas[RoomWndState::kVideoArea];
    out.Spare = source.Spare;
    out.FullDataType = source.FullDataType;
    out.FullDataID = source.FullDataID;
    out.FullUserData = source.FullUserData;
}

void SelectRoomLayout(const std::map<uint8_t, RoomWndState>& screens, RoomWndState& out)
{
    if (screens.empty()) return;
    // Screen 0 when present, else the lowest: in both cases the first of the map.
    const auto first = screens.begin();
    CopyRoomLayout(first->second, out);
    // Merging is only for several screens whose first one is in mode 2; otherwise the plain copy
    // is the result.
    if (screens.size() < 2 || out.LayoutMode != 2) return;

    // Several screens in data mode: V2 shows one screen, so every screen's videos are merged
    // into one video area.
    out.LayoutMode = 1;
    RoomWndState::DataArea& video = out.Areas[RoomWndState::kVideoArea];
    video.UserData = 0;
    SortByPos(video.Blocks);
    uint8_t pos = 0;
    // Renumbering closes gaps and makes room for the other screens: Pos 4 and 9 on the first
    // screen become 0 and 1, and two blocks of the next screen follow as 2 and 3. The blocks are
    // copies, so the source screens keep their own positions.
    for (auto& block : video.Blocks) block.Pos = pos++;
    const bool hasScreen0 = first->first == 0;
    for (auto it = std::next(first); it != screens.end(); ++it) {
        // Screen 0 has been taken already, but an entry under another key may still carry ScreenID
        // 0.
        if (hasScreen0 && it->second.ScreenID == 0) continue;
        for (RoomWndState::DataBlock block : it->second.Areas[RoomWndState::kVideoArea].Blocks) {
            block.Pos = pos++;
            video.Blocks.push_back(block);
        }
    }
}

// ---- writers ----

void WriteDataArea(TiXmlElement* parent, const RoomWndState::DataArea& area, DataBlockFilter filter)
{
    TiXmlElement* group = AddGroup(parent, "DataArea");
    XmlAddValChildInt(group, "ID", area.ID);
    XmlAddValChildInt(group, "ScreenID", area.ScreenID);
    XmlAddValChildInt(group, "Style", area.Style);
    XmlAddValChildInt(group, "UserData", area.UserData);
    for (const auto& block : area.Blocks) {
        // Without a filter every block is written, as WriteRoomLayoutV3 does for the data area.
        if (filter && !filter(block)) continue;
        TiXmlElement* item = AddGroup(group, "Item");
        XmlAddValChildInt(item, "Pos", block.Pos);
        XmlAddValChildInt(item, "Data", block.Data);
        XmlAddValChildInt(item, "Type", block.Type);
        XmlAddValChildInt(item, "UserData", block.UserData);
    }
}

void WriteRoomLayoutV3(RoomWndState& state, TiXmlElement* parent, int32_t valid)
{
    TiXmlElement* v3 = AddGroup(parent, "V3");
    XmlAddValChildInt(v3, "ScreenID", state.ScreenID);
    XmlAddValChildInt(v3, "LayoutMode", state.LayoutMode);
    XmlAddValChildInt(v3, "ShowUserAvatar", state.ShowUserAvatar);
    // The group is left out when no area is listed. Otherwise each area gets its own ID child,
    // which ReadRoomLayoutV3 collects in document order.
    if (!state.FullArea.IDs.empty()) {
        TiXmlElement* full = AddGroup(v3, "FullArea");
        XmlAddValChildInt(full, "Style", state.FullArea.Style);
        XmlAddValChildInt(full, "UserData", state.FullArea.UserData);
        for (uint8_t id : state.FullArea.IDs) XmlAddValChildInt(full, "ID", id);
    }
    XmlAddValChildInt(v3, "FullDataType", state.FullDataType);
    XmlAddValChildInt(v3, "FullDataID", state.FullDataID);
    XmlAddValChildInt(v3, "FullUserData", state.FullUserData);
    XmlAddValChildInt(v3, "ValidFullMode", valid);
    WriteDataArea(v3, state.Areas[RoomWndState::kDataArea]);
    // Only the video blocks are sorted. The data blocks must keep their list order, because the
    // data area's UserData is used as an index into that list.
    SortByPos(state.Areas[RoomWndState::kVideoArea].Blocks);
    WriteDataArea(v3, state.Areas[RoomWndState::kVideoArea], &KeepVideoBlock);
}

void WriteRoomLayoutV2(TiXmlElement* parent, RoomWndState& state)
{
    // Must run before any key is written, as it can change both LayoutMode, sent as Mode, and
    // video.UserData, sent as VideoRelayID.
    RoomWndState::SetModeFromList(state);
    const RoomWndState::DataArea& video = state.Areas[RoomWndState::kVideoArea];
    XmlAddValChildInt(parent, "Mode", state.LayoutMode);
    // Only 0 or 1 is sent, not the area list. With 1, SetMode on the reading side rebuilds the
    // list from Mode, for instance the video area alone for Mode 3.
    XmlAddValChildInt(parent, "Full", state.FullArea.IDs.empty() ? 0 : 1);
    XmlAddValChildInt(parent, "DataActive", state.Areas[RoomWndState::kDataArea].UserData);
    XmlAddValChildInt(parent, "VideoRelayID", video.UserData);
    XmlAddValChildInt(parent, "FullVideoID", state.FullDataID);
    XmlAddValChildInt(parent, "FullVideoMediaID", state.FullUserData);
    XmlAddValChildInt(parent, "ValidFullMode", 1);
    // The Video entries are left out when the video area lies on a screen other than 0; the keys
    // above are still written.
    if (video.ScreenID != 0) return;
    for (const auto& block : video.Blocks) {
        if (block.Type != kVideoBlockType) continue;
        TiXmlElement* entry = AddGroup(parent, "Video");
        XmlAddValChildInt(entry, "UserID", block.Data);
        XmlAddValChildInt(entry, "MediaID", block.UserData);
        XmlAddValChildInt(entry, "Pos", block.Pos);
    }
}

void WriteLayoutLists(TiXmlElement* msg, const RoomWndState& state)
{
    if (!msg) return;
    for (TiXmlElement* v3 = msg->FirstChildElement("V3"); v3; v3 = v3->NextSiblingElement("V3")) {
        int32_t screen = 0;
        // The first V3 with the state's ScreenID receives the lists, so WriteRoomLayoutV3 must
        // have run for that screen. Without a match nothing is added.
        if (!XmlGetChildValInt(v3, "ScreenID", &screen) || screen != state.ScreenID) continue;
        XmlAddValChildInt(v3, "MaxPageVideoCount", state.MaxPageVideoCount);
        XmlAddValChild(v3, "LayoutList", JoinCodes(state.LayoutList).c_str());
        XmlAddValChild(v3, "DataVideoLayoutList", JoinCodes(state.DataVideoLayoutList).c_str());
        return;
    }
}

bool WriteSetRoomLayoutReq(TiXmlElement* cmd, MeetingLayoutInfo layout)
{
    if (!cmd) return false;
    // Tested before anything is added, so after a refusal the command element is as the caller
    // passed it.
    if (layout.Screens.empty()) {
        QZLOGW(u"WriteSetRoomLayoutReq: layout without screens, not sent.\n");
        return false;
    }
    XmlSetCmdId(cmd, kCmdSetRoomLayoutReq);
    XmlAddValChildInt(cmd, "User", static_cast<int32_t>(layout.User));
    XmlAddValChildInt(cmd, "Rand", MakeLayoutRand());
    WriteScreens(cmd, layout, false);
    PrintXml(kPrintCommands, cmd, true);
    return true;
}

bool WriteSendRoomLayoutInfoMsg(TiXmlElement* cmd, uint32_t receiver, MeetingLayoutInfo layout,
                                int32_t extensionScreenOnOff, int32_t followLayoutOnOff, int32_t extensionScreenNum)
{
    if (!cmd) return false;
    if (layout.Screens.empty()) {
        QZLOGW(u"WriteSendRoomLayoutInfoMsg: layout without screens, not sent.\n");
        return false;
    }
    // Not null here, since cmd was checked above. The layout goes into the inner msg element, not
    // into the command itself.
    TiXmlElement* msg = WriteRelayEnvelope(cmd, layout.User, receiver, kRelayRoomLayoutInfo);
    WriteScreens(msg, layout, true);
    XmlAddValChildInt(msg, "extensionScreenOnOff", extensionScreenOnOff);
    XmlAddValChildInt(msg, "extensionScreenNum", extensionScreenNum);
    XmlAddValChildInt(msg, "followLayoutOnOff", followLayoutOnOff);
    PrintXml(kPrintCommands, cmd, true);
    return true;
}

bool WriteSetFollowLayoutStateMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, bool follow)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelayFollowLayoutState);
    // A null cmd comes back from WriteRelayEnvelope as a null msg, so this one test covers both.
    if (!msg) return false;
    XmlAddValChildInt(msg, "followLayoutOnOff", follow ? 1 : 0);
    PrintXml(kPrintCommands, cmd, false);
    return true;
}

// ---- readers ----

void ReadDataAreas(const TiXmlElement* v3, RoomWndState& state)
{
    if (!v3) return;
    for (const TiXmlElement* e = v3->FirstChildElement("DataArea"); e; e = e->NextSiblingElement("DataArea")) {
        int32_t id = 0, style = 0, screen = 0;
        if (!XmlGetChildValInt(e, "ID", &id) || !XmlGetChildValInt(e, "Style", &style) ||
            !XmlGetChildValInt(e, "ScreenID", &screen))
            continue;
        // Two pairs pass: ID 1 with Style 1 is the data area, ID 2 with Style 2 the video area.
        // Any other element is skipped and the loop goes on.
        if ((id != 1 && id != 2) || style != id) continue;
        const bool isVideo = id == 2;
        RoomWndState::DataArea& target = state.Areas[isVideo ? RoomWndState::kVideoArea : RoomWndState::kDataArea];
        const int32_t userData = IntOr(e, "UserData", 0);
        target.UserData = userData < 0 ? 0 : userData;
        target.Style = style;
        // A negative ScreenID stands for the screen of the enclosing V3, so state.ScreenID has to
        // be set before this call.
        target.ScreenID = screen < 0 ? state.ScreenID : static_cast<uint8_t>(screen);
        for (const TiXmlElement* item = e->FirstChildElement("Item"); item; item = item->NextSiblingElement("Item")) {
            RoomWndState::DataBlock block;
            if (!XmlGetChildValInt(item, "Data", &block.Data)) continue;
            XmlGetChildValByteOr(item, "Pos", &block.Pos, 0);
            block.Type = IntOr(item, "Type", 0);
            block.UserData = IntOr(item, "UserData", 0);
            if (isVideo && IsHiddenVideoBlock(block)) continue;
            // Blocks are appended while the area's other fields are overwritten: two elements for
            // the same area leave the fields of the last and the blocks of both.
            target.Blocks.push_back(block);
        }
    }
}

void ReadRoomLayoutV3(const TiXmlElement* v3, RoomWndState& state, int32_t& valid)
{
    int32_t screen = 0;
    // Without a ScreenID nothing else is read, and the record goes back as screen 0 with its other
    // fields untouched.
    if (!v3 || !XmlGetChildValInt(v3, "ScreenID", &screen)) {
        state.ScreenID = 0;
        return;
    }
    state.ScreenID = static_cast<uint8_t>(screen);
    state.LayoutMode = IntOr(v3, "LayoutMode", -1);
    state.IsV3 = 1;
    XmlGetChildValByteOr(v3, "ShowUserAvatar", &state.ShowUserAvatar, 254);
    if (const TiXmlElement* full = v3->FirstChildElement("FullArea")) {
        state.FullArea.Style = IntOr(full, "Style", 0);
        state.FullArea.UserData = IntOr(full, "UserData", 0);
        for (const TiXmlElement* id = full->FirstChildElement("ID"); id; id = id->NextSiblingElement("ID")) {
            const char* text = id->Attribute("val");
            if (!text) continue;
            const int32_t value = XmlTextToInt(text);
            // IDs of zero or below are left out of the list, so they cannot influence the mode
            // that SetModeFromList derives from its length.
            if (value > 0) state.FullArea.IDs.push_back(static_cast<uint8_t>(value));
        }
    }
    state.FullDataType = IntOr(v3, "FullDataType", 0);
    state.FullDataID = IntOr(v3, "FullDataID", 0);
    state.FullUserData = IntOr(v3, "FullUserData", 0);
    // The flag is taken from screen 0 alone; for other screens `valid` keeps the caller's value.
    if (state.ScreenID == 0) valid = IntOr(v3, "ValidFullMode", 0);
    ReadDataAreas(v3, state);
}

// Mirrors the Video entries of WriteRoomLayoutV2: UserID goes to Data and MediaID to UserData. An
// entry without UserID is skipped. Blocks are appended to those already in the video area.
void ReadVideoList(const TiXmlElement* element, RoomWndState& state)
{
    if (!element) return;
    auto& blocks = state.Areas[RoomWndState::kVideoArea].Blocks;
    for (const TiXmlElement* v = element->FirstChildElement("Video"); v; v = v->NextSiblingElement("Video")) {
        RoomWndState::DataBlock block;
        if (!XmlGetChildValInt(v, "UserID", &block.Data)) continue;
        XmlGetChildValByteOr(v, "Pos", &block.Pos, 0);
        block.Type = kVideoBlockType;
        block.UserData = IntOr(v, "MediaID", 0);
        blocks.push_back(block);
    }
}

bool ReadRoomLayoutV2(const TiXmlElement* element, RoomWndState& state, int32_t& valid)
{
    if (!element) return false;
    const TiXmlElement* v2 = element->FirstChildElement("V2");
    // Mode and Full come from the V2 child when there is one; the remaining keys are read from
    // `element` itself in both cases.
    const TiXmlElement* modes = v2 ? v2 : element;
    int32_t mode = 0;
    // Returns before the first assignment, so `state` is unchanged and ReadMeetingLayoutInfo
    // stores no screen.
    if (!XmlGetChildValInt(modes, "Mode", &mode)) return false;
    state.LayoutMode = mode;
    // SetMode lists the area IDs that `state` holds on entry, as data.ID and video.ID are assigned
    // only further down.
    RoomWndState::SetMode(state, mode, IntOr(modes, "Full", 0));

    state.ScreenID = 0;
    RoomWndState::DataArea& data = state.Areas[RoomWndState::kDataArea];
    data.ID = 1;
    data.ScreenID = 0;
    data.Style = 1;
    data.UserData = IntOr(element, "DataActive", 0);
    data.Blocks.clear();
    RoomWndState::DataArea& video = state.Areas[RoomWndState::kVideoArea];
    video.ID = 2;
    video.ScreenID = 0;
    video.Style = 2;
    video.UserData = IntOr(element, "VideoRelayID", 0);
    state.FullDataType = kVideoBlockType;
    state.FullDataID = IntOr(element, "FullVideoID", 0);
    state.FullUserData = IntOr(element, "FullVideoMediaID", 0);
    valid = IntOr(element, "ValidFullMode", 0);
    ReadVideoList(element, state);
    return true;
}

void ReadMeetingLayoutInfo(const TiXmlElement* element, MeetingLayoutInfo& layout)
{
    // Screens of an earlier read are dropped even for a null element, which leaves the other
    // fields as they were.
    layout.Screens.clear();
    if (!element) return;
    layout.User = static_cast<uint32_t>(IntOr(element, "User", 0));
    layout.SrcVer = IntOr(element, "SrcVer", 0);

    if (const TiXmlElement* first = element->FirstChildElement("V3")) {
        // Version tells which form was found: 2 for V3 elements, 1 for a V2 child, 0 for neither.
        layout.Version = 2;
        bool screen0 = false;
        for (const TiXmlElement* v3 = first; v3; v3 = v3->NextSiblingElement("V3")) {
            RoomWndState state;
            int32_t valid = 0;
            ReadRoomLayoutV3(v3, state, valid);
            // The first screen 0 keeps its number and supplies ValidFullMode; the others are
            // renumbered by arrival, a second screen 0 included. Example: ScreenIDs 5, 0, 7 are
            // stored as 1, 0, 2.
            if (!screen0 && state.ScreenID == 0) {
                screen0 = true;
                layout.ValidFullMode = valid > 0;
            } else {
                // Screens before screen 0 take 1, 2, ...; later ones continue after the count.
                state.ScreenID = static_cast<uint8_t>(layout.Screens.size() + (screen0 ? 0 : 1));
            }
            layout.Screens.insert_or_assign(state.ScreenID, std::move(state));
        }
        // V3 elements without a screen 0 give an empty layout; the V2 keys are not tried in their
        // place.
        if (!screen0) layout.Screens.clear();
        return;
    }

    layout.Version = element->FirstChildElement("V2") ? 1 : 0;
    RoomWndState state;
    int32_t valid = 0;
    if (ReadRoomLayoutV2(element, state, valid)) {
        state.ScreenID = 0;
        layout.ValidFullMode = valid != 0;
        layout.Screens.emplace(0, std::move(state));
    }
}

std::shared_ptr<SessionMsg> ReadRoomLayoutRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto message = std::make_shared<RoomLayoutMsg>();
    MeetingLayoutInfo& layout = message->data;
    ReadMeetingLayoutInfo(cmd, layout);
    auto screen0 = layout.Screens.find(0);
    // Only a layout with a V2 child has Version 1, so V3 layouts and flat keys without that child
    // are not held. For such a layout the data area's UserData is the DataActive key.
    if (layout.Version == 1 && screen0 != layout.Screens.end() &&
        screen0->second.Areas[RoomWndState::kDataArea].UserData == 1) {
        // An older sender's layout with the data area active: give the data side time to come up
        // first. This holds the session's decoding thread, and every later command with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return message;
}

// A message is returned even when no layout could be read; Screens is then empty, and the receiver
// has to allow for that.
std::shared_ptr<SessionMsg> ReadRoomLayoutInfoMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    auto message = std::make_shared<RoomLayoutInfoMsg>();
    ReadMeetingLayoutInfo(msg, std::get<0>(message->data));
    std::get<1>(message->data) = IntOr(msg, "extensionScreenOnOff", 0);
    std::get<2>(message->data) = IntOr(msg, "followLayoutOnOff", 0);
    return message;
}

// ---- Rand ----

int MakeLayoutRand()
{
    RandState& state = Rand();
    std::lock_guard<std::mutex> hold(state.lock);
    RandSource source{state};
    // Filling 53 bits takes more than one 32-bit draw, so the lock has to span the whole call and
    // not a single draw.
    const double u = std::generate_canonical<double, 53>(source);
    // u is below 1 and the product is truncated, so 8998 is the most that is added: u = 0.5 gives
    // 4499.5, hence 5499.
    return 1000 + static_cast<int>(u * 8999);
}

void SetLayoutRandGenerator(std::function<uint32_t()> generator)
{
    RandState& state = Rand();
    std::lock_guard<std::mutex> hold(state.lock);
    // The engine does not advance while a source is injected, so removing the source resumes its
    // sequence where it stopped.
    state.injected = std::move(generator);
}

} // namespace meetingcore
