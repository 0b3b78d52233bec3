// The media grabber's Y4M reader takes any file a user names: whatever the bytes, it refuses them
// or indexes whole frames that lie inside the file, each of which reads back in full.
#include "Y4mReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    avenv::Y4mReader reader;
    if (reader.Open(file)) {
        const int w = reader.Width(), h = reader.Height();
        if (w < 2 || h < 2 || w % 2 || h % 2 || w > avenv::Y4mReader::kMaxSide || h > avenv::Y4mReader::kMaxSide)
            std::abort();
        if (reader.RateNum() <= 0 || reader.RateDen() <= 0) std::abort();
        const size_t frames = reader.FrameCount();
        // Every frame needs its picture and at least "FRAME\n" before it, after the header.
        if (frames == 0 || frames * (reader.FrameBytes() + 6) > size) std::abort();
        if (reader.DurationMs() < 0) std::abort();
        std::vector<uint8_t> picture(reader.FrameBytes());
        for (size_t i = 0; i < frames; ++i)
            if (!reader.ReadFrame(i, picture.data())) std::abort();
        if (reader.ReadFrame(frames, picture.data())) std::abort();
    }
    std::fclose(file);
    return 0;
}
