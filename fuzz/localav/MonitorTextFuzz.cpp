// The media engine's statistics texts: any text is handled (result 1), and the kept lists grow
// by at most one record per text.
#include "av/AVMonitorData.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static meetingcore::AVMonitorData collector(nullptr);
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t before = collector.VideoEncodeCount() + collector.SendQosCount() + collector.RecvQosCount();
    if (collector.OnMonitorData(text.c_str(), 0, 0) != 1) std::abort();
    size_t after = collector.VideoEncodeCount() + collector.SendQosCount() + collector.RecvQosCount();
    if (after < before || after > before + 1) std::abort();
    meetingcore::NetBitRate nbr;
    collector.GetNetBitRate(&nbr);
    return 0;
}
