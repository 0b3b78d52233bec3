#include "share/ScreenFrameConverter.h"

#include "CommonUtil/QzCLogUtil.h"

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
    const uint64_t needed = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height - 1) + row;
    if (needed > bytes) {
        QZLOG("ScreenFrameConverter: frame %dx%d stride %d needs %llu bytes, has %llu; dropped.\n", width, height,
              stride, static_cast<unsigned long long>(needed), static_cast<unsigned long long>(bytes));
        return false;
    }
    const int32_t w = width & ~1;
    const int32_t h = height & ~1;
    if (w == 0 || h == 0) {
        QZLOG("ScreenFrameConverter: frame %dx%d too small, dropped.\n", width, height);
        return false;
    }

    WBASELIB::WAutoLock guard(&m_lock);
    const size_t luma = static_cast<size_t>(w) * h;
    const size_t chroma = static_cast<size_t>(w / 2) * (h / 2);
    m_i420.resize(luma + 2 * chroma);
    uint8_t* y = m_i420.data();
    uint8_t* u = y + luma;
    uint8_t* v = u + chroma;
    if (libyuv::ARGBToI420(argb, stride, y, w, u, w / 2, v, w / 2, w, h) != 0) {
        QZLOG("ScreenFrameConverter: conversion of %dx%d failed.\n", w, h);
        return false;
    }
    if (w <= kMaxWidth && h <= kMaxHeight) {
        if (output) output(m_i420.data(), m_i420.size(), w, h);
        return true;
    }
    const size_t outLuma = static_cast<size_t>(kMaxWidth) * kMaxHeight;
    const size_t outChroma = outLuma / 4;
    uint8_t* sy = m_scaled.data();
    uint8_t* su = sy + outLuma;
    uint8_t* sv = su + outChroma;
    if (libyuv::I420Scale(y, w, u, w / 2, v, w / 2, w, h, sy, kMaxWidth, su, kMaxWidth / 2, sv, kMaxWidth / 2,
                          kMaxWidth, kMaxHeight, libyuv::kFilterBox) != 0) {
        QZLOG("ScreenFrameConverter: scaling of %dx%d failed.\n", w, h);
        return false;
    }
    if (output) output(m_scaled.data(), kScaledBytes, kMaxWidth, kMaxHeight);
    return true;
}

} // namespace meetingcore
