// The geometry of a packed I420 picture whose size came from outside (the network, a device, an
// RTSP camera, a file, the RFB stream): every buffer and copy of such a picture is sized here.
// Chroma planes are (width + 1) / 2 by (height + 1) / 2, as libyuv and libvpx write them, so an
// odd size is whole too. Header-only and free of dependencies: the SDK and every stand-in use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace picture {

// The largest side a picture from outside may have unless a place takes larger ones (a whole
// screen, up to kLargestSide), and the bound of every such place: packed, a picture of that
// size still fits an int32_t length.
constexpr int kMaxSide = 8192;
constexpr int kLargestSide = 16384;
// What the VP8 decoder accepts from a peer: anything larger is refused before it is decoded.
constexpr int kMaxDecodedWidth = 4096;
constexpr int kMaxDecodedHeight = 2304;

struct I420Layout {
    int width = 0;
    int height = 0;
    int chromaWidth = 0;  // also the chroma planes' stride when packed
    int chromaHeight = 0;
    size_t lumaBytes = 0;
    size_t chromaBytes = 0;  // of one chroma plane

    constexpr bool Valid() const { return width > 0; }
    constexpr size_t Bytes() const { return lumaBytes + 2 * chromaBytes; }
    constexpr size_t UOffset() const { return lumaBytes; }
    constexpr size_t VOffset() const { return lumaBytes + chromaBytes; }
    template <class Byte>
    constexpr Byte* U(Byte* packed) const { return packed + UOffset(); }
    template <class Byte>
    constexpr Byte* V(Byte* packed) const { return packed + VOffset(); }
};

// The layout of a packed I420 picture of width x height; not Valid() for a side not above zero
// or above the bound given (kMaxSide unless the place has one of its own, at most kLargestSide).
constexpr I420Layout I420LayoutOf(int64_t width, int64_t height, int maxWidth = kMaxSide, int maxHeight = kMaxSide)
{
    I420Layout layout;
    if (width <= 0 || height <= 0 || width > maxWidth || height > maxHeight || maxWidth > kLargestSide ||
        maxHeight > kLargestSide)
        return layout;
    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height);
    layout.chromaWidth = static_cast<int>((width + 1) / 2);
    layout.chromaHeight = static_cast<int>((height + 1) / 2);
    layout.lumaBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    layout.chromaBytes = static_cast<size_t>(layout.chromaWidth) * static_cast<size_t>(layout.chromaHeight);
    return layout;
}

// The bytes of a packed I420 picture of width x height; 0 for a size I420LayoutOf refuses.
constexpr size_t I420Bytes(int64_t width, int64_t height) { return I420LayoutOf(width, height).Bytes(); }

// A buffer for pictures that uninstrumented libraries (libyuv, libvpx, FFmpeg) write into: the
// bytes asked for, then guard bytes that no write of the right size touches. Intact() compares
// them after each picture, so a size rule that disagrees with the library's is seen at once. It is
// a detector, not a wall: a write up to kGuardBytes too far stays inside the buffer, one further
// does not.
class GuardedBuffer {
public:
    static constexpr size_t kGuardBytes = 64;
    static constexpr uint8_t kGuard = 0xA5;

    // `offset` bytes before the picture (a header) and `bytes` of it; the guard follows them.
    uint8_t* Resize(size_t offset, size_t bytes)
    {
        m_used = offset + bytes;
        m_bytes.resize(m_used + kGuardBytes);
        std::memset(m_bytes.data() + m_used, kGuard, kGuardBytes);
        return m_bytes.data() + offset;
    }
    bool Intact() const
    {
        for (size_t i = m_used; i < m_bytes.size(); ++i)
            if (m_bytes[i] != kGuard) return false;
        return true;
    }
    uint8_t* Data() { return m_bytes.data(); }
    const uint8_t* Data() const { return m_bytes.data(); }
    size_t Size() const { return m_used; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_used = 0;
};

} // namespace picture
