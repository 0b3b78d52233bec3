// The receive side of one video stream up to its decoder: packets as the link hands them over
// (in arrival order, retransmissions among them) go out as whole frames in order. A gap in the
// sequence numbers is asked for again (generic NACK) after a short allowance for reordering, again
// while a retransmission may still come in time, a bounded number of times; the frame behind it
// waits up to a bound that follows the measured jitter and the repair time's mean and spread (as a
// retransmission timeout does), never shorter than a key frame asked in its place would take (a
// repair time and a frame's time), and is then given up (the payload assembler then waits for a key
// frame, which the caller asks for). Until a repair was timed the repair time is taken as the
// round trip the link's reports measured to the sender, or failing that an assumed one. Not
// thread-safe; time is the caller's, so tests drive it.
#pragma once

#include "MediaLink.h"
#include "Vp8Payload.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace avmedia {

struct VideoBufferTiming {
    using ms = std::chrono::milliseconds;
    ms minReorder{5};    // a gap waits this long at least for a late packet before it is asked for
    ms maxReorder{40};
    ms minWait{40};      // the bound a frame waits for its missing packets
    ms maxWait{1000};  // a standing queue of half a second on the way still gets its repairs
    ms margin{20};
    ms initialRepair{40};  // the repair time assumed before one was measured or reported
    int maxRequests = 3;   // times one packet is asked for
    // A gap longer than this is an outage, not a loss worth asking for: given up at once.
    uint16_t maxAskedGap = 200;
};

struct VideoBufferStats {
    uint64_t frames = 0;         // whole frames handed out
    uint64_t requested = 0;      // sequence numbers asked for (each time)
    uint64_t repaired = 0;       // gaps filled by a retransmission
    uint64_t reordered = 0;      // gaps filled by a late original
    uint64_t givenUp = 0;        // sequence numbers given up
    uint64_t late = 0;           // packets behind what was handed out, or repeats
};

class VideoReceiveBuffer {
public:
    using Clock = std::chrono::steady_clock;

    explicit VideoReceiveBuffer(int clockRate, VideoBufferTiming timing = {}, LogSink log = {});

    // Forgets the stream (a new source, a resumed stream): the next frame must be a key frame.
    void Reset();
    // Takes one packet as it arrived. A packet of a new source starts afresh.
    void Insert(const RtpPacketView& packet, Clock::time_point now);
    // Asks again, gives up what ran out of time, and puts frames together; appends the sequence
    // numbers to ask for now. Run after Insert and at NextDeadline().
    void Process(Clock::time_point now, std::vector<uint16_t>* requests);
    // The oldest whole frame not taken yet; false when there is none.
    struct Frame {
        std::vector<uint8_t> data;
        bool key = false;
        uint32_t timestamp = 0;
    };
    bool TakeFrame(Frame* out);
    size_t FramesWaiting() const { return m_frames.size(); }
    // Packets held, and numbers missing, before what was handed out.
    size_t PacketsWaiting() const { return m_held.size() + m_missing.size(); }
    // When Process must run again: Clock::time_point::max() when nothing waits for time.
    Clock::time_point NextDeadline() const;
    // From the start, after a frame given up or a reset, until a key frame is put together.
    bool WantsKeyFrame() const { return m_assembler.WantsKeyFrame(); }

    Clock::duration WaitBound() const;
    // The repair time as now estimated, and how far it strays from that (mean deviation).
    Clock::duration RepairTime() const;
    Clock::duration RepairDeviation() const;
    Clock::duration ReorderAllowance() const;
    const VideoBufferStats& Stats() const { return m_stats; }

private:
    struct Missing {
        Clock::time_point noticed;
        Clock::time_point nextAsk;
        Clock::time_point firstAsked;  // when `timed`
        int asked = 0;
        bool timed = false;  // asked for indeed (an outage's numbers count as asked, unasked)
    };
    struct Held {
        uint32_t timestamp = 0;
        bool marker = false;
        std::vector<uint8_t> payload;
    };
    int64_t Unwrap(uint16_t seq) const;
    void Assemble(int64_t key, Held& held);
    void GiveUpTo(int64_t key);
    void TimeRepair(double sampleMs);

    int m_clockRate;
    VideoBufferTiming m_timing;
    Vp8Depacketizer m_assembler;
    bool m_started = false;
    uint64_t m_source = 0;
    int64_t m_next = 0;     // the next sequence number to hand to the assembler, unwrapped
    int64_t m_highest = 0;  // the highest that arrived
    std::map<int64_t, Held> m_held;
    std::map<int64_t, Missing> m_missing;
    std::deque<Frame> m_frames;
    // Jitter of arrival against the timestamps (as RFC 3550 A.8, in ms), and the time a
    // retransmission took to come with its mean deviation (as RFC 6298 smooths a round trip).
    bool m_haveArrival = false;
    Clock::time_point m_lastArrival{};
    uint32_t m_lastTimestamp = 0;
    double m_jitterMs = 0;
    double m_frameMs = 0;  // the time between pictures (0: not seen yet)
    bool m_haveRepair = false;
    double m_repairMs = 0;
    double m_repairDevMs = 0;
    int m_reportedRoundTripMs = -1;  // the link's, while no repair was timed
    std::map<int64_t, Clock::time_point> m_givenUpAsked;  // given up after asking: when first asked
    VideoBufferStats m_stats;
};

}  // namespace avmedia
