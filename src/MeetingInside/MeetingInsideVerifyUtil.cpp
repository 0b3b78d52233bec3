/*
 * Keeps a registration with the room's state action and, from the audio changes it reports, a
 * running counter. Bind and Unbind bracket the registration, and one mutex guards all fields
 * because notifications and callers may come on different threads.
 */
#include "MeetingInside/MeetingInsideVerifyUtil.h"

#include "room/IMeetingStateAction.h"

void MeetingInsideVerifyUtil::Bind(meetingcore::IMeetingApplication* meeting, meetingcore::IMeetingStateAction* state)
{
    if (!state) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_state = state;
        m_meeting = meeting;
    }
    // Called with m_lock released: OnRoomUserStateChanged takes the same non-recursive mutex, so a
    // notification raised from within this call would otherwise block forever.
    state->AddNotify(this);
}

void MeetingInsideVerifyUtil::Unbind()
{
    meetingcore::IMeetingStateAction* state = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Taking the pointer out under the lock means a second Unbind finds null and removes
        // nothing.
        std::swap(state, m_state);
        m_meeting = nullptr;
    }
    if (state) state->RemoveNotify(this);
}

void MeetingInsideVerifyUtil::ClearUsers()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_users.clear();
}

void MeetingInsideVerifyUtil::RemoveUser(uint32_t userId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_users.erase(userId);
}

int32_t MeetingInsideVerifyUtil::GetCounter() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_counter;
}

meetingcore::IMeetingStateAction* MeetingInsideVerifyUtil::GetStateAction() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state;
}

void MeetingInsideVerifyUtil::OnRoomUserStateChanged(uint32_t mask, const meetingcore::RoomUserInfo* user)
{
    if (!user || !(mask & 0x40)) return;
    std::lock_guard<std::mutex> guard(m_lock);
    // State 2 adds one, state 1 leaves the counter alone, and any other value takes one off.
    if (user->Audio.State == 2)
        ++m_counter;
    else if (user->Audio.State != 1)
        --m_counter;
}
