// RTCP packets a stream's receivers send back, built for tests: generic NACKs and reports.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace rtcptest {

inline void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

// A generic NACK about `media` with the given PID/BLP pairs.
inline std::vector<uint8_t> Nack(uint32_t media, std::vector<std::pair<uint16_t, uint16_t>> pairs, uint8_t fmt = 1,
                                 uint8_t type = 205) {
    std::vector<uint8_t> out = {uint8_t(0x80 | fmt), type, 0, uint8_t(2 + pairs.size())};
    Put32(&out, 0x5151);
    Put32(&out, media);
    for (const auto& [pid, blp] : pairs) {
        out.push_back(uint8_t(pid >> 8));
        out.push_back(uint8_t(pid));
        out.push_back(uint8_t(blp >> 8));
        out.push_back(uint8_t(blp));
    }
    return out;
}

inline std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Block {
    uint32_t ssrc;
    uint8_t fraction;
    uint32_t lost24;  // as on the wire
    uint32_t highest;
    uint32_t jitter;
};

// A receiver report (201) or a sender report (200, with its sender info) holding `blocks`;
// `claimed` overrides the block count of the header.
inline std::vector<uint8_t> Report(uint8_t type, std::vector<Block> blocks, int claimed = -1) {
    const size_t words = 1 + (type == 200 ? 5 : 0) + blocks.size() * 6;
    std::vector<uint8_t> out = {uint8_t(0x80 | (claimed >= 0 ? claimed : int(blocks.size()))), type, 0, uint8_t(words)};
    Put32(&out, 0x7777);
    if (type == 200)
        for (int i = 0; i < 5; ++i) Put32(&out, 0x01010101u * uint32_t(i + 1));
    for (const Block& b : blocks) {
        Put32(&out, b.ssrc);
        Put32(&out, uint32_t(b.fraction) << 24 | (b.lost24 & 0xFFFFFF));
        Put32(&out, b.highest);
        Put32(&out, b.jitter);
        Put32(&out, 0x12345678);  // last sender report
        Put32(&out, 0x00010000);  // delay since it
    }
    return out;
}

}  // namespace rtcptest
