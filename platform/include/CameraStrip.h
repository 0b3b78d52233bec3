// The strip the synthetic cameras draw along the top of every frame, and its reader: how a
// receiver tells whose camera a picture came from and that it moves. Header-only and free of
// every other platform header, so a host program of the SDK can read it too.
#pragma once

#include "PictureGeometry.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

// The strip of luma blocks along the top of every frame: bit i of (camera id: 8 bits, frame
// number: 16 bits, milliseconds: 24 bits), most significant first, one block each, bright = 1.
constexpr int kCameraStripBits = 48;
constexpr int kCameraStripRows = 8;

// Writes the strip into an I420 luma plane (stride = width); frames too narrow go without it.
inline void DrawCameraStrip(uint8_t* luma, int width, int cameraId, uint32_t frameNumber, uint32_t milliseconds)
{
    int block = width / kCameraStripBits;
    if (!luma || block < 2) return;
    uint64_t bits = (static_cast<uint64_t>(cameraId & 0xFF) << 40) | (static_cast<uint64_t>(frameNumber & 0xFFFF) << 24) |
                    (milliseconds & 0xFFFFFF);
    for (int i = 0; i < kCameraStripBits; ++i) {
        uint8_t value = (bits >> (kCameraStripBits - 1 - i)) & 1 ? 235 : 16;
        for (int row = 0; row < kCameraStripRows; ++row) {
            uint8_t* start = luma + static_cast<ptrdiff_t>(row) * width + i * block;
            for (int x = 0; x < block; ++x) start[x] = value;
        }
    }
}

// Reads the strip of an I420 luma plane; false when the frame is too narrow to hold it. A picture
// scaled after the strip was drawn at `drawnWidth` (a sender that shrinks its pictures) is read
// where the blocks went.
// The strip's bits as one row of it reads, drawn at `drawnWidth`; false when the picture is too
// narrow for the blocks (each at least 2 pixels wide as read).
inline bool ReadCameraStripRow(const uint8_t* row, int width, int drawnWidth, uint64_t* bits)
{
    const int block = drawnWidth / kCameraStripBits;
    if (!row || width <= 0 || width > drawnWidth || static_cast<int64_t>(block) * width < 2 * drawnWidth) return false;
    *bits = 0;
    for (int i = 0; i < kCameraStripBits; ++i) {
        const int x = static_cast<int>((static_cast<int64_t>(i) * block + block / 2) * width / drawnWidth);
        *bits = (*bits << 1) | (row[x] > 128 ? 1u : 0u);
    }
    return true;
}

inline void SplitCameraStrip(uint64_t bits, int* cameraId, int* frameNumber, int* milliseconds)
{
    if (cameraId) *cameraId = static_cast<int>(bits >> 40);
    if (frameNumber) *frameNumber = static_cast<int>((bits >> 24) & 0xFFFF);
    if (milliseconds) *milliseconds = static_cast<int>(bits & 0xFFFFFF);
}

inline bool DecodeCameraStrip(const uint8_t* luma, int width, int stride, int* cameraId, int* frameNumber,
                              int* milliseconds, int drawnWidth = 0)
{
    if (drawnWidth <= 0) drawnWidth = width;
    uint64_t bits = 0;
    if (!luma || width <= 0 || width > drawnWidth ||
        !ReadCameraStripRow(luma + static_cast<ptrdiff_t>(stride) * (kCameraStripRows / 2 * width / drawnWidth), width,
                            drawnWidth, &bits))
        return false;
    SplitCameraStrip(bits, cameraId, frameNumber, milliseconds);
    return true;
}

// Reads the strip of a picture whose sender sent it at the size the strip was drawn at or at half
// of it (a camera shrunk under a low rate), when the reader does not know which: the size at which
// a row a quarter down the strip and one half down it read alike (at the wrong size the second
// falls under the strip). False when neither does.
inline bool DecodeSentCameraStrip(const uint8_t* luma, int width, int stride, int* cameraId, int* frameNumber,
                                  int* milliseconds)
{
    if (!luma || width <= 0) return false;
    for (const int drawnWidth : {width, 2 * width}) {
        const int rows = kCameraStripRows * width / drawnWidth;  // the strip's, as sent
        uint64_t upper = 0, middle = 0;
        if (ReadCameraStripRow(luma + static_cast<ptrdiff_t>(stride) * (rows / 4), width, drawnWidth, &upper) &&
            ReadCameraStripRow(luma + static_cast<ptrdiff_t>(stride) * (rows / 2), width, drawnWidth, &middle) &&
            upper == middle) {
            SplitCameraStrip(middle, cameraId, frameNumber, milliseconds);
            return true;
        }
    }
    return false;
}

// The width of a raw I420 picture of 4:3 size that is `length` bytes long (what the frame
// observers hand on), or 0 when no such picture has that length.
inline int I420WidthOf4By3(int length)
{
    if (length <= 0) return 0;
    const int width = static_cast<int>(std::lround(std::sqrt(length * 8.0 / 9.0)));
    const int height = width * 3 / 4;
    return picture::I420Bytes(width, height) == static_cast<size_t>(length) ? width : 0;
}

// The size of a raw I420 picture of 4:3 or 16:9 size that is `length` bytes long; false when no
// such picture has that length.
inline bool I420SizeOf4By3Or16By9(int length, int* width, int* height)
{
    if (const int w = I420WidthOf4By3(length); w > 0) {
        *width = w;
        *height = w * 3 / 4;
        return true;
    }
    if (length <= 0) return false;
    const int w = static_cast<int>(std::lround(std::sqrt(length * 32.0 / 27.0)));
    if (picture::I420Bytes(w, w * 9 / 16) != static_cast<size_t>(length) || w % 16 != 0) return false;
    *width = w;
    *height = w * 9 / 16;
    return true;
}
