// One 640x360 camera frame coded and decoded through the media library's VP8 coders, against
// bare libvpx calls with the same settings in the same run; and one 20 ms Opus frame likewise.
// The library should stay within 1.2x of the bare calls.
#include "AudioCodec.h"
#include "VideoCodec.h"
#include "VideoDeviceTestControl.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 15;
constexpr int kKbps = 800;
// The benchmarks go round these pictures by index modulo 30, so picture 0 follows picture 29 and
// the texture jumps there, for both coders alike.
constexpr int kPictures = 30;

// A second of camera pictures (moving texture and strip), I420 planes packed.
struct CameraClip {
    std::vector<std::vector<uint8_t>> y, u, v;
    CameraClip()
    {
        for (int n = 0; n < kPictures; ++n) {
            std::vector<uint8_t> luma(kWidth * kHeight);
            // Brightness stays within 40 to 199, so the cast cannot wrap. Each picture shifts the
            // pattern by 7 levels: the top left pixel is 40 in picture 0 and 47 in picture 1.
            for (int row = 0; row < kHeight; ++row)
                for (int x = 0; x < kWidth; ++x)
                    luma[row * kWidth + x] = static_cast<uint8_t>(40 + ((x * 3 + row * 5 + 7 * n) % 160));
            // Drawn after the texture, which would otherwise overwrite it. The last argument steps
            // by 66 ms, about one picture at 15 frames/s.
            DrawCameraStrip(luma.data(), kWidth, 1, static_cast<uint32_t>(n), static_cast<uint32_t>(n * 66));
            y.push_back(luma);
            // Chroma is halved both ways, 320x180 or 57600 bytes a plane, and flat within a
            // picture: U climbs from 110 to 139 while V falls from 140 to 111.
            u.emplace_back(kWidth * kHeight / 4, static_cast<uint8_t>(110 + n));
            v.emplace_back(kWidth * kHeight / 4, static_cast<uint8_t>(140 - n));
        }
    }
};

// Built on the first call, which both benchmarks make before their timed loop, so drawing the
// pictures is not measured.
const CameraClip& Clip()
{
    static const CameraClip clip;
    return clip;
}

void BM_MediaVp8EncodeDecode(benchmark::State& state)
{
    const CameraClip& clip = Clip();
    avmedia::VideoEncoder encoder;
    avmedia::VideoDecoder decoder;
    // An error set before the loop makes it run no iterations, so an encoder that was not
    // configured is never timed.
    if (!encoder.Configure({kWidth, kHeight, kKbps, kFps})) state.SkipWithError("encoder");
    std::vector<uint8_t> frame;
    bool key = false;
    avmedia::I420Planes picture;
    int n = 0;
    for (auto _ : state) {
        int i = n++ % kPictures;
        // One encoder and one decoder live through all iterations, so a picture can be predicted
        // from those before it, and each frame must reach the decoder in the order it was coded.
        encoder.Encode({clip.y[i].data(), clip.u[i].data(), clip.v[i].data(), kWidth, kWidth / 2, kWidth / 2, kWidth, kHeight},
                       &frame, &key);
        if (!decoder.Decode(frame.data(), frame.size(), &picture)) state.SkipWithError("decode");
        benchmark::DoNotOptimize(picture.y);
    }
}
BENCHMARK(BM_MediaVp8EncodeDecode)->Unit(benchmark::kMicrosecond);

void BM_BareVpxEncodeDecode(benchmark::State& state)
{
    const CameraClip& clip = Clip();
    vpx_codec_enc_cfg_t cfg;
    // Fills the whole struct, so it has to come before the settings below, which replace part of
    // it.
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_w = kWidth;
    cfg.g_h = kHeight;
    // Times are in 1/90000 s, so a picture at 15 frames/s lasts 90000 / 15 = 6000 ticks.
    cfg.g_timebase = {1, 90000};
    cfg.g_threads = 1;
    cfg.g_pass = VPX_RC_ONE_PASS;
    // With no lookahead the packet for a picture is ready right after its encode call. With a lag
    // the first calls would give no frame, and the decode below would fail.
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = kKbps;
    cfg.rc_min_quantizer = 2;
    cfg.rc_max_quantizer = 56;
    cfg.rc_undershoot_pct = 100;
    cfg.rc_overshoot_pct = 15;
    // The three buffer sizes are in milliseconds at the target rate: 500 ms at 800 kbit/s is 400
    // kbit.
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.rc_buf_sz = 1000;
    // Dropping is off, since a dropped picture would leave the decoder nothing to decode and end
    // the run as an error.
    cfg.rc_dropframe_thresh = 0;
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_min_dist = 0;
    // At most 150 pictures, or 10 s, between key frames; the encoder may place one sooner.
    cfg.kf_max_dist = kFps * 10;
    vpx_codec_ctx_t enc, dec;
    vpx_codec_enc_init(&enc, vpx_codec_vp8_cx(), &cfg, 0);
    // In realtime mode a negative value fixes the speed, where a positive one lets the encoder
    // adapt it to the time it measures, and the work per picture would then vary with the
    // machine's load.
    vpx_codec_control(&enc, VP8E_SET_CPUUSED, -6);
    vpx_codec_control(&enc, VP8E_SET_NOISE_SENSITIVITY, 0);
    vpx_codec_control(&enc, VP8E_SET_STATIC_THRESHOLD, 1);
    vpx_codec_control(&enc, VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(VP8_ONE_TOKENPARTITION));
    vpx_codec_dec_cfg_t dcfg{};
    dcfg.threads = 1;
    vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), &dcfg, 0);
    std::vector<uint8_t> frame;
    int64_t pts = 0;
    int n = 0;
    for (auto _ : state) {
        int i = n++ % kPictures;
        vpx_image_t image;
        // Wraps the memory without copying. It derives the U and V pointers as if they followed Y
        // in one buffer, but here they are separate vectors, so both are replaced below. The casts
        // are for the interface, as the encoder only reads the picture.
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, kWidth, kHeight, 1, const_cast<uint8_t*>(clip.y[i].data()));
        image.planes[VPX_PLANE_U] = const_cast<uint8_t*>(clip.u[i].data());
        image.planes[VPX_PLANE_V] = const_cast<uint8_t*>(clip.v[i].data());
        image.stride[VPX_PLANE_Y] = kWidth;
        image.stride[VPX_PLANE_U] = image.stride[VPX_PLANE_V] = kWidth / 2;
        vpx_codec_encode(&enc, &image, pts, 90000 / kFps, 0, VPX_DL_REALTIME);
        pts += 90000 / kFps;
        frame.clear();
        vpx_codec_iter_t iter = nullptr;
        // The iterator starts at null and the loop runs until no packet is left. The bytes are
        // copied out because they belong to the encoder.
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&enc, &iter)) {
            if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
            const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
            frame.insert(frame.end(), bytes, bytes + packet->data.frame.sz);
        }
        vpx_codec_decode(&dec, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 0);
        // It still holds the encoder's position; null starts the decoder's own iteration.
        iter = nullptr;
        vpx_image_t* out = vpx_codec_get_frame(&dec, &iter);
        if (!out) state.SkipWithError("decode");
        benchmark::DoNotOptimize(out);
    }
    vpx_codec_destroy(&enc);
    vpx_codec_destroy(&dec);
}
BENCHMARK(BM_BareVpxEncodeDecode)->Unit(benchmark::kMicrosecond);

// A 440 Hz tone at 16 kHz whose phase runs on across frames, as the sample index counts from the
// start of the clip. Fifty frames of 20 ms make one second, exactly 440 cycles, so going from the
// last frame back to the first makes no click.
std::vector<std::vector<int16_t>> VoiceClip()
{
    std::vector<std::vector<int16_t>> frames(50, std::vector<int16_t>(avmedia::kAudioFrameSamples));
    for (size_t f = 0; f < frames.size(); ++f)
        for (size_t i = 0; i < avmedia::kAudioFrameSamples; ++i)
            frames[f][i] = static_cast<int16_t>(
                9000 * std::sin(2 * 3.14159265 * 440 * static_cast<double>(f * avmedia::kAudioFrameSamples + i) / 16000.0));
    return frames;
}

void BM_MediaOpusEncodeDecode(benchmark::State& state)
{
    std::vector<std::vector<int16_t>> clip = VoiceClip();
    avmedia::AudioEncoder encoder;
    avmedia::AudioDecoder decoder;
    encoder.SetInbandFec(true);
    // Opus adds the in-band recovery data only when it expects some loss, so the setting above
    // needs a figure over zero here.
    encoder.SetPacketLossPercent(5);
    std::vector<uint8_t> packet;
    std::vector<int16_t> pcm;
    size_t n = 0;
    for (auto _ : state) {
        const std::vector<int16_t>& in = clip[n++ % clip.size()];
        encoder.Encode(in.data(), in.size(), &packet);
        if (!decoder.Decode(packet.data(), packet.size(), &pcm)) state.SkipWithError("decode");
        benchmark::DoNotOptimize(pcm.data());
    }
}
BENCHMARK(BM_MediaOpusEncodeDecode)->Unit(benchmark::kMicrosecond);

void BM_BareOpusEncodeDecode(benchmark::State& state)
{
    std::vector<std::vector<int16_t>> clip = VoiceClip();
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    OpusDecoder* dec = opus_decoder_create(16000, 1, &error);
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(5));
    std::vector<uint8_t> packet(1500);
    // Sized for the longest packet rather than for one frame, since the size handed to opus_decode
    // is the room available, not the length expected.
    std::vector<int16_t> pcm(avmedia::kOpusMaxPacketSamples);
    size_t n = 0;
    for (auto _ : state) {
        const std::vector<int16_t>& in = clip[n++ % clip.size()];
        // Returns the packet's length, or a negative error. opus_decode refuses a negative length
        // with an error of its own, so the one check on got covers both calls.
        int bytes = opus_encode(enc, in.data(), static_cast<int>(in.size()), packet.data(), 1500);
        int got = opus_decode(dec, packet.data(), bytes, pcm.data(), static_cast<int>(pcm.size()), 0);
        if (got <= 0) state.SkipWithError("decode");
        benchmark::DoNotOptimize(pcm.data());
    }
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
}
BENCHMARK(BM_BareOpusEncodeDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
