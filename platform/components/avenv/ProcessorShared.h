// What the media processor's parts share: its clock, its log, the media link's names of its
// media types and the work a local source's sending thread takes.
#pragma once

#include "MultiAVMP.h"
#include "PlatformTypes.h"
#include "VideoDevice.h"
#include "media/MediaLink.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace avenv::videomp {

using Clock = std::chrono::steady_clock;
using avmedia::kAudioPayloadType;
using avmedia::kVideoClockRate;
using avmedia::kVideoPayloadType;

class MediaProcessor;

// The clock's milliseconds, as the media path's pieces take their times.
inline int64_t MsOf(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

inline void ReleaseIf(IUnknown* object)
{
    if (object) object->Release();
}

// The media link's type of a processor's media type: a shared screen is 3 on the wire, where 0 is
// the address registration.
inline uint8_t LinkTypeOf(int32_t mediaType)
{
    if (mediaType == AVMP_MEDIA_AUDIO) return avmedia::kLinkAudio;
    if (mediaType == AVMP_MEDIA_SCREEN) return avmedia::kLinkScreen;
    return avmedia::kLinkVideo;
}

inline void ProcessorLog(const std::string& line) { std::fprintf(stderr, "videomp: %s\n", line.c_str()); }

// Decimal digits only, no sign, at most 255.
bool ParseMediaId(const char* text, uint8_t* id);

// What a camera's capture parameters ask of its stream; 0 = not asked, the processor's own
// choice then stands.
struct StreamAsk {
    int width = 0;
    int height = 0;
    int frameRate = 0;
    int bitrateKbps = 0;
};

// The ask in `param`; false, with the reason in `why`, for values no stream can take. The size is
// taken even (the encoder's chroma halves it); the encoder's own frame rate, when given, wins over
// the capture rate.
bool ReadStreamAsk(const VideoCaptureParam& param, StreamAsk* ask, std::string* why);

// One unit of work for a sending thread: a picture (I420) or a piece of 16-bit PCM.
struct SendItem {
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
    Clock::time_point captured;
};

} // namespace avenv::videomp
