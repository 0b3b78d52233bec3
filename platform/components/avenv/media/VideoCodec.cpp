/*
 * Encodes I420 pictures to VP8 frames and decodes them back through libvpx, one frame per call.
 * Encode opens the encoder itself when there is none or the picture's size has changed, and holds
 * a key frame request back until the gap since the last key frame has passed. Decode checks a key
 * frame's size before libvpx sees the data, and after a failure refuses other frames until a key
 * frame has given a picture. Both classes hold their libvpx context in a Codec, which closes it
 * when destroyed.
 */
#include "VideoCodec.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <climits>
#include <string>

namespace avmedia {

namespace {

// The RTP clock of video: frame durations are counted in it, so a frame rate change needs no new
// time base.
constexpr int kVideoTimeBase = 90000;
// The largest size that fits the 14 bits a VP8 key frame has for each side.
constexpr int kMaxEncodeSide = 16383;

std::string VpxText(vpx_codec_ctx_t* ctx, const char* what)
{
    std::string line = what;
    line += ": ";
    line += vpx_codec_error(ctx);
    if (const char* detail = vpx_codec_error_detail(ctx)) {
        line += " (";
        line += detail;
        line += ")";
    }
    return line;
}

// Chroma planes are half the width rounded up, so a picture 5 wide needs chroma strides of at
// least 3.
bool PlanesUsable(const I420Planes& p)
{
    int chromaWidth = (p.width + 1) / 2;
    return p.y && p.u && p.v && p.width > 0 && p.height > 0 && p.strideY >= p.width && p.strideU >= chromaWidth &&
           p.strideV >= chromaWidth;
}

}  // namespace

// False also for a frame that is short or lacks the start code, so to the caller such data looks
// like any frame that is not a key frame. A size of zero is still read as true and is the caller's
// to refuse.
bool ReadVp8KeyFrameSize(const uint8_t* frame, size_t size, int* width, int* height)
{
    // Frame tag (3 bytes, bit 0 clear on a key frame), start code 9d 01 2a, then 14-bit sizes.
    if (!frame || size < 10 || (frame[0] & 0x01) != 0) return false;
    if (frame[3] != 0x9d || frame[4] != 0x01 || frame[5] != 0x2a) return false;
    // The mask drops the two scaling bits above the size: bytes 80 42 read as 0x4280 and give 640.
    if (width) *width = (frame[6] | (frame[7] << 8)) & 0x3fff;
    if (height) *height = (frame[8] | (frame[9] << 8)) & 0x3fff;
    return true;
}

// The context is destroyed only once `open` is set, so leaving Configure early, before or at a
// failed init, never closes a context that was not opened.
struct VideoEncoder::Codec {
    vpx_codec_ctx_t ctx{};
    vpx_codec_enc_cfg_t cfg{};
    bool open = false;
    ~Codec()
    {
        if (open) vpx_codec_destroy(&ctx);
    }
};

VideoEncoder::VideoEncoder(LogSink log) : m_log(std::move(log)) {}

VideoEncoder::~VideoEncoder() = default;

// The old encoder goes first, so a failure leaves none, with m_settings unchanged; the next Encode
// then tries to open one again. A pending key frame request is kept across the change.
bool VideoEncoder::Configure(const VideoEncoderSettings& settings)
{
    m_codec.reset();
    if (settings.width <= 0 || settings.height <= 0 || settings.width > kMaxEncodeSide ||
        settings.height > kMaxEncodeSide || settings.bitrateKbps <= 0 || settings.frameRate <= 0 ||
        settings.frameRate > kVideoTimeBase) {
        WriteLog(m_log, "video encoder: unusable settings " + std::to_string(settings.width) + "x" +
                            std::to_string(settings.height) + " " + std::to_string(settings.bitrateKbps) + " kbit/s " +
                            std::to_string(settings.frameRate) + " fps");
        return false;
    }
    auto codec = std::make_unique<Codec>();
    vpx_codec_iface_t* iface = vpx_codec_vp8_cx();
    if (vpx_codec_enc_config_default(iface, &codec->cfg, 0) != VPX_CODEC_OK) {
        WriteLog(m_log, "video encoder: no default configuration");
        return false;
    }
    vpx_codec_enc_cfg_t& cfg = codec->cfg;
    cfg.g_w = static_cast<unsigned>(settings.width);
    cfg.g_h = static_cast<unsigned>(settings.height);
    cfg.g_timebase = {1, kVideoTimeBase};
    cfg.g_threads = 1;
    cfg.g_pass = VPX_RC_ONE_PASS;
    // No lookahead: a picture's frame comes out of the same Encode call rather than some pictures
    // later.
    cfg.g_lag_in_frames = 0;
    // Each frame decodable with what a lossy link leaves: no state carried in a way a lost frame
    // would corrupt beyond the next key frame.
    cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = static_cast<unsigned>(settings.bitrateKbps);
    cfg.rc_min_quantizer = 2;
    cfg.rc_max_quantizer = 56;
    cfg.rc_undershoot_pct = 100;
    cfg.rc_overshoot_pct = 15;
    // These three are in milliseconds of the target rate: the buffer starts at 500, aims at 600
    // and holds 1000.
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.rc_buf_sz = 1000;
    // Zero turns off libvpx's own frame dropping, so the rate is held through the quantizer alone,
    // between the bounds above.
    cfg.rc_dropframe_thresh = 0;
    // Key frames come on request (a receiver's loss); a slow periodic one covers a request lost too.
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_min_dist = 0;
    // In frames, not time: 300 at 30 fps, which is ten seconds.
    cfg.kf_max_dist = static_cast<unsigned>(settings.frameRate) * 10;
    if (vpx_codec_enc_init(&codec->ctx, iface, &cfg, 0) != VPX_CODEC_OK) {
        WriteLog(m_log, VpxText(&codec->ctx, "video encoder: cannot open"));
        return false;
    }
    codec->open = true;
    vpx_codec_control(&codec->ctx, VP8E_SET_CPUUSED, -6);
    vpx_codec_control(&codec->ctx, VP8E_SET_NOISE_SENSITIVITY, 0);
    // A key frame at most three frames' worth of the rate: on a narrow link a full-size one takes
    // seconds to cross, and its loss asks for the next.
    vpx_codec_control(&codec->ctx, VP8E_SET_MAX_INTRA_BITRATE_PCT, 300);
    vpx_codec_control(&codec->ctx, VP8E_SET_STATIC_THRESHOLD, 1);
    // One token partition: every payload carries partition index 0.
    vpx_codec_control(&codec->ctx, VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(VP8_ONE_TOKENPARTITION));
    m_codec = std::move(codec);
    m_settings = settings;
    m_pts = 0;
    m_madeKey = false;  // the first frame of a new encoder is a key frame anyway
    return true;
}

// Changes the rates of the running encoder without reopening it, so no key frame is made for it.
// Going from 30 to 10 fps keeps the distance of 300 frames, now 30 seconds; going to 60 fps raises
// it to 600. The new frame rate reaches the timestamps through m_settings at the next Encode.
bool VideoEncoder::SetRates(int bitrateKbps, int frameRate)
{
    if (!m_codec || bitrateKbps <= 0 || frameRate <= 0 || frameRate > kVideoTimeBase) {
        WriteLog(m_log, "video encoder: cannot set " + std::to_string(bitrateKbps) + " kbit/s " +
                            std::to_string(frameRate) + " fps");
        return false;
    }
    m_codec->cfg.rc_target_bitrate = static_cast<unsigned>(bitrateKbps);
    // The periodic key frame's distance only grows: shrunk below the frames since the last key
    // frame it would force one at once, when a falling rate can least afford it.
    m_codec->cfg.kf_max_dist = std::max(m_codec->cfg.kf_max_dist, static_cast<unsigned>(frameRate) * 10);
    if (vpx_codec_enc_config_set(&m_codec->ctx, &m_codec->cfg) != VPX_CODEC_OK) {
        WriteLog(m_log, VpxText(&m_codec->ctx, "video encoder: rates refused"));
        return false;
    }
    m_settings.bitrateKbps = bitrateKbps;
    m_settings.frameRate = frameRate;
    return true;
}

bool VideoEncoder::Encode(const I420Planes& picture, std::vector<uint8_t>* frame, bool* keyFrame)
{
    if (frame) frame->clear();
    if (keyFrame) *keyFrame = false;
    if (!frame || !PlanesUsable(picture)) {
        WriteLog(m_log, "video encoder: unusable picture");
        return false;
    }
    // A new size means a new encoder: timestamps restart at zero and the first frame is a key
    // frame. The rates stay those last set.
    if (!m_codec || picture.width != m_settings.width || picture.height != m_settings.height) {
        VideoEncoderSettings resized = m_settings;
        resized.width = picture.width;
        resized.height = picture.height;
        if (!Configure(resized)) return false;
    }
    vpx_image_t image;
    // The planes are only read; libvpx's image type has no const form.
    if (!vpx_img_wrap(&image, VPX_IMG_FMT_I420, static_cast<unsigned>(picture.width),
                      static_cast<unsigned>(picture.height), 1, const_cast<uint8_t*>(picture.y))) {
        WriteLog(m_log, "video encoder: cannot wrap the picture");
        return false;
    }
    // vpx_img_wrap lays the planes out as one contiguous block behind the Y pointer. The caller's
    // planes may lie anywhere with strides of their own, so both are overwritten here.
    image.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(picture.y);
    image.planes[VPX_PLANE_U] = const_cast<uint8_t*>(picture.u);
    image.planes[VPX_PLANE_V] = const_cast<uint8_t*>(picture.v);
    image.stride[VPX_PLANE_Y] = picture.strideY;
    image.stride[VPX_PLANE_U] = picture.strideU;
    image.stride[VPX_PLANE_V] = picture.strideV;
    // 3000 ticks at 30 fps. Frame rates above the time base are refused when set, which keeps this
    // from becoming 0.
    unsigned long duration = static_cast<unsigned long>(kVideoTimeBase / m_settings.frameRate);
    // Both sides are scaled to avoid division: a gap of 500 ms asks for 45000 ticks, 15 frames at
    // 30 fps. A request that comes too soon stays set and is met by the first frame past the gap.
    const bool keyDue = m_keyRequested && (!m_madeKey || (m_pts - m_lastKeyPts) * 1000 >= m_keyGapMs * kVideoTimeBase);
    vpx_enc_frame_flags_t flags = keyDue ? VPX_EFLAG_FORCE_KF : 0;
    if (vpx_codec_encode(&m_codec->ctx, &image, m_pts, duration, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
        WriteLog(m_log, VpxText(&m_codec->ctx, "video encoder: frame refused"));
        return false;
    }
    // Kept from before the advance, so that a key frame is dated by its own time. A refused frame
    // has returned by now and uses up no time.
    const int64_t pts = m_pts;
    m_pts += static_cast<int64_t>(duration);
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&m_codec->ctx, &iter)) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
        frame->insert(frame->end(), bytes, bytes + packet->data.frame.sz);
        if (packet->data.frame.flags & VPX_FRAME_IS_KEY) {
            // Any key frame, asked for or not, answers the requests so far.
            m_keyRequested = false;
            m_madeKey = true;
            m_lastKeyPts = pts;
            // Bits over kbit/s are milliseconds: a key frame of 30000 bytes at 500 kbit/s takes
            // 480 ms to cross. The gap to the next grows with that, so large key frames on a slow
            // link come further apart.
            const int64_t onLinkMs = int64_t(packet->data.frame.sz) * 8 / std::max(1, m_settings.bitrateKbps);
            m_keyGapMs = std::max<int64_t>(kMinKeyFrameGapMs, kKeyFrameLinkShare * onLinkMs);
            if (keyFrame) *keyFrame = true;
        }
    }
    return true;
}

struct VideoDecoder::Codec {
    vpx_codec_ctx_t ctx{};
    bool open = false;
    ~Codec()
    {
        if (open) vpx_codec_destroy(&ctx);
    }
};

// A failed open is not final here: Decode tries again when it finds no codec.
VideoDecoder::VideoDecoder(LogSink log) : m_log(std::move(log)) { Open(); }

VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::Open()
{
    auto codec = std::make_unique<Codec>();
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = 1;
    if (vpx_codec_dec_init(&codec->ctx, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK) {
        m_codec.reset();
        m_log.Failure(VpxText(&codec->ctx, "video decoder: cannot open"));
        return false;
    }
    codec->open = true;
    m_codec = std::move(codec);
    return true;
}

// The picture's planes point into the decoder's own memory, so they must be used or copied before
// the next Decode and before the decoder is destroyed. On failure the picture is left empty.
bool VideoDecoder::Decode(const uint8_t* data, size_t size, I420Planes* picture)
{
    if (picture) *picture = I420Planes{};
    if (!picture || !data || size == 0 || size > static_cast<size_t>(INT_MAX)) {
        m_log.Failure("video decoder: no frame given");
        return false;
    }
    int width = 0;
    int height = 0;
    bool key = ReadVp8KeyFrameSize(data, size, &width, &height);
    // Refused without a log line, since this repeats for each frame until a key frame comes.
    if (!key && m_wantsKeyFrame) return false;
    if (key && (width <= 0 || height <= 0 || width > kMaxWidth || height > kMaxHeight)) {
        m_log.Failure("video decoder: key frame of " + std::to_string(width) + "x" + std::to_string(height) +
                      " refused");
        m_wantsKeyFrame = true;
        return false;
    }
    if (!m_codec && !Open()) return false;
    int corrupted = 0;
    // The order matters: the corruption flag is asked for only after a successful decode, so it is
    // still 0 when the decode fails and the log then takes libvpx's own error text.
    if (vpx_codec_decode(&m_codec->ctx, data, static_cast<unsigned>(size), nullptr, 0) != VPX_CODEC_OK ||
        vpx_codec_control(&m_codec->ctx, VP8D_GET_FRAME_CORRUPTED, &corrupted) != VPX_CODEC_OK || corrupted) {
        m_log.Failure(corrupted ? std::string("video decoder: corrupt frame")
                                : VpxText(&m_codec->ctx, "video decoder: frame refused"));
        m_wantsKeyFrame = true;
        return false;
    }
    vpx_codec_iter_t iter = nullptr;
    vpx_image_t* image = vpx_codec_get_frame(&m_codec->ctx, &iter);
    // A frame can decode without giving a picture to show. That is no error, so no key frame is
    // asked for.
    if (!image) return false;
    if (image->fmt != VPX_IMG_FMT_I420) {
        m_log.Failure("video decoder: picture not in I420");
        return false;
    }
    picture->y = image->planes[VPX_PLANE_Y];
    picture->u = image->planes[VPX_PLANE_U];
    picture->v = image->planes[VPX_PLANE_V];
    picture->strideY = image->stride[VPX_PLANE_Y];
    picture->strideU = image->stride[VPX_PLANE_U];
    picture->strideV = image->stride[VPX_PLANE_V];
    picture->width = static_cast<int>(image->d_w);
    picture->height = static_cast<int>(image->d_h);
    // Cleared only once a picture has come out, so a key frame that gave none leaves the decoder
    // waiting.
    m_wantsKeyFrame = false;
    m_log.Recovered();
    return true;
}

}  // namespace avmedia
