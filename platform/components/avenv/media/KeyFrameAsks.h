// A video sender's key-frame requests: which receivers asked, and when a key frame is coded for
// them. Receivers share one encoder, but one receiver's trouble is not made another's:
// - a request waits only while every receiver that asked is behind a queue of its own (the frame
//   would be lost to that queue's overflow and keep it from draining) or a policer's bucket that
//   ran dry (RateController::Dry), kHoldMs at most; a receiver with neither is answered at once,
//   whatever the others' paths show;
// - a request is not answered when every receiver that asked did so before the last key frame
//   could have reached it and its word come back (the frame's time on the link and that
//   receiver's own round trip): it crossed the frame on its way and asks for what is coming. A
//   receiver that was behind a queue when the frame went, or whose bucket ran dry since, may have
//   lost it and is answered.
// - one receiver's requests are answered at a bounded pace: each key frame it gets puts its next
//   kReceiverPaceMs later, whatever its reports tell (loss is repaired by retransmissions first).
//   An excuse lets a request one key frame ahead of that pace, never two: a repair of it failed
//   (its NACK asked again, a round trip later, for a packet sent again to it) while its reports
//   tell of loss (on a clean path the second ask is of a packet it got), it was behind a queue
//   when the last key frame went (where it asks no repair), or it comes back after sending no report
//   for a while (a paused stream resumed). The one ahead is paid for by the pace that follows, so
//   a member asking without end or forging its NACKs gets one key frame per kReceiverPaceMs, and
//   one losing (or lying of its loss too) one more once, for everyone, not one at each of the
//   encoder's gaps. A receiver never answered, or not for kReceiverPaceMs, is answered at once. A
//   key frame that goes out meanwhile answers the requests that wait, and counts for their
//   receivers' pace.
// - a receiver that asked again after each of its last key frames, its reports telling of loss,
//   does not get them (KeyFramesLost): the sender then codes them smaller.
// A receiver is the user the media server names on its feedback, from the session it came on: a
// member cannot ask as another, so what bounds one receiver bounds one member.
// A request that is no receiver's (a new publication) is answered at once.
// Ask and AskForAll are thread-safe (the link's receive thread calls them); the rest runs on the
// sending thread. Times are the caller's milliseconds.
#pragma once

#include "RateControl.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace avmedia {

class KeyFrameAsks {
public:
    static constexpr int64_t kHoldMs = 3000;
    static constexpr int64_t kReceiverPaceMs = 2000;
    static constexpr size_t kMaxAskers = 256;  // receivers whose requests wait at once

    void Ask(uint32_t receiver, int64_t nowMs);
    void AskForAll();
    // True when a key frame is to be coded now; what was asked is then taken, as it is when every
    // request crossed the last key frame. While the requests wait, false and nothing is taken.
    bool Due(int64_t nowMs, const RateController& rate);
    // A key frame went out, `linkMs` long on the link at the sending rate.
    void OnKeyFrame(int64_t nowMs, int64_t linkMs, const RateController& rate);
    // A receiver's repair failed: its next request may go one key frame ahead of its pace, once
    // its reports tell of loss (RateController::LossTold).
    void OnRepairFailed(uint32_t receiver);
    // A report of a receiver came. One that sent none for kAwayMs (it paused the stream, or its
    // path was down) is excused as by a failed repair.
    static constexpr int64_t kAwayMs = 1500;
    void OnReport(uint32_t receiver, int64_t nowMs);
    // Some receiver asked again, its reports telling of loss, after each of its last kLostKeyFrames
    // key frames, each within kLostWithinMs of the one before: they do not reach it (a policer's
    // bucket smaller than a key frame drops every one). The sender then codes them smaller. Such a
    // receiver asks without a pause and is answered at its pace; one whose key frames arrive asks
    // again only at its path's next trouble (5% loss with a stall every 4 s: 4 s apart).
    static constexpr int kLostKeyFrames = 3;
    static constexpr int64_t kLostWithinMs = kReceiverPaceMs + 500;
    bool KeyFramesLost(int64_t nowMs) const;

private:
    bool CrossedLastKeyFrame(const std::map<uint32_t, int64_t>& asked, const RateController& rate) const;
    // A receiver's request may be answered now: new, paced, or excused and at most one ahead.
    bool InPace(uint32_t receiver, int64_t nowMs, const RateController& rate) const;
    // `asked`: in its pace, or one ahead; else out of it and answered by another's key frame.
    void Answered(uint32_t receiver, int64_t nowMs, bool asked);
    struct Answer;
    // Marks a paced receiver's excuse (`why`: a field of its Answer) until its next key frame.
    void Excuse(uint32_t receiver, bool Answer::*why);

    std::mutex m_lock;  // around the requests not yet taken
    std::map<uint32_t, int64_t> m_asked;  // receiver -> when it last asked
    bool m_forAll = false;
    // The sending thread's own.
    bool m_held = false;
    int64_t m_heldSinceMs = 0;
    bool m_haveKey = false;
    int64_t m_keyAtMs = 0;
    int64_t m_keyLinkMs = 0;
    std::vector<uint32_t> m_keyQueued;  // the receivers behind a queue when it went
    struct Answer {
        int64_t dueMs = 0;     // its next paced key frame, two paces ahead at most
        bool excused = false;       // since its last key frame: it was away
        bool repairFailed = false;  // since its last key frame
    };
    std::map<uint32_t, Answer> m_answered;  // receivers still paced, at most kMaxAskers
    std::map<uint32_t, int64_t> m_reported;  // receivers' last reports, at most kMaxAskers
    struct Streak {
        int64_t lastMs = 0;  // its last key frame asked with loss told
        int count = 0;       // and those before it, each within kLostWithinMs of the next
    };
    std::map<uint32_t, Streak> m_streaks;  // unbroken ones, at most kMaxAskers
    int64_t m_lostMs = -1;                 // a streak last reached kLostKeyFrames (-1: never)
    void Streaked(uint32_t receiver, int64_t nowMs, const RateController& rate);
};

}  // namespace avmedia
