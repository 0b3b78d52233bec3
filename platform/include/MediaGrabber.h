// The media grabber: opens a media file (a WAV, a Y4M or the pair sharing one base name) and
// plays it as an audio source and a video source that the media processor sends like a
// microphone and a camera.
#pragma once

#include "AudioDevice.h"
#include "PlatformTypes.h"
#include "VideoDevice.h"

#include <cstddef>
#include <cstdint>

// {987C257D-0157-4923-9B68-3C7C1864AB5F}
constexpr GUID CLSID_MediaGrabber = {0x987C257D, 0x0157, 0x4923, {0x9B, 0x68, 0x3C, 0x7C, 0x18, 0x64, 0xAB, 0x5F}};
// {00839B82-9115-4B9D-987C-1408F7AECEC8}
constexpr GUID IID_IMediaGrabber = {0x00839B82, 0x9115, 0x4B9D, {0x98, 0x7C, 0x14, 0x08, 0xF7, 0xAE, 0xCE, 0xC8}};
// {557CA888-1602-4CCB-B737-1AFE31E66FA9}
constexpr GUID IID_IAudioEncSource = {0x557CA888, 0x1602, 0x4CCB, {0xB7, 0x37, 0x1A, 0xFE, 0x31, 0xE6, 0x6F, 0xA9}};
// {3B60AB03-3C06-4C97-9D72-E46B0EFEBFA7}
constexpr GUID IID_IVideoEncSource = {0x3B60AB03, 0x3C06, 0x4C97, {0x9D, 0x72, 0xE4, 0x6B, 0x0E, 0xFE, 0xBF, 0xA7}};

// Play states of an opened file.
constexpr int32_t MEDIA_PLAYING = 0;
constexpr int32_t MEDIA_PAUSED = 1;
constexpr int32_t MEDIA_STOPPED = 2;

class IVideoEncSource;

// What OpenMedia tells of the opened file. The caller owns the record; the grabber fills it.
struct MediaGrabberInfo {
    int32_t width = 0;        // video only
    int32_t height = 0;
    int32_t rateNum = 0;      // frames per second as a fraction
    int32_t rateDen = 0;
    int32_t sampleRate = 0;   // audio only, as the file holds it
    int32_t channels = 0;
    int32_t playState = MEDIA_STOPPED;  // ControlMedia and CloseMedia keep it
    int32_t reserved = 0;
    int64_t durationMs = 0;   // the longer of the two streams
    IVideoEncSource* videoSource = nullptr;  // no reference; null without video
    int32_t audioSource = 0;  // non-zero with audio
};

// Operations are numbered as callers count them, QueryInterface being the first.
class IMediaGrabber : public IUnknown {
public:
    // 4: (UTF-16 path, info out). A file that is neither a WAV with 16-bit PCM nor an 8-bit 4:2:0
    // Y4M fails; a partner file of the same base name and the other kind is opened with it. Playing
    // starts at once; a file already open is closed first.
    virtual HRESULT OpenMedia(const char16_t* path, MediaGrabberInfo* info) = 0;
    // 5: non-zero pauses, 0 resumes; the info's play state follows (info may be null). E_FAIL
    // when nothing is open.
    virtual HRESULT ControlMedia(MediaGrabberInfo* info, int32_t pause) = 0;
    // 6: stops playing and closes the file; once this returns no frame or sound is delivered.
    virtual HRESULT CloseMedia() = 0;
};

// The sound of the opened file, 16 kHz mono 16-bit PCM in 10 ms blocks, as a microphone's.
class IAudioEncSource : public IUnknown {
public:
    // 4 and 5: sinks are called with AUDIO_SINK_CAPTURE; once removal returns no delivery to
    // that sink runs.
    virtual HRESULT AddDataSink(IAudioDataSink* sink) = 0;
    virtual HRESULT RemoveDataSink(IAudioDataSink* sink) = 0;
    // 6
    virtual HRESULT GetFormat(WAVEFORMATEX* format) = 0;
    // 7: properties are kept as 4-byte values (AUDIO_PROP_ENCODER_ID among them).
    virtual HRESULT SetProperty(uint32_t id, const void* value, uint32_t size) = 0;
    // 8: the encoding option the media-share parameters carry; kept.
    virtual HRESULT SetEncodeOption(int32_t option) = 0;
    // 9 and 10
    virtual HRESULT GetProperty(uint32_t id, void* value, uint32_t size) = 0;
    virtual int32_t GetEncodeOption() = 0;
};

// The pictures of the opened file, raw I420 at the file's rate, as a camera's.
class IVideoEncSource : public IUnknown {
public:
    // 4: 0 holds the frames back (the file keeps playing), non-zero sends them.
    virtual HRESULT EnableVideo(int32_t enable) = 0;
    // 5: null clears it; once this returns the old sink is not called.
    virtual HRESULT SetRawDataCallback(IVideoFrameSink* sink) = 0;
    // 6
    virtual int32_t IsVideoEnabled() = 0;
};
