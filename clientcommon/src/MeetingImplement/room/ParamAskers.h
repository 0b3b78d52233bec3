// The users who asked for this client's device parameters and are told again when its devices
// change. Reached from the meeting pump (asks, answers, users leaving) and from the device-change
// thread, so it is locked; one entry per asker, and never more than the cap, so a peer repeating
// its question cannot grow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace meetingcore {

constexpr size_t kMaxParamAskers = 256;

class ParamAskers {
public:
    // False (nothing kept) when the set is full; true when kept or already there.
    bool Add(uint32_t userId)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_askers.count(userId)) return true;
        if (m_askers.size() >= kMaxParamAskers) return false;
        m_askers.insert(userId);
        return true;
    }
    void Remove(uint32_t userId)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_askers.erase(userId);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_askers.clear();
    }
    std::vector<uint32_t> Snapshot() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::vector<uint32_t>(m_askers.begin(), m_askers.end());
    }
    bool Contains(uint32_t userId) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_askers.count(userId) != 0;
    }

private:
    mutable std::mutex m_lock;
    std::set<uint32_t> m_askers;
};

} // namespace meetingcore
