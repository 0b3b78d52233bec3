/*
 * Paints the desktop picture in three layers: a flat background, a light moving bar, then the
 * strip and the name, so the later ones stay on top. The strip goes into the luma plane alone, and
 * the name starts 16 rows below it.
 */
#include "DesktopPicture.h"

#include "CameraFont.h"
#include "VncRemoteTestControl.h"

#include <algorithm>
#include <string>

namespace avdevice {

void PaintDesktop(std::vector<uint8_t>* i420, int width, int height, uint32_t user, uint32_t frame)
{
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
    i420->assign(luma + 2 * chroma, 0);
    uint8_t* y = i420->data();
    uint8_t* u = y + luma;
    uint8_t* v = u + chroma;
    std::fill(y, y + luma, 50);
    std::fill(u, u + chroma, 160);
    std::fill(v, v + chroma, 110);
    // The bar moves 8 pixels a frame and wraps: at width 1920, frame 239 puts it at 1912 and frame
    // 240 back at 0.
    int bar = static_cast<int>(frame * 8 % static_cast<uint32_t>(std::max(width, 1)));
    for (int row = height / 2; row < height / 2 + height / 10 && row < height; ++row)
        for (int x = bar; x < std::min(bar + width / 10, width); ++x) y[static_cast<size_t>(row) * width + x] = 200;
    DrawDesktopStrip(y, width, user, frame & 0xFFFFFF);
    std::u16string name = u"DESKTOP OF USER ";
    for (char c : std::to_string(user)) name += static_cast<char16_t>(c);
    DrawText(i420->data(), width, height, 16, kCameraStripRows + 16, 3, name, 0xFFFFFF);
}

} // namespace avdevice
