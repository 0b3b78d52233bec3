// Reads YUV4MPEG2 files as the media grabber plays them: the stream header, an index of the
// frames, and frames by number. Only 8-bit 4:2:0 with an even width and height is taken; a last
// frame cut short is left out.
#pragma once

#include "PictureGeometry.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace avenv {

class Y4mReader {
public:
    static constexpr int kMaxSide = 4096;
    static constexpr size_t kMaxLine = 1024;
    static constexpr size_t kMaxFrames = 1000000;

    // Reads the header and indexes the frames of `file` (not owned, kept for ReadFrame). False
    // for anything that is not a usable Y4M stream or holds no whole frame.
    bool Open(std::FILE* file);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int RateNum() const { return m_rateNum; }
    int RateDen() const { return m_rateDen; }
    size_t FrameCount() const { return m_frames.size(); }
    size_t FrameBytes() const { return picture::I420Bytes(m_width, m_height); }
    // The play time of all frames at the file's rate.
    int64_t DurationMs() const;

    // Copies frame `index` (FrameBytes() of I420) into `out`; false when it cannot be read.
    bool ReadFrame(size_t index, uint8_t* out);

private:
    bool ParseHeader(const char* line, size_t length);

    std::FILE* m_file = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_rateNum = 25;
    int m_rateDen = 1;
    std::vector<long> m_frames;  // file offset of each frame's picture data
};

} // namespace avenv
