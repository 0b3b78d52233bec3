// Forwards the render events of one renderer to the owners of its views. The renderer is given
// `Target()` when a view is created, so its events come back to the meeting's pump as one message
// id; Process hands each event on to the notify record stored for that view.
#pragma once

#include "WBaseNotify.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace meetingcore {

class RenderNotifyUtil {
public:
    RenderNotifyUtil() = default;
    RenderNotifyUtil(const RenderNotifyUtil&) = delete;
    RenderNotifyUtil& operator=(const RenderNotifyUtil&) = delete;

    // What the renderer is handed; filled once by the owner before the first view.
    WBASE_NOTIFY* Target() { return &m_target; }
    const WBASE_NOTIFY& GetTarget() const { return m_target; }

    // Stores (or with null removes) the owner's record of a view; render id 0 does nothing.
    void SetNotify(int32_t renderId, const WBASE_NOTIFY* notify);
    // On the pump thread: calls the record of the view outside the lock. A window-message record
    // means nothing on this platform and is only logged.
    void Process(int32_t renderId, uintptr_t event);

private:
    WBASE_NOTIFY m_target{};
    std::mutex m_lock;
    std::map<int32_t, WBASE_NOTIFY> m_notifies;
};

} // namespace meetingcore
