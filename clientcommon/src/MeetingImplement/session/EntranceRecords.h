// The entrance server's reply 1100 as the session delivers it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/SessionMsg.h"

namespace meetingcore {

// The configuration centre's host and the addresses to reach it by, from reply 1100.
struct HostResolveEntry {
    int32_t Port = 0;
    std::vector<std::string> Addresses;
};

struct HostResolve {
    std::string Host; // ConfigCenterAddr without everything up to and including the first "//"
    std::vector<HostResolveEntry> Entries;
};

using QueryServerMsg = SessionMsgMultiData<std::u16string, std::u16string, std::u16string, HostResolve>;

} // namespace meetingcore
