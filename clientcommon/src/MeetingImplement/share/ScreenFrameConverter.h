// The screen-frame conversion area of the room's sharing object: a shared screen's 32-bit ARGB
// frame becomes an I420 picture of even width and height, scaled down to 1920 x 1080 when it is
// larger. Frames arrive on an outside component's thread; one lock guards the buffers.
#pragma once

#include "CommonUtil/WLock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace meetingcore {

class ScreenFrameConverter {
public:
    static constexpr int32_t kMaxWidth = 1920;
    static constexpr int32_t kMaxHeight = 1080;
    static constexpr size_t kScaledBytes = 3110400; // 1920 x 1080 in I420
    // Larger frames are refused rather than converted: no screen is that big.
    static constexpr int32_t kMaxSide = 16384;

    // (I420 planes packed one after another, their byte count, width, height)
    using Output = std::function<void(const uint8_t* i420, size_t bytes, int32_t width, int32_t height)>;

    ScreenFrameConverter();
    ScreenFrameConverter(const ScreenFrameConverter&) = delete;
    ScreenFrameConverter& operator=(const ScreenFrameConverter&) = delete;

    // Converts one frame and hands the result to `output` under the lock. False, with a log
    // line, for a frame whose sizes do not fit its bytes (nothing is read from it then).
    bool Convert(const uint8_t* argb, size_t bytes, int32_t width, int32_t height, int32_t stride,
                 const Output& output);

private:
    WBASELIB::WLock m_lock;
    std::vector<uint8_t> m_i420;
    std::vector<uint8_t> m_scaled;
};

} // namespace meetingcore
