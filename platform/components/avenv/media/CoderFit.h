// Whether the coder can make the rate asked at the picture's size. A camera's picture at the room's
// size has a least rate the coder makes at its coarsest quantizer; asked for less (a cut to a
// policer under a third of the room's rate), it sends that least rate, often twice what was asked,
// and the path that was cut for loses it all. Once the pictures coded over kWindowMs average kOver
// of the rate asked or more, half the size is taken, and kept until the rate asked is kGrowBack of
// the rate it could not make at the full size.
// Single threaded (the stream's sending thread); times are the caller's milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace avmedia {

class CoderFit {
public:
    static constexpr int64_t kWindowMs = 1500;  // a key frame in it weighs a fraction
    static constexpr double kOver = 1.5;
    static constexpr double kGrowBack = 2.0;

    // A picture of `bytes` coded at `scale` (1: the full size) for `askedKbps`.
    void OnPicture(size_t bytes, int askedKbps, int scale, int64_t nowMs);
    // The size the coder asks for: 2 while the full size cannot make the rate asked, else 1. A new
    // full size (`width` by `height`, as the room or the camera's parameters set it) is judged
    // afresh: what one size missed tells nothing of another's least rate.
    int Scale(int askedKbps, int width, int height);

private:
    struct Picture {
        int64_t atMs;
        size_t bytes;
        int askedKbps;
    };
    std::deque<Picture> m_pictures;  // at the full size, within kWindowMs
    int m_missedKbps = 0;  // the rate asked that the full size did not make (0: none)
    int m_width = 0, m_height = 0;  // the full size judged
};

}  // namespace avmedia
