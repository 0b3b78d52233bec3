// The tests' own reader of the recorders' MP4 files: every picture and every sound block decoded
// back with libavcodec, and the file as ffprobe sees it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace avtest {

// A little-endian unsigned value of `bytes` bytes at `at` (the tests read BMP headers with it).
inline uint64_t ReadLe(const std::vector<uint8_t>& data, size_t at, int bytes)
{
    uint64_t value = 0;
    // Runs from the highest byte down, so the first byte ends up lowest: 36 00 0C 00 (hex) gives
    // 0x000C0036. The caller keeps `at + bytes` within the data and `bytes` at 8 or less.
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data[at + static_cast<size_t>(i)];
    return value;
}

// The flag of a decoded sound block among the frames.
constexpr uint8_t kAudioFrame = 2;

// The bytes carry no row padding and no size of their own; a picture's layout follows from its
// dimensions.
struct RecordedFrame {
    int64_t timestampMs = 0;
    bool key = false;
    uint8_t flag = 0;            // kAudioFrame for sound
    std::vector<uint8_t> bytes;  // a picture: packed I420; sound: interleaved 16-bit samples
};

// The defaults describe a file that could not be opened. A reader that gives up halfway leaves the
// fields filled so far with `valid` still false, so check `valid` first.
struct Recording {
    bool valid = false;       // opened, and every packet read and decoded without error
    uint32_t frameCount = 0;  // video packets in the file
    int width = 0, height = 0;
    std::string videoCodec, audioCodec;
    uint32_t audio = 0;  // 1 with a sound track
    int sampleRate = 0, channels = 0;
    std::vector<RecordedFrame> frames;  // in file order
};

namespace recordingreader {

// FFmpeg's freeing functions take the address of the pointer and null it. Here they null only the
// parameter's copy, which is enough because unique_ptr gives up its own pointer.
struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecCloser {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Null when there is no decoder for the codec, or it cannot be set up or opened; ReadRecording
// then returns with `valid` false.
inline std::unique_ptr<AVCodecContext, CodecCloser> OpenDecoder(const AVStream* stream)
{
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return nullptr;
    std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) return nullptr;
    // With a single thread there is no frame threading, which would hold back more pictures until
    // later packets or the flush.
    codec->thread_count = 1;
    codec->pkt_timebase = stream->time_base;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return nullptr;
    return codec;
}

// Expects 8-bit planar 4:2:0 and reads exactly three planes, appended as Y, U, V.
inline RecordedFrame TakePicture(const AVFrame* frame, AVRational base)
{
    RecordedFrame out;
    // From stream ticks to milliseconds, rounded to the nearest: 3000 ticks of 1/90000 s become
    // 33.
    out.timestampMs = av_rescale_q(frame->best_effort_timestamp, base, AVRational{1, 1000});
    out.key = frame->key_frame != 0;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma sizes round up so that odd pictures keep their last column and row: 5x3 gives 15
        // luma bytes and two chroma planes of 3x2, 27 bytes in all.
        const int rows = plane == 0 ? frame->height : (frame->height + 1) / 2;
        const int width = plane == 0 ? frame->width : (frame->width + 1) / 2;
        for (int row = 0; row < rows; ++row) {
            // Rows are `linesize` apart, which may exceed the visible width, so each row is copied
            // alone. The signed offset also holds for a negative line size.
            const uint8_t* start = frame->data[plane] + static_cast<ptrdiff_t>(row) * frame->linesize[plane];
            out.bytes.insert(out.bytes.end(), start, start + width);
        }
    }
    return out;
}

// Expects planar float, one plane per channel, as FFmpeg's AAC decoder delivers, and interleaves
// it: left 0, right 0, left 1, right 1 for stereo.
inline RecordedFrame TakeSound(const AVFrame* frame, AVRational base)
{
    RecordedFrame out;
    out.flag = kAudioFrame;
    out.key = true;
    out.timestampMs = av_rescale_q(frame->best_effort_timestamp, base, AVRational{1, 1000});
    const int channels = frame->ch_layout.nb_channels;
    for (int i = 0; i < frame->nb_samples; ++i)
        for (int c = 0; c < channels; ++c) {
            // Full scale is 32768, one more than int16_t holds: 0.5 becomes 16384, while 1.0 must
            // be clamped to 32767 before the cast.
            float value = reinterpret_cast<const float*>(frame->data[c])[i] * 32768.0f;
            value = value > 32767.0f ? 32767.0f : (value < -32768.0f ? -32768.0f : value);
            const int16_t sample = static_cast<int16_t>(value);
            uint8_t bytes[2];
            std::memcpy(bytes, &sample, 2);
            out.bytes.insert(out.bytes.end(), bytes, bytes + 2);
        }
    return out;
}

} // namespace recordingreader

// Picks the first video and first audio stream, feeds each packet to its decoder, then flushes
// both. Every early return leaves `valid` false.
inline Recording ReadRecording(const std::string& path)
{
    using namespace recordingreader;
    Recording out;
    AVFormatContext* raw = nullptr;
    // On failure libavformat leaves nothing to close; after success the unique_ptr below owns the
    // context.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return out;
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return out;
    std::unique_ptr<AVCodecContext, CodecCloser> video, audio;
    int videoIndex = -1, audioIndex = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) {
            videoIndex = static_cast<int>(i);
            video = OpenDecoder(stream);
            out.width = stream->codecpar->width;
            out.height = stream->codecpar->height;
            out.videoCodec = avcodec_get_name(stream->codecpar->codec_id);
            if (!video) return out;
        } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && audioIndex < 0) {
            audioIndex = static_cast<int>(i);
            audio = OpenDecoder(stream);
            out.audio = 1;
            out.audioCodec = avcodec_get_name(stream->codecpar->codec_id);
            out.sampleRate = stream->codecpar->sample_rate;
            out.channels = stream->codecpar->ch_layout.nb_channels;
            if (!audio) return out;
        }
    }
    if (videoIndex < 0 && audioIndex < 0) return out;
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    bool ok = true;
    auto drain = [&](AVCodecContext* codec, int index) {
        const AVRational base = format->streams[index]->time_base;
        while (avcodec_receive_frame(codec, frame.get()) == 0) {
            out.frames.push_back(index == videoIndex ? TakePicture(frame.get(), base) : TakeSound(frame.get(), base));
            av_frame_unref(frame.get());
        }
    };
    int result = 0;
    while ((result = av_read_frame(format.get(), packet.get())) >= 0) {
        const int index = packet->stream_index;
        // Packets of further streams match neither index and are skipped, though still
        // unreferenced below.
        AVCodecContext* codec = index == videoIndex ? video.get() : index == audioIndex ? audio.get() : nullptr;
        if (codec) {
            if (index == videoIndex) ++out.frameCount;
            if (avcodec_send_packet(codec, packet.get()) < 0) ok = false;
            // Emptying the decoder after each packet matters: one with unread output may refuse
            // the next packet, which would count as an error.
            drain(codec, index);
        }
        av_packet_unref(packet.get());
    }
    // End of file is the only normal way out of the loop; any other code is a read error.
    if (result != AVERROR_EOF) ok = false;
    // A null packet makes a decoder hand over what it still holds, such as reordered pictures.
    // These frames land at the end of the list, pictures before sound.
    for (auto [codec, index] : {std::pair{video.get(), videoIndex}, std::pair{audio.get(), audioIndex}}) {
        if (!codec) continue;
        avcodec_send_packet(codec, nullptr);
        drain(codec, index);
    }
    out.valid = ok;
    return out;
}

// The pictures of a recording, in order.
inline std::vector<const RecordedFrame*> Pictures(const Recording& recording)
{
    // The pointers refer into the recording, which must outlive them with its `frames` unchanged.
    std::vector<const RecordedFrame*> out;
    for (const RecordedFrame& frame : recording.frames)
        if (frame.flag != kAudioFrame) out.push_back(&frame);
    return out;
}

// What ffprobe reads of a file: the container's format names and duration, and per stream its
// type, codec, size, duration and counted frames. Empty when ffprobe could not read it.
struct Probe {
    std::string formatName;
    double duration = 0;
    std::vector<std::map<std::string, std::string>> streams;
    // The first stream of that type, or null; the pointer lives only as long as this Probe.
    const std::map<std::string, std::string>* Stream(const std::string& type) const
    {
        for (const auto& stream : streams) {
            auto found = stream.find("codec_type");
            if (found != stream.end() && found->second == type) return &stream;
        }
        return nullptr;
    }
};

inline Probe ProbeFile(const std::string& path)
{
    Probe out;
    // The compact format prints one line per section, such as
    // `stream|codec_name=h264|codec_type=video`, which the loop below takes apart.
    const std::string command = "ffprobe -v error -count_frames -show_entries "
                                "stream=codec_type,codec_name,width,height,nb_read_frames,sample_rate,duration:"
                                "format=format_name,duration -of compact '" +
                                path + "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    // A non-zero exit discards even output already read, so callers never see half a probe.
    if (pclose(pipe) != 0) return Probe();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        std::string section, part;
        std::getline(parts, section, '|');
        while (std::getline(parts, part, '|')) {
            // Split at the first equals sign, so a value may contain more of them.
            size_t equals = part.find('=');
            if (equals != std::string::npos) fields[part.substr(0, equals)] = part.substr(equals + 1);
        }
        if (section == "stream") out.streams.push_back(fields);
        if (section == "format") {
            out.formatName = fields["format_name"];
            // A missing or non-numeric duration becomes 0.
            out.duration = std::atof(fields["duration"].c_str());
        }
    }
    return out;
}

} // namespace avtest
