#include "VideoReceiveBuffer.h"

#include <algorithm>
#include <cmath>

namespace avmedia {

namespace {

using Ms = std::chrono::duration<double, std::milli>;
using Clock = VideoReceiveBuffer::Clock;

// Frames put together and not taken: the consumer fell far behind, and what it decodes next must
// start from a key frame.
constexpr size_t kMaxFramesWaiting = 30;
// Packets held or missing at most (about a second of a fast screen share).
constexpr int64_t kMaxWaiting = 1024;
// A packet asked for again is asked once more after this share of the repair time, at least
// kMinAskGap later.
constexpr double kAskAgainShare = 1.25;
// A frame waits for this many repair times after the reordering allowance: room for a request, a
// lost answer and the request after it.
constexpr double kRepairsWaited = 2.5;
// And this many deviations of the repair time more: a repair's time swings with the load of the
// machines and the path, and a bound at the mean would give up every repair that comes late.
constexpr double kRepairDeviations = 4;
constexpr std::chrono::milliseconds kMinAskGap{10};
// A step of the timestamps longer than this is a pause, not the frame rate (the slowest a sender
// codes at is a few frames a second).
constexpr double kMaxFrameMs = 250;
// Packets given up after they were asked for, kept to time a repair that still comes: the repairs
// that come too late are the ones the bound must learn from.
constexpr size_t kMaxGivenUpTimed = 256;

}  // namespace

VideoReceiveBuffer::VideoReceiveBuffer(int clockRate, VideoBufferTiming timing, LogSink log)
    : m_clockRate(clockRate > 0 ? clockRate : 90000), m_timing(timing), m_assembler(kDefaultVp8MaxFrame, std::move(log))
{
}

void VideoReceiveBuffer::Reset()
{
    m_started = false;
    m_held.clear();
    m_missing.clear();
    m_frames.clear();
    m_haveArrival = false;
    m_givenUpAsked.clear();
    m_assembler.Reset();
}

void VideoReceiveBuffer::TimeRepair(double sampleMs)
{
    if (m_haveRepair) {
        m_repairDevMs += (std::fabs(sampleMs - m_repairMs) - m_repairDevMs) / 4;
        m_repairMs += (sampleMs - m_repairMs) / 8;
    } else {
        m_repairMs = sampleMs;
        m_repairDevMs = sampleMs / 2;
    }
    m_haveRepair = true;
}

int64_t VideoReceiveBuffer::Unwrap(uint16_t seq) const
{
    return m_highest + static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(m_highest)));
}

Clock::duration VideoReceiveBuffer::ReorderAllowance() const
{
    const auto allowance = std::chrono::duration_cast<Clock::duration>(Ms(2 * m_jitterMs));
    return std::clamp<Clock::duration>(allowance, m_timing.minReorder, m_timing.maxReorder);
}

Clock::duration VideoReceiveBuffer::RepairTime() const
{
    if (m_haveRepair) return std::chrono::duration_cast<Clock::duration>(Ms(m_repairMs));
    if (m_reportedRoundTripMs >= 0) return std::chrono::milliseconds(m_reportedRoundTripMs);
    return m_timing.initialRepair;
}

Clock::duration VideoReceiveBuffer::RepairDeviation() const
{
    // Before a repair was timed its spread is taken as half of it, as RFC 6298 starts.
    return m_haveRepair ? std::chrono::duration_cast<Clock::duration>(Ms(m_repairDevMs)) : RepairTime() / 2;
}

Clock::duration VideoReceiveBuffer::WaitBound() const
{
    const double repair = Ms(RepairTime()).count();
    const double deviation = Ms(RepairDeviation()).count();
    // Given up, the frame is replaced by a key frame asked for then, which comes no sooner than a
    // repair would: its request takes the same way, and the sender's next picture is up to a
    // frame's time off. Until then a late repair (a loaded machine's, on a short path whose round
    // trip tells nothing of it) is waited for.
    const double waited = std::max(kRepairsWaited * repair + kRepairDeviations * deviation + 3 * m_jitterMs,
                                   repair + m_frameMs);
    const auto wait = ReorderAllowance() + std::chrono::duration_cast<Clock::duration>(Ms(waited)) + m_timing.margin;
    return std::clamp<Clock::duration>(wait, m_timing.minWait, m_timing.maxWait);
}

void VideoReceiveBuffer::Insert(const RtpPacketView& packet, Clock::time_point now)
{
    if (!m_started || packet.source != m_source) {
        if (m_started) Reset();
        m_started = true;
        m_source = packet.source;
        m_highest = (int64_t(1) << 32) + packet.seq;
        m_next = m_highest;
    }
    if (packet.roundTripMs >= 0) m_reportedRoundTripMs = packet.roundTripMs;
    const int64_t key = Unwrap(packet.seq);
    if (key < m_next || m_held.count(key) != 0) {
        ++m_stats.late;
        auto given = packet.retransmitted ? m_givenUpAsked.find(key) : m_givenUpAsked.end();
        if (given != m_givenUpAsked.end()) {
            TimeRepair(Ms(now - given->second).count());
            m_givenUpAsked.erase(given);
        }
        return;
    }
    if (!packet.retransmitted) {
        // How much the time between arrivals differs from the time between their timestamps.
        if (m_haveArrival) {
            const double sent = static_cast<int32_t>(packet.timestamp - m_lastTimestamp) * 1000.0 / m_clockRate;
            const double d = std::fabs(Ms(now - m_lastArrival).count() - sent);
            m_jitterMs += (std::min(d, 1000.0) - m_jitterMs) / 16;
            // The time between pictures, from the steps of the timestamps.
            if (sent > 0) m_frameMs += (std::min(sent, kMaxFrameMs) - m_frameMs) / (m_frameMs > 0 ? 8 : 1);
        }
        m_haveArrival = true;
        m_lastArrival = now;
        m_lastTimestamp = packet.timestamp;
    }
    if (key > m_highest && key - m_highest - 1 + m_missing.size() + m_held.size() > kMaxWaiting) {
        // A sender that jumps ahead again and again, or a long outage, must not make the buffer
        // grow (nor its every pass longer) without bound: all that waits is given up at once.
        m_stats.givenUp += static_cast<uint64_t>(key - m_highest - 1);
        m_held.clear();
        GiveUpTo(key);
        m_highest = key;
    } else if (key > m_highest) {
        const int64_t gap = key - m_highest - 1;
        Missing missing;
        missing.noticed = now;
        missing.nextAsk = now + ReorderAllowance();
        if (gap > m_timing.maxAskedGap) {
            // Too many to ask for: given up as soon as they are next.
            missing.asked = m_timing.maxRequests;
            missing.noticed = now - m_timing.maxWait;
        }
        for (int64_t k = m_highest + 1; k < key; ++k) m_missing.emplace(k, missing);
        m_highest = key;
    } else {
        auto found = m_missing.find(key);
        if (found != m_missing.end()) {
            if (packet.retransmitted) {
                ++m_stats.repaired;
                if (found->second.timed) TimeRepair(Ms(now - found->second.firstAsked).count());
            } else {
                ++m_stats.reordered;
            }
            m_missing.erase(found);
        }
    }
    Held& held = m_held[key];
    held.timestamp = packet.timestamp;
    held.marker = packet.marker;
    held.payload.assign(packet.payload, packet.payload + packet.size);
}

void VideoReceiveBuffer::Assemble(int64_t key, Held& held)
{
    Vp8RtpPacket part;
    part.sequence = static_cast<uint16_t>(key);
    part.timestamp = held.timestamp;
    part.marker = held.marker;
    part.payload = held.payload.data();
    part.size = held.payload.size();
    if (!m_assembler.Push(part)) return;
    if (m_frames.size() >= kMaxFramesWaiting) {
        m_frames.clear();
        m_assembler.Reset();
        return;
    }
    ++m_stats.frames;
    m_frames.push_back({m_assembler.Frame(), m_assembler.FrameIsKey(), held.timestamp});
}

void VideoReceiveBuffer::GiveUpTo(int64_t key)
{
    for (auto it = m_missing.begin(); it != m_missing.end() && it->first < key;) {
        ++m_stats.givenUp;
        if (it->second.timed) {
            m_givenUpAsked[it->first] = it->second.firstAsked;
            if (m_givenUpAsked.size() > kMaxGivenUpTimed) m_givenUpAsked.erase(m_givenUpAsked.begin());
        }
        it = m_missing.erase(it);
    }
    m_next = key;
}

void VideoReceiveBuffer::Process(Clock::time_point now, std::vector<uint16_t>* requests)
{
    if (!m_started) return;
    const Clock::duration bound = WaitBound();
    for (;;) {
        for (auto it = m_held.find(m_next); it != m_held.end() && it->first == m_next; it = m_held.erase(it), ++m_next)
            Assemble(it->first, it->second);
        if (m_next > m_highest) break;
        // The next packet is missing: its frame waits until the bound, then goes.
        auto first = m_missing.find(m_next);
        if (first != m_missing.end() && now < first->second.noticed + bound) break;
        GiveUpTo(m_held.empty() ? m_highest + 1 : m_held.begin()->first);
    }
    const double repair = Ms(RepairTime()).count();
    const auto again = std::max<Clock::duration>(
        std::chrono::duration_cast<Clock::duration>(Ms(kAskAgainShare * repair)), kMinAskGap);
    for (auto& [key, missing] : m_missing) {
        if (missing.asked >= m_timing.maxRequests || now < missing.nextAsk) continue;
        // Asked again only while a retransmission may still come before the frame is given up.
        if (missing.asked > 0 && now + std::chrono::duration_cast<Clock::duration>(Ms(repair)) >
                                     missing.noticed + bound) {
            missing.asked = m_timing.maxRequests;
            continue;
        }
        if (!missing.timed) {
            missing.firstAsked = now;
            missing.timed = true;
        }
        ++missing.asked;
        missing.nextAsk = now + again;
        ++m_stats.requested;
        if (requests) requests->push_back(static_cast<uint16_t>(key));
    }
}

bool VideoReceiveBuffer::TakeFrame(Frame* out)
{
    if (m_frames.empty()) return false;
    *out = std::move(m_frames.front());
    m_frames.pop_front();
    return true;
}

Clock::time_point VideoReceiveBuffer::NextDeadline() const
{
    Clock::time_point next = Clock::time_point::max();
    if (!m_started) return next;
    auto first = m_missing.find(m_next);
    if (first != m_missing.end()) next = first->second.noticed + WaitBound();
    for (const auto& [key, missing] : m_missing)
        if (missing.asked < m_timing.maxRequests) next = std::min(next, missing.nextAsk);
    return next;
}

}  // namespace avmedia
