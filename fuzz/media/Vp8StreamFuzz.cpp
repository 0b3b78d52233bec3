// Network bytes to pictures: VP8 payloads through the frame assembler into the decoder. Whatever
// arrives, a frame handed out fits the cap and follows a key frame, and a decoded picture's planes
// are whole and of a size the decoder accepts.
#include "MediaFuzzInput.h"
#include "VideoCodec.h"
#include "Vp8Payload.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr size_t kVp8FuzzFrameCap = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto quiet = [](const std::string&) {};
    avmedia::Vp8Depacketizer assembler(kVp8FuzzFrameCap, quiet);
    avmedia::VideoDecoder decoder(quiet);
    uint16_t sequence = 0xfff0;
    uint32_t timestamp = 0;
    unsigned sum = 0;
    for (const mediafuzz::FuzzPacket& p : mediafuzz::SplitFuzzPackets(data, size)) {
        int step = (p.flags >> 2) & 0x07;
        sequence = static_cast<uint16_t>(sequence + (step == 7 ? -1 : 1 + step));
        if (p.flags & 0x02) timestamp += 6000;
        bool wanted = assembler.WantsKeyFrame();
        if (!assembler.Push({sequence, timestamp, (p.flags & 0x01) != 0, p.payload, p.size})) continue;
        const std::vector<uint8_t>& frame = assembler.Frame();
        if (frame.empty() || frame.size() > kVp8FuzzFrameCap || assembler.WantsKeyFrame()) std::abort();
        if (wanted && !assembler.FrameIsKey()) std::abort();
        avmedia::I420Planes picture;
        if (!decoder.Decode(frame.data(), frame.size(), &picture)) {
            if (picture.y) std::abort();
            continue;
        }
        if (picture.width <= 0 || picture.height <= 0 || picture.width > avmedia::VideoDecoder::kMaxWidth ||
            picture.height > avmedia::VideoDecoder::kMaxHeight || decoder.WantsKeyFrame())
            std::abort();
        int chromaWidth = (picture.width + 1) / 2;
        int chromaRows = (picture.height + 1) / 2;
        sum += mediafuzz::TouchPlane(picture.y, picture.strideY, picture.width, picture.height);
        sum += mediafuzz::TouchPlane(picture.u, picture.strideU, chromaWidth, chromaRows);
        sum += mediafuzz::TouchPlane(picture.v, picture.strideV, chromaWidth, chromaRows);
    }
    volatile unsigned keep = sum;
    (void)keep;
    return 0;
}
