// Base of every meeting-inside class: the way back to the frame's object set, through which an
// object reaches its siblings. Held by shared_ptr (the MVP's), an object is also kept alive by
// every listener list for the length of a call into it, so letting it go never frees it under
// a call still running in it.
#pragma once

#include "CommonUtil/NotifyList.h"

#include <memory>

struct MeetingInsideObjects;

class MeetingInsideObject : public meetingcore::SharedNotify {
public:
    explicit MeetingInsideObject(MeetingInsideObjects* holder = nullptr) : m_holder(holder) {}
    virtual ~MeetingInsideObject() { m_holder = nullptr; }
    MeetingInsideObject(const MeetingInsideObject&) = delete;
    MeetingInsideObject& operator=(const MeetingInsideObject&) = delete;

    MeetingInsideObjects* GetHolder() const { return m_holder; }

protected:
    // A reference to `self` (this object as its own class); null when no shared_ptr holds it.
    template <typename Self>
    static std::shared_ptr<Self> SharedOf(Self* self)
    {
        std::shared_ptr<meetingcore::SharedNotify> base = self->meetingcore::SharedNotify::weak_from_this().lock();
        return base ? std::shared_ptr<Self>(base, self) : nullptr;
    }

    MeetingInsideObjects* m_holder;
};
