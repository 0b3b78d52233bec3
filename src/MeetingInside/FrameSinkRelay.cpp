#include "MeetingInside/FrameSinkRelay.h"

#include "MeetingInside/MeetingAvShareEvents.h"

FrameSinkRelay* FrameSinkRelay::Instance()
{
    // Never deleted: a processor may hold it, and deliver to it, until the process ends.
    static FrameSinkRelay* relay = new FrameSinkRelay;
    return relay;
}

void FrameSinkRelay::Observe(Key key, const void* owner)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_owners[key] = owner;
}

void FrameSinkRelay::Forget(Key key, const void* owner)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_owners.find(key);
    if (found != m_owners.end() && found->second == owner) m_owners.erase(found);
}

void FrameSinkRelay::ForgetAll(const void* owner)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_owners.begin(); it != m_owners.end();) {
        if (it->second == owner)
            it = m_owners.erase(it);
        else
            ++it;
    }
}

bool FrameSinkRelay::IsObserved(Key key) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_owners.count(key) != 0;
}

void FrameSinkRelay::OnMediaData(uint32_t userId, uint8_t mediaId, int32_t mediaType, const uint8_t* data,
                                 int32_t length)
{
    // No lock held over the host's code: the observer may call the SDK, this relay included.
    if (!IsObserved(Key{userId, mediaId})) return;
    meetinginside::RaiseVideoFrame(userId, mediaId, mediaType, data, length);
}
