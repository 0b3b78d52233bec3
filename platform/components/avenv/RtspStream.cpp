/*
 * Receives a camera's video through FFmpeg and hands it out picture by picture. Open() tries a
 * transport with OpenWith(), which connects, picks the video stream, sets up a decoder and calls
 * Next() for the first picture. Next() alternates between draining the decoder and feeding it
 * packets, and passes each decoded frame through ToI420() into m_picture. Before FFmpeg blocks on
 * the network, Arm() sets m_deadlineMs; FFmpeg polls Interrupted(), which compares it with the
 * clock and also looks at the stop flag. Log lines, FFmpeg's included, leave through RtspLog(),
 * which masks credentials.
 */
#include "RtspStream.h"

#include "PictureGeometry.h"
#include "RtspText.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}
#include <libyuv.h>

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>

namespace avenv {

namespace {

int64_t RtspNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string FfmpegError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg hands its callback messages of every level, so the level filter has to be applied here. A
// line longer than the buffer is cut.
void MaskedFfmpegLog(void* object, int level, const char* format, va_list args)
{
    if (level > av_log_get_level()) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
    RtspLog("ffmpeg: " + std::string(line));
}

// A picture-less stream is logged at most this often per connection, not per packet.
constexpr int kBadPacketsLogged = 5;

} // namespace

void InstallRtspLog()
{
    static std::once_flag once;
    // The callback is global to the process, so one registration serves every stream.
    std::call_once(once, [] { av_log_set_callback(&MaskedFfmpegLog); });
}

void RtspLog(const std::string& line)
{
    std::string masked = MaskUrlUserInfoInText(line);
    if (masked.empty() || masked.back() != '\n') masked += '\n';
    // Written with a single call, so that lines from several threads do not mix.
    std::fputs(("rtsp: " + masked).c_str(), stderr);
}

// FFmpeg's libraries stay loaded once this library was: some of the libraries they load keep
// what they allocate at load for the life of the process, and lose it when unloaded with this one
// (reported as leaks, once per load).
__attribute__((constructor)) static void PinFfmpegAtLoad()
{
    // One function address from each of the three libraries is enough for dladdr() to name the
    // file it was loaded from.
    for (const void* symbol : {reinterpret_cast<const void*>(&avformat_version),
                               reinterpret_cast<const void*>(&avcodec_version),
                               reinterpret_cast<const void*>(&avutil_version)}) {
        Dl_info info{};
        // RTLD_NOLOAD loads nothing new; it only adds RTLD_NODELETE to the library already in
        // memory.
        if (dladdr(symbol, &info) && info.dli_fname) dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

// FFmpeg outlives this library: its log must not call in here then.
__attribute__((destructor)) static void RestoreFfmpegLogAtUnload()
{
    av_log_set_callback(&av_log_default_callback);
}

RtspStream::RtspStream(const std::atomic<bool>& stop, int timeoutMs) : m_stop(stop), m_timeoutMs(timeoutMs)
{
    InstallRtspLog();
}

RtspStream::~RtspStream()
{
    Close();
}

// A result of 1 makes FFmpeg abandon the call it is blocked in. The deadline is a steady-clock
// time in milliseconds, so changes of the wall clock do not matter.
int RtspStream::Interrupted(void* self)
{
    auto* stream = static_cast<RtspStream*>(self);
    return stream->m_stop.load() || RtspNowMs() > stream->m_deadlineMs.load() ? 1 : 0;
}

void RtspStream::Close()
{
    // Closing sends TEARDOWN: bounded like every other wait.
    Arm(RtspNowMs() + m_timeoutMs);
    // Each of these calls also nulls the pointer, so Close() may run repeatedly and on a
    // half-opened stream. The last picture and its size are kept.
    if (m_decoder) avcodec_free_context(&m_decoder);
    if (m_format) avformat_close_input(&m_format);
    if (m_frame) av_frame_free(&m_frame);
    if (m_packet) av_packet_free(&m_packet);
    m_stream = -1;
}

RtspOpen RtspStream::Open(const std::string& url, std::string* why)
{
    // The scheme in any case, as the address was taken; FFmpeg knows it in lower case only.
    std::string address = url;
    if (address.size() > 7 && address.compare(4, 3, "://") == 0)
        for (size_t i = 0; i < 4; ++i) address[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(address[i])));
    // Each attempt arms its own deadline, so with the UDP retry Open() can last longer than one
    // time-out. `why` then holds the reason of the second attempt.
    RtspOpen result = OpenWith(address, "tcp", why);
    // The camera refused interleaved transport (461); it may still send over UDP.
    if (result == RtspOpen::kNotFound && m_transportRefused) result = OpenWith(address, "udp", why);
    return result;
}

RtspOpen RtspStream::OpenWith(const std::string& url, const char* transport, std::string* why)
{
    // Failing returns below free nothing themselves; what they leave is released here on the next
    // attempt, or by the destructor.
    Close();
    m_badPackets = 0;
    m_transportRefused = false;
    // Allocated by hand because the interrupt callback must be in place before
    // avformat_open_input() starts to block.
    m_format = avformat_alloc_context();
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_format || !m_frame || !m_packet) {
        *why = "out of memory";
        return RtspOpen::kNotFound;
    }
    m_format->interrupt_callback.callback = &RtspStream::Interrupted;
    m_format->interrupt_callback.opaque = this;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", transport, 0);
    av_dict_set(&options, "allowed_media_types", "video", 0);
    // FFmpeg takes this in microseconds: 5000 ms becomes 5000000. The widening to 64 bits comes
    // before the multiplication, as an int would overflow above 2147483 ms.
    av_dict_set(&options, "timeout", std::to_string(static_cast<int64_t>(m_timeoutMs) * 1000).c_str(), 0);
    Arm(RtspNowMs() + m_timeoutMs);
    // On failure this call frees the context and nulls m_format, so Close() will not free it
    // twice.
    int rc = avformat_open_input(&m_format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    // Checked before the error code, since a stop shows up as a failed open and would otherwise be
    // reported as a missing camera.
    if (m_stop.load()) return RtspOpen::kStopped;
    if (rc < 0) {
        *why = std::string("no stream over ") + transport + ": " + FfmpegError(rc);
        if (rc == AVERROR_HTTP_UNAUTHORIZED || rc == AVERROR_HTTP_FORBIDDEN) return RtspOpen::kAuthRequired;
        // The second code is FFmpeg's general one for 4xx statuses without a code of their own, so
        // UDP may also be tried after other refusals than 461.
        m_transportRefused = rc == AVERROR(EPROTONOSUPPORT) || rc == AVERROR_HTTP_OTHER_4XX;
        return RtspOpen::kNotFound;
    }
    m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_stream < 0) {
        m_stream = -1;
        *why = "the camera offers no video";
        return RtspOpen::kNotFound;
    }
    const AVCodecParameters* parameters = m_format->streams[m_stream]->codecpar;
    if (parameters->codec_id != AV_CODEC_ID_H264 && parameters->codec_id != AV_CODEC_ID_MJPEG) {
        *why = std::string("video coded as ") + avcodec_get_name(parameters->codec_id) + ", not H.264 or MJPEG";
        return RtspOpen::kNotFound;
    }
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    m_decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!m_decoder || avcodec_parameters_to_context(m_decoder, parameters) < 0) {
        *why = "no decoder";
        return RtspOpen::kNotFound;
    }
    // With several frame threads the decoder would hold back pictures and add delay.
    m_decoder->thread_count = 1;
    if (avcodec_open2(m_decoder, codec, nullptr) < 0) {
        *why = "the decoder refused the stream";
        return RtspOpen::kNotFound;
    }
    // Next() counts its deadline from this time. Left at the value of an earlier connection, or at
    // 0, it would expire at once.
    m_lastPictureMs = RtspNowMs();
    // On success the first picture is already in m_picture; the caller's next call to Next()
    // replaces it.
    if (!Next(why)) {
        if (m_stop.load()) return RtspOpen::kStopped;
        *why = "no picture: " + *why;
        return RtspOpen::kNotFound;
    }
    return RtspOpen::kPlaying;
}

bool RtspStream::Next(std::string* why)
{
    if (!m_decoder || !m_format) {
        *why = "not open";
        return false;
    }
    for (;;) {
        // Asked before reading more, since one packet can yield several pictures, and the decoder
        // must be drained before it is sure to take new data.
        int rc = avcodec_receive_frame(m_decoder, m_frame);
        if (rc == 0) {
            std::string refused;
            bool converted = ToI420(m_frame, &m_picture, &refused);
            // Copied out first, because av_frame_unref() resets the frame's fields.
            const int width = m_frame->width, height = m_frame->height;
            av_frame_unref(m_frame);
            if (converted) {
                if ((width != m_width || height != m_height) && m_width != 0)
                    RtspLog("the picture changed size from " + std::to_string(m_width) + "x" +
                            std::to_string(m_height) + " to " + std::to_string(width) + "x" + std::to_string(height));
                m_width = width;
                m_height = height;
                // Only a delivered picture moves this time on; skipped ones do not extend the
                // wait.
                m_lastPictureMs = RtspNowMs();
                return true;
            }
            if (++m_badPackets <= kBadPacketsLogged) RtspLog("picture skipped: " + refused);
            continue;
        }
        if (rc == AVERROR_EOF) {
            *why = "the stream ended";
            return false;
        }
        // EAGAIN is the normal case: the decoder needs another packet. It is neither counted nor
        // logged.
        if (rc != AVERROR(EAGAIN) && ++m_badPackets <= kBadPacketsLogged)
            RtspLog("undecodable picture skipped: " + FfmpegError(rc));
        // A stream that keeps sending but gives no picture ends like a silent one.
        Arm(m_lastPictureMs + m_timeoutMs);
        // With a time-out of 5000 ms and the last picture at 20000, the wait is cut off after
        // 25000, however many packets came in between. Time the caller spends between two calls
        // counts too.
        rc = av_read_frame(m_format, m_packet);
        if (rc < 0) {
            *why = m_stop.load() ? "stopped"
                   : RtspNowMs() > m_deadlineMs.load() ? "no picture within " + std::to_string(m_timeoutMs) + " ms"
                                                        : FfmpegError(rc);
            return false;
        }
        // Packets of other streams are dropped, but still released below.
        if (m_packet->stream_index == m_stream) {
            rc = avcodec_send_packet(m_decoder, m_packet);
            if (rc < 0 && rc != AVERROR(EAGAIN) && ++m_badPackets <= kBadPacketsLogged)
                RtspLog("undecodable data skipped: " + FfmpegError(rc));
        }
        av_packet_unref(m_packet);
    }
}

// Writes the planes without row padding: luma rows are `width` bytes apart, chroma rows
// `chromaWidth`, while the source rows follow FFmpeg's linesize. 640x480 gives 307200 luma bytes
// and two chroma planes of 76800. `out` is resized to fit and can be reused between calls.
bool RtspStream::ToI420(const AVFrame* frame, std::vector<uint8_t>* out, std::string* why)
{
    const int width = frame->width, height = frame->height;
    const picture::I420Layout layout = picture::I420LayoutOf(width, height);
    if (width < 2 || height < 2 || !layout.Valid()) {
        *why = "picture size " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    const int chromaWidth = layout.chromaWidth;
    out->resize(layout.Bytes());
    uint8_t* y = out->data();
    uint8_t* u = layout.U(y);
    uint8_t* v = layout.V(y);
    const uint8_t* const* p = frame->data;
    const int* s = frame->linesize;
    // Stays -1 for a format without a case, which leads to the same refusal as a failed
    // conversion.
    int rc = -1;
    switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
    // The J formats have the same planes as their plain twins and differ in value range; samples
    // are not rescaled, so full-range video stays full-range.
    case AV_PIX_FMT_YUVJ420P:
        rc = libyuv::I420Copy(p[0], s[0], p[1], s[1], p[2], s[2], y, width, u, chromaWidth, v, chromaWidth, width,
                              height);
        break;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        rc = libyuv::I422ToI420(p[0], s[0], p[1], s[1], p[2], s[2], y, width, u, chromaWidth, v, chromaWidth, width,
                                height);
        break;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        rc = libyuv::I444ToI420(p[0], s[0], p[1], s[1], p[2], s[2], y, width, u, chromaWidth, v, chromaWidth, width,
                                height);
        break;
    case AV_PIX_FMT_NV12:
        rc = libyuv::NV12ToI420(p[0], s[0], p[1], s[1], y, width, u, chromaWidth, v, chromaWidth, width, height);
        break;
    case AV_PIX_FMT_GRAY8:
        // Grey pictures have no chroma; libyuv fills both planes with the neutral value 128.
        rc = libyuv::I400ToI420(p[0], s[0], y, width, u, chromaWidth, v, chromaWidth, width, height);
        break;
    default:
        break;
    }
    if (rc != 0) {
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
        *why = std::string("picture layout ") + (name ? name : "unknown") + " not converted";
        return false;
    }
    return true;
}

} // namespace avenv
