// Network bytes to sound: Opus payloads into the decoder, with losses concealed or rebuilt from
// the next packet's redundancy. Whatever arrives, the sound handed out is as long as the packet
// says, and never longer than the longest packet Opus codes.
#include "AudioCodec.h"
#include "MediaFuzzInput.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    avmedia::AudioDecoder decoder([](const std::string&) {});
    if (!decoder.Ready()) std::abort();
    std::vector<int16_t> pcm;
    for (const mediafuzz::FuzzPacket& p : mediafuzz::SplitFuzzPackets(data, size)) {
        if (p.flags & 0x01) {
            bool filled = (p.flags & 0x02) ? decoder.DecodeFec(p.payload, p.size, &pcm) : decoder.DecodeMissing(&pcm);
            if (pcm.size() > avmedia::kOpusMaxPacketSamples || (!filled && !pcm.empty())) std::abort();
        }
        int samples = avmedia::OpusPayloadSamples(p.payload, p.size);
        bool decoded = decoder.Decode(p.payload, p.size, &pcm);
        if (decoded && samples <= 0) std::abort();
        if (decoded && pcm.size() != static_cast<size_t>(samples)) std::abort();
        if (!decoded && !pcm.empty()) std::abort();
    }
    return 0;
}
