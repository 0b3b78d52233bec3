#include "RtpHistory.h"

#include <algorithm>

namespace avmedia {

namespace {
constexpr size_t kHistoryRtpHeader = 12;
}

void RtpHistory::Add(const uint8_t* rtp, size_t size, int64_t nowMs) {
    if (!rtp || size < kHistoryRtpHeader || size > m_limits.bytes) return;
    Packet packet;
    packet.seq = uint16_t(rtp[2] << 8 | rtp[3]);
    // Held in the order of their numbers (Find relies on it): a sender that numbers afresh, or
    // a packet out of turn, starts the history over.
    if (!m_packets.empty() && uint16_t(packet.seq - m_packets.back().seq - 1) >= kMaxSpan) {
        m_packets.clear();
        m_bytes = 0;
    }
    packet.sentMs = nowMs;
    packet.rtp.assign(rtp, rtp + size);
    m_bytes += size;
    m_packets.push_back(std::move(packet));
    while (!m_packets.empty() && (m_packets.size() > m_limits.packets || m_bytes > m_limits.bytes ||
                                  uint16_t(m_packets.back().seq - m_packets.front().seq) >= kMaxSpan)) {
        m_bytes -= m_packets.front().rtp.size();
        m_packets.pop_front();
    }
    Expire(nowMs);
}

void RtpHistory::Expire(int64_t nowMs) {
    while (!m_packets.empty() && nowMs - m_packets.front().sentMs > m_limits.spanMs) {
        m_bytes -= m_packets.front().rtp.size();
        m_packets.pop_front();
    }
}

RtpHistory::Packet* RtpHistory::Find(uint16_t seq) {
    if (m_packets.empty()) return nullptr;
    // Held in order of their numbers: a number outside the first and last held is not looked
    // for, one inside is at its offset from the first, or before it where packets were not kept
    // (too large), found by halving.
    const uint16_t first = m_packets.front().seq;
    const uint16_t offset = uint16_t(seq - first);
    if (offset > uint16_t(m_packets.back().seq - first)) return nullptr;
    const size_t at = std::min<size_t>(offset, m_packets.size() - 1);
    if (m_packets[at].seq == seq) return &m_packets[at];
    const auto end = m_packets.begin() + std::ptrdiff_t(at);
    const auto found = std::lower_bound(m_packets.begin(), end, offset, [first](const Packet& p, uint16_t o) {
        return uint16_t(p.seq - first) < o;
    });
    return found != end && found->seq == seq ? &*found : nullptr;
}

RtpHistory::Receiver& RtpHistory::ReceiverOf(uint32_t receiver, int64_t nowMs) {
    auto found = m_receivers.find(receiver);
    if (found == m_receivers.end() && m_receivers.size() >= m_limits.receivers) {
        auto idle = std::min_element(m_receivers.begin(), m_receivers.end(),
                                     [](const auto& a, const auto& b) { return a.second.lastMs < b.second.lastMs; });
        m_receivers.erase(idle);
    }
    Receiver& r = m_receivers[receiver];
    r.lastMs = nowMs;
    while (!r.sends.empty() && nowMs - r.sends.front().first >= m_limits.spanMs) {
        r.bytes -= r.sends.front().second;
        r.sends.pop_front();
    }
    return r;
}

size_t RtpHistory::Resend(uint32_t receiver, const std::vector<uint16_t>& seqs, int64_t nowMs, const SendFn& send,
                          int64_t roundTripMs, bool* failed) {
    Expire(nowMs);
    const int64_t gap = std::max(m_limits.resendGapMs, roundTripMs);
    if (m_packets.empty() || seqs.empty()) return 0;
    Receiver& r = ReceiverOf(receiver, nowMs);
    const size_t allowance = size_t(double(m_bytes) * m_limits.receiverShare);
    size_t sent = 0;
    for (uint16_t seq : seqs) {
        Packet* p = Find(seq);
        // Gone (or never ours): the receiver asks for a key frame instead, at its pace.
        if (!p) continue;
        auto last = std::find_if(p->resent.begin(), p->resent.end(), [&](const Resent& e) { return e.receiver == receiver; });
        if (last != p->resent.end() && nowMs - last->atMs < gap) continue;
        // Sent again to it a round trip ago and asked again: that answer was lost. Told once per
        // packet, however often it is asked.
        if (last != p->resent.end() && !last->toldFailed) {
            last->toldFailed = true;
            if (failed) *failed = true;
        }
        if (r.bytes + p->rtp.size() > allowance) break;
        if (!send(p->rtp.data(), p->rtp.size())) break;
        if (last != p->resent.end())
            last->atMs = nowMs;
        else
            p->resent.push_back({receiver, nowMs, false});
        r.sends.emplace_back(nowMs, p->rtp.size());
        r.bytes += p->rtp.size();
        ++sent;
    }
    return sent;
}

}  // namespace avmedia
