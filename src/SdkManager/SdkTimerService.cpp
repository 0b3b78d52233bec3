#include "SdkTimerService.h"

namespace XV_SDK {

SdkTimerService::SdkTimerService(commonutil::IMonotonicClock* clock, Handler handler)
    : m_handler(std::move(handler)), m_timer(clock)
{
}

SdkTimerService::~SdkTimerService() { Stop(); }

void SdkTimerService::ScheduleLocked(uint32_t id, Armed& armed)
{
    const uint64_t generation = armed.generation;
    armed.scheduled = m_timer.Schedule(armed.ms, [this, id, generation] { Fire(id, generation); });
}

bool SdkTimerService::SetTimer(uint32_t id, uint32_t ms)
{
    uint32_t old = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopped) return false;
        Armed& armed = m_armed[id];
        old = armed.scheduled;
        armed.generation = m_nextGeneration++;
        armed.ms = ms;
        ScheduleLocked(id, armed);
        if (armed.scheduled == 0) {
            m_armed.erase(id);
            return false;
        }
    }
    // Outside the lock: cancelling waits for a running callback, which takes the lock too. A
    // callback of the old generation that still runs finds its generation gone and does nothing.
    if (old) m_timer.Cancel(old);
    return true;
}

bool SdkTimerService::KillTimer(uint32_t id)
{
    uint32_t scheduled = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_armed.find(id);
        if (it == m_armed.end()) return false;
        scheduled = it->second.scheduled;
        m_armed.erase(it);
    }
    m_timer.Cancel(scheduled);
    return true;
}

bool SdkTimerService::IsArmed(uint32_t id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_armed.count(id) != 0;
}

void SdkTimerService::Fire(uint32_t id, uint64_t generation)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_armed.find(id);
        if (m_stopped || it == m_armed.end() || it->second.generation != generation) return;
        // Periodic until killed, as a window timer is; the handler may kill or re-arm it.
        ScheduleLocked(id, it->second);
    }
    if (m_handler) m_handler(id);
}

void SdkTimerService::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
        m_armed.clear();
    }
    m_timer.Stop();
}

} // namespace XV_SDK
