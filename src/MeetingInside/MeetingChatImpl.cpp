/*
 * Ties the room's message action to the host: Attach looks the action up and registers this object
 * as its listener, received messages go out through RaiseChatMessage, and SendChatMsg hands
 * outgoing ones to the same action. m_lock guards both pointers, while AddNotify and RemoveNotify
 * run after it is released, because the mutex is not recursive and a call back into this object
 * would block on itself.
 */
#include "MeetingInside/MeetingChatImpl.h"

#include "MeetingInside/MeetingChatEvent.h"
#include "app/MeetingApplication.h"

void MeetingChatImpl::Attach(meetingcore::IMeetingApplication* meeting)
{
    auto* action = meeting ? dynamic_cast<meetingcore::IMeetingMessageAction*>(meeting->GetAction(meetingcore::MAT_MESSAGE))
                           : nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_action = action;
        // A meeting without a message action clears m_action but leaves the earlier m_meeting in
        // place.
        if (action) m_meeting = meeting;
    }
    if (action) action->AddNotify(this);
}

void MeetingChatImpl::Detach()
{
    // The action is forgotten too: the room may release it before the next Attach.
    meetingcore::IMeetingMessageAction* action = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        action = m_action;
        m_action = nullptr;
    }
    if (action) action->RemoveNotify(this);
}

void MeetingChatImpl::UnInit()
{
    meetingcore::IMeetingMessageAction* action = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Taken and cleared in one step, so UnInit after Detach finds null and does not unregister
        // twice.
        action = m_action;
        m_action = nullptr;
        m_meeting = nullptr;
    }
    if (action) action->RemoveNotify(this);
}

meetingcore::IMeetingApplication* MeetingChatImpl::GetMeetingApplication() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_meeting;
}

bool MeetingChatImpl::SendChatMsg(const meetingcore::ChatMsgInfo& message)
{
    // Sending only queues the command: the lock is held briefly.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_action && m_action->SendChatMsg(message);
}

bool MeetingChatImpl::IsAttachedTo(const meetingcore::IMeetingMessageAction* action) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return action && m_action == action;
}

void MeetingChatImpl::OnChatMsg(const meetingcore::ChatMsgInfo& message)
{
    meetinginside::RaiseChatMessage(Meeting(), message);
}
