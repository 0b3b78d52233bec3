// A received stream: what the link hands over, put together and decoded into views, sinks and playout.
#pragma once

#include "AudioDevice.h"
#include "AudioSourceFeed.h"
#include "PictureGeometry.h"
#include "ProcessorShared.h"
#include "RemoteFrameInput.h"
#include "media/AudioJitter.h"
#include "media/MediaLink.h"
#include "media/PackedPicture.h"
#include "media/VideoCodec.h"
#include "media/VideoReceiveBuffer.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace avenv::videomp {

// One received stream: its RTP receiver and the thread that decodes it into a view (video) or a
// playout source (audio). Audio packets go into the audio jitter buffer. Video packets go into the
// video receive buffer on the link's receive thread, which puts frames together and tells what to
// ask for again; the stream's thread wakes only for a whole frame, a request or a deadline of the
// buffer, and sleeps while nothing arrives.
class Stream {
public:
    Stream(MediaProcessor* owner, std::shared_ptr<FrameSinks> sinks, uint32_t user, int32_t type, uint8_t id,
           uint32_t render, IAudioSourceFeed* feed, WAVEFORMATEX format)
        : m_owner(owner), m_sinks(std::move(sinks)), m_user(user), m_type(type), m_id(id), m_render(render),
          m_feed(feed), m_format(format), m_buffer(kVideoClockRate)
    {
        if (type == AVMP_MEDIA_AUDIO) m_jitter = std::make_unique<avmedia::AudioJitter>(ProcessorLog);
    }
    ~Stream()
    {
        Stop();
        ReleaseIf(m_feed);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // What the link's receive thread calls with each packet; the stream outlives its receiver.
    avmedia::PacketFn PacketSink()
    {
        if (m_type != AVMP_MEDIA_AUDIO) return [this](const avmedia::RtpPacketView& packet) { TakeVideo(packet); };
        // Sound goes straight into the jitter buffer, which reorders and times it itself.
        return [this](const avmedia::RtpPacketView& packet) {
            m_jitter->Put(packet.seq, packet.timestamp, packet.payload, packet.size, packet.source);
            {
                // Woken only from its sleep: while ticking it needs no word of each packet.
                std::lock_guard<std::mutex> guard(m_audioLock);
                m_audioPut = true;
                if (!m_audioIdle) return;
            }
            m_audioArrived.notify_one();
        };
    }
    void Start(std::unique_ptr<avmedia::RtpReceiver> receiver)
    {
        m_receiver = std::move(receiver);
        if (!m_receiver) return;  // nothing crosses for it
        m_thread = std::thread([this] { Run(); });
    }
    // Nothing more is shown or played, and the stream's thread ends once what it does now has
    // returned; it is not waited for.
    void Close()
    {
        m_ended = true;
        {
            std::lock_guard<std::mutex> guard(m_audioLock);
            m_stop = true;
        }
        m_audioArrived.notify_all();
        {
            std::lock_guard<std::mutex> guard(m_videoLock);
            m_videoClosed = true;
        }
        m_videoWake.notify_all();
    }
    // Close, then waits for the stream's thread; never on that thread itself (see
    // LetGoIfDelivering).
    void Stop()
    {
        Close();
        if (m_thread.joinable()) m_thread.join();
        m_receiver.reset();
    }
    // In place of its destruction, for a closed stream whose thread is handing a frame to a
    // frame sink (the host's observer, which may be the caller, or may wait for the caller):
    // true, and the thread destroys the stream once the sink has returned, then tells the
    // processor (SelfEnded) unless it was orphaned meanwhile; false when no sink runs, and the
    // stream is destroyed as usual. Under g_selfEndLock.
    bool LetGoIfDelivering();
    void Orphan() { m_owner = nullptr; }  // under g_selfEndLock
    // Once this returns nothing more is shown or played until it is resumed, except a frame
    // being handed to a frame sink at that moment: the sink runs outside the stream's locks, so
    // that it may call back in.
    void Pause(bool pause)
    {
        bool resumed = false;
        {
            std::lock_guard<std::mutex> guard(m_showLock);
            resumed = m_paused.exchange(pause) && !pause;
        }
        if (!resumed || m_type == AVMP_MEDIA_AUDIO) return;
        // The server forwarded nothing meanwhile: the gap is not asked for, and the stream waits
        // for a key frame, which its thread asks for.
        {
            std::lock_guard<std::mutex> guard(m_videoLock);
            m_buffer.Reset();
            m_sleeping = false;
        }
        m_videoWake.notify_one();
    }
    int64_t Count() const { return m_count.load(); }
    uint64_t KeyFrameRequests() const { return m_keyRequests.load(); }

private:
    void Run();
    void RunAudio();
    void RunVideo();
    void TakeVideo(const avmedia::RtpPacketView& packet);
    void Show(const avmedia::VideoReceiveBuffer::Frame& frame, avmedia::VideoDecoder* decoder, IRemoteFrameInput* input,
              picture::GuardedBuffer* skinned);
    void Play(const std::vector<int16_t>& pcm);

    MediaProcessor* m_owner;  // null once orphaned; under g_selfEndLock once let go
    std::shared_ptr<FrameSinks> m_sinks;
    std::atomic<bool> m_selfOwned{false};  // let go while delivering: its thread destroys it
    uint32_t m_user;
    int32_t m_type;
    uint8_t m_id;
    uint32_t m_render;
    IAudioSourceFeed* m_feed;  // own reference; audio only
    WAVEFORMATEX m_format;
    std::unique_ptr<avmedia::AudioJitter> m_jitter;  // audio only
    std::mutex m_audioLock;  // around m_audioPut and the audio thread's sleep
    std::condition_variable m_audioArrived;
    bool m_audioPut = false;
    bool m_audioIdle = false;  // the audio thread sleeps until a packet comes
    // Video: the buffer and what the stream's thread is to do, shared by the link's receive
    // thread and the stream's.
    std::mutex m_videoLock;
    std::condition_variable m_videoWake;
    avmedia::VideoReceiveBuffer m_buffer;
    std::vector<uint16_t> m_requests;  // to ask for again, by the stream's thread
    bool m_haveSource = false;  // the source of the last packet that arrived
    uint64_t m_source = 0;
    bool m_sleeping = false;  // the stream's thread waits, until m_sleepUntil
    Clock::time_point m_sleepUntil = Clock::time_point::max();
    bool m_sleepAsking = false;  // and wakes then to ask for a key frame
    bool m_videoClosed = false;
    std::unique_ptr<avmedia::RtpReceiver> m_receiver;
    std::mutex m_showLock;  // around each frame or block shown or played, and around Pause
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_ended{false};
    bool m_delivering = false;  // a frame is with a sink; under m_showLock
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_count{0};
    std::atomic<uint64_t> m_keyRequests{0};
    bool m_refusedPlayout = false;
    bool m_refusedPicture = false;  // told once per stream
    std::vector<int16_t> m_playout;
    std::thread m_thread;
};

} // namespace avenv::videomp
