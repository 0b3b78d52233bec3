/*
 * Indexes a YUV4MPEG2 file once and then reads frames by number. Open() measures the file, has
 * ParseHeader() check the stream line and take size and rate from it, then hops from one FRAME
 * line to the next, storing where each picture's data begins. ReadFrame() seeks to such an offset,
 * so frames can be read in any order. The caller's FILE must stay open meanwhile, and its position
 * is shared by all reads.
 */
#include "Y4mReader.h"

#include <cstring>
#include <string>

namespace avenv {

namespace {

// Reads one line of at most `max` bytes without its '\n'; false at the end of the file or for a
// longer line.
bool ReadLine(std::FILE* file, size_t max, std::string* line)
{
    line->clear();
    for (;;) {
        int c = std::fgetc(file);
        if (c == EOF) return false;
        if (c == '\n') return true;
        // Checked before adding, so a line of exactly `max` bytes still passes when its '\n'
        // follows.
        if (line->size() >= max) return false;
        line->push_back(static_cast<char>(c));
    }
}

// Decimal digits only, at most `max`.
bool ParseNumber(const char* text, size_t length, int64_t max, int64_t* out)
{
    // Ten digits always fit into 64 bits, so the sum below cannot overflow.
    if (length == 0 || length > 10) return false;
    int64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    if (value > max) return false;
    *out = value;
    return true;
}

} // namespace

bool Y4mReader::ParseHeader(const char* line, size_t length)
{
    static const char kMagic[] = "YUV4MPEG2";
    const size_t magic = sizeof kMagic - 1;
    if (length < magic || std::memcmp(line, kMagic, magic) != 0) return false;
    if (length > magic && line[magic] != ' ') return false;
    // A missing F token means 25:1. Missing W or H leaves 0, which the size check below refuses.
    int64_t width = 0, height = 0, num = 25, den = 1;
    size_t at = magic;
    while (at < length) {
        while (at < length && line[at] == ' ') ++at;
        size_t end = at;
        while (end < length && line[end] != ' ') ++end;
        if (end == at) break;
        const char* token = line + at;
        const size_t size = end - at;
        switch (token[0]) {
        case 'W':
            if (!ParseNumber(token + 1, size - 1, kMaxSide, &width)) return false;
            break;
        case 'H':
            if (!ParseNumber(token + 1, size - 1, kMaxSide, &height)) return false;
            break;
        case 'F': {
            const char* colon = static_cast<const char*>(std::memchr(token, ':', size));
            if (!colon) return false;
            // For "F30000:1001" the size is 11 and the colon is at 6: five digits to the left, and
            // 11 - 5 - 2 = 4 to the right.
            size_t left = static_cast<size_t>(colon - token) - 1;
            if (!ParseNumber(token + 1, left, 1000000000, &num) ||
                !ParseNumber(colon + 1, size - left - 2, 1000000000, &den))
                return false;
            break;
        }
        case 'C': {
            // 8-bit 4:2:0 in any of its chroma sitings.
            const std::string space(token + 1, size - 1);
            // Names such as "420p10" are refused: their samples take two bytes, and the frame size
            // would be wrong.
            if (space != "420jpeg" && space != "420paldv" && space != "420mpeg2" && space != "420") return false;
            break;
        }
        default:  // interlacing, aspect and extensions do not change the picture data
            break;
        }
        at = end;
    }
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) return false;
    // Between one frame in ten seconds and 240 frames a second.
    if (num <= 0 || den <= 0 || num * 10 < den || num > den * 240) return false;
    m_width = static_cast<int>(width);
    m_height = static_cast<int>(height);
    m_rateNum = static_cast<int>(num);
    m_rateDen = static_cast<int>(den);
    return true;
}

bool Y4mReader::Open(std::FILE* file)
{
    // Cleared first, so that after a failed Open() ReadFrame() refuses instead of using the
    // previous file.
    m_file = nullptr;
    m_frames.clear();
    if (!file || std::fseek(file, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file);
    if (size <= 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    std::string line;
    if (!ReadLine(file, kMaxLine, &line) || !ParseHeader(line.data(), line.size())) return false;
    const long frameBytes = static_cast<long>(FrameBytes());
    while (m_frames.size() < kMaxFrames) {
        if (!ReadLine(file, kMaxLine, &line)) break;
        // Parameters may follow FRAME after a blank. Anything else ends the index, but the frames
        // found before it stay usable.
        if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) break;
        const long data = std::ftell(file);
        // Seeking past the end would succeed, so the remaining length is compared here. At 320x240
        // a frame needs 115200 bytes; with 115199 left it is not indexed.
        if (data < 0 || size - data < frameBytes) break;
        m_frames.push_back(data);
        if (std::fseek(file, data + frameBytes, SEEK_SET) != 0) break;
    }
    if (m_frames.empty()) return false;
    m_file = file;
    return true;
}

int64_t Y4mReader::DurationMs() const
{
    if (m_rateNum <= 0) return 0;
    // Multiplies before dividing to keep precision: 300 frames at 30000:1001 last 10010 ms. With
    // at most 1000000 frames and a denominator up to 1000000000 the product stays within 64 bits.
    return static_cast<int64_t>(m_frames.size()) * 1000 * m_rateDen / m_rateNum;
}

// `out` must have room for FrameBytes() bytes; after a short read it may be partly overwritten
// although the result is false.
bool Y4mReader::ReadFrame(size_t index, uint8_t* out)
{
    if (!m_file || !out || index >= m_frames.size()) return false;
    if (std::fseek(m_file, m_frames[index], SEEK_SET) != 0) return false;
    return std::fread(out, 1, FrameBytes(), m_file) == FrameBytes();
}

} // namespace avenv
