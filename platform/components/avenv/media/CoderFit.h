// Whether the coder can make the rate asked at the picture's size. A camera's picture at the room's
// size has a least rate the coder makes at its coarsest quantizer; asked for less (a cut to a
// policer under a third of the room's rate), it sends that least rate, often twice what was asked,
// and the path that was cut for loses it all. Once the pictures between key frames coded over
// kWindowMs average kOver of the rate asked or more, half the size is taken, and what the full
// size made then is kept as its need. A key frame is left out: one large picture (25-40 KB is
// ordinary for a detailed 640x480 one, and they come at every loss-driven request) says nothing
// of the coder's steady rate.
// The full size comes back on evidence that it fits: the rate asked held at or over that need for
// kHeldMs. Where it never does (the need was read while the coder was late to follow a cut, or the
// picture grew simpler since), a trial after kTrialMs, once the rate asked is within kOver of the
// need: a coder still at that need would not miss there. A return that misses again reads a higher
// need, which the same rate asked then does not meet: a coder that truly cannot make the rate does
// not flap.
// Single threaded (the stream's sending thread); times are the caller's milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace avmedia {

class CoderFit {
public:
    static constexpr int64_t kWindowMs = 1500;
    static constexpr double kOver = 1.5;
    // A few seconds at the need: not a rate the climb merely passes through.
    static constexpr int64_t kHeldMs = 3000;
    // At half size this long, a trial: a need read while the coder was late is not kept all call.
    static constexpr int64_t kTrialMs = 30000;

    // A picture of `bytes` coded at `scale` (1: the full size) for `askedKbps`; `key`: a key frame.
    void OnPicture(size_t bytes, int askedKbps, int scale, int64_t nowMs, bool key = false);
    // The size the coder asks for: 2 while the full size cannot make the rate asked, else 1. A new
    // full size (`width` by `height`, as the room or the camera's parameters set it) is judged
    // afresh: what one size missed tells nothing of another's least rate.
    int Scale(int askedKbps, int width, int height);

private:
    struct Picture {
        int64_t atMs;
        size_t bytes;
        int askedKbps;
        bool key;
    };
    std::deque<Picture> m_pictures;  // at the full size, within kWindowMs
    int m_needKbps = 0;              // what the full size made when it missed (0: it fits)
    int64_t m_halfSinceMs = 0;       // when it missed
    int64_t m_overSinceMs = -1;      // the rate asked at or over the need since (-1: not)
    bool m_due = false;              // the full size may come back: held, or a trial
    int m_width = 0, m_height = 0;   // the full size judged
};

}  // namespace avmedia
