// Base of every meeting-inside class: the way back to the frame's object set, through which an
// object reaches its siblings.
#pragma once

struct MeetingInsideObjects;

class MeetingInsideObject {
public:
    explicit MeetingInsideObject(MeetingInsideObjects* holder = nullptr) : m_holder(holder) {}
    virtual ~MeetingInsideObject() { m_holder = nullptr; }
    MeetingInsideObject(const MeetingInsideObject&) = delete;
    MeetingInsideObject& operator=(const MeetingInsideObject&) = delete;

    MeetingInsideObjects* GetHolder() const { return m_holder; }

protected:
    MeetingInsideObjects* m_holder;
};
