// The room's receiver of the product-function table (6639): a plain record of the meeting and the room.
#pragma once

#include "room/MeetingRoom.h"

namespace meetingcore {

class MeetingRoom::ProductFunctionsData {
public:
    ProductFunctionsData(MeetingDataContainer* container, MeetingRoom* room) : m_container(container), m_room(room) {}

    MeetingDataContainer* GetDataContainer() const { return m_container; }
    MeetingRoom* GetRoom() const { return m_room; }

private:
    MeetingDataContainer* m_container;
    MeetingRoom* m_room;
};

} // namespace meetingcore
