// The meeting that work belongs to. Work that outlives the call that started it (a reconnection,
// the start's decision, a loss, a kept room event, an observed stream, a walk of a kept object)
// takes the token of its meeting when it starts and acts only while IsCurrent says so. One
// meeting is served at a time: each begins with a new token, a leave ends it (a reconnection
// keeps it), so nothing begun for a meeting ever acts on the next, nor anything begun between
// two meetings on either.
#pragma once

#include <atomic>
#include <cstdint>

namespace meetinginside {

class MeetingToken {
public:
    // No meeting: never current.
    MeetingToken() = default;

    // The meeting served now (between meetings: a token no meeting will have).
    static MeetingToken Current() { return MeetingToken(Counter().load()); }
    // A meeting begins: its new token, current from now on; every token taken so far is not.
    static MeetingToken Begin() { return MeetingToken(Counter().fetch_add(1) + 1); }
    // The meeting served is being left: every token taken so far stops being current.
    static void EndCurrent() { Counter().fetch_add(1); }

    // The one check: this token is still the meeting served.
    bool IsCurrent() const { return m_number != 0 && m_number == Counter().load(); }

    bool operator==(const MeetingToken& other) const { return m_number == other.m_number; }
    bool operator!=(const MeetingToken& other) const { return m_number != other.m_number; }

private:
    explicit MeetingToken(uint64_t number) : m_number(number) {}
    // Starts at 1: a default token (0) is never current.
    static std::atomic<uint64_t>& Counter()
    {
        static std::atomic<uint64_t> counter{1};
        return counter;
    }

    uint64_t m_number = 0;
};

} // namespace meetinginside
