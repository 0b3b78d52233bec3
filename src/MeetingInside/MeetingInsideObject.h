// Base of every meeting-inside class: the way back to the frame's object set, through which an
// object reaches its siblings. Held by shared_ptr (the MVP's), an object is also kept alive by
// every listener list for the length of a call into it, so letting it go never frees it under
// a call still running in it.
#pragma once

#include "CommonUtil/NotifyList.h"
#include "MeetingInside/MeetingToken.h"

#include <atomic>
#include <memory>

struct MeetingInsideObjects;

class MeetingInsideObject : public meetingcore::SharedNotify {
public:
    explicit MeetingInsideObject(MeetingInsideObjects* holder = nullptr) : m_holder(holder) {}
    virtual ~MeetingInsideObject() { m_holder = nullptr; }
    MeetingInsideObject(const MeetingInsideObject&) = delete;
    MeetingInsideObject& operator=(const MeetingInsideObject&) = delete;

    MeetingInsideObjects* GetHolder() const { return m_holder; }

    // The meeting this object serves: the one current when it was made, and the frame hands it
    // the token of the meeting it binds the object for. What the object raises, or starts for
    // later, carries it.
    meetinginside::MeetingToken Meeting() const { return m_meeting.load(); }
    void ServeMeeting(meetinginside::MeetingToken meeting) { m_meeting.store(meeting); }

protected:
    // A reference to `self` (this object as its own class); null when no shared_ptr holds it.
    template <typename Self>
    static std::shared_ptr<Self> SharedOf(Self* self)
    {
        std::shared_ptr<meetingcore::SharedNotify> base = self->meetingcore::SharedNotify::weak_from_this().lock();
        return base ? std::shared_ptr<Self>(base, self) : nullptr;
    }

    MeetingInsideObjects* m_holder;

private:
    std::atomic<meetinginside::MeetingToken> m_meeting{meetinginside::MeetingToken::Current()};
};
