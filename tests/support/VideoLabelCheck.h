// Reading back the label that the media processor stand-in draws into each stream frame.
#pragma once

#include "CameraFont.h"
#include "MultiAVMPTestControl.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vyntest {

// Pixels of the label region of `luma` (width x height) whose brightness disagrees with `text`
// drawn the stream's way; few means the frame carries that label.
inline int LabelMismatch(const uint8_t* luma, int width, int height, const std::string& text)
{
    std::vector<uint8_t> reference(static_cast<size_t>(width) * height * 3 / 2, 0);
    const std::u16string wide(text.begin(), text.end());
    const int scale = MultiAVMPLabelScale(height);
    avdevice::DrawText(reference.data(), width, height, kMultiAVMPLabelX, kMultiAVMPLabelY, scale, wide, 0xFFFFFF);
    const int right = std::min(width, kMultiAVMPLabelX + avdevice::TextWidth(wide, scale));
    const int bottom = std::min(height, kMultiAVMPLabelY + avdevice::TextHeight(scale));
    int mismatch = 0;
    for (int y = kMultiAVMPLabelY; y < bottom; ++y)
        for (int x = kMultiAVMPLabelX; x < right; ++x) {
            const size_t at = static_cast<size_t>(y) * width + x;
            mismatch += (reference[at] > 128) != (luma[at] > 128);
        }
    return mismatch;
}

} // namespace vyntest
