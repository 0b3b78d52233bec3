// A join that the host cancels (exitMeeting or logout) while its front connection is being
// opened, through getSdkManager against the local servers: whatever the moment of the cancel,
// the next join enters. The opening is held at its test point; the cancel comes while it is
// held, or a swept number of microseconds after it is let go.
#include "SdkMeetingFixture.h"
#include "TestPointHold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace XV_SDK;
using namespace sdktest;

namespace {

constexpr const char* kOpening = "ServerMsgProcessor::OpenSession: opening";
constexpr const char* kWaiting = "ServerMsgProcessor::Closed: waits for an opening";

TestPointHold& OpeningHold() { return TestPointHold::The(); }

// A join the host cancels, and the cancel.
struct Row {
    const char* name;
    bool account; // enterRoom after an account login, else a room-code login
    bool logout;  // logout, else exitMeeting
};
const Row kRows[] = {
    {"loginRoom, exitMeeting", false, false},
    {"loginRoom, logout", false, true},
    {"enterRoom, exitMeeting", true, false},
    {"enterRoom, logout", true, true},
};

class SdkJoinCancelE2E : public SdkMeetingFixture {
protected:
    void TearDown() override
    {
        OpeningHold().Disarm();
        SdkMeetingFixture::TearDown();
    }
    void LoginAccount()
    {
        if (accountIn) return;
        ASSERT_EQ(sdk->getLoginManager()->loginAccount(u"alice", u"secret-1", false), ERR_SUCCESS);
        ASSERT_EQ(events.WaitForResult("account"), "account 0");
        accountIn = true;
        events.Clear();
    }
    // The row's join; an entry logs the account in first when it is not.
    void Join(const Row& row)
    {
        ILoginManager* login = sdk->getLoginManager();
        if (row.account) {
            ASSERT_NO_FATAL_FAILURE(LoginAccount());
        }
        if (row.account) {
            ASSERT_EQ(login->enterRoom(false, kRoomId, u""), ERR_SUCCESS);
        } else {
            ASSERT_EQ(login->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        }
    }
    // The row's join, held at the opening of its front session.
    void JoinHeld(const Row& row)
    {
        events.Clear();
        if (row.account) {
            ASSERT_NO_FATAL_FAILURE(LoginAccount());
        }
        OpeningHold().Arm(kOpening, kWaiting);
        ASSERT_NO_FATAL_FAILURE(Join(row));
        ASSERT_TRUE(OpeningHold().WaitHeld());
    }
    int Cancel(const Row& row)
    {
        const int result = row.logout ? sdk->getLoginManager()->logout() : sdk->getMeetingManager()->exitMeeting();
        if (row.logout) accountIn = false;
        return result;
    }
    // The join after a cancelled one enters; then the host logs out for the next round.
    void JoinAgain(const Row& row)
    {
        events.Clear();
        ASSERT_NO_FATAL_FAILURE(Join(row));
        if (!row.account) {
            ASSERT_EQ(events.WaitForResult("room"), "room 0");
        }
        ASSERT_EQ(events.WaitForResult("enter"), "enter 0");
        ASSERT_EQ(sdk->getLoginManager()->logout(), ERR_SUCCESS);
        accountIn = false;
    }
    bool accountIn = false;
};

// The cancel comes while the opening is held between the session's handler and its id: it ends
// the join, closes the session being opened once it is, and the next join enters.
TEST_F(SdkJoinCancelE2E, ACancelDuringTheOpeningClosesWhatItOpened)
{
    ASSERT_NO_FATAL_FAILURE(StartServers());
    ASSERT_NO_FATAL_FAILURE(Init("join_cancel_held"));
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(JoinHeld(row));
        std::future<int> cancelled = std::async(std::launch::async, [&] {
            const int result = Cancel(row);
            OpeningHold().Notice();
            return result;
        });
        // The opening goes on once the cancel waits for it to close the session, or is over.
        ASSERT_TRUE(OpeningHold().WaitNoticed());
        OpeningHold().Release();
        EXPECT_EQ(cancelled.get(), ERR_SUCCESS);
        OpeningHold().Disarm();
        EXPECT_TRUE(events.Starting("enter ").empty()) << ::testing::PrintToString(events.Starting(""));
        ASSERT_NO_FATAL_FAILURE(JoinAgain(row));
    }
}

// Cancels 0 to 1000 us after the opening is let go, 1-2-5 per decade. Under TSan nearly all
// find the opening still holding its lock (the held case above, raced), under ASan nearly all
// come just after it; one-microsecond steps over the first 100 us landed nowhere else.
constexpr int kSweepUs[] = {0, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};

// Every join after a cancelled one enters, whatever the moment of the cancel.
TEST_F(SdkJoinCancelE2E, ACancelAtEveryMomentOfTheOpeningLeavesTheNextJoinWhole)
{
    ASSERT_NO_FATAL_FAILURE(StartServers());
    ASSERT_NO_FATAL_FAILURE(Init("join_cancel_sweep"));
    for (const Row& row : kRows) {
        for (const int delay : kSweepUs) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(delay) + " us");
            ASSERT_NO_FATAL_FAILURE(JoinHeld(row));
            std::promise<void> go;
            std::shared_future<void> start = go.get_future().share();
            std::future<int> cancelled = std::async(std::launch::async, [&, start] {
                start.wait();
                const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds(delay);
                while (std::chrono::steady_clock::now() < at) {
                }
                return Cancel(row);
            });
            go.set_value();
            OpeningHold().Release();
            EXPECT_EQ(cancelled.get(), ERR_SUCCESS);
            OpeningHold().Disarm();
            // A join the cancel came too late for was entered and is left by it as any meeting.
            ASSERT_NO_FATAL_FAILURE(JoinAgain(row));
        }
    }
}

} // namespace
