// Feeds arbitrary text to the room-login readers and to the client configuration parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <tinyxml.h>

#include "config/AppConfig.h"
#include "config/RoomRecordReader.h"

using namespace meetingcore;

namespace {

void ReadRoomParts(const TiXmlElement* root)
{
    std::vector<DeptNodeInfo> nodes;
    ReadLoginDeptInfo(root->FirstChildElement("DeptInfo"), nodes);
    RoomInfo info;
    RoomConfig config;
    RoomLayoutAbility ability;
    ReadLoginRoomInfo(root->FirstChildElement("RoomInfo"), info, config, ability);
    ReadRoomConfig(config, root, ability);
    RoomDefaultAVConfig av;
    ReadRoomDefaultAVConfig(root->FirstChildElement("AVSetting"), av);
    ServerParam server;
    ReadServerEntry(root->FirstChildElement("AVServer"), 3, server);
    FormatServerAddressList(server.Addresses, server.Link);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The readers get elements that are already parsed; padding keeps TinyXML's own parse inside
    // the buffer when the text ends in the middle of a UTF-8 sequence.
    std::string padded = text;
    padded.append(4, '\0');
    TiXmlDocument document;
    document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (const TiXmlElement* root = document.RootElement())
        ReadRoomParts(root);

    AppConfig store;
    store.LoadClientConfig(text.c_str());
    return 0;
}
