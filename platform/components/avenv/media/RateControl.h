// The loss-based rate of a sending video stream: its receivers' reports lower the bit rate when
// they show loss and let it climb slowly back when they show none, within what the room asks.
// Single threaded (the stream's sending thread); times are the caller's milliseconds.
#pragma once

#include <cstdint>

namespace avmedia {

class LossRateController {
public:
    static constexpr int64_t kIntervalMs = 1000;  // reports are weighed once a second
    static constexpr int kMinKbps = 30;
    static constexpr double kHighLoss = 0.10;  // above: the rate goes down by half the loss
    static constexpr double kLowLoss = 0.02;   // below: the rate climbs
    static constexpr double kClimb = 1.08;     // per interval

    // The room's rate and frame rate for the stream: the most it may send. The first call starts
    // the stream there; later ones keep the adapted rate within the new bound.
    void SetLimits(int maxKbps, int maxFrameRate);
    // A receiver's report: the fraction of packets lost since its last one, of 256.
    void OnReport(uint8_t fractionLost);
    // Weighs the worst report of the interval once the interval passed (no report: the rate
    // holds); true when the rate or frame rate changed.
    bool Update(int64_t nowMs);

    int BitrateKbps() const { return int(m_kbps); }
    int FrameRate() const;
    int MaxKbps() const { return m_maxKbps; }
    // The lowest rate, and the rate under which the frame rate is halved: too few bits a frame.
    int FloorKbps() const;
    int FrameFloorKbps() const { return m_maxKbps / 5; }

private:
    int m_maxKbps = 0;
    int m_maxFrameRate = 0;
    double m_kbps = 0;
    bool m_started = false;  // the first Update starts the first interval
    int64_t m_intervalStart = 0;
    int m_worstLoss = -1;  // of 256 in the interval; -1 with no report
};

}  // namespace avmedia
