// Two clients of the local servers in one room, both speakers, each with its meeting's media
// side logged into its own media processor on a connection of its own.
#pragma once

#include "../room/RoomE2EFixture.h"
#include "AVDeviceTestControl.h"
#include "AVShareTestUtil.h"
#include "MultiAVMPTestControl.h"

#include <memory>

namespace avtest {

constexpr uint32_t kFirst = 100;
constexpr uint32_t kSecond = 101;

// `Client` is a MediaClient with what the test reads of it.
template <typename Client>
class TwoClientsE2E : public roomtest::RoomE2EBase {
protected:
    TwoClientsE2E() : RoomE2EBase(kFirst, kTwoSpeakersRoom) {}

    void SetUp() override
    {
        RoomE2EBase::SetUp();
        if (HasFatalFailure()) return;
        m_avmp = GetMultiAVMPTestControl();
        ASSERT_NE(m_avmp, nullptr);
        m_avmp->Reset();
        if (auto* avd = GetAVDeviceTestControl()) avd->Reset();
        app->GetAppComponent()->InitDeviceFeature();
    }
    void TearDown() override
    {
        firstDriver.reset();
        secondDriver.reset();
        for (Client* client : {&first, &second}) client->Stop();
        if (m_avmp) {
            EXPECT_EQ(m_avmp->LiveProcessors(), 0);
            m_avmp->Reset();
        }
        RoomE2EBase::TearDown();
    }

    // Both in the room and seeing each other, then their media logins (`video`: the room's video
    // switched on as well).
    void EnterBoth(bool video)
    {
        first.meeting = NewMeeting();
        second.meeting = NewMeeting();
        ASSERT_TRUE(first.meeting && second.meeting);
        firstDriver = std::make_unique<vyntest::MeetingDriver>(first.meeting);
        ASSERT_TRUE(Enter(*firstDriver, first.meeting, kFirst, u"first")) << firstDriver->Error();
        secondDriver = std::make_unique<vyntest::MeetingDriver>(second.meeting);
        ASSERT_TRUE(Enter(*secondDriver, second.meeting, kSecond, u"second")) << secondDriver->Error();
        ASSERT_TRUE(firstDriver->WaitUsers(2)) << firstDriver->Error();
        ASSERT_TRUE(secondDriver->WaitUsers(2)) << secondDriver->Error();
        ASSERT_TRUE(first.Start(app, video));
        ASSERT_TRUE(second.Start(app, video));
    }

    IMultiAVMPTestControl* m_avmp = nullptr;
    Client first;
    Client second;
    std::unique_ptr<vyntest::MeetingDriver> firstDriver;
    std::unique_ptr<vyntest::MeetingDriver> secondDriver;
};

} // namespace avtest
