// When each packet of a coded picture leaves. Sent back to back, a picture's packets arrive at a
// shallow buffer or a policer's small bucket all at once, and part of every picture is dropped
// whatever the rate; spread, they pass. A picture's packets leave evenly over a frame's time, at
// most kMaxSpreadUs, and no slower than the rate: a bucket of a single packet at the rate passes
// them all, and a large picture (a key frame) goes faster and delays the next one by nothing.
// Pure arithmetic; the caller waits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace avmedia {

class FramePacer {
public:
    static constexpr int64_t kMaxSpreadUs = 70000;

    // Starts a picture of `bytes` in all, sent at `kbps` (0 or less: not known) and `frameRate`.
    void Start(size_t bytes, int kbps, int frameRate);
    // How long after the picture's first packet the next one of `bytes` leaves; advances past it.
    int64_t NextUs(size_t bytes);

private:
    double m_bitsPerUs = 0;  // the pace
    double m_sentBits = 0;   // of the picture, before the next packet
};

}  // namespace avmedia
