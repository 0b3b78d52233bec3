// VP8 frames in RTP payloads. The sender splits each coded frame into payloads that each start
// with the VP8 payload descriptor (start-of-frame bit, partition index 0, a 15-bit picture id so a
// receiver can tell frames apart); the receiver joins the payloads of one RTP timestamp back into
// the frame and hands out only frames it holds whole. Headers, sockets and timing are the RTP
// link's; these classes only see payloads.
#pragma once

#include "MediaLog.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avmedia {

// A 1200-byte UDP datagram less the 12-byte RTP header.
constexpr size_t kDefaultVp8MaxPayload = 1200 - 12;
// The descriptor the packetizer writes: flags, extension flags, two bytes of picture id.
constexpr size_t kVp8DescriptorSize = 4;
// Frames above this are dropped by the receiver (a 4K key frame at a high rate stays below it).
constexpr size_t kDefaultVp8MaxFrame = 4u << 20;

// Payloads in one reused buffer, so a steady stream allocates nothing per frame.
class PayloadList {
public:
    size_t Count() const { return m_ends.size(); }
    const uint8_t* Data(size_t i) const { return m_bytes.data() + Begin(i); }
    size_t Size(size_t i) const { return m_ends[i] - Begin(i); }
    void Clear()
    {
        m_bytes.clear();
        m_ends.clear();
    }
    // Appends a payload of `size` bytes and returns where to write them.
    uint8_t* Add(size_t size);

private:
    size_t Begin(size_t i) const { return i == 0 ? 0 : m_ends[i - 1]; }
    std::vector<uint8_t> m_bytes;
    std::vector<size_t> m_ends;
};

// The payload descriptor as read from a payload.
struct Vp8Descriptor {
    bool start = false;       // S: the first payload of a partition
    int partition = 0;        // PID
    bool hasPictureId = false;
    uint16_t pictureId = 0;   // 7 or 15 bits
    size_t size = 0;          // bytes before the VP8 data
};

// Reads the descriptor at the head of a payload; false when it is cut short or leaves no data.
bool ReadVp8Descriptor(const uint8_t* payload, size_t size, Vp8Descriptor* descriptor);

class Vp8Packetizer {
public:
    explicit Vp8Packetizer(size_t maxPayload = kDefaultVp8MaxPayload, uint16_t firstPictureId = 0);

    // Splits one coded frame into payloads of about equal size, none above the maximum; the
    // last one goes out with the RTP marker. False for an empty frame or a maximum with no room
    // for data.
    bool Packetize(const uint8_t* frame, size_t size, PayloadList* payloads);
    uint16_t NextPictureId() const { return m_pictureId; }

private:
    size_t m_maxPayload;
    uint16_t m_pictureId;
};

// One RTP packet's part the assembler needs.
struct Vp8RtpPacket {
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    bool marker = false;
    const uint8_t* payload = nullptr;
    size_t size = 0;
};

struct Vp8AssemblyStats {
    uint64_t frames = 0;         // handed out
    uint64_t losses = 0;         // gaps, broken or malformed payloads, frames dropped as too large
    uint64_t duplicates = 0;     // payloads at or behind the last sequence number, ignored
    uint64_t awaitingKey = 0;    // whole frames withheld while a key frame is awaited
};

class Vp8Depacketizer {
public:
    explicit Vp8Depacketizer(size_t maxFrame = kDefaultVp8MaxFrame, LogSink log = {});

    // Takes packets in the order the jitter buffer hands them out. True when this packet
    // completes a frame that the decoder can use; Frame() holds it until the next call.
    bool Push(const Vp8RtpPacket& packet);
    const std::vector<uint8_t>& Frame() const { return m_frame; }
    bool FrameIsKey() const { return m_frameIsKey; }

    // From the start and after any loss until a key frame is handed out: the caller asks the
    // sender for one.
    bool WantsKeyFrame() const { return m_wantsKeyFrame; }
    const Vp8AssemblyStats& Stats() const { return m_stats; }
    // Forgets the stream (a new sender or a restart); the next frame must be a key frame.
    void Reset();

private:
    void Lose(const char* why);
    bool Finish();

    size_t m_maxFrame;
    BurstLog m_log;
    std::vector<uint8_t> m_frame;
    bool m_frameIsKey = false;
    bool m_inFrame = false;
    bool m_handedOut = false;
    bool m_skipping = false;  // the rest of a broken frame is ignored without more loss
    bool m_haveSequence = false;
    uint16_t m_lastSequence = 0;
    uint32_t m_timestamp = 0;
    bool m_frameHasPictureId = false;
    uint16_t m_pictureId = 0;
    bool m_wantsKeyFrame = true;
    Vp8AssemblyStats m_stats;
};

}  // namespace avmedia
