// What the media processor's parts share: its clock, its log, the media link's names of its
// media types and the work a local source's sending thread takes.
#pragma once

#include "MultiAVMP.h"
#include "PlatformTypes.h"
#include "VideoDevice.h"
#include "media/MediaLink.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

// The frame-data sinks of a processor's camera streams, by user and camera. The streams hold it
// too, so that a sink that ends the processor (its host leaves from the frame observer) returns
// into something that still stands.
class FrameSinks {
public:
    using Key = std::pair<uint32_t, uint8_t>;
    // A sink takes the key's place at once and waits for nothing: a delivery under way to the one
    // it replaces may still be running. Null lets the key's sink go; it is not called afterwards:
    // a delivery to it under way on another thread is waited for. One on this thread is the sink
    // calling in, and ends once the call returns.
    void Set(Key key, IMediaDataSink* sink)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (sink) {
            m_sinks[key] = sink;
            return;
        }
        m_sinks.erase(key);
        const std::thread::id self = std::this_thread::get_id();
        m_idle.wait(guard, [&] {
            auto range = m_delivering.equal_range(key);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second != self) return false;
            return true;
        });
    }
    // Hands a frame to the key's sink with no lock held: the sink may call any interface of the
    // processor, this stream's included. False when no sink is set.
    bool Deliver(Key key, const uint8_t* data, int32_t length)
    {
        IMediaDataSink* sink = nullptr;
        std::multimap<Key, std::thread::id>::iterator under;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto found = m_sinks.find(key);
            if (found == m_sinks.end()) return false;
            sink = found->second;
            under = m_delivering.emplace(key, std::this_thread::get_id());
        }
        sink->OnMediaData(key.first, key.second, AVMP_MEDIA_VIDEO, data, length);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_delivering.erase(under);
        }
        m_idle.notify_all();
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_idle;  // a delivery ended
    std::map<Key, IMediaDataSink*> m_sinks;
    std::multimap<Key, std::thread::id> m_delivering;  // deliveries under way, by their threads
};

// One unit of work for a sending thread: a picture (I420) or a piece of 16-bit PCM.
struct SendItem {
    std::vector<uint8_t> bytes;
    bool coded = false;  // `bytes` are a coded frame a test hands in, sent as they are
    int width = 0;
    int height = 0;
    Clock::time_point captured;
};

} // namespace avenv::videomp
