#include "CoderFit.h"

#include <algorithm>

namespace avmedia {

void CoderFit::OnPicture(size_t bytes, int askedKbps, int scale, int64_t nowMs, bool key) {
    if (askedKbps <= 0) {
        m_pictures.clear();
        return;
    }
    if (scale != 1) {
        // Only the full size tells what it costs; at half size the rate asked is weighed against
        // what the full size needed.
        m_pictures.clear();
        if (m_needKbps <= 0) return;
        if (askedKbps < m_needKbps) m_overSinceMs = -1;
        else if (m_overSinceMs < 0) m_overSinceMs = nowMs;
        const bool held = m_overSinceMs >= 0 && nowMs - m_overSinceMs >= kHeldMs;
        const bool trial = nowMs - m_halfSinceMs >= kTrialMs && kOver * askedKbps >= m_needKbps;
        m_due = held || trial;
        return;
    }
    m_pictures.push_back({nowMs, bytes, askedKbps, key});
    while (nowMs - m_pictures.front().atMs > kWindowMs) m_pictures.pop_front();
    if (nowMs - m_pictures.front().atMs < kWindowMs / 2 || m_pictures.size() < 2) return;
    // Each picture's bits against what the rate asked for it gives until the next one (bits a ms
    // are kbit/s); the last picture's fall after the span. Key frames and their time left out.
    double bits = 0, given = 0, spanMs = 0;
    for (size_t i = 0; i + 1 < m_pictures.size(); ++i) {
        if (m_pictures[i].key) continue;
        const double ms = double(m_pictures[i + 1].atMs - m_pictures[i].atMs);
        bits += 8.0 * double(m_pictures[i].bytes);
        given += double(m_pictures[i].askedKbps) * ms;
        spanMs += ms;
    }
    if (spanMs < kWindowMs / 2 || given <= 0 || bits < kOver * given) return;
    m_needKbps = std::max(askedKbps + 1, int(bits / spanMs));
    m_halfSinceMs = nowMs;
    m_overSinceMs = -1;
    m_due = false;
    m_pictures.clear();
}

int CoderFit::Scale(int askedKbps, int width, int height) {
    if (width != m_width || height != m_height) {
        m_width = width;
        m_height = height;
        m_needKbps = 0;
        m_pictures.clear();
    }
    // Due, and the rate asked not fallen under what a trial needs since the last picture.
    if (m_needKbps > 0 && m_due && kOver * askedKbps >= m_needKbps) m_needKbps = 0;
    return m_needKbps > 0 ? 2 : 1;
}

}  // namespace avmedia
