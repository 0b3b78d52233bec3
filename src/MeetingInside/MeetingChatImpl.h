// The meeting-inside listener of the room's messages: every chat message the room receives
// reaches the host as onChatMessage.
#pragma once

#include "MeetingInside/MeetingInsideObject.h"
#include "room/MeetingMessage.h"

#include <mutex>

namespace meetingcore {
class IMeetingApplication;
}

class MeetingChatImpl : public MeetingInsideObject, public meetingcore::IMeetingMessageNotify {
public:
    explicit MeetingChatImpl(MeetingInsideObjects* holder) : MeetingInsideObject(holder) {}

    // Fetches the room's message action (again) and registers with it when there is one.
    void Attach(meetingcore::IMeetingApplication* meeting);
    // A lost session: leaves the action's listeners and forgets the action.
    void Detach();
    // Before deletion: leaves the action's listeners and forgets the action and the meeting.
    void UnInit();

    meetingcore::IMeetingApplication* GetMeetingApplication() const;
    // Sends through the room's message action under the lock that Detach and UnInit take, so the
    // action (freed by the room once left) is never used after they return. False without one.
    bool SendChatMsg(const meetingcore::ChatMsgInfo& message);
    // Whether it is registered with `action` (the pointer itself is not handed out).
    bool IsAttachedTo(const meetingcore::IMeetingMessageAction* action) const;

    void OnChatMsg(const meetingcore::ChatMsgInfo& message) override;

private:
    mutable std::mutex m_lock;
    meetingcore::IMeetingApplication* m_meeting = nullptr;
    meetingcore::IMeetingMessageAction* m_action = nullptr;
};
