// A local source's key frames: the receivers' requests reach the source's KeyFrameAsks from the
// link's thread, and the sending thread codes a key frame when they are due.
#include "LocalSource.h"

#include <algorithm>

namespace avenv::videomp {

avmedia::MediaLink::KeyFrameFn LocalSource::KeyFrameAsker() const
{
    std::weak_ptr<avmedia::KeyFrameAsks> asks = m_keyAsks;
    return [asks](uint32_t receiver) {
        if (auto kept = asks.lock()) kept->Ask(receiver, MsOf(Clock::now()));
    };
}

bool LocalSource::KeyFrameDue(Clock::time_point now)
{
    const bool due = m_keyAsks->Due(MsOf(now), m_rate);
    if (m_keyAsks->KeyFramesLost(MsOf(now))) m_rate.OnKeyFramesLost(MsOf(now));
    return due;
}

void LocalSource::OnKeyFrameSent(size_t bytes, int kbps)
{
    const auto linkMs = static_cast<int64_t>(bytes) * 8 / std::max(1, kbps);
    m_keyAsks->OnKeyFrame(MsOf(Clock::now()), linkMs, m_rate);
}

} // namespace avenv::videomp
