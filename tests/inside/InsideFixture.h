// A meeting of the application with its room initialised and the meeting-inside frame on it, for
// the inside layer's tests without servers. Host events are recorded as texts; the file-server
// login goes to the file-manager stand-in, its retries run on a manual clock.
#pragma once

#include "../av/AVShareTestUtil.h"
#include "../room/RoomUnitFixture.h"
#include "FileManagerTestControl.h"
#include "MeetingTestUtil.h"
#include "SdkTestHandlers.h"
#include "StartedRoomHost.h"
#include "TestWait.h"

#include "CommonUtil/MonotonicClock.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "SdkManager/SdkNotify.h"
#include "app/MeetingApplication.h"
#include "config/MeetingConfig.h"
#include "config/ServerParam.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "room/MeetingRoom.h"
#include "share/FileShareComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace insidetest {

// The local user's ID in the room's data and in the media login, so both speak of the same user.
constexpr uint32_t kLocalUser = 100;

// Every host event the inside layer raises, as "init", "enter 27", "leave 7", ...
class EventLog : public sdktest::LoginHandler,
                 public sdktest::SdkManagerHandler,
                 public sdktest::UserHandler,
                 public sdktest::MeetingHandler {
public:
    // A room entry and another user's entry have different texts: code 7 gives "enter 7", user 7
    // gives "enter user 7", so counting one never picks up the other.
    void onEnterRoom(int code) override { Add("enter " + std::to_string(code)); }
    void onInitCompleted() override { Add("init"); }
    void onExitRoom() override { Add("exit"); }
    void onReconnectStart() override { Add("reconnect start"); }
    void onReconnectSuccess() override { Add("reconnect success"); }
    void onUserEnter(int id) override { Add("enter user " + std::to_string(id)); }
    void onUserLeave(int id) override { Add("leave " + std::to_string(id)); }
    void onMeetingClosed() override { Add("closed"); }

    // Swaps the list out under the lock; Count and WaitFor then start again from zero.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        out.swap(m_events);
        return out;
    }
    // Compares whole texts, so "enter 2" does not count an "enter 27".
    int Count(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(std::count(m_events.begin(), m_events.end(), event));
    }
    // True once the event has been logged at least count times since the last Take, earlier ones
    // included; false if the wait gives up. The lock is taken anew for each look, so events can be
    // added in between.
    bool WaitFor(const std::string& event, int count = 1)
    {
        return vyntest::WaitUntil([&] { return Count(event) >= count; });
    }

private:
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
    }
    std::mutex m_lock;
    std::vector<std::string> m_events;
};

// Counts the room's start notifications: each is one StartMeeting that went through.
class StartCounter : public meetingcore::IMeetingStateNotify {
public:
    void OnStartMeeting(int) override { ++starts; }
    std::atomic<int> starts{0};
};

// SetUp prepares the meeting and the frame but stops short of the frame's Init and
// InitMeetingRoom, which the test or a derived fixture calls itself.
class InsideFixture : public roomtest::RoomUnitFixture {
protected:
    // The frame initialises the room.
    InsideFixture() : RoomUnitFixture(false) {}

    void SetUp() override
    {
        RoomUnitFixture::SetUp();
        if (HasFatalFailure()) return;
        meetingcore::RoomUserInfo local;
        local.UserID = kLocalUser;
        local.Role = u"host";
        container->GetUserManager()->SetLocalUser(local);
        vyntest::GrantBroadcastRole(container, u"host");

        files = GetFileManagerTestControl();
        // Stopping here leaves frame null, which TearDown allows for.
        ASSERT_NE(files, nullptr) << "libFileManager.so is not loaded";
        files->Reset();
        m_root = vyntest::MakeTempDir("insidefiles");
        files->SetRoot(m_root);
        meetingcore::ServerParam server;
        server.Kind = 5;
        server.AppID = 7;
        server.Addresses.resize(1);
        // The loopback address keeps the login on this machine.
        server.Addresses.front().Host = u"127.0.0.1";
        container->GetMeetingConfig()->SetServerParam(5, &server);

        XV_SDK::SdkNotify* notify = XV_SDK::SdkNotify::Instance();
        notify->SetLoginEventHandler(&events);
        notify->SetSdkManagerEventHandler(&events);
        notify->SetUserEventHandler(&events);
        notify->SetMeetingEventHandler(&events);
        frame = MeetingInsideFrame::Instance();
        // Set before any Init, so the frame never starts on another clock. The frame is given the
        // address of a member, which TearDown outlives by releasing the frame first.
        frame->SetClock(&clock);
        room->AddNotify(&starts);
    }

    // Runs even when SetUp stopped halfway, hence the null checks. The order matters: the frame
    // goes first, while the room and container it works on still exist, then what hangs on the
    // meeting, then the meeting itself.
    void TearDown() override
    {
        if (frame) {
            // A test may already have called UnInit, so this can be the second call in a row.
            frame->UnInit();
            MeetingInsideFrame::Release();
        }
        // The counter is a member of this fixture, so the room must let go of it before it is
        // destroyed.
        if (room) room->RemoveNotify(&starts);
        // It was set up with the container and the application's connection, so it goes before the
        // meeting does.
        m_mediaRoom.reset();
        if (FileShareComponentOf()) FileShareComponentOf()->LogoutFileServer();
        XV_SDK::SdkNotify* notify = XV_SDK::SdkNotify::Instance();
        // Cleared only after the frame's UnInit, so events raised while it shuts down still find a
        // live log.
        notify->SetLoginEventHandler(nullptr);
        notify->SetSdkManagerEventHandler(nullptr);
        notify->SetUserEventHandler(nullptr);
        notify->SetMeetingEventHandler(nullptr);
        DestroyMeeting();
        if (files) files->Reset();
        RoomUnitFixture::TearDown();
        // Empty when SetUp stopped before making the folder, and then there is nothing to remove.
        if (!m_root.empty()) vyntest::RemoveTree(m_root);
    }

    // Null without a container, so TearDown can call it after a failed SetUp.
    meetingcore::FileShareComponent* FileShareComponentOf()
    {
        return container ? container->GetFileShareComponent() : nullptr;
    }
    // Needs a frame whose Init has run. Ask again after an UnInit and a new Init instead of
    // keeping the pointer, since the objects are replaced.
    MeetingInsideDataContainer* Inside() { return frame->GetObjects().dataContainer.get(); }
    // The local media server, for tests whose start waits for the media login to succeed.
    void NameMediaServer()
    {
        m_mediaRoom = std::make_unique<avtest::TestMediaRoom>();
        // A failure here returns only from this helper; a caller that must not go on has to check
        // HasFatalFailure.
        ASSERT_TRUE(m_mediaRoom->Name(container, app->GetAppComponent()->GetConnection(), kLocalUser));
    }

    MeetingInsideFrame* frame = nullptr;
    IFileManagerTestControl* files = nullptr;
    commonutil::ManualClock clock;
    EventLog events;
    StartCounter starts;

private:
    std::string m_root;
    std::unique_ptr<avtest::TestMediaRoom> m_mediaRoom;
};

} // namespace insidetest
