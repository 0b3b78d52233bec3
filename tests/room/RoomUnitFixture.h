// A meeting of the application with its room initialised (not started), for the room's tests that
// feed its router directly.
#pragma once

#include "MeetingTestUtil.h"
#include "app/MeetingApplication.h"
#include "data/MeetingDataContainer.h"
#include "protocol/UserRecords.h"
#include "room/MeetingRoom.h"

#include <gtest/gtest.h>

namespace roomtest {

// A room user with the fields the room's rights checks read.
inline meetingcore::RoomUserInfo RoomUser(uint32_t id, const char16_t* role, uint8_t dataState = 0,
                                          uint8_t managerState = 0)
{
    meetingcore::RoomUserInfo user;
    user.UserID = id;
    user.Role = role;
    user.DataState = dataState;
    user.ManagerState = managerState;
    return user;
}

class RoomUnitFixture : public meetingtest::AppFixture {
protected:
    // `initRoom` false: the room is left for the code under test to initialise.
    explicit RoomUnitFixture(bool initRoom = true) : m_initRoom(initRoom) {}

    void SetUp() override
    {
        AppFixture::SetUp();
        if (HasFatalFailure()) return;
        BeforeMeeting();
        if (HasFatalFailure()) return;
        meetingcore::IMeetingApplication* out = nullptr;
        ASSERT_TRUE(app->CreateMeeting(frontPump, nullptr, &out));
        meeting = dynamic_cast<meetingcore::MeetingApplication*>(out);
        ASSERT_TRUE(meeting && meeting->InitComponents());
        container = meeting->GetDataContainer();
        room = meeting->GetMeetingRoom();
        if (m_initRoom) {
            ASSERT_TRUE(room->InitMeeting());
        }
    }

    // What the application needs before the meeting is made (its components copy it then).
    virtual void BeforeMeeting() {}

    void TearDown() override
    {
        DestroyMeeting();
        AppFixture::TearDown();
    }

    void DestroyMeeting()
    {
        if (meeting) app->DestoryMeeting(meeting);
        meeting = nullptr;
        container = nullptr;
        room = nullptr;
    }

    meetingcore::MeetingApplication* meeting = nullptr;
    meetingcore::MeetingDataContainer* container = nullptr;
    meetingcore::MeetingRoom* room = nullptr;

private:
    bool m_initRoom;
};

} // namespace roomtest
