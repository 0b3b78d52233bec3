/*
 * Splits encoded VP8 frames into RTP payloads and joins such payloads back into whole frames. On
 * the sending side each frame is cut into near-equal chunks, each behind a descriptor that carries
 * the frame's picture id. On the receiving side packets must come in sequence order: each
 * descriptor is parsed, the data is appended to one frame buffer, and the marker bit closes the
 * frame. After a loss, frames are dropped until a key frame is complete.
 */
#include "Vp8Payload.h"

#include "MediaLink.h"
#include "VideoCodec.h"

#include <cstring>

namespace avmedia {

namespace {

constexpr uint8_t kVp8Extended = 0x80;
constexpr uint8_t kVp8Start = 0x10;
constexpr uint8_t kVp8PartitionMask = 0x07;
// Flags of the extension byte, so values used for the first byte come up again with another
// meaning.
constexpr uint8_t kVp8HasPictureId = 0x80;
constexpr uint8_t kVp8HasTl0PicIdx = 0x40;
constexpr uint8_t kVp8HasTid = 0x20;
constexpr uint8_t kVp8HasKeyIdx = 0x10;
constexpr uint8_t kVp8LongPictureId = 0x80;
constexpr uint16_t kVp8PictureIdMask = 0x7fff;

}  // namespace

// The pointer holds only until the next Add, since growing the shared byte buffer may move it.
uint8_t* PayloadList::Add(size_t size)
{
    size_t begin = m_bytes.size();
    m_bytes.resize(begin + size);
    m_ends.push_back(begin + size);
    return m_bytes.data() + begin;
}

// Fills the descriptor only on success; on false the caller's copy is left as it was.
bool ReadVp8Descriptor(const uint8_t* payload, size_t size, Vp8Descriptor* descriptor)
{
    if (!payload || !descriptor || size < 1) return false;
    Vp8Descriptor d;
    size_t at = 1;
    d.start = (payload[0] & kVp8Start) != 0;
    d.partition = payload[0] & kVp8PartitionMask;
    if (payload[0] & kVp8Extended) {
        if (at >= size) return false;
        uint8_t extension = payload[at++];
        if (extension & kVp8HasPictureId) {
            if (at >= size) return false;
            d.hasPictureId = true;
            if (payload[at] & kVp8LongPictureId) {
                if (at + 1 >= size) return false;
                // Seven bits of the first byte go on top: 0x81 0x02 gives 258.
                d.pictureId = static_cast<uint16_t>(((payload[at] & 0x7f) << 8) | payload[at + 1]);
                at += 2;
            } else {
                d.pictureId = payload[at++] & 0x7f;
            }
        }
        // Skipped without a bounds check of its own, as nothing is read here and the last size
        // test catches an overrun.
        if (extension & kVp8HasTl0PicIdx) ++at;
        if (extension & (kVp8HasTid | kVp8HasKeyIdx)) ++at;
    }
    // A descriptor with no VP8 data after it carries nothing.
    if (at >= size) return false;
    d.size = at;
    *descriptor = d;
    return true;
}

Vp8Packetizer::Vp8Packetizer(size_t maxPayload, uint16_t firstPictureId)
    : m_maxPayload(maxPayload), m_pictureId(firstPictureId & kVp8PictureIdMask)
{
}

bool Vp8Packetizer::Packetize(const uint8_t* frame, size_t size, PayloadList* payloads)
{
    if (payloads) payloads->Clear();
    if (!frame || size == 0 || !payloads || m_maxPayload <= kVp8DescriptorSize) return false;
    size_t room = m_maxPayload - kVp8DescriptorSize;
    // Rounds up: 2500 bytes with room for 1000 make 3 payloads, of 834, 833 and 833 bytes.
    size_t count = (size + room - 1) / room;
    // Even shares: no short last packet that costs a header for a few bytes.
    size_t share = size / count;
    size_t extra = size % count;
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t chunk = share + (i < extra ? 1 : 0);
        uint8_t* out = payloads->Add(kVp8DescriptorSize + chunk);
        out[0] = static_cast<uint8_t>(kVp8Extended | (i == 0 ? kVp8Start : 0));
        out[1] = kVp8HasPictureId;
        out[2] = static_cast<uint8_t>(kVp8LongPictureId | (m_pictureId >> 8));
        out[3] = static_cast<uint8_t>(m_pictureId & 0xff);
        std::memcpy(out + kVp8DescriptorSize, frame + offset, chunk);
        offset += chunk;
    }
    // Moves on once per frame, not per payload, and wraps within 15 bits, so the receiver can tell
    // neighbouring frames apart.
    m_pictureId = static_cast<uint16_t>((m_pictureId + 1) & kVp8PictureIdMask);
    return true;
}

Vp8Depacketizer::Vp8Depacketizer(size_t maxFrame, LogSink log) : m_maxFrame(maxFrame), m_log(std::move(log)) {}

// Drops the sequence history too, so the next packet is taken whatever its number. The statistics
// carry on.
void Vp8Depacketizer::Reset()
{
    m_frame.clear();
    m_frameIsKey = false;
    m_inFrame = false;
    m_handedOut = false;
    m_skipping = false;
    m_haveSequence = false;
    m_wantsKeyFrame = true;
    m_log.Recovered();
}

// Leaves the sequence state alone, so Push can go on to use the same packet as the start of a new
// frame.
void Vp8Depacketizer::Lose(const char* why)
{
    ++m_stats.losses;
    m_log.Failure(std::string("video payloads: ") + why + "; waiting for a key frame");
    m_frame.clear();
    m_inFrame = false;
    m_skipping = true;
    m_wantsKeyFrame = true;
}

bool Vp8Depacketizer::Push(const Vp8RtpPacket& packet)
{
    // A finished frame stays readable until the next Push, even one that brings a duplicate.
    if (m_handedOut) {
        m_frame.clear();
        m_frameIsKey = false;
        m_handedOut = false;
    }
    // A sender that started over: its packets are no late ones of the old stream.
    if (m_haveSequence && RtpSequenceJumped(m_lastSequence, packet.sequence)) Reset();
    if (m_haveSequence) {
        // The signed 16-bit difference survives the wrap: 0 after 65535 gives 1.
        auto delta = static_cast<int16_t>(static_cast<uint16_t>(packet.sequence - m_lastSequence));
        if (delta <= 0) {
            // Already seen, or too late: the gap it would fill was counted as a loss.
            ++m_stats.duplicates;
            return false;
        }
        if (delta > 1) Lose("packets missing");
    }
    m_haveSequence = true;
    m_lastSequence = packet.sequence;

    Vp8Descriptor descriptor;
    if (!ReadVp8Descriptor(packet.payload, packet.size, &descriptor)) {
        Lose("malformed payload");
        return false;
    }
    bool starts = descriptor.start && descriptor.partition == 0;
    if (m_inFrame) {
        if (starts) {
            Lose("frame cut short by the next");
        } else if (packet.timestamp != m_timestamp || descriptor.hasPictureId != m_frameHasPictureId ||
                   descriptor.pictureId != m_pictureId) {
            Lose("payload of another frame");
        }
    }
    if (!m_inFrame) {
        if (!starts) {
            // While skipping, the rest of a broken frame is dropped without counting another loss.
            if (!m_skipping) Lose("frame without its start");
            return false;
        }
        m_inFrame = true;
        m_skipping = false;
        m_timestamp = packet.timestamp;
        m_frameHasPictureId = descriptor.hasPictureId;
        m_pictureId = descriptor.pictureId;
        m_frame.clear();
    }
    size_t data = packet.size - descriptor.size;
    // The buffer never exceeds the cap, so this subtraction can't wrap, as adding the sizes might.
    if (data > m_maxFrame - m_frame.size()) {
        Lose("frame larger than the cap");
        return false;
    }
    m_frame.insert(m_frame.end(), packet.payload + descriptor.size, packet.payload + packet.size);
    return packet.marker && Finish();
}

bool Vp8Depacketizer::Finish()
{
    m_inFrame = false;
    m_frameIsKey = ReadVp8KeyFrameSize(m_frame.data(), m_frame.size(), nullptr, nullptr);
    // An inter frame completed while a key frame is awaited is dropped but isn't a loss, as its
    // references may be gone.
    if (m_wantsKeyFrame && !m_frameIsKey) {
        ++m_stats.awaitingKey;
        m_frame.clear();
        return false;
    }
    m_wantsKeyFrame = false;
    m_log.Recovered();
    ++m_stats.frames;
    m_handedOut = true;
    return true;
}

}  // namespace avmedia
