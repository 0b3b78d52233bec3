// The tests' own reader of the recorder stand-in's containers (layout in RecorderTestControl.h).
#pragma once

#include "RecorderTestControl.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace avtest {

struct RecordedFrame {
    int64_t timestampMs = 0;
    bool key = false;
    uint8_t flag = 0;  // as written: the screen recorder marks audio entries
    std::vector<uint8_t> bytes;
};

struct Recording {
    bool valid = false;
    uint32_t frameCount = 0;  // as the header says
    uint16_t width = 0, height = 0, frameRate = 0, keyInterval = 0;
    uint32_t pixelFormat = 0, bitRate = 0, codec = 0, audio = 0;
    std::vector<RecordedFrame> frames;  // as found in the file
};

inline uint64_t ReadLe(const std::vector<uint8_t>& data, size_t at, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data[at + static_cast<size_t>(i)];
    return value;
}

inline Recording ReadRecording(const std::string& path)
{
    Recording out;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < kRecordingHeaderSize || std::memcmp(data.data(), kRecordingMagic, sizeof kRecordingMagic) != 0)
        return out;
    out.frameCount = static_cast<uint32_t>(ReadLe(data, 8, 4));
    out.width = static_cast<uint16_t>(ReadLe(data, 12, 2));
    out.height = static_cast<uint16_t>(ReadLe(data, 14, 2));
    out.frameRate = static_cast<uint16_t>(ReadLe(data, 16, 2));
    out.keyInterval = static_cast<uint16_t>(ReadLe(data, 18, 2));
    out.pixelFormat = static_cast<uint32_t>(ReadLe(data, 20, 4));
    out.bitRate = static_cast<uint32_t>(ReadLe(data, 24, 4));
    out.codec = static_cast<uint32_t>(ReadLe(data, 28, 4));
    out.audio = static_cast<uint32_t>(ReadLe(data, 32, 4));
    size_t at = kRecordingHeaderSize;
    while (at + kRecordingFrameHeaderSize <= data.size()) {
        RecordedFrame frame;
        frame.timestampMs = static_cast<int64_t>(ReadLe(data, at, 8));
        frame.flag = data[at + 8];
        frame.key = frame.flag != 0;
        size_t length = static_cast<size_t>(ReadLe(data, at + 9, 4));
        at += kRecordingFrameHeaderSize;
        if (at + length > data.size()) return out;  // cut: not valid
        frame.bytes.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                           data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        out.frames.push_back(std::move(frame));
    }
    out.valid = at == data.size();
    return out;
}

} // namespace avtest
