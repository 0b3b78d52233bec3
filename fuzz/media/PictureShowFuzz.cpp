// Pictures of any size through what a received stream does with each (Stream::Show): VP8 key frames
// of a size the input chooses, coded with libvpx or with their size field rewritten, and frames of
// raw bytes after them, decoded, packed behind the frame header as views and frame sinks take
// them, copied for a view and scaled into the view's pixels as the remote views paint. Whatever
// arrives: a picture past the decoder's bound is refused, every other one is packed whole at the
// length its size gives, and nothing is written past a packed picture or a view's pixels (guard
// bytes, compared after each picture: libyuv and libvpx are not instrumented).
//
// Input: the view's width and height (16-bit little-endian each, taken modulo 1024, plus one)
// and its mode byte, then records: a kind byte, a width and a height (16-bit little-endian) and
//   kind % 3 == 0: a shade byte; a key frame coded at that size (sides modulo 4104, plus one);
//   kind % 3 == 1: a shade byte; a 16x16 key frame whose header claims that size (14 bits each);
//   kind % 3 == 2: a 16-bit little-endian length and that many bytes, handed over as a frame.
#include "PackedPicture.h"
#include "PictureGeometry.h"
#include "VideoCodec.h"
#include "VideoRenderer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 8;  // the media layer's frame header in front of a packed picture

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Has(size_t n) const { return size - at >= n; }
    uint8_t Byte() { return data[at++]; }
    int Word()
    {
        const int word = data[at] | (data[at + 1] << 8);
        at += 2;
        return word;
    }
};

std::vector<uint8_t> CodedKeyFrame(int width, int height, uint8_t shade)
{
    const picture::I420Layout layout = picture::I420LayoutOf(width, height);
    if (!layout.Valid()) return {};
    std::vector<uint8_t> planes(layout.Bytes());
    for (size_t i = 0; i < layout.lumaBytes; ++i) planes[i] = static_cast<uint8_t>(shade + i % 251);
    std::memset(planes.data() + layout.UOffset(), shade ^ 0x55, layout.chromaBytes);
    std::memset(planes.data() + layout.VOffset(), shade ^ 0xAA, layout.chromaBytes);
    avmedia::VideoEncoder encoder([](const std::string&) {});
    if (!encoder.Configure({width, height, 1000, 15})) std::abort();  // any size up to 16383 codes
    const avmedia::I420Planes picture{planes.data(), layout.U(planes.data()), layout.V(planes.data()), width,
                                      layout.chromaWidth, layout.chromaWidth, width, height};
    std::vector<uint8_t> frame;
    bool key = false;
    if (!encoder.Encode(picture, &frame, &key) || !key) std::abort();
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    if (!in.Has(5)) return 0;
    const int viewWidth = in.Word() % 1024 + 1;
    const int viewHeight = in.Word() % 1024 + 1;
    const int viewMode = in.Byte() & 1;
    static const std::vector<uint8_t> small = CodedKeyFrame(16, 16, 0x40);
    avmedia::VideoDecoder decoder([](const std::string&) {});
    picture::GuardedBuffer packed;
    picture::GuardedBuffer pixels;
    std::vector<uint8_t> scratch;
    while (in.Has(5)) {
        const int kind = in.Byte() % 3;
        const int width = in.Word();
        const int height = in.Word();
        std::vector<uint8_t> frame;
        if (kind == 0 && in.Has(1)) {
            frame = CodedKeyFrame(width % (picture::kMaxDecodedWidth + 8) + 1,
                                  height % (picture::kMaxDecodedHeight + 8) + 1, in.Byte());
        } else if (kind == 1 && in.Has(1)) {
            frame = small;
            frame[6] = static_cast<uint8_t>(width);
            frame[7] = static_cast<uint8_t>((frame[7] & 0xc0) | ((width >> 8) & 0x3f));
            frame[8] = static_cast<uint8_t>(height);
            frame[9] = static_cast<uint8_t>((frame[9] & 0xc0) | ((height >> 8) & 0x3f));
            frame[10 + in.Byte() % (frame.size() - 10)] ^= 0x01;
        } else if (kind == 2 && in.Has(2)) {
            const size_t length = static_cast<size_t>(in.Word());
            if (!in.Has(length)) break;
            frame.assign(data + in.at, data + in.at + length);
            in.at += length;
        } else {
            break;
        }
        if (frame.empty()) continue;
        avmedia::I420Planes decoded;
        if (!decoder.Decode(frame.data(), frame.size(), &decoded)) continue;
        picture::I420Layout layout;
        switch (avmedia::PackPicture(decoded, kHeaderBytes, &packed, &layout)) {
        case avmedia::PackResult::Overran:
            std::abort();
        case avmedia::PackResult::Refused:
            // Only a size past the decoder's bound is refused, and the decoder lets none through.
            std::abort();
        case avmedia::PackResult::Packed:
            break;
        }
        if (layout.width != decoded.width || layout.height != decoded.height ||
            packed.Size() != kHeaderBytes + picture::I420Bytes(decoded.width, decoded.height))
            std::abort();
        const auto copy = avdevice::VideoRenderer::Copy(packed.Data() + kHeaderBytes, layout.width, layout.height);
        if (!copy) std::abort();
        uint8_t* argb = pixels.Resize(0, static_cast<size_t>(viewWidth) * viewHeight * 4);
        avdevice::ScaleToArgb(*copy, viewMode, viewWidth, viewHeight, &scratch, argb);
        if (!pixels.Intact()) std::abort();
    }
    return 0;
}
