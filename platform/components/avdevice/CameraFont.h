// The small built-in font the synthetic cameras write with: 5x7 glyphs for digits, Latin letters
// (lower case drawn as upper case) and a little punctuation; anything else is drawn as a box.
#pragma once

#include <cstdint>
#include <string>

namespace avdevice {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Width and height in pixels that `text` takes at `scale`, with the one-unit margin of the dark
// box drawn behind it.
int TextWidth(const std::u16string& text, int scale);
int TextHeight(int scale);

// Writes `text` into an I420 picture (tightly packed planes) with its top left corner at (x, y),
// in `rgb` (0xRRGGBB) on a dark box; what falls outside the picture is left out.
void DrawText(uint8_t* i420, int width, int height, int x, int y, int scale, const std::u16string& text, uint32_t rgb);

} // namespace avdevice
