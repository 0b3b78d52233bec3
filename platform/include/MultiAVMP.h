// The multi-stream media processor ("videomp"): it sends the meeting's local media sources over
// the media transport and receives remote users' streams into playout sources and render views.
#pragma once

#include "PlatformTypes.h"

#include <cstdint>

class IAudioDevice;
class IVideoRenderManager;
class IConfigCenter;

namespace avcore {
class IXvpConnection;
}

// {314525EE-6D98-4565-9252-6B69B12A992C}
constexpr GUID CLSID_MultiAVMP = {0x314525EE, 0x6D98, 0x4565, {0x92, 0x52, 0x6B, 0x69, 0xB1, 0x2A, 0x99, 0x2C}};
// {ABC48877-A366-4FB7-80BB-5DAA30939C77}
constexpr GUID IID_IMultiAVMP = {0xABC48877, 0xA366, 0x4FB7, {0x80, 0xBB, 0x5D, 0xAA, 0x30, 0x93, 0x9C, 0x77}};

// Media types. A shared screen is sent and received as type 0 (its source the VNC host, its view
// one of the VNC render manager's).
constexpr int32_t AVMP_MEDIA_SCREEN = 0;
constexpr int32_t AVMP_MEDIA_AUDIO = 1;
constexpr int32_t AVMP_MEDIA_VIDEO = 2;

// Every video frame handed to a frame-data sink starts with this header.
struct MediaFrameHeader {
    int32_t width;
    int32_t height;
};
static_assert(sizeof(MediaFrameHeader) == 8, "the frame header is 8 bytes");

// Receives the frames of a remote stream, on the media processor's threads: for video a
// MediaFrameHeader, then the raw I420 planes. A sender may hand out a frame shorter than the
// header; the receiver checks the length.
class IMediaDataSink {
public:
    virtual void OnMediaData(uint32_t userId, uint8_t mediaId, int32_t mediaType, const uint8_t* data,
                             int32_t length) = 0;

protected:
    virtual ~IMediaDataSink() = default;
};

// Results are HRESULT-style: 0 or more succeeded. Texts are narrow, zero-terminated and live only
// for the call: the user id as unsigned decimal, the media id as the decimal of its byte.
// Operations are numbered as callers count them, QueryInterface being the first.
class IMultiAVMP : public IUnknown {
public:
    // 4: the screen render manager may be null.
    virtual HRESULT Initialize(avcore::IXvpConnection* connection, IAudioDevice* audioDevice,
                               IVideoRenderManager* remoteRender, IVideoRenderManager* screenRender,
                               IConfigCenter* config) = 0;
    // 5: not used by the SDK.
    virtual HRESULT Reserved5() = 0;
    // 6: a local source (an IAudioDevice or a media grabber's IAudioEncSource for audio, an
    // IVideoDevice or its IVideoEncSource for video) is sent as `mediaId`.
    virtual HRESULT AddMediaSource(int32_t mediaType, const char* mediaId, IUnknown* source, int32_t flag) = 0;
    // 7
    virtual HRESULT RemoveMediaSource(int32_t mediaType, const char* mediaId) = 0;
    // 8: not used by the SDK.
    virtual HRESULT Reserved8() = 0;
    // 9
    virtual HRESULT SetMediaSourceParam(int32_t mediaType, const char* mediaId, int32_t value) = 0;
    // 10 and 11: not used by the SDK.
    virtual HRESULT Reserved10() = 0;
    virtual HRESULT Reserved11() = 0;
    // 12: receives a remote stream into `renderId`: a playout source of the audio device for
    // audio, a view of the remote render manager for video.
    virtual HRESULT StartRecvMedia2(const char* userId, uint8_t mediaType, const char* mediaId, uint32_t renderId,
                                    int32_t eType) = 0;
    // 13
    virtual HRESULT StopRecvMedia(const char* userId, uint8_t mediaType, const char* mediaId) = 0;
    // 14: non-zero pauses, 0 resumes.
    virtual HRESULT PauseRecvMedia(const char* userId, uint8_t mediaType, const char* mediaId, int32_t pause) = 0;
    // 15: frames of that user's stream also go to `sink`; null stops that, and once this returns
    // no call to the old sink runs.
    virtual HRESULT SetUserVideoFrameDataSkin(const char* userId, int32_t mediaType, int32_t value,
                                              const char* mediaId, IMediaDataSink* sink) = 0;
};

// {6C1F0E52-93B4-4F0A-A7D2-3E5B81C49A60}
constexpr GUID IID_IMediaSourcePublish = {0x6C1F0E52, 0x93B4, 0x4F0A, {0xA7, 0xD2, 0x3E, 0x5B, 0x81, 0xC4, 0x9A, 0x60}};

// Queried from the media processor: whether the participant publishes a local source. A camera or
// microphone (an IVideoDevice or IAudioDevice source) is encoded and sent only while its channel is
// published; a shared file or screen is published by being added. A source that is published again
// starts with a key frame. The state is kept per (type, id) across removing and adding its source.
class IMediaSourcePublish : public IUnknown {
public:
    // Once this returns with `published` 0, nothing more of that source is sent.
    virtual HRESULT SetMediaSourcePublished(int32_t mediaType, const char* mediaId, int32_t published) = 0;
};
