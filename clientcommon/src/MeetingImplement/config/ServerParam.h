// Connection data of one server and the link text handed to the connection component.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PlatformTypes.h"

namespace meetingcore {

// Port used for an address entry whose port is 0.
constexpr int32_t kDefaultServerPort = 1089;

// One candidate address of a server.
struct ServerAddress {
    int32_t Port = 0;
    std::u16string Host;
};

// One server's connection data. Kinds: 0 entrance server, 1 front server, 3 AV server,
// 4 VNC server, 5 file server, 6 whiteboard documents, 7 web documents.
struct ServerParam {
    int32_t Kind = 0;
    int32_t AppID = 0;      // `SrvAppID` where the record travels
    int32_t CheckCode = 0;  // `CheckCode` where the record travels
    GUID Guid{};
    std::vector<ServerAddress> Addresses;
    std::u16string Link;       // "tcp:host:port;" entries (`SrvAddrLink`)
    std::u16string SecondText; // carried along, never interpreted here
};

// Appends "tcp:<host>:<port>;" for every entry with a non-empty host, in list order, using 1089
// for port 0. An entry whose text would not fit in 127 characters is rejected (logged, skipped).
void FormatServerAddressList(const std::vector<ServerAddress>& addresses, std::u16string& link);

struct EntranceServerInfo {
    // Rebuilds the link from the address list: false for an empty list, otherwise whether
    // the rebuilt link is non-empty.
    static bool BuildAddressList(ServerParam& param);
};

} // namespace meetingcore
