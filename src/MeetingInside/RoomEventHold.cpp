#include "MeetingInside/RoomEventHold.h"

#include "CommonUtil/QzCLogUtil.h"
#include "SdkManager/SdkNotify.h"

namespace meetinginside {

namespace {

// A room event that did not pass the hold is a fault of its producer: said once the hold ends.
void LogBypasses()
{
    if (const int dropped = XV_SDK::SdkNotify::RoomEventsDropped().exchange(0))
        QZLOG("RoomEventHold: %d room events were raised around the hold while it kept events, dropped.\n", dropped);
}

} // namespace

RoomEventHold& RoomEventHold::Instance()
{
    // Never destroyed: the SDK's threads may still raise events while the process exits.
    static RoomEventHold* const hold = new RoomEventHold();
    return *hold;
}

void RoomEventHold::Hold()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_kept.empty())
        QZLOG("RoomEventHold::Hold: %zu events of the last entry dropped.\n", m_kept.size());
    m_kept.clear();
    m_keptBytes = 0;
    m_dropped = 0;
    LogLeftLocked();
    m_holding = true;
    XV_SDK::SdkNotify::RoomEventsHeld().store(true);
}

void RoomEventHold::Release()
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_holding) return;
    m_holding = false;
    XV_SDK::SdkNotify::RoomEventsHeld().store(false);
    LogBypasses();
    if (m_dropped)
        QZLOG("RoomEventHold::Release: %zu events were dropped past the %zu-byte bound.\n", m_dropped,
              m_maxKeptBytes);
    LogLeftLocked();
    if (!m_kept.empty()) QZLOG("RoomEventHold::Release: %zu kept events raised.\n", m_kept.size());
    // Another Release drains already; a Hold meanwhile keeps the rest for its own entry.
    if (m_draining) return;
    m_draining = true;
    while (!m_holding && !m_kept.empty()) {
        Kept kept = std::move(m_kept.front());
        m_keptBytes -= kept.cost;
        m_kept.pop_front();
        // Its meeting may have been left while the events before it were raised.
        if (!kept.meeting.IsCurrent()) {
            DropLeftLocked();
            continue;
        }
        // The host's handler runs with no lock held: it may call the SDK, and leave.
        guard.unlock();
        {
            const XV_SDK::SdkNotify::RoomEventPass pass;
            kept.event();
        }
        guard.lock();
    }
    m_draining = false;
}

void RoomEventHold::Drop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_kept.empty()) QZLOG("RoomEventHold::Drop: %zu kept events dropped with the entry.\n", m_kept.size());
    m_holding = false;
    XV_SDK::SdkNotify::RoomEventsHeld().store(false);
    LogBypasses();
    LogLeftLocked();
    m_kept.clear();
    m_keptBytes = 0;
    m_dropped = 0;
}

void RoomEventHold::EntryTold(int code)
{
    if (code == 0)
        Release();
    else
        Drop();
}

void RoomEventHold::DropLeftLocked()
{
    if (m_left++ == 0) QZLOG("RoomEventHold: an event of a meeting no longer served dropped.\n");
}

void RoomEventHold::LogLeftLocked()
{
    if (m_left > 1) QZLOG("RoomEventHold: %zu events of a meeting no longer served dropped in all.\n", m_left);
    m_left = 0;
}

void RoomEventHold::Raise(MeetingToken meeting, std::function<void()> event, size_t textBytes)
{
    if (!event) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A leave ends the token before it tells onExitRoom and before the next entry holds: an
        // event checked after that reaches neither. One checked just before may still be told
        // while the leave runs, as the leave waits for no host code on another thread.
        if (!meeting.IsCurrent()) {
            DropLeftLocked();
            return;
        }
        if (m_holding || m_draining) {
            const size_t cost = textBytes + kEventCost;
            if (m_keptBytes + cost > m_maxKeptBytes) {
                if (m_dropped++ == 0)
                    QZLOG("RoomEventHold: an event of %zu bytes dropped, %zu events of %zu bytes are kept already.\n",
                          cost, m_kept.size(), m_keptBytes);
                return;
            }
            m_kept.push_back(Kept{meeting, std::move(event), cost});
            m_keptBytes += cost;
            return;
        }
    }
    const XV_SDK::SdkNotify::RoomEventPass pass;
    event();
}

bool RoomEventHold::Holding() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_holding;
}

} // namespace meetinginside
