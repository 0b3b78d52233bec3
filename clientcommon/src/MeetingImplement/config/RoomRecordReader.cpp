#include "config/RoomRecordReader.h"

#include <ctime>
#include <initializer_list>
#include <string>
#include <tinyxml.h>

#include "CommonUtil/XmlUtil.h"

namespace meetingcore {

namespace {

// A missing child keeps the default; a child without a value reads 0.
int32_t ValInt(const TiXmlElement* element, const char* key, int32_t defaultValue = 0)
{
    int32_t value = defaultValue;
    XmlGetChildValInt(element, key, &value);
    return value;
}

uint8_t ValByte(const TiXmlElement* element, const char* key, uint8_t defaultValue = 0)
{
    return static_cast<uint8_t>(ValInt(element, key, defaultValue));
}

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

void AddCodesFromLayoutText(const std::string& text, std::set<std::string>& codes)
{
    size_t start = 0;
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
    info.CompanyID = ValInt(element, "CompanyID");
    info.Type = ValByte(element, "Type");
    info.Mode = ValByte(element, "Mode");
    info.Lock = ValByte(element, "Lock");
    info.EnableChatMsgCheck = ValByte(element, "EnableChatMsgCheck");
    info.EnableSendFile = ValByte(element, "EnableSendFile");
    info.EnableKeepVideo = ValByte(element, "EnableKeepVideo");
    info.EnableMultiDataSharer = ValByte(element, "EnableMultiDataSharer", 1);
    info.H323VideoMode = ValByte(element, "H323VideoMode");
    info.EnableAssistUser = ValByte(element, "EnableAssistUser", 1);
    info.EnableMultiLanguage = ValByte(element, "EnableMultiLanguage");
    info.EnableForceOperateUserAV = ValByte(element, "EnableForceOperateUserAV");
    info.EnableServerRecord = ValByte(element, "EnableServerRecord");
    info.ServerRecordUserID = ValInt(element, "ServerRecordUserID");

    // The server sends its own clock; keep the start by this computer's clock.
    info.StartTime = static_cast<int64_t>(std::time(nullptr));
    int32_t start = 0;
    int32_t now = 0;
    if (XmlGetChildValInt(element, "StartTime", &start) && XmlGetChildValInt(element, "CurTime", &now)) {
        const int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(start));
        info.StartTime -= elapsed;
    }

    info.ServerRecordStatus = ValByte(element, "ServerRecordStatus");
    info.ServerRecordType = ValByte(element, "ServerRecordType");
    ReadRoomConfig(config, element, ability);
}

void ReadRoomConfig(RoomConfig& config, const TiXmlElement* roomInfoElement, RoomLayoutAbility& ability)
{
    const TiXmlElement* element = roomInfoElement ? roomInfoElement->FirstChildElement("RoomConfig") : nullptr;
    config.EnableWB = ValByte(element, "EnableWB", 1);
    config.EnableWeb = ValByte(element, "EnableWeb", 1);
    config.EnableApp = ValByte(element, "EnableApp", 1);
    config.EnableMedia = ValByte(element, "EnableMedia", 1);
    config.EnableChat = ValByte(element, "EnableChat", 1);
    config.EnableFile = ValByte(element, "EnableFile", 1);
    config.EnableVote = ValByte(element, "EnableVote", 1);
    config.EnableAudio = ValByte(element, "EnableAudio", 1);
    config.EnableVideo = ValByte(element, "EnableVideo", 1);
    config.EnableMultiVideo = ValByte(element, "EnableMultiVideo");
    config.EnableDualDisp = ValByte(element, "EnableDualDisp");
    config.EnableAVMix = ValByte(element, "EnableAVMix");
    config.WndMode = ValByte(element, "WndMode");
    config.AudioBrdCount = ValInt(element, "AudioBrdCount", 16);
    config.VideoBrdCount = ValInt(element, "VideoBrdCount", 16);
    config.VideoRcvCountChair = ValInt(element, "VideoRcvCountChair", 16);
    config.VideoRcvCountAttender = ValInt(element, "VideoRcvCountAttender", 16);
    config.VideoWidth = ValInt(element, "VideoWidth", 720);
    config.VideoHeight = ValInt(element, "VideoHeight", 576);
    config.VideoBitrate = ValInt(element, "VideoBitrate", 1000);
    config.VideoFrameRate = ValInt(element, "VideoFrameRate", 30);
    config.MediaBitrate = config.VideoBitrate;

    config.LayoutCodes.clear();
    const char* layout = XmlGetChildVal(element, "Layout");
    if (!layout) {
        AddCodesForBroadcastCount(config.VideoBrdCount, config.LayoutCodes);
        return;
    }
    const std::string text = layout;
    if (!text.empty() && text.find("all") == std::string::npos && text.find("ALL") == std::string::npos) {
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
    config.VideoCodec = ValInt(element, "VideoCodec");
    VideoSizeFromIndex(ValInt(element, "VideoSize"), config.VideoWidth, config.VideoHeight);
    config.VideoEncoderMode = ValInt(element, "VideoEncoderMode");
    config.VideoQuality = ValInt(element, "VideoQuality");
    config.VideoBitrate = ValInt(element, "VideoBitrate");
}

void ReadServerEntry(const TiXmlElement* element, int32_t kind, ServerParam& param)
{
    param.Kind = kind;
    param.AppID = ValInt(element, "AppID");
    param.CheckCode = ValInt(element, "CheckCode");
    std::u16string host;
    if (XmlGetChildValWString(element, "Addr", host)) {
        ServerAddress address;
        address.Port = 0;
        address.Host = std::move(host);
        param.Addresses.push_back(std::move(address));
    }
    XmlGetChildValGuid(element, "Guid", &param.Guid);
}

} // namespace meetingcore
