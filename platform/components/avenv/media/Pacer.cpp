/*
 * Turns the bits already scheduled for a picture into the next packet's send offset, so Start must
 * come before each picture's NextUs calls.
 */
#include "Pacer.h"

#include <algorithm>

namespace avmedia {

void FramePacer::Start(size_t bytes, int kbps, int frameRate) {
    const int64_t frameUs = frameRate > 0 ? 1000000 / frameRate : kMaxSpreadUs;
    const double spreadUs = double(std::min(kMaxSpreadUs, frameUs));
    const double bits = double(bytes) * 8;
    // kbit/s is bits a millisecond: a thousandth of it a microsecond.
    const double paced = kbps > 0 ? kbps / 1000.0 : 0;
    // The faster pace wins: 12500 bytes at 1000 kbit/s and 30 frames a second go at about 3
    // bits/us, not 1.
    m_bitsPerUs = std::max(paced, spreadUs > 0 ? bits / spreadUs : bits);
    m_sentBits = 0;
}

int64_t FramePacer::NextUs(size_t bytes) {
    const int64_t at = m_bitsPerUs > 0 ? int64_t(m_sentBits / m_bitsPerUs) : 0;
    m_sentBits += double(bytes) * 8;
    return at;
}

}  // namespace avmedia
