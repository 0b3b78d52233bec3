// A join that the host cancels (exitMeeting or logout), through getSdkManager against the local
// servers: whatever the moment of the cancel, the next join enters. The join is held at a test
// point (its front connection's opening, its room login's start, the decision on its start-up
// steps) and the cancel comes while it is held; or the opening is let go and the cancel comes a
// swept number of microseconds after it, up to past the whole join.
#include "SdkMeetingFixture.h"
#include "TestPointHold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>

using namespace XV_SDK;
using namespace sdktest;

namespace {

constexpr const char* kOpening = "ServerMsgProcessor::OpenSession: opening";
constexpr const char* kWaiting = "ServerMsgProcessor::Closed: waits for an opening";

// A moment of the join it is held at while the host cancels it.
struct Moment {
    const char* name;
    const char* hold;
    // Reached when the cancel waits for the held thread, which then goes on; null: the cancel
    // does not wait for it and is over before it goes on.
    const char* notice;
};
const Moment kMoments[] = {
    // Between the front session's handler and its id: the cancel closes it once it is stored.
    {"FrontSessionOpening", kOpening, kWaiting},
    // The room allocated, its meeting session not yet asked for: what the room login opens
    // after the cancel is closed, not left for the next join to log in on.
    {"RoomLoginBegins", "StartupMeeting::Startup: the room login begins", nullptr},
    // The start-up steps ended, their outcome not yet stored: the cancelled start-up does not
    // complete after the cancel's reset and refuse the next connection.
    {"StartupStepsDecided", "StartupMeeting: the start-up steps are decided", nullptr},
};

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

void PrintTo(const Moment& moment, std::ostream* out) { *out << moment.name; }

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
    // The row's join, held at the moment (by default the opening of its front session).
    void JoinHeld(const Row& row, const Moment& moment = kMoments[0])
    {
        events.Clear();
        if (row.account) {
            ASSERT_NO_FATAL_FAILURE(LoginAccount());
        }
        OpeningHold().Arm(moment.hold, moment.notice ? moment.notice : "");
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

class SdkJoinCancelHeldE2E : public SdkJoinCancelE2E, public ::testing::WithParamInterface<Moment> {};

// The cancel comes while the join is held at the moment: it ends the join, closes what the join
// opened, and the next join enters.
TEST_P(SdkJoinCancelHeldE2E, ACancelWhileTheJoinIsHeldLeavesTheNextJoinWhole)
{
    const Moment& moment = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartServers());
    ASSERT_NO_FATAL_FAILURE(Init("join_cancel_held"));
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(JoinHeld(row, moment));
        std::future<int> cancelled = std::async(std::launch::async, [&] {
            const int result = Cancel(row);
            OpeningHold().Notice();
            return result;
        });
        // The held thread goes on once the cancel waits for it, or is over.
        ASSERT_TRUE(OpeningHold().WaitNoticed());
        OpeningHold().Release();
        EXPECT_EQ(cancelled.get(), ERR_SUCCESS);
        OpeningHold().Disarm();
        EXPECT_TRUE(events.Starting("enter ").empty()) << ::testing::PrintToString(events.Starting(""));
        ASSERT_NO_FATAL_FAILURE(JoinAgain(row));
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, SdkJoinCancelHeldE2E, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

// Cancels 0 to 200 ms after the opening is let go, 1-2-5 per decade. Up to 1 ms, under TSan
// nearly all find the opening still holding its lock (the held case above, raced), under ASan
// nearly all come just after it; one-microsecond steps over the first 100 us landed nowhere
// else. Later ones land on the steps that follow (the room allocation, the room login, the
// start-up steps, the room's creation: some 130 ms under TSan) and, at the end, on an entered
// meeting; the narrow moments among them are held above.
constexpr int kSweepUs[] = {0,    1,    2,    5,     10,    20,    50,     100,   200,
                            500,  1000, 2000, 5000,  10000, 20000, 50000, 100000, 200000};

// Every join after a cancelled one enters, whatever the moment of the cancel.
TEST_F(SdkJoinCancelE2E, ACancelAtEveryMomentOfTheJoinLeavesTheNextJoinWhole)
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
                // A long wait sleeps: spinning would take a core of a small machine from the join.
                if (delay > 1000) std::this_thread::sleep_until(at);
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
