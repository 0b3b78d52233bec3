/*
 * Holds a copy of each view's notify record by render id and passes an event to the record stored
 * under its id.
 */
#include "av/RenderNotifyUtil.h"

#include "CommonUtil/QzCLogUtil.h"

namespace meetingcore {

void RenderNotifyUtil::SetNotify(int32_t renderId, const WBASE_NOTIFY* notify)
{
    if (renderId == 0) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (notify)
        m_notifies[renderId] = *notify;
    else
        m_notifies.erase(renderId);
}

void RenderNotifyUtil::Process(int32_t renderId, uintptr_t event)
{
    QZLOG("RenderNotifyUtil::Process [render id:%d, ev:%d].\n", renderId, static_cast<int>(event));
    if (renderId == 0) return;
    WBASE_NOTIFY notify{};
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_notifies.find(renderId);
        // Events of a view whose record has been removed end here.
        if (found == m_notifies.end()) return;
        // Copied so that the callback runs without m_lock and may itself call SetNotify; the mutex
        // is not recursive.
        notify = found->second;
    }
    if (notify.mode == WBASE_NOTIFY_MODE_WINDOW) {
        QZLOG("RenderNotifyUtil::Process window notify of render id %d dropped.\n", renderId);
        return;
    }
    WBaseNotifyCall(&notify, static_cast<uintptr_t>(renderId), event, 0);
}

} // namespace meetingcore
