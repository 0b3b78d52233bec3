// When a local source's asked key frame is coded: not into a queue on the way, and not again
// for a request that crossed the last one.
#include "LocalSource.h"

#include <algorithm>

namespace avenv::videomp {
namespace {

// The longest an asked key frame waits for a queue on the way to go (a path whose jitter looks
// like a queue must still get its key frames).
constexpr auto kKeyFrameHold = std::chrono::milliseconds(3000);

} // namespace

bool LocalSource::AskedBeforeKeyFrameCame() const
{
    if (!m_keySentAt) return false;
    const Clock::time_point asked{Clock::duration(m_keyAskedAt->load())};
    const auto crossing = std::chrono::milliseconds(m_keyLinkMs + std::max(0, m_rate.RoundTripMs()));
    return asked < *m_keySentAt + crossing;
}

bool LocalSource::HoldsKeyFrames(Clock::time_point now)
{
    if (!m_keyWanted->load() || !m_rate.Queued()) {
        m_keyHeldSince.reset();
        return false;
    }
    if (!m_keyHeldSince) m_keyHeldSince = now;
    return now - *m_keyHeldSince < kKeyFrameHold;
}

} // namespace avenv::videomp
