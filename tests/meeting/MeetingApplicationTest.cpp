// Meeting applications created, initialised and destroyed through the application object.
#include "app/MeetingApplication.h"
#include "room/MeetingRoom.h"
#include "data/MeetingUserManager.h"
#include "MeetingTestUtil.h"
#include "session/ServerMsgProcessor.h"
#include "startup/StartupMeeting.h"

#include "CommonUtil/MsgPumpClient.h"

namespace {

using namespace meetingcore;
using MeetingApplicationTest = meetingtest::AppFixture;

// Makes a meeting through the application object and hands it back as the concrete class, whose
// parts the tests inspect. A main meeting is asked for with a pump and a null parent, a
// sub-meeting with a null pump and its main meeting as parent. The result is null when the
// application refuses. Each test gives what it got back through DestoryMeeting, with a sub-meeting
// going before its main meeting.
MeetingApplication* Create(QzApplication* app, threadpump::IMsgPump* pump, IMeetingApplication* parent)
{
    IMeetingApplication* out = nullptr;
    if (!app->CreateMeeting(pump, parent, &out)) return nullptr;
    return dynamic_cast<MeetingApplication*>(out);
}

TEST_F(MeetingApplicationTest, ActionTableIsTheRoomsFeatureObjects)
{
    MeetingApplication* meeting = Create(app, frontPump, nullptr);
    ASSERT_NE(meeting, nullptr);
    MeetingRoom* room = meeting->GetMeetingRoom();
    ASSERT_NE(room, nullptr);
    // A room fresh from Init has created no feature object yet.
    EXPECT_EQ(meeting->GetAction(MAT_ROOM), room);
    // MAT_ROOM has to lie outside 1 to 30 for this loop and the check above to hold together: the
    // room answers for itself from the start, the other types only after InitMeeting.
    for (uint32_t type = 1; type <= 30; ++type) EXPECT_EQ(meeting->GetAction(type), nullptr) << type;

    ASSERT_TRUE(room->InitMeeting());
    for (uint32_t type = 0; type <= 30; ++type) {
        EXPECT_EQ(meeting->GetAction(type), room->GetAction(type)) << type;
        // Non-null is expected up to MAT_TRANSFER_ROOM with MAT_NONE left out, and null for what
        // lies above, so a new action type moves this bound.
        EXPECT_EQ(meeting->GetAction(type) != nullptr, type <= MAT_TRANSFER_ROOM && type != MAT_NONE) << type;
    }
    // The largest 32-bit type has to be answered with null like other unknown types.
    EXPECT_EQ(meeting->GetAction(0xFFFFFFFFu), nullptr);

    app->DestoryMeeting(meeting);
}

TEST_F(MeetingApplicationTest, InitNeedsAPumpAndRunsOnce)
{
    MeetingApplication lone;
    const int pumpsBefore = pumpControl->LivePumps();
    // With neither a pump nor a parent there is nothing to attach to, so Init refuses and leaves
    // no pump, startup object or action behind.
    EXPECT_FALSE(lone.Init(nullptr, nullptr));
    EXPECT_EQ(pumpControl->LivePumps(), pumpsBefore);
    EXPECT_EQ(lone.GetStartupMeeting(), nullptr);
    EXPECT_EQ(lone.GetAction(MAT_ROOM), nullptr);

    ASSERT_TRUE(lone.Init(frontPump, nullptr));
    threadpump::IMsgPump* own = lone.GetOwnMsgPump();
    StartupMeeting* startup = lone.GetStartupMeeting();
    ASSERT_NE(startup, nullptr);
    // A main meeting gets the plain startup object; SwitchMeeting is the kind a sub-meeting gets.
    // The null cast proves this only because startup was asserted non-null first.
    EXPECT_EQ(dynamic_cast<SwitchMeeting*>(startup), nullptr);
    // The arguments refused above now succeed, because an initialised meeting returns true without
    // looking at them or building anything: pump and startup object keep their addresses.
    EXPECT_TRUE(lone.Init(nullptr, nullptr));
    EXPECT_EQ(lone.GetOwnMsgPump(), own);
    EXPECT_EQ(lone.GetStartupMeeting(), startup);
    EXPECT_EQ(lone.GetMainMeeting(), nullptr);
    lone.Destroy();
    lone.Destroy(); // a second call does nothing
    EXPECT_EQ(lone.GetDataContainer(), nullptr);
    EXPECT_EQ(pumpControl->LivePumps(), pumpsBefore);
}

// Destroy drops the data container; an Init after it builds the meeting again instead of using
// the missing container.
TEST_F(MeetingApplicationTest, InitAfterDestroyBuildsTheMeetingAgain)
{
    MeetingApplication meeting;
    const int pumpsBefore = pumpControl->LivePumps();
    ASSERT_TRUE(meeting.Init(frontPump, nullptr));
    // The pumps one meeting holds, measured rather than written down: if the count went from 1 to
    // 3 this would be 2, and the second Init below must add the same 2.
    const int pumpsOfAMeeting = pumpControl->LivePumps() - pumpsBefore;
    meeting.Destroy();
    ASSERT_EQ(meeting.GetDataContainer(), nullptr);
    EXPECT_EQ(pumpControl->LivePumps(), pumpsBefore);

    ASSERT_TRUE(meeting.Init(frontPump, nullptr));
    ASSERT_NE(meeting.GetDataContainer(), nullptr);
    // The session object existing is not enough; it must also be bound to a pump again.
    EXPECT_NE(meeting.GetDataContainer()->GetMeetingServerProcessor()->GetOwnPump(), nullptr);
    EXPECT_NE(meeting.GetStartupMeeting(), nullptr);
    EXPECT_EQ(meeting.GetAction(MAT_ROOM), meeting.GetMeetingRoom());
    EXPECT_EQ(pumpControl->LivePumps(), pumpsBefore + pumpsOfAMeeting);
    EXPECT_TRUE(meeting.InitComponents());

    // A sub-meeting of a main meeting that has been destroyed is refused.
    MeetingApplication sub;
    meeting.Destroy();
    EXPECT_FALSE(sub.Init(nullptr, &meeting));
    // A usable pump does not make up for the destroyed parent, so this is refused just like the
    // call without one.
    EXPECT_FALSE(sub.Init(frontPump, &meeting));
    EXPECT_EQ(pumpControl->LivePumps(), pumpsBefore);
}

TEST_F(MeetingApplicationTest, FailedInitLetsGoOfThePumpItDestroyed)
{
    MeetingApplication* main = Create(app, frontPump, nullptr);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(pumpControl, nullptr);
    // Counted after the main meeting was made, so its pumps are part of the baseline and only
    // leftovers of the failed attempts would show.
    const int live = pumpControl->LivePumps();
    // An attachable pump cannot carry another one: the attach fails after the pump was made.
    IMeetingApplication* out = nullptr;
    EXPECT_FALSE(app->CreateMeeting(main->GetOwnMsgPump(), nullptr, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(pumpControl->LivePumps(), live);

    // The same failure on an object the test keeps: its client holds no pump afterwards.
    MeetingApplication kept;
    EXPECT_FALSE(kept.Init(main->GetOwnMsgPump(), nullptr));
    ASSERT_NE(kept.GetMsgPumpClient(), nullptr);
    // The client object outlives the failed Init, so a pump pointer left in it would point at a
    // destroyed pump.
    EXPECT_EQ(kept.GetMsgPumpClient()->GetMsgPump(), nullptr);
    EXPECT_EQ(pumpControl->LivePumps(), live);

    // No pump for the meeting at all.
    pumpControl->FailCreateMsgPump(threadpump::MSGPUMP_KIND_ATTACHABLE, 1);
    EXPECT_FALSE(app->CreateMeeting(frontPump, nullptr, &out));
    // Cleared so that no injected failure is left over for later pump creation.
    pumpControl->ClearFailures();
    app->DestoryMeeting(main);
}

TEST_F(MeetingApplicationTest, SubMeetingSharesThePumpAndTheOnlineManager)
{
    MeetingApplication* main = Create(app, frontPump, nullptr);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->InitComponents());
    // No pump is passed: the sub-meeting takes the front pump from its parent, as the next check
    // shows.
    MeetingApplication* sub = Create(app, nullptr, main);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetParentMsgPump(), frontPump);
    EXPECT_EQ(sub->GetMainMeeting(), main);
    EXPECT_NE(dynamic_cast<SwitchMeeting*>(sub->GetStartupMeeting()), nullptr);
    EXPECT_EQ(sub->GetDataContainer()->GetMainContainer(), main->GetDataContainer());
    // The front server is the main meeting's: the sub-meeting's front session stays unbound.
    EXPECT_EQ(sub->GetDataContainer()->GetFrontServerProcessor()->GetOwnPump(), nullptr);
    EXPECT_NE(sub->GetDataContainer()->GetMeetingServerProcessor()->GetOwnPump(), nullptr);
    ASSERT_TRUE(sub->InitComponents());
    EXPECT_EQ(sub->GetOnlineManager(), main->GetOnlineManager());
    // The managers come from their stand-ins; the sub-meeting shares the online manager.
    EXPECT_NE(main->GetOnlineManager(), nullptr);
    EXPECT_NE(main->GetMeetingManager(), nullptr);
    EXPECT_NE(main->GetLoginManager(), nullptr);
    // The sub-meeting goes first, because its container points at the main meeting's container.
    app->DestoryMeeting(sub);
    app->DestoryMeeting(main);
}

TEST_F(MeetingApplicationTest, ContainerInitAgainStartsAfreshAndLeavesNoPump)
{
    MeetingApplication* meeting = Create(app, frontPump, nullptr);
    ASSERT_NE(meeting, nullptr);
    ASSERT_NE(pumpControl, nullptr);
    MeetingDataContainer* container = meeting->GetDataContainer();
    RoomInfo room;
    room.RoomID = 77;
    // Marks the present store: 77 must read as 0 after the second Init, which shows that the room
    // record was not carried over.
    container->GetMeetingConfig()->SetRoomInfo(&room);
    const int live = pumpControl->LivePumps();
    ASSERT_TRUE(container->Init(meeting->GetMsgPumpClient(), nullptr));
    EXPECT_EQ(container->GetMeetingConfig()->GetRoomInfo()->RoomID, 0u);
    // A fresh user store counts 1, not 0, before anyone has logged in.
    EXPECT_EQ(container->GetUserManager()->GetUserCount(), 1);
    // The earlier sessions' pumps must go as the new ones are made, or the count would grow with
    // every Init.
    EXPECT_EQ(pumpControl->LivePumps(), live);
    EXPECT_NE(container->GetMeetingServerProcessor()->GetOwnPump(), nullptr);
    app->DestoryMeeting(meeting);
}

TEST_F(MeetingApplicationTest, ShareComponentsAreMadeOnce)
{
    MeetingApplication* meeting = Create(app, frontPump, nullptr);
    ASSERT_NE(meeting, nullptr);
    MeetingDataContainer* container = meeting->GetDataContainer();
    EXPECT_EQ(container->GetFileShareComponent(), nullptr);
    ASSERT_TRUE(meeting->InitComponents());
    FileShareComponent* file = container->GetFileShareComponent();
    EXPECT_NE(file, nullptr);
    EXPECT_NE(container->GetAppShareComponent(), nullptr);
    EXPECT_NE(container->GetAVShareComponent(), nullptr);
    EXPECT_NE(container->GetLocalVideoPolling(), nullptr);
    // Repeating the call succeeds and keeps the component already there, so pointers taken before
    // it stay good.
    ASSERT_TRUE(meeting->InitComponents());
    EXPECT_EQ(container->GetFileShareComponent(), file);
    meeting->UnInitComponents();
    EXPECT_EQ(container->GetFileShareComponent(), nullptr);
    // After UnInitComponents this still returns true although the share components are not made
    // again. A true result therefore does not promise them, and callers have to test the pointers.
    EXPECT_TRUE(meeting->InitComponents());
    EXPECT_EQ(container->GetFileShareComponent(), nullptr);
    EXPECT_EQ(container->GetAppShareComponent(), nullptr);
    app->DestoryMeeting(meeting);
}

} // namespace
