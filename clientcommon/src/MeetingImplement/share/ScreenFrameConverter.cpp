/*
 * Checks a 32-bit ARGB frame against its byte count, converts it to I420 with libyuv and scales it
 * when it exceeds 1920 x 1080. The result goes to the caller's output function straight from one
 * of two reused buffers, so it must be copied there if it is needed after the call.
 */
#include "share/ScreenFrameConverter.h"

#include "CommonUtil/QzCLogUtil.h"
#include "PictureGeometry.h"

#include <libyuv.h>

namespace meetingcore {

ScreenFrameConverter::ScreenFrameConverter() : m_scaled(kScaledBytes) {}

bool ScreenFrameConverter::Convert(const uint8_t* argb, size_t bytes, int32_t width, int32_t height, int32_t stride,
                                   const Output& output)
{
    // Every size is checked against the bytes before libyuv reads a pixel: a peer's component
    // decides them.
    if (!argb || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        QZLOG("ScreenFrameConverter: frame %dx%d (data %p) dropped.\n", width, height, static_cast<const void*>(argb));
        return false;
    }
    const uint64_t row = static_cast<uint64_t>(width) * 4;
    if (stride < 0 || static_cast<uint64_t>(stride) < row) {
        QZLOG("ScreenFrameConverter: stride %d too small for width %d, frame dropped.\n", stride, width);
        return false;
    }
    // The last row needs only its pixels, not its padding: 3 x 2 with stride 16 needs 16 * 1 + 12
    // = 28 bytes. The 64-bit arithmetic keeps the product from overflowing.
    const uint64_t needed = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height - 1) + row;
    if (needed > bytes) {
        QZLOG("ScreenFrameConverter: frame %dx%d stride %d needs %llu bytes, has %llu; dropped.\n", width, height,
              stride, static_cast<unsigned long long>(needed), static_cast<unsigned long long>(bytes));
        return false;
    }
    // I420 halves the chroma planes in both directions, so an odd last column or row is dropped:
    // 1367 x 769 becomes 1366 x 768, and a side of 1 becomes 0 and is refused.
    const int32_t w = width & ~1;
    const int32_t h = height & ~1;
    if (w == 0 || h == 0) {
        QZLOG("ScreenFrameConverter: frame %dx%d too small, dropped.\n", width, height);
        return false;
    }

    WBASELIB::WAutoLock guard(&m_lock);
    const picture::I420Layout layout = picture::I420LayoutOf(w, h, kMaxSide, kMaxSide);
    m_i420.resize(layout.Bytes());
    // Taken after the resize, which may move the buffer.
    uint8_t* y = m_i420.data();
    uint8_t* u = layout.U(y);
    uint8_t* v = layout.V(y);
    if (libyuv::ARGBToI420(argb, stride, y, w, u, layout.chromaWidth, v, layout.chromaWidth, w, h) != 0) {
        QZLOG("ScreenFrameConverter: conversion of %dx%d failed.\n", w, h);
        return false;
    }
    // Both sides must fit: 1920 x 1200 is scaled too, to exactly 1920 x 1080.
    if (w <= kMaxWidth && h <= kMaxHeight) {
        if (output) output(m_i420.data(), m_i420.size(), w, h);
        return true;
    }
    constexpr picture::I420Layout scaled = picture::I420LayoutOf(kMaxWidth, kMaxHeight);
    static_assert(scaled.Bytes() == kScaledBytes, "the scaled picture's size");
    uint8_t* sy = m_scaled.data();
    if (libyuv::I420Scale(y, w, u, layout.chromaWidth, v, layout.chromaWidth, w, h, sy, scaled.width, scaled.U(sy),
                          scaled.chromaWidth, scaled.V(sy), scaled.chromaWidth, scaled.width, scaled.height,
                          libyuv::kFilterBox) != 0) {
        QZLOG("ScreenFrameConverter: scaling of %dx%d failed.\n", w, h);
        return false;
    }
    if (output) output(m_scaled.data(), kScaledBytes, kMaxWidth, kMaxHeight);
    return true;
}

} // namespace meetingcore
