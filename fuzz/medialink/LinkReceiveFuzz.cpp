// Datagrams from the network through the media link's real receive path: a local UDP peer stands
// for the media server and sends them to the link's socket, the link's receive thread reads and
// hands each packet to its stream's consumer as the media processor takes them: video into the
// video receive buffer (frames put together, gaps asked for again) and its frames decoded, Opus
// into the adaptive audio buffer and played out every 20 ms, and key frames asked for. The input
// is a run of records (see LinkFuzzInput.h); between them the consumer plays out what is due.
#include "../media/MediaFuzzInput.h"
#include "AudioJitter.h"
#include "LinkFuzzInput.h"
#include "MediaLink.h"
#include "VideoCodec.h"
#include "VideoReceiveBuffer.h"
#include "Vp8Payload.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// records, in order on one socket. A mark is waited for as long as the link takes to read up to
// it (a loaded machine holds the receive thread for seconds); a receive thread that stops reading
// hangs the replay, which its timeout reports.
constexpr uint32_t kMarkUser = 99;
constexpr uint8_t kMarkId = 9;
// How long a wait goes before it says what it waits for.
constexpr uint32_t kMarkReportMs = 10000;

// After the input a sender starts over with a clean stream (a key frame of 96x64 and Opus voice):
// whatever came before, its pictures and its voice come out again.
const uint8_t kRecoveryKeyFrame[] = {
    0x90, 0x80, 0x80, 0x00, 0x30, 0x07, 0x00, 0x9d, 0x01, 0x2a, 0x60, 0x00, 0x40, 0x00, 0x39, 0x05,
    0x00, 0x01, 0x1c, 0x24, 0x0c, 0x2c, 0x2c, 0x44, 0xcc, 0x24, 0x40, 0x0d, 0x10, 0x00, 0x13, 0xc4,
    0x1e, 0x86, 0x59, 0x7f, 0xcc, 0xb2, 0xc6, 0x4b, 0x5d, 0x37, 0x03, 0xc0, 0x3e, 0x33, 0x59, 0x33,
    0x6d, 0x39, 0x7e, 0x67, 0xac, 0x73, 0x7a, 0x00, 0xfb, 0x58, 0x93, 0xf0, 0x0c, 0x08, 0x30, 0x20,
    0xc0, 0x83, 0x02, 0x0c, 0x08, 0x29, 0x80, 0xfe, 0xff, 0xff, 0x40, 0x55, 0xdf, 0xff, 0xf3, 0x58,
    0x73, 0xf8, 0x6d, 0x2f, 0xa6, 0xbb, 0xb8, 0x7e, 0x8d, 0x87, 0xb2, 0xbf, 0xfa, 0x02, 0x3b, 0x05,
    0xf7, 0xff, 0x13, 0xff, 0x1f, 0xed, 0xfd, 0x1c, 0x42, 0x90, 0xd0, 0x53, 0xe1, 0x0a, 0xef, 0xc3,
    0x8b, 0x8a, 0x80, 0x20, 0x58, 0x4c, 0x9c, 0x58, 0x00,
};
const uint8_t kRecoveryVoice[] = {
    0x48, 0x83, 0x10, 0x50, 0x56, 0xa3, 0xe1, 0xd8, 0x00, 0x00, 0x01, 0xd1, 0xf1, 0xb8, 0x01, 0x5e,
    0x25, 0x3a, 0x17, 0x31, 0x7d, 0x9c, 0x6d, 0x23, 0x1b, 0xab, 0x1d, 0xb4, 0x22, 0xbc, 0x81, 0x7a,
    0xb2, 0xb4, 0x58, 0xa4, 0xe1, 0x1f, 0xef, 0xf9, 0xb3, 0x99, 0x8a, 0x68, 0x6d, 0xc1, 0x65, 0x44,
    0xfa, 0x25, 0x01, 0xe8, 0x83, 0x41, 0xf8, 0x9a, 0x41, 0x5f, 0x2a, 0x07, 0x23, 0x07, 0xd5, 0x38,
    0x50,
};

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
    }
    ~ServerPeer() {
        if (m_fd >= 0) close(m_fd);
    }
    uint16_t Port() const { return m_port; }
    // Waits for the link's registration (sent once its socket is open) and sends only to it from
    // then on.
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

// The media processor's consumer of one video and one audio stream: packets come on the link's
// receive thread, playout on the caller's, on a clock of its own.
class Consumer {
public:
    Consumer() : m_buffer(90000, {}, Quiet()), m_videoDecoder(Quiet()), m_audioJitter(Quiet()) {}

    avmedia::PacketFn VideoSink() {
        return [this](const avmedia::RtpPacketView& packet) {
            // As the processor does: what is due is worked out at once, the requests wait for the
            // playout thread.
            std::lock_guard<std::mutex> guard(m_lock);
            m_buffer.Insert(packet, Now());
            m_buffer.Process(Now(), &m_requests);
        };
    }
    avmedia::PacketFn AudioSink() {
        return [this](const avmedia::RtpPacketView& packet) {
            m_audioJitter.Put(packet.seq, packet.timestamp, packet.payload, packet.size, packet.source);
        };
    }
    // Plays out what is due after `ms` more milliseconds; what the video buffer asks for again and
    // key frames are asked for on `video`.
    void Advance(uint32_t ms, avmedia::RtpReceiver& video) {
        std::vector<uint16_t> requests;
        std::vector<avmedia::VideoReceiveBuffer::Frame> frames;
        bool wantsKey = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_elapsedMs += ms;
            requests.swap(m_requests);
            // Frames completed already were whole before whatever loss made the buffer want a
            // key frame since: they are taken first. From the want on, the buffer hands out
            // nothing before a key frame.
            avmedia::VideoReceiveBuffer::Frame frame;
            while (m_buffer.TakeFrame(&frame)) frames.push_back(std::move(frame));
            const size_t completed = frames.size();
            const bool wanted = m_buffer.WantsKeyFrame();
            m_buffer.Process(Now(), &requests);
            while (m_buffer.TakeFrame(&frame)) frames.push_back(std::move(frame));
            if (wanted && frames.size() > completed && !frames[completed].key) std::abort();
            wantsKey = m_buffer.WantsKeyFrame();
        }
        if (!requests.empty()) video.RequestRetransmission(requests.data(), requests.size());
        for (const auto& frame : frames) Video(frame);
        if (wantsKey || m_videoDecoder.WantsKeyFrame()) video.RequestKeyFrame();
        for (m_audioDue += ms; m_audioDue >= 20; m_audioDue -= 20) {
            const avmedia::AudioTick tick = m_audioJitter.Tick(&m_pcm);
            if (tick.kind != avmedia::AudioTickKind::Idle && m_pcm.empty()) std::abort();
            if (tick.kind == avmedia::AudioTickKind::Played) ++m_played;
            if (!m_pcm.empty()) m_sum += uint16_t(m_pcm.front() + m_pcm.back());
        }
    }
    unsigned Sum() const { return m_sum; }
    uint64_t Pictures() const { return m_pictures; }
    uint64_t Played() const { return m_played; }

private:
    static avmedia::LogSink Quiet() {
        return [](const std::string&) {};
    }
    avmedia::VideoReceiveBuffer::Clock::time_point Now() const {
        return avmedia::VideoReceiveBuffer::Clock::time_point() + std::chrono::hours(1) +
               std::chrono::milliseconds(m_elapsedMs);
    }
    void Video(const avmedia::VideoReceiveBuffer::Frame& frame) {
        if (frame.data.empty() || frame.data.size() > avmedia::kDefaultVp8MaxFrame) std::abort();
        avmedia::I420Planes picture;
        if (!m_videoDecoder.Decode(frame.data.data(), frame.data.size(), &picture)) return;
        if (picture.width <= 0 || picture.height <= 0 || picture.width > avmedia::VideoDecoder::kMaxWidth ||
            picture.height > avmedia::VideoDecoder::kMaxHeight)
            std::abort();
        ++m_pictures;
        const int chromaWidth = (picture.width + 1) / 2, chromaRows = (picture.height + 1) / 2;
        m_sum += mediafuzz::TouchPlane(picture.y, picture.strideY, picture.width, picture.height);
        m_sum += mediafuzz::TouchPlane(picture.u, picture.strideU, chromaWidth, chromaRows);
        m_sum += mediafuzz::TouchPlane(picture.v, picture.strideV, chromaWidth, chromaRows);
    }
    std::mutex m_lock;  // the video buffer, its requests and the clock
    avmedia::VideoReceiveBuffer m_buffer;
    std::vector<uint16_t> m_requests;
    uint64_t m_elapsedMs = 0;
    avmedia::VideoDecoder m_videoDecoder;
    avmedia::AudioJitter m_audioJitter;
    std::vector<int16_t> m_pcm;
    uint32_t m_audioDue = 0;
    unsigned m_sum = 0;
    uint64_t m_pictures = 0;
    uint64_t m_played = 0;
};

// The newest packet of the mark stream the link handed over.
class MarkCount {
public:
    avmedia::PacketFn Sink() {
        return [this](const avmedia::RtpPacketView& packet) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_last = packet.seq;
                m_any = true;
            }
            m_arrived.notify_all();
        };
    }
    // Whether the mark `seq` was handed over within `ms`.
    bool WaitFor(uint16_t seq, uint32_t ms) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_arrived.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_any && m_last == seq; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    uint16_t m_last = 0;
    bool m_any = false;
};

// Sends a packet of the mark stream and waits until the link handed it over: everything sent
// before it was read by then. A wait that goes long says so and sends another mark, in case the
// socket's buffer was full when the last one came.
void Mark(ServerPeer& peer, MarkCount& mark, uint16_t* seq) {
    for (;;) {
        std::vector<uint8_t> datagram = linkfuzz::LinkHeader(kMarkUser, avmedia::kLinkAudio, kMarkId);
        const uint16_t sent = (*seq)++;
        const uint8_t rtp[13] = {0x80, uint8_t(kFuzzAudioPayloadType), uint8_t(sent >> 8), uint8_t(sent), 0, 0, 0, 0,
                                 0x0A, 0x0B, 0x0C, 0x0D, 0xF8};
        datagram.insert(datagram.end(), rtp, rtp + sizeof(rtp));
        peer.Send(datagram);
        if (mark.WaitFor(sent, kMarkReportMs)) break;
        std::fprintf(stderr, "fuzz_media_link_receive: mark %u not handed over after %u ms; waiting on\n",
                     unsigned(sent), unsigned(kMarkReportMs));
    }
    peer.Drain();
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
    auto video = link.AddReceiver(kFuzzSender, avmedia::kLinkVideo, 0, kFuzzVideoPayloadType, avmedia::kVideoClockRate,
                                  consumer.VideoSink());
    auto audio = link.AddReceiver(kFuzzSender, avmedia::kLinkAudio, 0, kFuzzAudioPayloadType, 48000,
                                  consumer.AudioSink());
    auto mark = link.AddReceiver(kMarkUser, avmedia::kLinkAudio, kMarkId, kFuzzAudioPayloadType, 48000, marks.Sink());
    if (!video || !audio || !mark) std::abort();
    uint16_t markSeq = 0;
    linkfuzz::StreamWriter writer;
    size_t unmarked = 0;
    for (const linkfuzz::Record& record : linkfuzz::SplitRecords(data, size)) {
        if (record.Kind() == linkfuzz::kPlay) {
            Mark(peer, marks, &markSeq);
            consumer.Advance(record.PlayMs(), *video);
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
    Mark(peer, marks, &markSeq);
    for (int i = 0; i < 50; ++i) consumer.Advance(20, *video);
    // Then the sender starts over, new source and numbers, with a key frame and a second of voice.
    const uint8_t restart[6] = {0x20, 0x00, 0x10, 0x00, 0x00, 0x00};
    std::vector<uint8_t> datagram;
    writer.Write({linkfuzz::kRestart | 0x08, restart, sizeof(restart)}, &datagram);
    if (writer.Write({linkfuzz::kVideo | 0x08, kRecoveryKeyFrame, sizeof(kRecoveryKeyFrame)}, &datagram))
        peer.Send(datagram);
    const uint64_t pictures = consumer.Pictures(), played = consumer.Played();
    for (int i = 0; i < 50; ++i) {
        if (writer.Write({linkfuzz::kAudio, kRecoveryVoice, sizeof(kRecoveryVoice)}, &datagram)) peer.Send(datagram);
        Mark(peer, marks, &markSeq);
        consumer.Advance(20, *video);
    }
    if (consumer.Pictures() == pictures || consumer.Played() == played) std::abort();
    volatile unsigned keep = consumer.Sum();
    (void)keep;
    return 0;
}
