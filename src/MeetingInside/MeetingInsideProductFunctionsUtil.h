// Part of the frame's object set; it keeps the data container and carries no behaviour of its own.
#pragma once

#include "MeetingInside/MeetingInsideObject.h"

class MeetingInsideDataContainer;

class MeetingInsideProductFunctionsUtil : public MeetingInsideObject {
public:
    MeetingInsideProductFunctionsUtil(MeetingInsideObjects* holder, MeetingInsideDataContainer* container)
        : MeetingInsideObject(holder), m_container(container)
    {
    }
    MeetingInsideDataContainer* GetDataContainer() const { return m_container; }

private:
    MeetingInsideDataContainer* m_container;
};
