/*
 * Encodes I420 pictures and 16-bit sound and muxes both into one fragmented MP4. Open builds the
 * encoders and tracks, then the file and its header; WriteVideo and WriteAudio turn input into
 * encoder frames, and Encode passes the resulting packets through WritePacket to the muxer. Sound
 * waits in m_pending until it fills an encoder block. After each packet the flushed file length is
 * kept in m_wholeBytes, the point a failed write cuts back to. Finish must come last, as it drains
 * the encoders and writes the trailer.
 */
#include "Mp4File.h"

#include "CommonUtil/QzCLogUtil.h"
#include "PictureGeometry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace recorder {

namespace {

std::string Mp4Error(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Largest side an encoder is asked for; a wrong record must not ask for gigabytes.
constexpr int kMp4MaxSide = 8192;

} // namespace

bool Mp4File::Open(const std::string& path, const Mp4Video* video, const Mp4Audio* audio)
{
    // The libraries' own chatter (encoder statistics) stays out of the log; their errors do not.
    static const bool quiet = [] {
        // The level is process-wide, so the first Open sets it once for every user of the library.
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)quiet;
    Close();
    if (!video && !audio) return false;
    int result = avformat_alloc_output_context2(&m_format, nullptr, "mp4", path.c_str());
    if (result < 0 || !m_format) {
        QZLOG("Mp4File %s: no MP4 muxer: %s\n", path.c_str(), Mp4Error(result).c_str());
        m_format = nullptr;
        return false;
    }
    m_path = path;
    m_packet = av_packet_alloc();
    // Both tracks are set up before the file is created, so refused parameters or a missing
    // encoder leave nothing on disk. The header written further down needs the streams to exist
    // already.
    if (!m_packet || (video && !AddVideo(*video)) || (audio && !AddAudio(*audio))) {
        Close();
        return false;
    }
    // Named as a file: a path must not be taken for another of the library's protocols.
    result = avio_open(&m_format->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        QZLOG("Mp4File %s: cannot create: %s\n", path.c_str(), Mp4Error(result).c_str());
        Close();
        return false;
    }
    // Fragments at each key frame (and at least every second for sound alone), each pushed to the
    // file as it is made, so a crash loses no more than the fragment being filled.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    // In microseconds, so one second.
    av_dict_set(&options, "frag_duration", "1000000", 0);
    av_dict_set(&options, "flush_packets", "1", 0);
    result = Flushed(avformat_write_header(m_format, &options));
    av_dict_free(&options);
    if (result < 0) {
        QZLOG("Mp4File %s: header not written: %s\n", path.c_str(), Mp4Error(result).c_str());
        Close();
        std::remove(path.c_str());
        return false;
    }
    m_audioSamples = 0;
    m_lastVideoMs = -1;
    // One below the first valid time, so that a packet at 0 passes the "must advance" test in
    // WritePacket.
    m_lastDts[0] = m_lastDts[1] = -1;
    // The header alone is the first point to cut back to, should the very first fragment fail.
    m_wholeBytes = avio_tell(m_format->pb);
    m_videoFrames = 0;
    m_dropped = 0;
    m_failed = false;
    m_pending.clear();
    return true;
}

bool Mp4File::AddVideo(const Mp4Video& video)
{
    // 4:2:0 chroma has half the width and height, hence the even sides; the recorder rounds down
    // before calling, 641 to 640.
    if (video.width <= 0 || video.height <= 0 || video.width % 2 || video.height % 2 || video.width > kMp4MaxSide ||
        video.height > kMp4MaxSide || video.frameRate <= 0 || video.frameRate > 1000) {
        QZLOG("Mp4File %s: refused picture %dx%d at %d/s\n", m_path.c_str(), video.width, video.height,
              video.frameRate);
        return false;
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) {
        QZLOG("Mp4File: libavcodec has no libx264 encoder\n");
        return false;
    }
    m_videoCodec = avcodec_alloc_context3(encoder);
    m_picture = av_frame_alloc();
    if (!m_videoCodec || !m_picture) return false;
    m_videoCodec->width = video.width;
    m_videoCodec->height = video.height;
    m_videoCodec->pix_fmt = AV_PIX_FMT_YUV420P;
    // Pictures carry millisecond times from the camera, not a fixed cadence.
    m_videoCodec->time_base = AVRational{1, 1000};
    m_videoCodec->framerate = AVRational{video.frameRate, 1};
    m_videoCodec->gop_size = video.keyInterval > 0 ? video.keyInterval : 2 * video.frameRate;
    // Without B-frames pictures leave the encoder in the order they are shown, so decode times
    // advance along with the picture times.
    m_videoCodec->max_b_frames = 0;
    m_videoCodec->thread_count = 1;
    if (video.bitRate > 0) m_videoCodec->bit_rate = video.bitRate;
    // MP4 keeps the codec's parameter sets in the track header, not in the packets. The flag has
    // to be set before the encoder opens, and the parameters copied to the stream after it, when
    // they exist.
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER) m_videoCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    int result = avcodec_open2(m_videoCodec, encoder, &options);
    av_dict_free(&options);
    if (result < 0) {
        QZLOG("Mp4File %s: video encoder not opened: %s\n", m_path.c_str(), Mp4Error(result).c_str());
        return false;
    }
    m_videoStream = avformat_new_stream(m_format, nullptr);
    if (!m_videoStream || avcodec_parameters_from_context(m_videoStream->codecpar, m_videoCodec) < 0) return false;
    m_videoStream->time_base = m_videoCodec->time_base;
    m_videoStream->avg_frame_rate = m_videoCodec->framerate;
    m_picture->format = AV_PIX_FMT_YUV420P;
    m_picture->width = video.width;
    m_picture->height = video.height;
    if (av_frame_get_buffer(m_picture, 0) < 0) return false;
    // Whole milliseconds, at least one: 30 pictures a second give 33. Encode uses it for packets
    // that come without a duration.
    m_videoPeriodMs = std::max(1, 1000 / video.frameRate);
    return true;
}

bool Mp4File::AddAudio(const Mp4Audio& audio)
{
    if (audio.sampleRate < 8000 || audio.sampleRate > 96000 || audio.channels < 1 || audio.channels > 2) {
        QZLOG("Mp4File %s: refused sound %d Hz, %d channels\n", m_path.c_str(), audio.sampleRate, audio.channels);
        return false;
    }
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) {
        QZLOG("Mp4File: libavcodec has no AAC encoder\n");
        return false;
    }
    m_audioCodec = avcodec_alloc_context3(encoder);
    m_sound = av_frame_alloc();
    if (!m_audioCodec || !m_sound) return false;
    m_audioCodec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_audioCodec->sample_rate = audio.sampleRate;
    av_channel_layout_default(&m_audioCodec->ch_layout, audio.channels);
    // A requested rate is capped at 256000 bit/s; zero or less selects 96000.
    m_audioCodec->bit_rate = audio.bitRate > 0 ? std::min(audio.bitRate, 256000) : 96000;
    m_audioCodec->time_base = AVRational{1, audio.sampleRate};
    m_audioCodec->thread_count = 1;
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER) m_audioCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(m_audioCodec, encoder, nullptr);
    if (result < 0) {
        QZLOG("Mp4File %s: sound encoder not opened: %s\n", m_path.c_str(), Mp4Error(result).c_str());
        return false;
    }
    m_audioStream = avformat_new_stream(m_format, nullptr);
    if (!m_audioStream || avcodec_parameters_from_context(m_audioStream->codecpar, m_audioCodec) < 0) return false;
    m_audioStream->time_base = m_audioCodec->time_base;
    m_sound->format = AV_SAMPLE_FMT_FLTP;
    // The encoder sets its block size when it opens, so this cannot be read earlier. It fixes how
    // many samples per channel EncodeAudioBlock takes each time.
    m_sound->nb_samples = m_audioCodec->frame_size > 0 ? m_audioCodec->frame_size : 1024;
    m_sound->sample_rate = audio.sampleRate;
    if (av_channel_layout_copy(&m_sound->ch_layout, &m_audioCodec->ch_layout) < 0 ||
        av_frame_get_buffer(m_sound, 0) < 0)
        return false;
    return true;
}

// Hands one frame to the encoder and writes out every packet that is ready, which may be none. A
// null frame starts the final drain. False means the file has failed, and after a failed write
// also that it is closed.
bool Mp4File::Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame)
{
    int result = avcodec_send_frame(codec, frame);
    // End-of-file in answer to a null frame only says the drain had already begun, so it is not an
    // error.
    if (result < 0 && !(frame == nullptr && result == AVERROR_EOF)) {
        QZLOG("Mp4File %s: encoding failed: %s\n", m_path.c_str(), Mp4Error(result).c_str());
        m_failed = true;
        return false;
    }
    for (;;) {
        result = avcodec_receive_packet(codec, m_packet);
        // EAGAIN means the encoder wants more input, EOF that it is fully drained; either way this
        // frame is done.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) {
            QZLOG("Mp4File %s: encoding failed: %s\n", m_path.c_str(), Mp4Error(result).c_str());
            m_failed = true;
            return false;
        }
        // Must stay ahead of the rescaling: the period is in milliseconds, which is the video
        // encoder's time base.
        if (codec == m_videoCodec && m_packet->duration <= 0) m_packet->duration = m_videoPeriodMs;
        // With a padding of 1024 samples, a first packet at -1024 moves to 0 and the next from 0
        // to 1024.
        if (codec == m_audioCodec && codec->initial_padding > 0) {
            // The encoder's priming samples come before zero; the file starts with them instead, as
            // a track of an MP4 written as it goes cannot begin below zero.
            m_packet->pts += codec->initial_padding;
            m_packet->dts += codec->initial_padding;
        }
        // Writing the header may have replaced the stream's time base, so the one now in force is
        // used. If it were 1/16000, a picture at 40 ms would become 640.
        av_packet_rescale_ts(m_packet, codec->time_base, stream->time_base);
        if (!WritePacket(stream)) return false;
    }
}

// Takes the packet held in m_packet and leaves it empty for the next receive. A dropped packet
// still returns true, since the recording can go on without it.
bool Mp4File::WritePacket(AVStream* stream)
{
    AVPacket* packet = m_packet;
    int64_t& last = m_lastDts[stream == m_videoStream ? 0 : 1];
    // Times must be known, not negative, and strictly later than the track's last: after a packet
    // at 640, another at 640 is dropped and one at 641 passes.
    if (packet->dts == AV_NOPTS_VALUE || packet->pts == AV_NOPTS_VALUE || packet->dts < 0 || packet->pts < packet->dts ||
        packet->dts <= last || packet->duration < 0) {
        ++m_dropped;
        QZLOG("Mp4File %s: packet of stream %d at %" PRId64 " (shown %" PRId64 ", after %" PRId64
              ") dropped, %u so far\n",
              m_path.c_str(), stream->index, packet->dts, packet->pts, last, m_dropped);
        av_packet_unref(packet);
        return true;
    }
    last = packet->dts;
    packet->stream_index = stream->index;
    // Whole fragments only reach the file; once flushed, its length is the end of the last one.
    const int result = Flushed(av_write_frame(m_format, packet));
    av_packet_unref(packet);
    if (result < 0) {
        QZLOG("Mp4File %s: packet not written: %s\n", m_path.c_str(), Mp4Error(result).c_str());
        // This closes the file and frees the codec and stream that Encode is working with, so
        // Encode and its callers must return on false without touching them.
        EndAtLastFragment();
        return false;
    }
    // While the muxer is still gathering a fragment the position does not move, so the value
    // changes only when a fragment has gone out.
    m_wholeBytes = avio_tell(m_format->pb);
    return true;
}

// A muxer call can succeed with its bytes merely buffered, and the I/O context keeps a write error
// in its own field. Flushing first and then reading that field brings such an error into the
// result.
int Mp4File::Flushed(int result)
{
    if (result >= 0) avio_flush(m_format->pb);
    if (result >= 0 && m_format->pb->error < 0) result = m_format->pb->error;
    return result;
}

void Mp4File::EndAtLastFragment()
{
    m_failed = true;
    const std::string path = m_path;
    const int64_t whole = m_wholeBytes;
    // Closing comes before the cut, as it may still push buffered bytes to the file. m_failed
    // survives it, so Failed() keeps reporting the loss until another Open succeeds.
    Close();
    // What a failed write left of a fragment is cut off, so the file plays to its last whole one.
    if (::truncate(path.c_str(), static_cast<off_t>(whole)) != 0)
        QZLOG("Mp4File %s: not cut back to %" PRId64 " bytes: %s\n", path.c_str(), whole, std::strerror(errno));
    else
        QZLOG("Mp4File %s: ended at its last whole fragment, %" PRId64 " bytes\n", path.c_str(), whole);
}

void Mp4File::FailWrites()
{
    // Plants a disk-full error where Flushed looks, so the next packet given to the muxer takes
    // the same path as a real failure.
    if (m_format && m_format->pb) m_format->pb->error = AVERROR(ENOSPC);
}

bool Mp4File::WriteVideo(int64_t timestampMs, const uint8_t* i420, size_t length, int sourceWidth, int sourceHeight,
                         bool key)
{
    if (!m_format || !m_videoCodec || m_failed || !i420) return false;
    const picture::I420Layout source = picture::I420LayoutOf(sourceWidth, sourceHeight);
    // The source may be larger than the coded picture, which then takes its top left part. A
    // refusal here does not set m_failed, so later pictures can still be written.
    if (!source.Valid() || sourceWidth < m_videoCodec->width || sourceHeight < m_videoCodec->height ||
        length < source.Bytes()) {
        QZLOG("Mp4File %s: picture of %zu bytes (%dx%d) refused for %dx%d\n", m_path.c_str(), length, sourceWidth,
              sourceHeight, m_videoCodec->width, m_videoCodec->height);
        return false;
    }
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a buffer of its own before it is overwritten.
    if (av_frame_make_writable(m_picture) < 0) {
        m_failed = true;
        return false;
    }
    const uint8_t* planes[3] = {i420, source.U(i420), source.V(i420)};
    const size_t strides[3] = {static_cast<size_t>(source.width), static_cast<size_t>(source.chromaWidth),
                               static_cast<size_t>(source.chromaWidth)};
    const picture::I420Layout coded = picture::I420LayoutOf(m_videoCodec->width, m_videoCodec->height);
    // Rows are copied one by one because the strides differ: the source is packed, the frame's
    // lines may be padded. For a source 641 wide coded as 640, chroma advances 321 bytes a row and
    // copies 320.
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? coded.height : coded.chromaHeight;
        const size_t width = static_cast<size_t>(plane == 0 ? coded.width : coded.chromaWidth);
        for (int row = 0; row < rows; ++row)
            std::memcpy(m_picture->data[plane] + static_cast<ptrdiff_t>(row) * m_picture->linesize[plane],
                        planes[plane] + static_cast<size_t>(row) * strides[plane], width);
    }
    // After a picture at 40, one stamped 40 or 35 becomes 41. As the last time starts at -1, a
    // negative first stamp becomes 0.
    if (timestampMs <= m_lastVideoMs) timestampMs = m_lastVideoMs + 1;
    m_lastVideoMs = timestampMs;
    m_picture->pts = timestampMs;
    // The frame is reused, so the type is set each time; NONE leaves the choice to the encoder.
    m_picture->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (!Encode(m_videoCodec, m_videoStream, m_picture)) return false;
    ++m_videoFrames;
    return true;
}

// Needs at least one whole block in m_pending, which both callers see to. It splits the
// interleaved samples into one plane per channel: in stereo, sample 3 of the second channel comes
// from index 7.
bool Mp4File::EncodeAudioBlock()
{
    const int channels = m_audioCodec->ch_layout.nb_channels;
    const int samples = m_sound->nb_samples;
    if (av_frame_make_writable(m_sound) < 0) {
        m_failed = true;
        return false;
    }
    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c)
            reinterpret_cast<float*>(m_sound->data[c])[i] = m_pending[static_cast<size_t>(i * channels + c)];
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(samples * channels));
    // Sound is timed by the samples encoded so far, not by a clock: blocks of 1024 start at 0,
    // 1024, 2048 in units of one sample.
    m_sound->pts = m_audioSamples;
    m_audioSamples += samples;
    return Encode(m_audioCodec, m_audioStream, m_sound);
}

bool Mp4File::WriteAudio(const uint8_t* data, size_t length)
{
    if (!m_format || !m_audioCodec || m_failed || !data) return false;
    const int channels = m_audioCodec->ch_layout.nb_channels;
    const size_t frameBytes = 2u * static_cast<size_t>(channels);
    // A stereo sample frame is 4 bytes, so 4098 bytes are refused whole rather than letting the
    // channels slip out of step.
    if (length % frameBytes != 0) {
        QZLOG("Mp4File %s: %zu bytes of sound are not whole sample frames\n", m_path.c_str(), length);
        return false;
    }
    for (size_t at = 0; at < length; at += 2) {
        int16_t sample;
        // Copied because the bytes need not be aligned for a 16-bit read. Dividing by 32768 maps
        // -32768 to -1.0 and 16384 to 0.5.
        std::memcpy(&sample, data + at, sizeof sample);
        m_pending.push_back(static_cast<float>(sample) / 32768.0f);
    }
    // Stereo blocks of 1024 hold 2048 values: with 5000 pending, two blocks are encoded and 904
    // values wait for the next call or Finish.
    const size_t block = static_cast<size_t>(m_sound->nb_samples) * static_cast<size_t>(channels);
    while (m_pending.size() >= block)
        if (!EncodeAudioBlock()) return false;
    return true;
}

bool Mp4File::Finish()
{
    if (!m_format) return false;
    bool ok = !m_failed;
    if (ok && m_audioCodec && !m_pending.empty()) {
        // The last block is filled with silence.
        const size_t block =
            static_cast<size_t>(m_sound->nb_samples) * static_cast<size_t>(m_audioCodec->ch_layout.nb_channels);
        // WriteAudio leaves less than one block behind, so this only ever grows the vector, say
        // from 904 to 2048.
        m_pending.resize(block, 0.0f);
        ok = EncodeAudioBlock();
    }
    if (ok && m_videoCodec) ok = Encode(m_videoCodec, m_videoStream, nullptr);
    if (ok && m_audioCodec) ok = Encode(m_audioCodec, m_audioStream, nullptr);
    if (!m_format) return false;  // a write failed: already ended at its last fragment
    // After an encoder failure the trailer is skipped, and the file is just closed with the
    // fragments it already has.
    if (ok) {
        const int result = Flushed(av_write_trailer(m_format));
        if (result < 0) {
            QZLOG("Mp4File %s: not completed: %s\n", m_path.c_str(), Mp4Error(result).c_str());
            EndAtLastFragment();
            return false;
        }
    }
    Close();
    return ok;
}

// Can be called repeatedly, since each pointer is null once released. The path, counters and
// failure flag stay readable afterwards.
void Mp4File::Close()
{
    if (m_format) {
        // Freeing the format context does not close its file, so that is done first. The streams
        // belong to the context and go with it, which is why their pointers are only cleared
        // below.
        if (m_format->pb) avio_closep(&m_format->pb);
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    avcodec_free_context(&m_videoCodec);
    avcodec_free_context(&m_audioCodec);
    av_frame_free(&m_picture);
    av_frame_free(&m_sound);
    av_packet_free(&m_packet);
    m_videoStream = m_audioStream = nullptr;
    m_pending.clear();
}

} // namespace recorder
