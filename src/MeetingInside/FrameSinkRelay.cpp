#include "MeetingInside/FrameSinkRelay.h"

#include "MeetingInside/MeetingAvShareEvents.h"

FrameSinkRelay* FrameSinkRelay::Instance()
{
    // Never deleted: a processor may hold it, and deliver to it, until the process ends.
    static FrameSinkRelay* relay = new FrameSinkRelay;
    return relay;
}

bool FrameSinkRelay::Observe(Key key, MeetingToken meeting)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Checked under the lock a leave's ForgetAll takes after the token ended: an observation of a
    // meeting left is never kept.
    if (!meeting.IsCurrent()) return false;
    m_observed[key] = meeting;
    return true;
}

void FrameSinkRelay::Forget(Key key, MeetingToken meeting)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_observed.find(key);
    if (found != m_observed.end() && found->second == meeting) m_observed.erase(found);
}

void FrameSinkRelay::ForgetAll(MeetingToken meeting)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_observed.begin(); it != m_observed.end();) {
        if (it->second == meeting)
            it = m_observed.erase(it);
        else
            ++it;
    }
}

bool FrameSinkRelay::IsObserved(Key key) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_observed.find(key);
    return found != m_observed.end() && found->second.IsCurrent();
}

void FrameSinkRelay::OnMediaData(uint32_t userId, uint8_t mediaId, int32_t mediaType, const uint8_t* data,
                                 int32_t length)
{
    // No lock held over the host's code: the observer may call the SDK, this relay included.
    if (!IsObserved(Key{userId, mediaId})) return;
    meetinginside::RaiseVideoFrame(userId, mediaId, mediaType, data, length);
}
