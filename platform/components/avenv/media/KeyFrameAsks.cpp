#include "KeyFrameAsks.h"

#include <algorithm>
#include <iterator>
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

bool KeyFrameAsks::InPace(uint32_t receiver, int64_t nowMs, const RateController& rate) const {
    auto it = m_answered.find(receiver);
    if (it == m_answered.end() || nowMs >= it->second.dueMs) return true;
    // One behind a queue when the last key frame went may have lost it to the overflow, where it
    // asks no repair: that is a repair that failed too. A failed repair counts only where the
    // receiver's reports tell of loss: on a clean path it is a second ask of a packet it got. An
    // excuse lets it one key frame ahead of its pace, no further, however often it is told.
    const bool excused = it->second.excused || (it->second.repairFailed && rate.LossTold(receiver, nowMs)) ||
                         std::find(m_keyQueued.begin(), m_keyQueued.end(), receiver) != m_keyQueued.end();
    return excused && nowMs + kReceiverPaceMs >= it->second.dueMs;
}

void KeyFrameAsks::Answered(uint32_t receiver, int64_t nowMs, bool asked) {
    // Those whose pace ran out hold nothing back: the map keeps the receivers still paced.
    for (auto it = m_answered.begin(); it != m_answered.end();)
        it = it->second.dueMs <= nowMs ? m_answered.erase(it) : std::next(it);
    auto it = m_answered.find(receiver);
    if (it == m_answered.end()) {
        if (m_answered.size() < kMaxAskers) m_answered[receiver] = Answer{nowMs + kReceiverPaceMs};
        return;
    }
    // Its own request, answered maybe one ahead, pays for it with the pace that follows; one that
    // waited out of its pace and was answered by another's key frame starts its pace afresh.
    it->second = Answer{asked ? it->second.dueMs + kReceiverPaceMs : std::max(it->second.dueMs, nowMs + kReceiverPaceMs)};
}

bool KeyFrameAsks::Due(int64_t nowMs, const RateController& rate) {
    std::map<uint32_t, int64_t> asked;
    bool forAll = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Requests out of their receiver's pace wait where they are.
        for (auto it = m_asked.begin(); it != m_asked.end();) {
            if (InPace(it->first, nowMs, rate)) {
                asked.insert(*it);
                it = m_asked.erase(it);
            } else {
                ++it;
            }
        }
        if (!m_forAll && asked.empty()) {
            m_held = false;
            return false;
        }
        // One whose policer's bucket ran dry after the last key frame went may have lost it there,
        // as one behind a queue when it went.
        for (const auto& a : asked)
            if (rate.Dry(a.first) && std::find(m_keyQueued.begin(), m_keyQueued.end(), a.first) == m_keyQueued.end())
                m_keyQueued.push_back(a.first);
        const bool anyClear = m_forAll || std::any_of(asked.begin(), asked.end(),
                                                      [&](const auto& a) { return !rate.Queued(a.first) && !rate.Dry(a.first); });
        if (!anyClear) {
            if (!m_held) {
                m_held = true;
                m_heldSinceMs = nowMs;
            }
            if (nowMs - m_heldSinceMs < kHoldMs) {
                m_asked.insert(asked.begin(), asked.end());
                return false;
            }
        }
        m_held = false;
        forAll = std::exchange(m_forAll, false);
    }
    if (!forAll && CrossedLastKeyFrame(asked, rate)) return false;
    for (const auto& a : asked) {
        Answered(a.first, nowMs, true);
        Streaked(a.first, nowMs, rate);
    }
    return true;
}

void KeyFrameAsks::Streaked(uint32_t receiver, int64_t nowMs, const RateController& rate) {
    // A receiver whose reports tell no loss asks for what it got: no streak (a member forging its
    // requests on a clean path makes nobody's pictures smaller).
    if (!rate.LossTold(receiver, nowMs)) {
        m_streaks.erase(receiver);
        return;
    }
    // A streak broken off (no request within kLostWithinMs) counts afresh: it goes, and the map
    // holds only those that may still grow.
    for (auto it = m_streaks.begin(); it != m_streaks.end();)
        it = nowMs - it->second.lastMs > kLostWithinMs ? m_streaks.erase(it) : std::next(it);
    auto it = m_streaks.find(receiver);
    if (it == m_streaks.end()) {
        if (m_streaks.size() >= kMaxAskers) return;
        it = m_streaks.emplace(receiver, Streak()).first;
    }
    Streak& s = it->second;
    ++s.count;
    s.lastMs = nowMs;
    if (s.count >= kLostKeyFrames) m_lostMs = nowMs;
}

bool KeyFrameAsks::KeyFramesLost(int64_t nowMs) const { return m_lostMs >= 0 && nowMs - m_lostMs <= kLostWithinMs; }

void KeyFrameAsks::OnKeyFrame(int64_t nowMs, int64_t linkMs, const RateController& rate) {
    m_haveKey = true;
    m_keyAtMs = nowMs;
    m_keyLinkMs = linkMs;
    rate.QueuedReceivers(&m_keyQueued);
    rate.AddDryReceivers(&m_keyQueued);
    // The frame answers the requests that wait: they came before it. One of a receiver behind a
    // queue stays, as that receiver may lose it.
    std::vector<uint32_t> answered;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_asked.begin(); it != m_asked.end();) {
            if (std::find(m_keyQueued.begin(), m_keyQueued.end(), it->first) != m_keyQueued.end()) {
                ++it;
                continue;
            }
            answered.push_back(it->first);
            it = m_asked.erase(it);
        }
    }
    for (uint32_t receiver : answered) Answered(receiver, nowMs, false);
}

void KeyFrameAsks::OnReport(uint32_t receiver, int64_t nowMs) {
    auto it = m_reported.find(receiver);
    if (it != m_reported.end() && nowMs - it->second >= kAwayMs) Excuse(receiver, &Answer::excused);
    if (it == m_reported.end() && m_reported.size() >= kMaxAskers) {
        // The one heard from longest ago goes.
        m_reported.erase(std::min_element(m_reported.begin(), m_reported.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    m_reported[receiver] = nowMs;
}

void KeyFrameAsks::OnRepairFailed(uint32_t receiver) { Excuse(receiver, &Answer::repairFailed); }

void KeyFrameAsks::Excuse(uint32_t receiver, bool Answer::*why) {
    auto it = m_answered.find(receiver);
    if (it != m_answered.end()) it->second.*why = true;
}

}  // namespace avmedia
