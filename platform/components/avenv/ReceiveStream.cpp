// A received stream's threads: the link's, which fills the buffers, and the stream's own, which
// asks for repairs and key frames and decodes into the views, the sinks and the playout source.
#include "ReceiveStream.h"

#include "ProcessorObject.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace avenv::videomp {
namespace {

// A receiver that wants a key frame asks at once, then again after this gap, doubled after each
// request up to the bound: a receiver on a choked link must not add to it. The bound is short
// next to a freeze: the answer to an earlier request may have been lost to the same choke, and
// the sender and the media server space key frames by themselves.
constexpr auto kKeyFrameRequestGap = std::chrono::milliseconds(250);
constexpr auto kKeyFrameRequestGapMax = std::chrono::milliseconds(1000);

} // namespace

bool Stream::LetGoIfDelivering()
{
    std::unique_ptr<avmedia::RtpReceiver> receiver;
    {
        std::lock_guard<std::mutex> guard(m_showLock);
        if (!m_delivering) return false;
        m_selfOwned = true;
        // Unsubscribed now, in order with what is asked next (the same stream asked again): the
        // thread, closed, touches the receiver no more.
        receiver = std::move(m_receiver);
    }
    KeepSelfEndingThread(std::move(m_thread));
    return true;
}

void Stream::Run()
{
    if (m_type == AVMP_MEDIA_AUDIO)
        RunAudio();
    else
        RunVideo();
    if (!m_selfOwned) return;
    {
        std::lock_guard<std::mutex> guard(g_selfEndLock);
        if (m_owner) m_owner->SelfEnded(this);
    }
    delete this;
    SelfEndingThreadEnds();
}

// Decoded 16 kHz mono sound into the playout source, in the card's channel count.
void Stream::Play(const std::vector<int16_t>& pcm)
{
    std::lock_guard<std::mutex> guard(m_showLock);
    if (pcm.empty() || m_paused || m_ended) return;
    const int channels = std::max<int>(1, m_format.nChannels);
    m_playout.resize(pcm.size() * static_cast<size_t>(channels));
    for (size_t i = 0; i < pcm.size(); ++i)
        for (int c = 0; c < channels; ++c) m_playout[i * channels + c] = pcm[i];
    HRESULT hr = m_feed->WriteSource(static_cast<int32_t>(m_render), m_playout.data(),
                                     static_cast<uint32_t>(m_playout.size()));
    if (hr < 0) {
        if (!m_refusedPlayout)
            ProcessorLog("playout source " + std::to_string(m_render) + " refused the sound of user " +
                         std::to_string(m_user));
        m_refusedPlayout = true;
        return;
    }
    m_count += static_cast<int64_t>(pcm.size() / (avmedia::kAudioSampleRate / 100));  // 10 ms blocks
}

// Packets go into the stream's adaptive buffer as the link's thread hands them on; while they
// flow the sound card is fed every 20 ms, and once they stopped the thread sleeps until the next
// one comes.
void Stream::RunAudio()
{
    std::vector<int16_t> pcm;
    const auto tickPeriod = std::chrono::milliseconds(20);
    auto nextTick = Clock::now();
    bool ticking = false;
    std::unique_lock<std::mutex> guard(m_audioLock);
    while (!m_stop) {
        if (!ticking) {
            // Nothing flows: sleep until a packet comes.
            m_audioIdle = true;
            m_audioArrived.wait(guard, [this] { return m_audioPut || m_stop; });
            m_audioIdle = false;
            m_audioPut = false;
            if (m_stop || !m_jitter->Active()) continue;
            ticking = true;
            nextTick = Clock::now();
        }
        if (m_audioArrived.wait_until(guard, nextTick, [this] { return m_stop.load(); })) break;
        m_audioPut = false;
        guard.unlock();
        while (Clock::now() >= nextTick) {
            if (m_jitter->Tick(&pcm).kind == avmedia::AudioTickKind::Idle) {
                ticking = false;
                break;
            }
            Play(pcm);
            nextTick += tickPeriod;
            // A thread held up for long does not catch up in a burst: the buffer sheds what piled up.
            if (Clock::now() - nextTick > 5 * tickPeriod) nextTick = Clock::now();
        }
        guard.lock();
    }
}

// On the link's receive thread: the packet goes into the buffer; the stream's thread is woken only
// when there is something for it to do sooner than it planned.
void Stream::TakeVideo(const avmedia::RtpPacketView& packet)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_videoLock);
        if (m_videoClosed) return;
        const Clock::time_point now = Clock::now();
        const bool newSource = !m_haveSource || packet.source != m_source;
        m_haveSource = true;
        m_source = packet.source;
        m_buffer.Insert(packet, now);
        m_buffer.Process(now, &m_requests);
        // A frame given up here makes the buffer want a key frame, which the thread may not know.
        wake = m_sleeping && (newSource || m_buffer.FramesWaiting() > 0 || !m_requests.empty() ||
                              m_buffer.NextDeadline() < m_sleepUntil || (m_buffer.WantsKeyFrame() && !m_sleepAsking));
        if (wake) m_sleeping = false;
    }
    if (wake) m_videoWake.notify_one();
}

void Stream::RunVideo()
{
    avmedia::VideoDecoder decoder;
    picture::GuardedBuffer skinned;
    // Looked up once: each look-up opens and closes the library, which costs far more than a
    // frame under a sanitizer. The render manager that owns it is held by the processor, which
    // stops this stream before letting it go.
    IRemoteFrameInput* const input = m_type == AVMP_MEDIA_SCREEN ? GetVncRenderFrameInput() : GetRemoteFrameInput();
    auto requestGap = std::chrono::duration_cast<Clock::duration>(kKeyFrameRequestGap);
    auto nextRequest = Clock::now();
    bool haveSource = false;
    uint64_t source = 0;
    bool wantsKey = true;
    std::vector<uint16_t> requests;
    std::deque<avmedia::VideoReceiveBuffer::Frame> frames;
    std::unique_lock<std::mutex> lock(m_videoLock);
    while (!m_videoClosed) {
        const Clock::time_point now = Clock::now();
        m_buffer.Process(now, &m_requests);
        requests.swap(m_requests);
        avmedia::VideoReceiveBuffer::Frame frame;
        while (m_buffer.TakeFrame(&frame)) frames.push_back(std::move(frame));
        // A new sender of the stream (the buffer started afresh for it): its pictures show from its
        // first key frame on, and it is asked for one at once.
        const bool newSource = m_haveSource && (!haveSource || m_source != source);
        if (newSource) {
            haveSource = true;
            source = m_source;
            requestGap = kKeyFrameRequestGap;
            nextRequest = now;
        }
        const bool bufferWantsKey = m_buffer.WantsKeyFrame();
        if (requests.empty() && frames.empty()) {
            // Until a key frame decodes nothing is shown; the sender is asked for one, less often
            // the longer it takes.
            wantsKey = bufferWantsKey || decoder.WantsKeyFrame();
            if (!wantsKey) {
                requestGap = kKeyFrameRequestGap;
            } else if (haveSource && !m_paused && now >= nextRequest) {
                lock.unlock();
                if (m_receiver->RequestKeyFrame()) ++m_keyRequests;
                lock.lock();
                nextRequest = Clock::now() + requestGap;
                requestGap = std::min<Clock::duration>(requestGap * 2, kKeyFrameRequestGapMax);
                continue;
            }
            Clock::time_point until = m_buffer.NextDeadline();
            m_sleepAsking = wantsKey && haveSource && !m_paused;
            if (m_sleepAsking) until = std::min(until, nextRequest);
            m_sleeping = true;
            m_sleepUntil = until;
            if (until == Clock::time_point::max())
                m_videoWake.wait(lock);
            else
                m_videoWake.wait_until(lock, until);
            m_sleeping = false;
            continue;
        }
        lock.unlock();
        if (!requests.empty()) m_receiver->RequestRetransmission(requests.data(), requests.size());
        requests.clear();
        for (const auto& f : frames) Show(f, &decoder, input, &skinned);
        frames.clear();
        lock.lock();
    }
}

void Stream::Show(const avmedia::VideoReceiveBuffer::Frame& frame, avmedia::VideoDecoder* decoder,
                  IRemoteFrameInput* input, picture::GuardedBuffer* skinned)
{
    avmedia::I420Planes decoded;
    if (!decoder->Decode(frame.data.data(), frame.data.size(), &decoded)) return;
    std::unique_lock<std::mutex> guard(m_showLock);
    if (m_paused || m_ended) return;
    // Any size the decoder accepts is shown, odd ones with their chroma rounded up.
    picture::I420Layout layout;
    const avmedia::PackResult packed = avmedia::PackPicture(decoded, sizeof(MediaFrameHeader), skinned, &layout);
    if (packed == avmedia::PackResult::Refused) {
        if (!m_refusedPicture)
            ProcessorLog("a picture of " + std::to_string(decoded.width) + "x" + std::to_string(decoded.height) +
                         " from user " + std::to_string(m_user) + " is not shown");
        m_refusedPicture = true;
        return;
    }
    if (packed == avmedia::PackResult::Overran) {
        // The library wrote past the picture (into the guard, still ours): nothing of it goes on.
        if (g_pictureOverruns++ == 0)
            ProcessorLog("a picture of " + std::to_string(layout.width) + "x" + std::to_string(layout.height) +
                         " overran its buffer and is not shown");
        return;
    }
    const MediaFrameHeader header{layout.width, layout.height};
    std::memcpy(skinned->Data(), &header, sizeof header);
    uint8_t* const out = skinned->Data() + sizeof header;
    VideoFrame shown;
    shown.width = layout.width;
    shown.height = layout.height;
    shown.keyFrame = frame.key ? 1 : 0;
    shown.data = out;
    shown.length = static_cast<uint32_t>(layout.Bytes());
    // A shared screen goes to the VNC render manager's view, a camera to the remote render's.
    if (input) input->PushFrame(static_cast<int32_t>(m_render), &shown);
    ++m_count;
    // The frame-data sinks are the cameras'; a screen's frames reach its view's own sink. The
    // sink is the host's frame observer, which may pause, stop or leave from there: no lock of
    // the stream is held, and a stop meanwhile does not wait for it (LetGoIfDelivering).
    if (m_type != AVMP_MEDIA_VIDEO) return;
    m_delivering = true;
    guard.unlock();
    m_sinks->Deliver({m_user, m_id}, skinned->Data(), static_cast<int32_t>(skinned->Size()));
    guard.lock();
    m_delivering = false;
}

} // namespace avenv::videomp
