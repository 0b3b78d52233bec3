// Time per 1280x720 picture to decode H.264 and convert it to contiguous I420: through the network
// camera's receiver (RtspStream, reading a file of the coded pictures as it reads a camera) and
// with bare libavformat, libavcodec and libyuv calls on the same file. The goal is within 1.2x.
// Beside them, the delay from the network camera server's capture to the decoded picture.
#include "RtspCamera.h"
#include "RtspStream.h"
#include "VideoDeviceTestControl.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kPictures = 60;

// Codes kPictures moving pictures once into a raw H.264 file; its path.
const std::string& CodedFile()
{
    // A static initialised by a lambda: the first caller pays for the coding and later callers get
    // the same path.
    static const std::string path = [] {
        char pattern[] = "/tmp/vyn_bench_rtsp_XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0) std::abort();
        close(fd);
        std::string file = std::string(pattern) + ".h264";
        // mkstemp needs its six X's at the end of the name, so the suffix is added afterwards; the
        // extension tells libavformat that this is a raw H.264 stream.
        rename(pattern, file.c_str());
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!codec) std::abort();
        AVCodecContext* coder = avcodec_alloc_context3(codec);
        coder->width = kWidth;
        coder->height = kHeight;
        coder->pix_fmt = AV_PIX_FMT_YUV420P;
        coder->time_base = AVRational{1, 25};
        // With a time base of 1/25, key frames are at most one second apart, so the 60 pictures
        // hold several.
        coder->gop_size = 25;
        coder->max_b_frames = 0;
        // The global header flag is left unset, so the parameter sets go into the stream itself
        // and the raw file can be decoded without a container.
        if (avcodec_open2(coder, codec, nullptr) < 0) std::abort();
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = kWidth;
        frame->height = kHeight;
        av_frame_get_buffer(frame, 0);
        AVPacket* packet = av_packet_alloc();
        FILE* out = std::fopen(file.c_str(), "wb");
        // Writes each packet the encoder has ready, one after another; called after each picture
        // and once more after the flush.
        auto drain = [&] {
            while (avcodec_receive_packet(coder, packet) == 0) {
                std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), out);
                av_packet_unref(packet);
            }
        };
        for (int n = 0; n < kPictures; ++n) {
            av_frame_make_writable(frame);
            // Luma stripes 40 pixels wide that move 8 pixels a picture. For n = 0, x from 0 to 39
            // gives 60 and x = 40 gives 180; at n = 5 the shift is 40, so x = 0 gives 180.
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>((x + 8 * n) / 40 % 2 ? 180 : 60);
            // Both chroma planes get a diagonal ramp from 128 to 159 that moves one sample a
            // picture.
            for (int plane = 1; plane < 3; ++plane)
                for (int y = 0; y < kHeight / 2; ++y)
                    for (int x = 0; x < kWidth / 2; ++x)
                        frame->data[plane][y * frame->linesize[plane] + x] = static_cast<uint8_t>(128 + (x + y + n) % 32);
            frame->pts = n;
            avcodec_send_frame(coder, frame);
            drain();
        }
        // A null frame ends the input, so the pictures the encoder still holds back come out in
        // the last drain; without it the file could lack its final pictures.
        avcodec_send_frame(coder, nullptr);
        drain();
        std::fclose(out);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&coder);
        return file;
    }();
    return path;
}

void BM_ReceiverDecodeAndConvert(benchmark::State& state)
{
    // Fetched before the loop so that coding the file is not timed.
    const std::string& file = CodedFile();
    std::atomic<bool> stop{false};
    int64_t pictures = 0;
    for (auto _ : state) {
        // Built in each pass, so opening and closing the file are timed here as they are in the
        // bare benchmark.
        avenv::RtspStream stream(stop, 10000);
        std::string why;
        if (stream.Open(file, &why) != avenv::RtspOpen::kPlaying) {
            state.SkipWithError(why.c_str());
            return;
        }
        // A successful Open already leaves the first picture in place, so it is counted before
        // Next is called; a plain while loop on Next would miss it.
        do {
            benchmark::DoNotOptimize(stream.Picture().data());
            ++pictures;
        } while (stream.Next(&why));
    }
    state.SetItemsProcessed(pictures);
    // The inverted rate is elapsed time divided by pictures: 120 pictures in 0.6 seconds give
    // 0.005.
    state.counters["seconds_per_picture"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Wall-clock time also covers waiting and work on other threads, which the CPU time of this thread
// would leave out.
BENCHMARK(BM_ReceiverDecodeAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareDecodeAndConvert(benchmark::State& state)
{
    const std::string& file = CodedFile();
    // One contiguous picture of 1280 * 720 * 3 / 2 = 1382400 bytes, allocated once and overwritten
    // by each decoded picture.
    std::vector<uint8_t> i420(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    int64_t pictures = 0;
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) std::abort();
        const AVCodec* codec = avcodec_find_decoder(format->streams[0]->codecpar->codec_id);
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, format->streams[0]->codecpar);
        // A single thread keeps frame threading from spreading the decoding over several cores.
        decoder->thread_count = 1;
        avcodec_open2(decoder, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto receive = [&] {
            while (avcodec_receive_frame(decoder, frame) == 0) {
                uint8_t* y = i420.data();
                // The planes lie end to end: luma from 0, the first chroma plane from 921600 and
                // the second from 1152000.
                uint8_t* u = y + kWidth * kHeight;
                uint8_t* v = u + kWidth * kHeight / 4;
                // Drops any padding the decoder put at the ends of its rows, so the result is
                // contiguous.
                libyuv::I420Copy(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                                 frame->linesize[2], y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
                benchmark::DoNotOptimize(i420.data());
                ++pictures;
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            avcodec_send_packet(decoder, packet);
            // The decoder keeps its own reference to the data it needs, so the packet can be
            // released at once and reused for the next read.
            av_packet_unref(packet);
            receive();
        }
        // A null packet flushes the decoder; the pictures it held for reordering come out in the
        // receive that follows and are counted too.
        avcodec_send_packet(decoder, nullptr);
        receive();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
    state.SetItemsProcessed(pictures);
    state.counters["seconds_per_picture"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareDecodeAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

// The server's strip carries the low 24 bits of the monotonic clock's milliseconds at capture: the
// same clock as here. Measured to the decoded picture; a camera object's view adds its poll (at
// most 5 ms) and one scaling.
void BM_CaptureToPictureDelay(benchmark::State& state)
{
    vyntest::RtspCamera server;
    if (server.Port() == 0) {
        state.SkipWithError("the network camera server did not start");
        return;
    }
    std::atomic<bool> stop{false};
    avenv::RtspStream stream(stop, 10000);
    std::string why;
    // Opened before the loop, so connecting is not timed, and the picture Open leaves behind is
    // not measured: the loop calls Next first.
    if (stream.Open(server.Url("/camera"), &why) != avenv::RtspOpen::kPlaying) {
        state.SkipWithError(why.c_str());
        return;
    }
    double total = 0;
    int64_t measured = 0;
    for (auto _ : state) {
        if (!stream.Next(&why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        // Read straight after Next returns, so decoding the strip does not add to the delay.
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        int captured = 0;
        // A picture whose strip cannot be read uses up an iteration but enters neither the total
        // nor the count.
        if (!DecodeCameraStrip(stream.Picture().data(), stream.Width(), stream.Width(), nullptr, nullptr, &captured))
            continue;
        // The mask drops the clock's higher bits and handles a wrap: with now 0x5000005 and
        // captured 0xFFFFF0 the difference is 0x4000015, masked to 0x15, or 21 ms.
        total += static_cast<double>((now - captured) & 0xFFFFFF);
        ++measured;
    }
    // The value -1 means that no strip was read, which a real delay cannot be, and avoids dividing
    // by zero.
    state.counters["capture_to_picture_ms"] = measured ? total / static_cast<double>(measured) : -1;
}
// The count is fixed because the pace is set by the camera's pictures and not by this code; the
// result is the counter, an average over at most 60 pictures.
BENCHMARK(BM_CaptureToPictureDelay)->Iterations(60)->UseRealTime();

} // namespace
