// The shape of the link receive target's input: a run of records, each an op byte, a 16-bit
// little-endian length and that many bytes, which the target turns into datagrams of the media
// server (user kFuzzSender's camera and microphone) or into playout time. The seed maker writes
// the same shape.
//
// The op's low three bits are its kind:
//   kVideo, kAudio  an RTP packet of the stream carrying the bytes as payload; bit 3 the marker,
//                   bit 4 (video) a new frame's timestamp, bits 5-7 how far the sequence number
//                   moves (0: +1, 1..6: that many lost on the way, 7: one back, a late repeat)
//   kResend         the video packet sent bytes[0] packets ago again, as a retransmission to this
//                   receiver alone
//   kRtcp           the bytes as an RTCP packet of the video stream's sender
//   kVideoLost      a kVideo packet lost on the way: numbered and kept for a resend, not sent
//   kRaw            the bytes as the whole datagram
//   kRestart        the sender starts over: bit 3 a new SSRC, and sequence numbers and timestamps
//                   jump to the values in the bytes (big-endian 16 and 32 bits) when present
//   kPlay           the consumer plays out (bytes[0] + 1) * 5 ms more
#pragma once

#include "MediaLink.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace linkfuzz {

constexpr uint32_t kFuzzSender = 101;
constexpr int kFuzzVideoPayloadType = avmedia::kVideoPayloadType;
constexpr int kFuzzAudioPayloadType = avmedia::kAudioPayloadType;
// A datagram is at most what a link peer sends in one.
constexpr size_t kMaxRecordBytes = 1400;
constexpr uint32_t kVideoFrameTicks = 6000;  // 15 frames a second at 90 kHz
constexpr uint32_t kAudioPacketTicks = 960;  // 20 ms at 48 kHz

enum Kind : uint8_t { kVideo = 0, kAudio = 1, kResend = 2, kRtcp = 3, kRaw = 4, kRestart = 5, kPlay = 6, kVideoLost = 7 };

struct Record {
    uint8_t op = 0;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    uint8_t Kind() const { return op & 7; }
    bool Marker() const { return (op & 0x08) != 0; }
    bool NewFrame() const { return (op & 0x10) != 0; }
    int Step() const { return op >> 5; }
    uint32_t PlayMs() const { return (size > 0 ? bytes[0] + 1u : 1u) * 5u; }
};

// Splits the input; a record cut short ends the run.
inline std::vector<Record> SplitRecords(const uint8_t* data, size_t size) {
    std::vector<Record> records;
    size_t at = 0;
    while (size - at >= 3) {
        Record r;
        r.op = data[at];
        const size_t length = data[at + 1] | (size_t(data[at + 2]) << 8);
        at += 3;
        if (length > size - at) break;
        r.bytes = data + at;
        r.size = length;
        at += length;
        records.push_back(r);
    }
    return records;
}

inline void AppendRecord(std::vector<uint8_t>* out, uint8_t op, const uint8_t* bytes, size_t size) {
    out->push_back(op);
    out->push_back(uint8_t(size & 0xff));
    out->push_back(uint8_t((size >> 8) & 0xff));
    out->insert(out->end(), bytes, bytes + size);
}

inline void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

inline std::vector<uint8_t> LinkHeader(uint32_t user, uint8_t typeAndFlags, uint8_t id) {
    std::vector<uint8_t> out;
    Put32(&out, user);
    out.push_back(typeAndFlags);
    out.push_back(id);
    return out;
}

// The sender's side of the two streams: numbers, times and the video packets sent lately.
class StreamWriter {
public:
    // The datagram of a record; false for a record that makes none (playout, an empty resend).
    bool Write(const Record& r, std::vector<uint8_t>* datagram) {
        if (r.size > kMaxRecordBytes) return false;
        switch (r.Kind()) {
        case kVideo:
        case kVideoLost:
        case kAudio: {
            const bool video = r.Kind() != kAudio;
            Stream& s = video ? m_video : m_audio;
            const int step = r.Step();
            const uint16_t move = step == 7 ? uint16_t(0xFFFF) : uint16_t(1 + step);
            if (s.started) s.seq = uint16_t(s.seq + move);
            s.started = true;
            if (!video) s.timestamp += kAudioPacketTicks * (step == 7 ? uint32_t(-1) : move);
            else if (r.NewFrame()) s.timestamp += kVideoFrameTicks;
            *datagram = LinkHeader(kFuzzSender, video ? avmedia::kLinkVideo : avmedia::kLinkAudio, 0);
            const size_t rtp = datagram->size();
            datagram->push_back(0x80);
            datagram->push_back(uint8_t((video ? kFuzzVideoPayloadType : kFuzzAudioPayloadType) |
                                        (r.Marker() ? 0x80 : 0)));
            datagram->push_back(uint8_t(s.seq >> 8));
            datagram->push_back(uint8_t(s.seq));
            Put32(datagram, s.timestamp);
            Put32(datagram, s.ssrc);
            datagram->insert(datagram->end(), r.bytes, r.bytes + r.size);
            if (video) {
                m_sent.emplace_back(datagram->begin() + rtp, datagram->end());
                if (m_sent.size() > 64) m_sent.pop_front();
            }
            return r.Kind() != kVideoLost;
        }
        case kResend: {
            const size_t back = r.size > 0 ? r.bytes[0] : 0;
            if (back >= m_sent.size()) return false;
            *datagram = LinkHeader(kFuzzSender, avmedia::kLinkVideo | avmedia::kLinkRetransmitFlag, 0);
            const std::vector<uint8_t>& rtp = m_sent[m_sent.size() - 1 - back];
            datagram->insert(datagram->end(), rtp.begin(), rtp.end());
            return true;
        }
        case kRtcp:
            *datagram = LinkHeader(kFuzzSender, avmedia::kLinkVideo | avmedia::kLinkRtcpFlag, 0);
            datagram->insert(datagram->end(), r.bytes, r.bytes + r.size);
            return true;
        case kRestart:
            for (Stream* s : {&m_video, &m_audio}) {
                if (r.Marker()) s->ssrc = s->ssrc * 2654435761u + 1;
                if (r.size >= 6) {
                    s->seq = uint16_t(r.bytes[0] << 8 | r.bytes[1]);
                    s->timestamp = uint32_t(r.bytes[2]) << 24 | uint32_t(r.bytes[3]) << 16 |
                                   uint32_t(r.bytes[4]) << 8 | r.bytes[5];
                    s->started = false;
                }
            }
            m_sent.clear();
            return false;
        case kPlay:
            return false;
        default:  // kRaw
            datagram->assign(r.bytes, r.bytes + r.size);
            return true;
        }
    }

private:
    struct Stream {
        bool started = false;
        uint16_t seq;
        uint32_t timestamp;
        uint32_t ssrc;
    };
    Stream m_video{false, 0xFFF0, 0x7FFFF000u, 0x11223344u};
    Stream m_audio{false, 0x1234, 0x00010000u, 0x55667788u};
    std::deque<std::vector<uint8_t>> m_sent;
};

}  // namespace linkfuzz
