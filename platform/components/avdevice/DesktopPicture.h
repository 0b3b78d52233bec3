// The synthetic desktop a sharer's screen shows in the stand-ins: painted by the VNC host and
// viewer, and by the media processor for a received screen stream, so every side shows the same.
#pragma once

#include <cstdint>
#include <vector>

namespace avdevice {

// A tightly packed I420 desktop of even `width` x `height`: dark blue, the strip of `user`, the
// user named in the font, and a bar that moves with `frame`.
void PaintDesktop(std::vector<uint8_t>* i420, int width, int height, uint32_t user, uint32_t frame);

} // namespace avdevice
