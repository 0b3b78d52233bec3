/*
 * Turns the XML of a room-login reply into the room, configuration, department, video-default and
 * server records. ReadLoginRoomInfo fills the room record and hands the same element to
 * ReadRoomConfig, which looks for the RoomConfig child inside it. Layout data ends up in two
 * places: the split codes go into RoomConfig, and the raw text may replace one of the room strings
 * in RoomLayoutAbility. Absent keys mostly take the default given at the call, so those defaults
 * are part of the behaviour.
 */
#include "config/RoomRecordReader.h"

#include <ctime>
#include <initializer_list>
#include <string>
#include <tinyxml.h>

#include "CommonUtil/XmlUtil.h"
#include "protocol/ProtocolXmlUtil.h"

namespace meetingcore {

using protocolxml::ChildByte;
using protocolxml::ChildInt;

namespace {

// Codes a room offers when it names none, by how many videos it broadcasts.
void AddCodesForBroadcastCount(int32_t count, std::set<std::string>& codes)
{
    struct Step {
        int32_t above;
        std::initializer_list<const char*> codes;
    };
    static const Step steps[] = {
        {0, {"WVT", "W3", "WVA", "WV1"}},
        {1, {"WV2", "WV3"}},
        {2, {"WV4"}},
        {4, {"WV6"}},
        {6, {"WV9"}},
        {9, {"WV12"}},
        {12, {"WV16"}},
        {16, {"WV25"}},
        {25, {"WV36"}},
        {36, {"WV49"}},
        {49, {"WV64"}},
    };
    codes.insert("W1");
    for (const Step& step : steps) {
        if (count > step.above)
            codes.insert(step.codes.begin(), step.codes.end());
    }
}

// Splits at commas, then splits each piece at its first underscore, so both halves of a pair
// become separate codes. "W1_WV1,WV4" yields W1, WV1 and WV4; the set absorbs duplicates.
void AddCodesFromLayoutText(const std::string& text, std::set<std::string>& codes)
{
    size_t start = 0;
    // An empty text or a trailing comma gives one last empty piece at start == size, which is
    // skipped; end + 1 then moves past the size and ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(start, end - start);
        if (!piece.empty()) {
            const size_t bar = piece.find('_');
            if (bar == std::string::npos) {
                codes.insert(piece);
            } else {
                codes.insert(piece.substr(0, bar));
                codes.insert(piece.substr(bar + 1));
            }
        }
        start = end + 1;
    }
}

// Any index not listed, including the 0 that the caller passes for an absent key, gives 352x288.
void VideoSizeFromIndex(int32_t index, int32_t& width, int32_t& height)
{
    switch (index) {
    case 4: width = 640; height = 480; break;
    case 5:
    case 6: width = 720; height = 576; break;
    case 7: width = 1280; height = 720; break;
    case 8: width = 1920; height = 1080; break;
    case 12: width = 3840; height = 2160; break;
    default: width = 352; height = 288; break;
    }
}

} // namespace

// Only appends, so nodes already in the list stay and a second call on the same list adds to it.
void ReadLoginDeptInfo(const TiXmlElement* element, std::vector<DeptNodeInfo>& nodes)
{
    if (!element)
        return;
    for (const TiXmlElement* dept = element->FirstChildElement("Dept"); dept;
         dept = dept->NextSiblingElement("Dept")) {
        DeptNodeInfo node;
        node.Kind = 1;
        XmlGetChildValWString(dept, "NodeID", node.ID);
        XmlGetChildValWString(dept, "NodeName", node.Name);
        XmlGetChildValWString(dept, "ParentNodeID", node.ParentID);
        nodes.push_back(std::move(node));
    }
}

void ReadLoginRoomInfo(const TiXmlElement* element, RoomInfo& info, RoomConfig& config, RoomLayoutAbility& ability)
{
    if (!element)
        return;
    XmlGetChildValWString(element, "Name", info.Name);
    info.CompanyID = ChildInt(element, "CompanyID", 0);
    info.Type = ChildByte(element, "Type", 0);
    info.Mode = ChildByte(element, "Mode", 0);
    info.Lock = ChildByte(element, "Lock", 0);
    info.EnableChatMsgCheck = ChildByte(element, "EnableChatMsgCheck", 0);
    info.EnableSendFile = ChildByte(element, "EnableSendFile", 0);
    info.EnableKeepVideo = ChildByte(element, "EnableKeepVideo", 0);
    // This key and EnableAssistUser count as on when absent; the other flags read here default to
    // off.
    info.EnableMultiDataSharer = ChildByte(element, "EnableMultiDataSharer", 1);
    info.H323VideoMode = ChildByte(element, "H323VideoMode", 0);
    info.EnableAssistUser = ChildByte(element, "EnableAssistUser", 1);
    info.EnableMultiLanguage = ChildByte(element, "EnableMultiLanguage", 0);
    info.EnableForceOperateUserAV = ChildByte(element, "EnableForceOperateUserAV", 0);
    info.EnableServerRecord = ChildByte(element, "EnableServerRecord", 0);
    info.ServerRecordUserID = ChildInt(element, "ServerRecordUserID", 0);

    // The server sends its own clock; keep the start by this computer's clock.
    info.StartTime = static_cast<int64_t>(std::time(nullptr));
    int32_t start = 0;
    int32_t now = 0;
    // Only the difference of the two server times is used, so an offset between the server's clock
    // and this one cancels out. With StartTime 1000, CurTime 1600 and a local time of 5000,
    // elapsed is 600 and the start becomes 4400. If either key is missing, the start stays at the
    // local time of this call.
    if (XmlGetChildValInt(element, "StartTime", &start) && XmlGetChildValInt(element, "CurTime", &now)) {
        // Subtracting as unsigned avoids signed overflow, which would be undefined behaviour for
        // values far apart.
        const int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(start));
        info.StartTime -= elapsed;
    }

    info.ServerRecordStatus = ChildByte(element, "ServerRecordStatus", 0);
    info.ServerRecordType = ChildByte(element, "ServerRecordType", 0);
    // Must get the room element itself, not its RoomConfig child, because ReadRoomConfig does that
    // lookup.
    ReadRoomConfig(config, element, ability);
}

void ReadRoomConfig(RoomConfig& config, const TiXmlElement* roomInfoElement, RoomLayoutAbility& ability)
{
    const TiXmlElement* element = roomInfoElement ? roomInfoElement->FirstChildElement("RoomConfig") : nullptr;
    config.EnableWB = ChildByte(element, "EnableWB", 1);
    config.EnableWeb = ChildByte(element, "EnableWeb", 1);
    config.EnableApp = ChildByte(element, "EnableApp", 1);
    config.EnableMedia = ChildByte(element, "EnableMedia", 1);
    config.EnableChat = ChildByte(element, "EnableChat", 1);
    config.EnableFile = ChildByte(element, "EnableFile", 1);
    config.EnableVote = ChildByte(element, "EnableVote", 1);
    config.EnableAudio = ChildByte(element, "EnableAudio", 1);
    config.EnableVideo = ChildByte(element, "EnableVideo", 1);
    config.EnableMultiVideo = ChildByte(element, "EnableMultiVideo", 0);
    config.EnableDualDisp = ChildByte(element, "EnableDualDisp", 0);
    config.EnableAVMix = ChildByte(element, "EnableAVMix", 0);
    config.WndMode = ChildByte(element, "WndMode", 0);
    // These counts also steer the layouts: with no Layout key, the default VideoBrdCount of 16
    // allows codes up to WV16, since the next step needs more than 16.
    config.AudioBrdCount = ChildInt(element, "AudioBrdCount", 16);
    config.VideoBrdCount = ChildInt(element, "VideoBrdCount", 16);
    config.VideoRcvCountChair = ChildInt(element, "VideoRcvCountChair", 16);
    config.VideoRcvCountAttender = ChildInt(element, "VideoRcvCountAttender", 16);
    config.VideoWidth = ChildInt(element, "VideoWidth", 720);
    config.VideoHeight = ChildInt(element, "VideoHeight", 576);
    config.VideoBitrate = ChildInt(element, "VideoBitrate", 1000);
    config.VideoFrameRate = ChildInt(element, "VideoFrameRate", 30);
    config.MediaBitrate = config.VideoBitrate;

    // The helpers below only insert, so without this a reused record would keep the codes of an
    // earlier read.
    config.LayoutCodes.clear();
    const char* layout = XmlGetChildVal(element, "Layout");
    // With no layout text, the codes come from the broadcast count and the ability strings keep
    // what they held.
    if (!layout) {
        AddCodesForBroadcastCount(config.VideoBrdCount, config.LayoutCodes);
        return;
    }
    const std::string text = layout;
    // A text containing "all" or "ALL" anywhere leaves both room strings as they were, as does an
    // empty one.
    if (!text.empty() && text.find("all") == std::string::npos && text.find("ALL") == std::string::npos) {
        // A single underscore anywhere sends the whole text to the pair list: "W1_WV1,WV4"
        // replaces RoomDualLayouts and leaves RoomLayouts untouched.
        if (text.find('_') != std::string::npos)
            ability.RoomDualLayouts = text;
        else
            ability.RoomLayouts = text;
    }
    AddCodesFromLayoutText(text, config.LayoutCodes);
    // A room of only the two-screen code still shows one picture.
    if (config.LayoutCodes.size() == 1 && *config.LayoutCodes.begin() == "W2")
        config.LayoutCodes = {"W1"};
}

// When UseSetting is absent or zero, only that field is written and the remaining fields keep
// their previous values.
void ReadRoomDefaultAVConfig(const TiXmlElement* element, RoomDefaultAVConfig& config)
{
    int32_t useSetting = 0;
    if (!XmlGetChildValInt(element, "UseSetting", &useSetting)) {
        config.UseSetting = 0;
        return;
    }
    config.UseSetting = static_cast<uint8_t>(useSetting);
    if (config.UseSetting == 0)
        return;
    config.VideoCodec = ChildInt(element, "VideoCodec", 0);
    VideoSizeFromIndex(ChildInt(element, "VideoSize", 0), config.VideoWidth, config.VideoHeight);
    config.VideoEncoderMode = ChildInt(element, "VideoEncoderMode", 0);
    config.VideoQuality = ChildInt(element, "VideoQuality", 0);
    config.VideoBitrate = ChildInt(element, "VideoBitrate", 0);
}

// The kind comes from the caller, not from the XML. An address is appended only if Addr is read,
// so filling the same record twice collects both hosts. Link is not built here;
// EntranceServerInfo::BuildAddressList does that from Addresses.
void ReadServerEntry(const TiXmlElement* element, int32_t kind, ServerParam& param)
{
    param.Kind = kind;
    param.AppID = ChildInt(element, "AppID", 0);
    param.CheckCode = ChildInt(element, "CheckCode", 0);
    std::u16string host;
    if (XmlGetChildValWString(element, "Addr", host)) {
        ServerAddress address;
        // Zero means no explicit port; FormatServerAddressList later writes kDefaultServerPort in
        // its place.
        address.Port = 0;
        address.Host = std::move(host);
        param.Addresses.push_back(std::move(address));
    }
    XmlGetChildValGuid(element, "Guid", &param.Guid);
}

} // namespace meetingcore
