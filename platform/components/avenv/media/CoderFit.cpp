#include "CoderFit.h"

namespace avmedia {

void CoderFit::OnPicture(size_t bytes, int askedKbps, int scale, int64_t nowMs) {
    // Only the full size tells what it costs; a new size starts the window afresh.
    if (scale != 1 || askedKbps <= 0) {
        m_pictures.clear();
        return;
    }
    m_pictures.push_back({nowMs, bytes, askedKbps});
    while (nowMs - m_pictures.front().atMs > kWindowMs) m_pictures.pop_front();
    const int64_t spanMs = nowMs - m_pictures.front().atMs;
    if (spanMs < kWindowMs / 2 || m_pictures.size() < 2) return;
    // Each picture's bits against what the rate asked for it gives until the next one (bits a ms
    // are kbit/s); the last picture's fall after the span.
    double bits = 0, given = 0;
    for (size_t i = 0; i + 1 < m_pictures.size(); ++i) {
        bits += 8.0 * double(m_pictures[i].bytes);
        given += double(m_pictures[i].askedKbps) * double(m_pictures[i + 1].atMs - m_pictures[i].atMs);
    }
    if (given > 0 && bits >= kOver * given) {
        m_missedKbps = askedKbps;
        m_pictures.clear();
    }
}

int CoderFit::Scale(int askedKbps, int width, int height) {
    if (width != m_width || height != m_height) {
        m_width = width;
        m_height = height;
        m_missedKbps = 0;
        m_pictures.clear();
    }
    if (m_missedKbps > 0 && askedKbps >= kGrowBack * m_missedKbps) m_missedKbps = 0;
    return m_missedKbps > 0 ? 2 : 1;
}

}  // namespace avmedia
