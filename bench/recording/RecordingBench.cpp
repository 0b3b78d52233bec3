// Raw 320x240 frames through the recording's frame entry point into the recorder (the lock, the
// 15 ms gate, the recorder's checks, the copy into the encoder's picture, H.264 encoding and the
// fragmented MP4), against bare libavcodec and libavformat calls encoding and writing the same
// pictures with the same settings. Goal: within 1.2x of the bare calls. Each frame is 20 ms after
// the previous one on a stepped clock, so none is dropped; each carries the coded strip with its
// number, so the pictures differ as a camera's do.
#include "FrameFedCamera.h"
#include "FrameworkTestEnv.h"
#include "FrameWork.h"
#include "app/AppComponentList.h"
#include "av/LocalRecordVideo.h"

#include "VideoDeviceTestControl.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

void BM_RecordThroughEntryPoint(benchmark::State& state)
{
    IComponentFactory* factory =
        vyntest::ProcessFactory("bench_rec_fw", meetingcore::AppComponentList().c_str());
    if (!factory) {
        state.SkipWithError("framework not loaded");
        return;
    }
    vyntest::TempDir dir("bench_rec");
    // Time moves only through Advance, so the gate sees exact 20 ms steps however fast the loop
    // runs.
    commonutil::ManualClock clock(1000);
    avtest::FrameFedCamera camera;
    // 50 frames a second matches the 20 ms step, and the bare benchmark uses the same rate for its
    // frame rate and bit rate.
    camera.rate = 50;
    // One I420 picture: 76800 luma bytes and two chroma planes of 19200, 115200 in all. The value
    // 0x80 is mid-grey with neutral colour.
    std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 0x80);
    VideoFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.keyFrame = 1;
    // The frame points into picture, so each strip drawn there is seen without setting the frame
    // again; the vector must not be resized while the frame is in use.
    frame.data = picture.data();
    frame.length = static_cast<uint32_t>(picture.size());
    // Built after the camera and the clock whose addresses it takes, so it is destroyed before
    // them.
    meetingcore::LocalRecordVideo record(0, -1, &camera, factory, &clock);
    if (!record.StartRecordVideo(dir.Wide() + u"/cam.mp4", 1000000, nullptr)) {
        state.SkipWithError("recording did not start");
        return;
    }
    uint32_t number = 0;
    for (auto _ : state) {
        DrawCameraStrip(picture.data(), kWidth, 0, ++number, 0);
        // Moved before delivery: a step of 20 ms clears the 15 ms gate, while a frame with an
        // unchanged clock would not.
        clock.Advance(20);
        camera.sink->OnVideoFrame(0, &frame);
    }
    // Comes after the loop, so finishing the file is not in the measured time, just as the trailer
    // below is not.
    record.StopRecordVideo();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordThroughEntryPoint);

void BM_EncodeWithBareCalls(benchmark::State& state)
{
    vyntest::TempDir dir("bench_rec");
    const std::string path = dir.Path() + "/direct.mp4";
    AVFormatContext* format = nullptr;
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (avformat_alloc_output_context2(&format, nullptr, "mp4", path.c_str()) < 0 || !encoder) {
        state.SkipWithError("no muxer or encoder");
        return;
    }
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    codec->width = kWidth;
    codec->height = kHeight;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // Stamps are in milliseconds, so the step of 20 per frame is 50 frames a second.
    codec->time_base = AVRational{1, 1000};
    codec->framerate = AVRational{50, 1};
    // At 50 frames a second, a key frame comes at least every 2 seconds.
    codec->gop_size = 100;
    codec->max_b_frames = 0;
    codec->thread_count = 1;
    codec->bit_rate = meetingcore::LocalRecordVideo::RawBitRate(50, kWidth, kHeight);
    // Puts the parameter sets in the codec's extradata, where MP4 expects them, instead of before
    // each key frame. It has to be set before avcodec_open2.
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    avcodec_open2(codec, encoder, &options);
    // Frees what avcodec_open2 left over and sets the pointer to null, so options can be filled
    // afresh for the muxer.
    av_dict_free(&options);
    AVStream* stream = avformat_new_stream(format, nullptr);
    // Must follow avcodec_open2, which fills the extradata that the muxer needs for its header.
    avcodec_parameters_from_context(stream->codecpar, codec);
    // Only a request: avformat_write_header may choose another time base, hence the rescaling of
    // each packet in the loop.
    stream->time_base = codec->time_base;
    avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    // The index is written empty at the start and the samples follow in fragments, cut at key
    // frames and, by the next option, after 1000000 microseconds.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", "1000000", 0);
    av_dict_set(&options, "flush_packets", "1", 0);
    const int header = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (header < 0) {
        state.SkipWithError("the file's header could not be written");
        avio_closep(&format->pb);
        avcodec_free_context(&codec);
        avformat_free_context(format);
        return;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 0x80);
    int64_t stamp = 0;
    uint32_t number = 0;
    for (auto _ : state) {
        DrawCameraStrip(picture.data(), kWidth, 0, ++number, 0);
        // The encoder may still hold a reference to the last picture's buffer; this gives the
        // frame a buffer of its own before it is overwritten.
        av_frame_make_writable(frame);
        // Copied row by row because the frame's rows may be padded beyond the 320 bytes of the
        // source rows.
        av_image_copy_plane(frame->data[0], frame->linesize[0], picture.data(), kWidth, kWidth, kHeight);
        av_image_copy_plane(frame->data[1], frame->linesize[1], picture.data() + kWidth * kHeight, kWidth / 2,
                            kWidth / 2, kHeight / 2);
        // The second chroma plane starts at 76800 * 5 / 4 = 96000, after the luma and the 19200
        // bytes of the first.
        av_image_copy_plane(frame->data[2], frame->linesize[2], picture.data() + kWidth * kHeight * 5 / 4,
                            kWidth / 2, kWidth / 2, kHeight / 2);
        frame->pts = stamp;
        stamp += 20;
        avcodec_send_frame(codec, frame);
        // One frame need not give exactly one packet, so packets are taken until the encoder has
        // none ready. Each receive call first releases what the packet held.
        while (avcodec_receive_packet(codec, packet) == 0) {
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = 0;
            av_write_frame(format, packet);
        }
    }
    // Needs the output still open, so it precedes avio_closep; avformat_free_context does not
    // close the output itself.
    av_write_trailer(format);
    avio_closep(&format->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avformat_free_context(format);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeWithBareCalls);

} // namespace
