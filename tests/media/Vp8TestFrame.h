// Made-up VP8 frames for tests of the payload format and what carries it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace vp8test {

// A frame of `size` bytes (10 at least) whose header marks it key or inter and whose other bytes
// are `fill`.
inline std::vector<uint8_t> MadeUpFrame(size_t size, uint8_t fill, bool key)
{
    std::vector<uint8_t> frame(std::max<size_t>(size, 10), fill);
    frame[0] = key ? 0x10 : 0x11;  // bit 0 clear: key frame
    frame[1] = 0x02;
    frame[2] = 0x00;
    if (key) {
        const uint8_t header[] = {0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00};
        std::copy(std::begin(header), std::end(header), frame.begin() + 3);
    }
    return frame;
}

}  // namespace vp8test
