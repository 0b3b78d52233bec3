// Datagrams from the network through the media link's real receive path: a local UDP peer stands
// for the media server and sends them to the link's socket, the link's receive thread reads and
// hands each packet to its stream's consumer: video to the frame assembler and the decoder in the
// order the packets came, audio to the adaptive audio buffer, played out every 20 ms; key frames
// are asked for while wanted. The input is a run of records
// (see LinkFuzzInput.h); between them the consumer plays out what is due.
#include "../media/MediaFuzzInput.h"
#include "AudioJitter.h"
#include "LinkFuzzInput.h"
#include "MediaLink.h"
#include "VideoCodec.h"
#include "Vp8Payload.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using linkfuzz::kFuzzAudioPayloadType;
using linkfuzz::kFuzzSender;
using linkfuzz::kFuzzVideoPayloadType;

constexpr uint32_t kFuzzToken = 0x51C0FFEE;
constexpr uint32_t kFuzzOwnUser = 200;
// A stream of its own marks how far the receive thread has read: its packets come after the
// records, in order on one socket.
constexpr uint32_t kMarkUser = 99;
constexpr uint8_t kMarkId = 9;
constexpr uint32_t kMarkWaitMs = 2000;
constexpr size_t kVideoFrameCap = 256 * 1024;

// The media server's side: a UDP socket that learns the link's address from its first datagram.
class ServerPeer {
public:
    ServerPeer() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        timeval wait{2, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    }
    ~ServerPeer() {
        if (m_fd >= 0) close(m_fd);
    }
    uint16_t Port() const { return m_port; }
    // Waits for the link's registration and sends only to it from then on.
    bool Accept() {
        uint8_t hello[64];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t n = recvfrom(m_fd, hello, sizeof(hello), 0, reinterpret_cast<sockaddr*>(&from), &length);
        return n == 6 && connect(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0;
    }
    void Send(const std::vector<uint8_t>& datagram) { send(m_fd, datagram.data(), datagram.size(), MSG_DONTWAIT); }
    // What the link sent (reports, key-frame requests) is read away.
    void Drain() {
        uint8_t sink[2048];
        while (recv(m_fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
        }
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// The consumer of one video and one audio stream. The link's receive thread hands each packet over
// at once: video packets wait for the caller's thread, audio goes into the adaptive audio buffer.
// The caller's thread plays out: it puts frames together and decodes them, asks for a key frame
// while one is wanted, and takes 20 ms of sound a tick.
class Consumer {
public:
    Consumer() : m_assembler(kVideoFrameCap, Quiet()), m_videoDecoder(Quiet()), m_audioJitter(Quiet()) {}

    void SetReceivers(avmedia::RtpReceiver* video) { m_video = video; }
    avmedia::PacketFn VideoSink() {
        return [this](const avmedia::RtpPacketView& packet) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_arrived.push_back({{packet.seq, packet.timestamp, packet.marker, nullptr, 0},
                                 packet.source,
                                 std::vector<uint8_t>(packet.payload, packet.payload + packet.size)});
        };
    }
    avmedia::PacketFn AudioSink() {
        return [this](const avmedia::RtpPacketView& packet) {
            m_audioJitter.Put(packet.seq, packet.timestamp, packet.payload, packet.size, packet.source);
        };
    }

    // Plays out what is due after `ms` more milliseconds.
    void Advance(uint32_t ms) {
        std::deque<Arrived> arrived;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            arrived.swap(m_arrived);
        }
        for (Arrived& a : arrived) {
            if (a.source != m_videoSource) m_assembler.Reset();
            m_videoSource = a.source;
            a.packet.payload = a.payload.data();
            a.packet.size = a.payload.size();
            Video(a.packet);
        }
        if ((m_assembler.WantsKeyFrame() || m_videoDecoder.WantsKeyFrame()) && m_video) m_video->RequestKeyFrame();
        for (m_audioDue += ms; m_audioDue >= 20; m_audioDue -= 20) {
            const avmedia::AudioTick tick = m_audioJitter.Tick(&m_pcm);
            if (tick.kind != avmedia::AudioTickKind::Idle && m_pcm.empty()) std::abort();
            if (!m_pcm.empty()) m_sum += uint16_t(m_pcm.front() + m_pcm.back());
        }
    }
    unsigned Sum() const { return m_sum; }

private:
    static avmedia::LogSink Quiet() {
        return [](const std::string&) {};
    }
    struct Arrived {
        avmedia::Vp8RtpPacket packet;
        uint64_t source = 0;
        std::vector<uint8_t> payload;
    };
    void Video(const avmedia::Vp8RtpPacket& packet) {
        const bool wanted = m_assembler.WantsKeyFrame();
        if (!m_assembler.Push(packet)) return;
        const std::vector<uint8_t>& frame = m_assembler.Frame();
        if (frame.empty() || frame.size() > kVideoFrameCap || (wanted && !m_assembler.FrameIsKey())) std::abort();
        avmedia::I420Planes picture;
        if (!m_videoDecoder.Decode(frame.data(), frame.size(), &picture)) return;
        if (picture.width <= 0 || picture.height <= 0 || picture.width > avmedia::VideoDecoder::kMaxWidth ||
            picture.height > avmedia::VideoDecoder::kMaxHeight)
            std::abort();
        const int chromaWidth = (picture.width + 1) / 2, chromaRows = (picture.height + 1) / 2;
        m_sum += mediafuzz::TouchPlane(picture.y, picture.strideY, picture.width, picture.height);
        m_sum += mediafuzz::TouchPlane(picture.u, picture.strideU, chromaWidth, chromaRows);
        m_sum += mediafuzz::TouchPlane(picture.v, picture.strideV, chromaWidth, chromaRows);
    }

    std::mutex m_lock;  // the receive thread's video packets
    std::deque<Arrived> m_arrived;
    avmedia::RtpReceiver* m_video = nullptr;
    avmedia::Vp8Depacketizer m_assembler;  // the caller's thread from here on
    uint64_t m_videoSource = 0;
    avmedia::VideoDecoder m_videoDecoder;
    avmedia::AudioJitter m_audioJitter;
    std::vector<int16_t> m_pcm;
    uint32_t m_audioDue = 0;
    unsigned m_sum = 0;
};

// The mark stream's packets, counted as the receive thread hands them over.
class MarkCount {
public:
    avmedia::PacketFn Sink() {
        return [this](const avmedia::RtpPacketView&) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                ++m_count;
            }
            m_arrived.notify_all();
        };
    }
    bool WaitFor(uint64_t count, uint32_t ms) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_arrived.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_count >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    uint64_t m_count = 0;
};

// Sends a packet of the mark stream and waits until the link handed it over: everything sent
// before it was read by then.
bool Mark(ServerPeer& peer, MarkCount& marks, uint16_t* seq) {
    std::vector<uint8_t> datagram = linkfuzz::LinkHeader(kMarkUser, avmedia::kLinkAudio, kMarkId);
    const uint8_t rtp[13] = {0x80, uint8_t(kFuzzAudioPayloadType), uint8_t(*seq >> 8), uint8_t(*seq), 0, 0, 0, 0,
                             0x0A, 0x0B, 0x0C, 0x0D, 0xF8};
    datagram.insert(datagram.end(), rtp, rtp + sizeof(rtp));
    ++*seq;
    peer.Send(datagram);
    const bool arrived = marks.WaitFor(*seq, kMarkWaitMs);
    peer.Drain();
    return arrived;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    ServerPeer peer;
    if (peer.Port() == 0) return 0;
    avcore::XvpMediaSession session{};
    std::strcpy(session.host, "127.0.0.1");
    session.udpPort = peer.Port();
    session.token = kFuzzToken;
    session.roomUserId = kFuzzOwnUser;
    avmedia::MediaLink link;
    if (!link.Open(session, [](uint32_t, uint8_t, uint8_t, bool) { return true; }) || !peer.Accept()) return 0;
    Consumer consumer;
    MarkCount marks;
    auto video = link.AddReceiver(kFuzzSender, avmedia::kLinkVideo, 0, kFuzzVideoPayloadType, 90000,
                                  consumer.VideoSink());
    auto audio = link.AddReceiver(kFuzzSender, avmedia::kLinkAudio, 0, kFuzzAudioPayloadType, 48000,
                                  consumer.AudioSink());
    auto mark = link.AddReceiver(kMarkUser, avmedia::kLinkAudio, kMarkId, kFuzzAudioPayloadType, 48000, marks.Sink());
    if (!video || !audio || !mark) std::abort();
    consumer.SetReceivers(video.get());
    uint16_t markSeq = 0;
    linkfuzz::StreamWriter writer;
    size_t unmarked = 0;
    for (const linkfuzz::Record& record : linkfuzz::SplitRecords(data, size)) {
        if (record.Kind() == linkfuzz::kPlay) {
            if (!Mark(peer, marks, &markSeq)) std::abort();  // the receive thread stopped reading
            consumer.Advance(record.PlayMs());
            unmarked = 0;
            continue;
        }
        std::vector<uint8_t> datagram;
        if (!writer.Write(record, &datagram)) continue;
        peer.Send(datagram);
        // The socket's buffer never overflows between marks.
        if (++unmarked == 32) {
            Mark(peer, marks, &markSeq);
            unmarked = 0;
        }
    }
    // Whatever is still held comes out within a second of playout.
    if (!Mark(peer, marks, &markSeq)) std::abort();
    for (int i = 0; i < 50; ++i) consumer.Advance(20);
    volatile unsigned keep = consumer.Sum();
    (void)keep;
    // The receivers go first: after that their callbacks are never called again.
    video.reset();
    audio.reset();
    mark.reset();
    return 0;
}
