// The shape of the media fuzz targets' inputs: a run of packets as the RTP link would hand them
// over, each a flags byte, a 16-bit little-endian length and that many payload bytes. The seed
// maker writes the same shape. And the check of a decoded picture's plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mediafuzz {

// Video: bit 0 the RTP marker, bit 1 a new frame's timestamp, bits 2-4 how far the sequence
// number moves (0: +1, 1..6: that many packets lost on the way, 7: one back, a late repeat).
// Audio: bit 0 the packet before this one was lost, bit 1 rebuild it from this one's redundancy.
struct FuzzPacket {
    uint8_t flags = 0;
    const uint8_t* payload = nullptr;
    size_t size = 0;
};

// Splits the input; a record cut short ends the run.
inline std::vector<FuzzPacket> SplitFuzzPackets(const uint8_t* data, size_t size)
{
    std::vector<FuzzPacket> packets;
    size_t at = 0;
    while (size - at >= 3) {
        FuzzPacket p;
        p.flags = data[at];
        size_t length = data[at + 1] | (static_cast<size_t>(data[at + 2]) << 8);
        at += 3;
        if (length > size - at) break;
        p.payload = data + at;
        p.size = length;
        at += length;
        packets.push_back(p);
    }
    return packets;
}

inline void AppendFuzzPacket(std::vector<uint8_t>* out, uint8_t flags, const uint8_t* payload, size_t size)
{
    out->push_back(flags);
    out->push_back(static_cast<uint8_t>(size & 0xff));
    out->push_back(static_cast<uint8_t>((size >> 8) & 0xff));
    out->insert(out->end(), payload, payload + size);
}

// Touches the first and last byte of every row of a plane, so a short plane trips the sanitizer.
inline unsigned TouchPlane(const uint8_t* plane, int stride, int width, int rows)
{
    unsigned sum = 0;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = plane + static_cast<ptrdiff_t>(r) * stride;
        sum += row[0] + row[width - 1];
    }
    return sum;
}

}  // namespace mediafuzz
