// Records of the SDK facade that the configuration stores keep.
#pragma once

#include <cstdint>
#include <string>

namespace meetingcore {

// Local-recording settings. Values[0] is the format (2 MP4, 3 WMV, 4 WMA), Values[1] the quality
// (1 to 3); the rest are capture and encoding words passed through to the recorder.
struct LocalRecordConfig {
    int32_t Values[16] = {};
    std::u16string Folder;
    int32_t Closing = 0;
};

// A server-address record. The store only keeps and copies it.
struct AppServerEntry {
    uint8_t Head[2] = {0, 0};
    int32_t Numbers[5] = {};  // Numbers[2]: the company the entry belongs to
    std::u16string Texts[6];  // Texts[3]: the address text "tcp:host:port;"
    uint8_t XvpLoginEnable = 0;
    uint8_t XvpSs2Enable = 0;

    static constexpr int kCompanyNumber = 2;
    static constexpr int kAddressText = 3;
};

} // namespace meetingcore
