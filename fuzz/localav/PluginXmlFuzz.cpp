// The plug-in list as anyone may have edited it: every text field read stays terminated inside
// its fixed array, and no record carries a plug-in object.
#include "av/AVPluginConfig.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

template <size_t N>
static bool Terminated(const char16_t (&field)[N])
{
    return std::find(field, field + N, u'\0') != field + N;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<meetingcore::AVPluginRecord> records;
    if (!meetingcore::ReadPluginRecords(text.c_str(), records) && !records.empty()) std::abort();
    for (const auto& record : records) {
        if (!Terminated(record.PluginName) || !Terminated(record.VideoDevName) || !Terminated(record.ConfigFile))
            std::abort();
        if (record.plugin) std::abort();
    }
    return 0;
}
