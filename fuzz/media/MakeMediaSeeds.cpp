// Writes the seed streams of the media fuzz targets: small real VP8 and Opus streams, clean and
// damaged. Not part of the build; from the top of the tree:
//   g++ -std=c++17 -Iplatform/include -Iplatform/components/avenv/media fuzz/media/MakeMediaSeeds.cpp \
//       platform/components/avenv/media/{MediaLog,VideoCodec,AudioCodec,Vp8Payload}.cpp -lvpx -lopus \
//       -o /tmp/make_media_seeds && /tmp/make_media_seeds fuzz/media/corpus
#include "AudioCodec.h"
#include "MediaFuzzInput.h"
#include "VideoCodec.h"
#include "VideoDeviceTestControl.h"
#include "Vp8Payload.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One packet of a seed before it is serialised. The bits in flags follow the video or the audio
// meaning given at FuzzPacket, depending on which stream holds the payload.
struct SeedPayload {
    uint8_t flags;
    std::vector<uint8_t> bytes;
};

// Four frames of 96x64 (key, inter, inter, key) in payloads of at most 160 bytes.
std::vector<SeedPayload> VideoSeedStream()
{
    const int width = 96, height = 64;
    avmedia::VideoEncoder encoder;
    encoder.Configure({width, height, 120, 15});
    avmedia::Vp8Packetizer packetizer(160);
    avmedia::PayloadList payloads;
    std::vector<uint8_t> y(width * height), u(width * height / 4, 128), v(width * height / 4, 128);
    std::vector<SeedPayload> stream;
    for (uint32_t n = 0; n < 4; ++n) {
        // Luma stays within 60 to 179, so the cast never wraps. Shifting the ramp 5 pixels per
        // frame gives the inter frames some motion to code.
        for (int i = 0; i < width * height; ++i) y[i] = static_cast<uint8_t>(60 + (i % width + n * 5) % 120);
        DrawCameraStrip(y.data(), width, 3, n, n * 66);
        if (n == 3) encoder.RequestKeyFrame();
        std::vector<uint8_t> frame;
        bool key = false;
        encoder.Encode({y.data(), u.data(), v.data(), width, width / 2, width / 2, width, height}, &frame, &key);
        packetizer.Packetize(frame.data(), frame.size(), &payloads);
        for (size_t i = 0; i < payloads.Count(); ++i) {
            // A frame's first payload gets the new-timestamp bit and its last the marker, so a
            // frame that fits one payload gets 0x03. Bits 2-4 stay 0, which moves the sequence
            // number by one.
            uint8_t flags = static_cast<uint8_t>((i == 0 ? 0x02 : 0) | (i + 1 == payloads.Count() ? 0x01 : 0));
            stream.push_back({flags, std::vector<uint8_t>(payloads.Data(i), payloads.Data(i) + payloads.Size(i))});
        }
    }
    return stream;
}

// Codes six frames of a continuous 500 Hz tone at 16 kHz, 32 samples a period. The sample index
// runs on across frames, so there is no phase jump at their borders.
std::vector<SeedPayload> AudioSeedStream()
{
    avmedia::AudioEncoder encoder;
    // Opus adds in-band redundancy only when it also expects some packet loss, so both settings
    // are needed for the rebuild case in the losses seed.
    encoder.SetInbandFec(true);
    encoder.SetPacketLossPercent(20);
    encoder.SetBitrate(16000);
    std::vector<SeedPayload> stream;
    for (int f = 0; f < 6; ++f) {
        std::vector<int16_t> pcm(avmedia::kAudioFrameSamples);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 500 * (f * pcm.size() + i) / 16000.0));
        SeedPayload p{0, {}};
        encoder.Encode(pcm.data(), pcm.size(), &p.bytes);
        stream.push_back(p);
    }
    return stream;
}

// The vp8 and opus folders must already exist under the root, since ofstream creates no
// directories. AppendFuzzPacket keeps 16 bits of the length, so a payload must stay below 65536
// bytes.
void WriteSeed(const std::string& path, const std::vector<SeedPayload>& stream)
{
    std::vector<uint8_t> bytes;
    for (const SeedPayload& p : stream) mediafuzz::AppendFuzzPacket(&bytes, p.flags, p.bytes.data(), p.bytes.size());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    std::string root = argv[1];
    std::vector<SeedPayload> video = VideoSeedStream();
    WriteSeed(root + "/vp8/clean", video);
    std::vector<SeedPayload> lost = video;
    lost.erase(lost.begin() + 1);
    // Index 1 now holds the former payload 2. 0x04 is a step of 1, so its number moves by 2.
    lost[1].flags |= 0x04;  // the sequence number skips the lost one
    WriteSeed(root + "/vp8/lost_payload", lost);
    std::vector<SeedPayload> repeated = video;
    SeedPayload late = repeated[2];
    // 0x03 keeps the marker and timestamp bits; 0x1c sets the step to 7.
    late.flags = static_cast<uint8_t>((late.flags & 0x03) | 0x1c);  // one back
    repeated.insert(repeated.begin() + 3, late);
    WriteSeed(root + "/vp8/late_repeat", repeated);
    std::vector<SeedPayload> cut = video;
    // The record length is taken from the shortened vector, so the later records still split
    // correctly.
    cut[0].bytes.resize(cut[0].bytes.size() / 2);
    WriteSeed(root + "/vp8/cut_key_frame", cut);
    std::vector<SeedPayload> huge(video.begin(), video.begin() + 1);
    // The marker ends the frame at this single payload.
    huge[0].flags |= 0x01;
    // Bytes 6 to 9 of a VP8 key frame hold width and height, 14 bits each, so all ones claim
    // 16383x16383. The 4 skips the bytes ahead of the frame.
    huge[0].bytes[4 + 6] = huge[0].bytes[4 + 7] = huge[0].bytes[4 + 8] = huge[0].bytes[4 + 9] = 0xff;
    WriteSeed(root + "/vp8/huge_key_frame", huge);

    std::vector<SeedPayload> audio = AudioSeedStream();
    WriteSeed(root + "/opus/clean", audio);
    std::vector<SeedPayload> gaps = audio;
    // Nothing is removed here: the decoder target fills in a missing packet first, then decodes
    // this payload as well.
    gaps[2].flags = 0x01;  // concealed
    gaps[4].flags = 0x03;  // rebuilt from redundancy
    WriteSeed(root + "/opus/losses", gaps);
    std::vector<SeedPayload> bad = audio;
    bad[1].bytes = {0x0b, 0x3f};
    // An empty payload still makes a three-byte record, so the decoder is handed a packet of size
    // 0.
    bad[3].bytes.clear();
    WriteSeed(root + "/opus/bad_packets", bad);
    return 0;
}
