#include "RateControl.h"

#include <algorithm>

namespace avmedia {

void LossRateController::SetLimits(int maxKbps, int maxFrameRate) {
    if (maxKbps <= 0 || maxFrameRate <= 0) return;
    const bool first = m_maxKbps == 0;
    m_maxKbps = maxKbps;
    m_maxFrameRate = maxFrameRate;
    m_kbps = first ? maxKbps : std::clamp(m_kbps, double(FloorKbps()), double(maxKbps));
}

int LossRateController::FloorKbps() const { return std::min(m_maxKbps, std::max(kMinKbps, m_maxKbps / 20)); }

int LossRateController::FrameRate() const {
    if (m_kbps >= FrameFloorKbps()) return m_maxFrameRate;
    return std::max(1, m_maxFrameRate / 2);
}

void LossRateController::OnReport(uint8_t fractionLost) { m_worstLoss = std::max<int>(m_worstLoss, fractionLost); }

bool LossRateController::Update(int64_t nowMs) {
    if (m_maxKbps == 0) return false;
    if (!m_started) {
        m_started = true;
        m_intervalStart = nowMs;
        return false;
    }
    if (nowMs - m_intervalStart < kIntervalMs) return false;
    m_intervalStart = nowMs;
    const int worst = m_worstLoss;
    m_worstLoss = -1;
    if (worst < 0) return false;
    const int kbps = BitrateKbps(), frameRate = FrameRate();
    const double loss = worst / 256.0;
    if (loss > kHighLoss)
        m_kbps *= 1.0 - 0.5 * loss;
    else if (loss < kLowLoss)
        m_kbps = m_kbps * kClimb + 1;
    m_kbps = std::clamp(m_kbps, double(FloorKbps()), double(m_maxKbps));
    return BitrateKbps() != kbps || FrameRate() != frameRate;
}

}  // namespace avmedia
