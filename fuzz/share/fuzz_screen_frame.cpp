// A frame header (width, height, stride, claimed byte count; 16 bytes) followed by pixels. The
// converter must read only what is there, and anything it hands on is even-sized I420 of at most
// 1920 x 1080.
#include "share/ScreenFrameConverter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 16) return 0;
    int32_t header[4];
    std::memcpy(header, data, sizeof(header));
    const uint8_t* pixels = data + 16;
    size_t available = size - 16;
    // The claimed count may lie, but never beyond what the buffer holds: that is the sender's
    // contract the converter checks sizes against.
    size_t claimed = static_cast<uint32_t>(header[3]) % (available + 1);
    static meetingcore::ScreenFrameConverter converter;
    converter.Convert(pixels, claimed, header[0] % 5000, header[1] % 5000, header[2], [](const uint8_t* i420, size_t bytes,
                                                                                         int32_t w, int32_t h) {
        if (!i420 || w <= 0 || h <= 0 || (w & 1) || (h & 1) || w > 1920 || h > 1080) std::abort();
        if (bytes != static_cast<size_t>(w) * h * 3 / 2) std::abort();
    });
    return 0;
}
