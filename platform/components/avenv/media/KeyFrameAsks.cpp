#include "KeyFrameAsks.h"

#include <algorithm>
#include <utility>

namespace avmedia {

void KeyFrameAsks::Ask(uint32_t receiver, int64_t nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A flood of senders' numbers must not grow the map; the request still gets a key frame.
    if (m_asked.size() >= kMaxAskers && !m_asked.count(receiver)) {
        m_forAll = true;
        return;
    }
    m_asked[receiver] = nowMs;
}

void KeyFrameAsks::AskForAll() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_forAll = true;
}

bool KeyFrameAsks::CrossedLastKeyFrame(const std::map<uint32_t, int64_t>& asked, const RateController& rate) const {
    if (!m_haveKey) return false;
    for (const auto& [receiver, atMs] : asked) {
        if (std::find(m_keyQueued.begin(), m_keyQueued.end(), receiver) != m_keyQueued.end()) return false;
        if (atMs >= m_keyAtMs + m_keyLinkMs + std::max(0, rate.RoundTripMs(receiver))) return false;
    }
    return true;
}

bool KeyFrameAsks::Due(int64_t nowMs, const RateController& rate) {
    std::map<uint32_t, int64_t> asked;
    bool forAll = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_forAll && m_asked.empty()) {
            m_held = false;
            return false;
        }
        const bool anyClear = m_forAll || std::any_of(m_asked.begin(), m_asked.end(),
                                                      [&](const auto& a) { return !rate.Queued(a.first); });
        if (!anyClear) {
            if (!m_held) {
                m_held = true;
                m_heldSinceMs = nowMs;
            }
            if (nowMs - m_heldSinceMs < kHoldMs) return false;
        }
        m_held = false;
        asked.swap(m_asked);
        forAll = std::exchange(m_forAll, false);
    }
    return forAll || !CrossedLastKeyFrame(asked, rate);
}

void KeyFrameAsks::OnKeyFrame(int64_t nowMs, int64_t linkMs, const RateController& rate) {
    m_haveKey = true;
    m_keyAtMs = nowMs;
    m_keyLinkMs = linkMs;
    rate.QueuedReceivers(&m_keyQueued);
}

}  // namespace avmedia
