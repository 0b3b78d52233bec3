#include "LossReader.h"

#include <algorithm>

namespace avmedia {

namespace {

// The loss a path's own way may show: what was learned of it, and a margin for a figure's spread.
double WayBound(double wayLoss) {
    return std::max(wayLoss * (1.0 + LossReader::kWayMargin), wayLoss + LossReader::kLowLoss);
}

}  // namespace

bool LossReader::OnTheWay(int fractionLost, int64_t nowMs) const {
    return m_wayLoss >= 0 && nowMs - m_wayLossMs <= kWayLossMs && fractionLost / 256.0 <= WayBound(m_wayLoss);
}

LossReader::Answer LossReader::Weigh(const Figure& figure, const Rate& rate, int64_t nowMs) {
    Answer answer;
    const int sentKbps = figure.sentKbps >= 0 ? std::min(figure.sentKbps, int(rate.kbps)) : int(rate.kbps);
    // The loss the least rate saw is fading: the first lossy figure since the climb left that rate,
    // sent faster, lost under kFading of it, and no clean figure between.
    const bool fading = m_least.loss > 0 && !figure.risen && nowMs - m_least.atMs <= kWayLossMs &&
                        sentKbps > m_least.sentKbps && figure.fractionLost < kFading * m_least.loss * 256;
    if (figure.fractionLost < kLowLoss * 256 || fading) m_least = Least();
    if (figure.fractionLost < kLowLoss * 256) {
        m_lossy = LossyRun();
        // With the round trip up nothing tells what the path carries for good.
        if (figure.calm) m_clean.push_back({nowMs, sentKbps, figure.fractionLost});
        while (!m_clean.empty() && (m_clean.size() > kCleanFigures || nowMs - m_clean.front().atMs > kCarriedMs))
            m_clean.pop_front();
    } else {
        m_lossy.Add(figure.fractionLost / 256.0, nowMs);
    }
    if (figure.fractionLost < kLowLoss * 256 && !m_trying) return answer;
    if (figure.queued) {
        answer.verdict = Verdict::kOverflow;
        return answer;
    }
    const double loss = figure.fractionLost / 256.0;
    if (m_trying && figure.fractionLost == 0) {
        // None lost since the cut (or even before it), twice: the loss followed the rate. Once may
        // be the gap between two runs of the way's loss, unless the round trip rose with it; after
        // a few per cent that lasted (m_triedLasting), twice may be too (short runs of a radio's
        // fall in most figures, and in fewer at the lower rate): kAfterLastingFigures.
        if (++m_cleanAfter >= (m_triedRisen ? 1 : m_triedLasting ? kAfterLastingFigures : kFollowedFigures))
            Followed(&answer, nowMs);
        return answer;
    }
    // A figure that counts packets sent before the last cut tells nothing of the rate since.
    // The figure after the one that was answered counts from the packet after that one's last, sent
    // about a round trip before the answer.
    const bool since =
        rate.cutMs < 0 || (figure.lossSinceMs >= 0
                               ? figure.lossSinceMs + std::max(figure.rttMs, 0) + kCutSlackMs >= rate.cutMs
                               : nowMs - rate.cutMs > kFigureMs);
    if (!since) {
        answer.verdict = Verdict::kStale;
        return answer;
    }
    if (rate.kbps <= kAtLeast * rate.leastKbps) {
        // At the least rate a cut tells nothing: the loss is learned as the way's (a fifth at most;
        // more holds the climb), and a climb that makes it grow over that shows it followed.
        m_trying = false;
        m_least = {loss, sentKbps, nowMs};
        if (loss > kMostWayLoss) {
            answer.verdict = Verdict::kRun;
            return answer;
        }
        m_wayLoss = OnTheWay(figure.fractionLost, nowMs) ? std::max(m_wayLoss, loss) : loss;
        m_wayLossMs = nowMs;
        answer.verdict = Verdict::kOnTheWay;
        return answer;
    }
    // What got through over the figure, the repairs counted: under a cap or a policer it stays
    // about the cap's, however far the rate goes down.
    const double repaired = (sentKbps + std::max(figure.resentKbps, 0)) * (1.0 - loss);
    const double carried = std::min<double>(sentKbps, repaired);
    // As much lost after the cuts as before them (not a buffer's, not a policer's run), and what
    // got through fell with them (kCarriedFell): the loss is a share of whatever is sent, not a
    // limit's (30% lost on a radio link), whatever kMostWayLoss says. It is the way's: the last
    // cut is given back, and over a tenth it lowers the rate by half of it as any such loss does.
    // No cut finds a capacity while it is recent (kWayLossMs), and its end is no policer's: the
    // climb crept near the rates the cuts went to, for a minute after the loss ended.
    if (m_trying && !figure.risen && !m_triedBack && loss >= kFell * m_triedLoss &&
        carried < kCarriedFell * m_firstCarriedKbps) {
        m_unmovedMs = nowMs;
        m_trying = false;
        m_lossy = LossyRun::From(loss, nowMs);
        m_wayLoss = loss;
        m_wayLossMs = nowMs;
        answer.verdict = Verdict::kGivenBack;
        answer.kbps = m_lastCutFromKbps;
        answer.foundKbps = 0;
        return answer;
    }
    const bool unmoved = m_unmovedMs >= 0 && nowMs - m_unmovedMs <= kWayLossMs;
    if (m_trying) {
        answer = Tried(figure, nowMs);
        if (answer.verdict != Verdict::kCongested) return answer;
    } else if (OnTheWay(figure.fractionLost, nowMs) && !figure.risen) {
        m_wayLoss = 0.75 * m_wayLoss + 0.25 * loss;
        m_wayLossMs = nowMs;
        answer.verdict = Verdict::kOnTheWay;
        return answer;
    } else if (!figure.risen && !Lasting(nowMs) && !Heavy() && loss < kOwnLossMost &&
               OwnLoss(nowMs) && !Policed(sentKbps, rate)) {
        m_wayLoss = loss;
        m_wayLossMs = nowMs;
        answer.verdict = Verdict::kOnTheWay;
        return answer;
    } else if (!figure.risen && m_followedKbps > 0 && sentKbps < kUnderFound * m_followedKbps) {
        m_followedKbps = 0;
        answer.verdict = Verdict::kNotTheRate;
        return answer;
    } else if ((figure.inRuns && !BackWhereLost(sentKbps) && (!figure.risen || figure.calmWithin)) ||
               (!figure.risen && !Lasting(nowMs) && !Heavy() && Carried(sentKbps, nowMs) &&
                !Policed(sentKbps, rate)) ||
               fading) {
        // Runs with the round trip risen only for a moment within the figure: a radio retrying
        // adds its delay to the run it loses, a buffer that another sender keeps full stays up.
        if (!figure.risen && loss < kHighLoss && rate.foundKbps > 0 && sentKbps < kUnderFound * rate.foundKbps) {
            // Under the rate a back-off found the path to carry: the path's own loss, learned. Held
            // as runs, each such figure held the creep near that rate, and the path's own 1-2.5%
            // (half the figures over kLowLoss) kept the climb under a lifted cap for a minute.
            m_wayLoss = loss;
            m_wayLossMs = nowMs;
            answer.verdict = Verdict::kOnTheWay;
            return answer;
        }
        answer.verdict = Verdict::kRun;
        return answer;
    }
    // Congestion: under what got through of what was sent, by the figure (the rate that got
    // through over the last report alone is noisy: a stall, the coder's own pace). The repairs sent
    // over the figure got through as the rest did (`carried`). After a policer's cut they are the
    // first overload's, and take much of its bucket: the first sendings alone would read half of
    // it, so there they count (a buffer's queue tells what got through). Never over what was sent
    // first, so that the rate goes down.
    const double received = m_trying && m_triedCalm ? carried : sentKbps * (1.0 - loss);
    if (!m_trying) {
        m_trying = true;
        m_triedFromKbps = rate.kbps;
        m_triedFoundKbps = rate.foundKbps;
        m_triedBack = figure.inRuns && BackWhereLost(sentKbps);
        m_triedCalm = figure.calm;
        m_triedOverflow = loss > kOverload && !figure.calm;
        m_triedLasting = Lasting(nowMs) && m_lossy.sum < kHighLoss * m_lossy.figures;
        m_firstCarriedKbps = carried;
    } else if (!m_triedOverflow && m_triedLoss > kOverload && loss < kFellFar * m_triedLoss) {
        // An overload's loss fell to a fraction with the cuts so far: the rates before them were
        // far over the path's, and a give-back goes no further back than the rate this cut is from.
        // Not after a stall's overflow: the path carried the rate before it.
        m_triedFromKbps = rate.kbps;
        m_triedFoundKbps = rate.foundKbps;
    }
    m_lastCutFromKbps = rate.kbps;
    m_triedLoss = loss;
    m_triedRisen = figure.risen;
    m_cleanAfter = 0;
    m_noneLostSinceMs = -1;
    m_afterSum = 0;
    m_afterCount = 0;
    answer.verdict = Verdict::kCongested;
    answer.kbps = kLossBackOff * received;
    // An overload's loss with the round trip up is a buffer's overflow (a stall, a queue that
    // filled): what got through then is no capacity, and the climb back is not held near it.
    answer.foundKbps = (loss > kOverload && !figure.calm) || unmoved ? 0 : received;
    answer.carriedKbps = carried;
    m_cutFoundKbps = received;
    return answer;
}

bool LossReader::WithoutFigure(int newlyLost, int64_t cutMs, int64_t nowMs) {
    // Only after a policer's cut (the round trip calm): a buffer's tells by its queue.
    if (!m_trying || !m_triedCalm) return false;
    if (newlyLost != 0) {
        m_noneLostSinceMs = -1;
        return false;
    }
    // The packets a report counts were sent about a round trip before it: from a figure's span
    // after the cut they are all of the lower rate. As long as kFollowedFigures (or
    // kAfterLastingFigures) figures span, about.
    if (nowMs - cutMs < kFigureMs) return false;
    if (m_noneLostSinceMs < 0) m_noneLostSinceMs = nowMs;
    if (nowMs - m_noneLostSinceMs < (m_triedLasting ? kAfterLastingFigures : kFollowedFigures) * kFigureMs) return false;
    Answer answer;
    Followed(&answer, nowMs);
    return answer.followed;
}

void LossReader::Followed(Answer* answer, int64_t nowMs) {
    m_trying = false;
    if (m_unmovedMs >= 0 && nowMs - m_unmovedMs <= kWayLossMs) {
        // Loss the cuts did not reduce, ended: it stopped by itself, no policer's or cap's.
        return;
    }
    answer->followed = true;
    answer->followedCalm = m_triedCalm;
    m_followedKbps = m_cutFoundKbps;
    m_lostFromKbps = m_lastCutFromKbps;
    m_followedAtKbps = m_cutFoundKbps;
}

bool LossReader::Lasting(int64_t nowMs) const {
    // A slow coder's figures span seconds each: a few of them in a row may each hold a run.
    return m_lossy.sinceMs >= 0 && nowMs - m_lossy.sinceMs >= kLastingMs && m_lossy.figures >= kLastingFigures;
}

bool LossReader::Heavy() const {
    return m_lossy.figures >= kHeavyFigures && m_lossy.sum >= kHeavyLoss * m_lossy.figures;
}

bool LossReader::Carried(int kbps, int64_t nowMs) const {
    int figures = 0;
    for (const Clean& c : m_clean)
        if (nowMs - c.atMs <= kCarriedMs && c.sentKbps >= kbps) ++figures;
    return figures >= kCarriedFigures;
}

bool LossReader::OwnLoss(int64_t nowMs) const {
    int figures = 0, lost = 0;
    for (const Clean& c : m_clean) {
        if (nowMs - c.atMs > kCarriedMs) continue;
        ++figures;
        if (c.fractionLost > 0) ++lost;
    }
    return lost >= kOwnLossFigures && 2 * lost >= figures;
}

LossReader::Answer LossReader::Tried(const Figure& figure, int64_t nowMs) {
    // Worse than before the cut (the figure it answered may have counted the path before it
    // changed), or fallen but still there: further down. About as much at the lower rate: the
    // way's, and the cut is given back.
    Answer answer;
    const double loss = figure.fractionLost / 256.0;
    // With the round trip risen the loss follows the rate whatever it is at the lower rate: the
    // buffer is full, maybe with another sender's packets (a share beside the camera, another
    // person of the home), and a cut given back would fill it again. Further down.
    if (figure.risen && loss >= kLowLoss) {
        answer.verdict = Verdict::kCongested;
        return answer;
    }
    // The cut answered a run back where the loss followed the rate before: loss after it is the
    // rate's still (a policer's bucket empty), not the way's. Further down.
    if (m_triedBack && loss >= kLowLoss) {
        answer.verdict = Verdict::kCongested;
        return answer;
    }
    if (loss > kRose * m_triedLoss + kLowLoss && loss <= kMostWayLoss) {
        // More lost at the lower rate: no loss that follows the rate; whether the loss lasts is
        // counted afresh. Over kMostWayLoss it is a policer whose bucket ran dry after the cut
        // (its key frames and repairs draining it), and a cut given back would run into it again.
        // The last cut is given back, all of them after a stall's overflow.
        m_trying = false;
        m_lossy = LossyRun::From(loss, nowMs);
        answer.verdict = Verdict::kGivenBack;
        answer.kbps = m_triedOverflow ? m_triedFromKbps : m_lastCutFromKbps;
        answer.foundKbps = 0;
        return answer;
    }
    if (loss < kFell * m_triedLoss && loss > kHighLoss) {
        answer.verdict = Verdict::kCongested;
        return answer;
    }
    m_afterSum += loss;
    ++m_afterCount;
    const double mean = m_afterSum / m_afterCount;
    if (loss < kFell * m_triedLoss && !OnTheWay(figure.fractionLost, nowMs)) {
        // Fell to a fraction of it but still there: the rate is still over what the path carries,
        // and goes under what got through now, unless it came in runs: the way's runs fall in some
        // figures at any rate, and each such figure after a cut took the rate further down, to the
        // floor. A trace under kLowLoss twice: it followed the rate. Fell less: the next figure
        // tells, and some each time over two figures is the way's.
        if (loss >= kLowLoss && loss < kFellFar * m_triedLoss && !figure.inRuns) {
            answer.verdict = Verdict::kCongested;
            return answer;
        }
        if (loss < kLowLoss && m_afterCount >= 2) {
            Followed(&answer, nowMs);
            return answer;
        }
        if (m_afterCount < 2 || mean < kLowLoss) {
            answer.verdict = Verdict::kStale;
            return answer;
        }
    }
    if (mean > kMostWayLoss) {
        // No path's own loss that repairs cover: a policer whose bucket, key frames or repairs
        // kept the loss up after the cut. Learned as the way's it would be refreshed by every
        // figure and hold the rate over the policer for good.
        answer.verdict = Verdict::kCongested;
        return answer;
    }
    m_trying = false;
    m_lossy = LossyRun::From(loss, nowMs);
    m_wayLoss = std::max(mean, kLowLoss);
    m_wayLossMs = nowMs;
    answer.verdict = Verdict::kGivenBack;
    answer.kbps = m_triedFromKbps;
    answer.foundKbps = m_triedFoundKbps;
    return answer;
}

}  // namespace avmedia
