// A packet from a local peer: only a packet of exactly one frame decodes, and it encodes back to
// the same bytes; an ack decodes only for its own message.
#include "LauncherFrame.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LauncherFrame frame;
    const bool decoded = decodeLauncherFrame(data, size, frame);
    if (decoded != (size == kLauncherFrameSize)) std::abort();
    if (decoded) {
        const auto bytes = encodeLauncherFrame(frame);
        if (std::memcmp(bytes.data(), data, size) != 0) std::abort();
        LauncherAck ack;
        if (decodeLauncherAck(data, size, frame.message + 1, ack)) std::abort();
        if (decodeLauncherAck(data, size, frame.message, ack) != (frame.wParam == 0 || frame.wParam == 1)) std::abort();
    }
    return 0;
}
