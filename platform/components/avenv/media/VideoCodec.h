// VP8 video coding over libvpx with real-time settings: one frame in, one frame out, no lag, so
// the media path adds no delay of its own. Pictures are I420 planes with explicit strides.
// Single-threaded: each object belongs to the one thread that calls it.
#pragma once

#include "MediaLog.h"
#include "PictureGeometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace avmedia {

// An I420 picture the caller owns (input) or the decoder owns until its next call (output).
struct I420Planes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int strideY = 0;
    int strideU = 0;
    int strideV = 0;
    int width = 0;
    int height = 0;
};

// The size a VP8 key frame declares, read from its uncompressed header; false for an inter frame
// or a frame too short or without the key frame's start code.
bool ReadVp8KeyFrameSize(const uint8_t* frame, size_t size, int* width, int* height);

// Asked-for key frames come at most this often, however many receivers ask: each costs several
// frames' bits, and on a choked link every one brings more loss and more requests. A key frame
// that takes longer on the link at the stream's rate keeps the next one further off: the gap is
// at least kKeyFrameLinkShare times the last key frame's time on the link.
constexpr int kMinKeyFrameGapMs = 500;
constexpr int kKeyFrameLinkShare = 1;

struct VideoEncoderSettings {
    int width = 640;
    int height = 360;
    int bitrateKbps = 600;
    int frameRate = 15;
};

class VideoEncoder {
public:
    explicit VideoEncoder(LogSink log = {});
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Opens the encoder (again) for these settings; false, logged, when libvpx refuses them.
    bool Configure(const VideoEncoderSettings& settings);
    // Takes effect from the next frame, without a new key frame.
    bool SetRates(int bitrateKbps, int frameRate);
    // The next frame encoded is a key frame, or, within the least gap of stream time after the last
    // key frame (kMinKeyFrameGapMs, longer after a large one), the first frame past that gap;
    // requests meanwhile are one.
    void RequestKeyFrame() { m_keyRequested = true; }

    // Encodes one picture into `frame` (replaced). A picture of another size than the settings
    // re-opens the encoder at that size (its first frame is a key frame). True with an empty
    // frame when the rate control skipped the picture.
    bool Encode(const I420Planes& picture, std::vector<uint8_t>* frame, bool* keyFrame);

    const VideoEncoderSettings& Settings() const { return m_settings; }

private:
    struct Codec;
    std::unique_ptr<Codec> m_codec;
    VideoEncoderSettings m_settings;
    LogSink m_log;
    int64_t m_pts = 0;
    int64_t m_lastKeyPts = 0;  // of the last key frame made, on m_pts's scale
    int64_t m_keyGapMs = kMinKeyFrameGapMs;
    bool m_madeKey = false;
    bool m_keyRequested = false;
};

class VideoDecoder {
public:
    // Key frames that claim more than this are refused before libvpx allocates for them.
    static constexpr int kMaxWidth = picture::kMaxDecodedWidth;
    static constexpr int kMaxHeight = picture::kMaxDecodedHeight;

    explicit VideoDecoder(LogSink log = {});
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Decodes one whole frame. True with `picture` set to libvpx's own planes, valid until the
    // next call. False for a corrupt frame (logged once per burst), for a frame that is not a key
    // frame while one is awaited, and for a frame that shows nothing.
    bool Decode(const uint8_t* data, size_t size, I420Planes* picture);

    // Set from the start and after a corrupt frame, until a key frame decodes: the caller asks
    // the sender for one.
    bool WantsKeyFrame() const { return m_wantsKeyFrame; }

private:
    bool Open();

    struct Codec;
    std::unique_ptr<Codec> m_codec;
    BurstLog m_log;
    bool m_wantsKeyFrame = true;
};

}  // namespace avmedia
