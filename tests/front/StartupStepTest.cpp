// The start-up coordinator, the front and meeting login steps and the join step, against a
// recording start-up object and a scripted online manager: one answer per waiting record, the
// error each failure leaves for the host's code, the tunnel joins and the join step's threads.
#include "FrontFixture.h"
#include "StartupFakes.h"
#include "TestWait.h"

#include "MeetingFront/JoinMeetingStepForStartupMeeting.h"
#include "MeetingFront/StartupMeetingImpl.h"
#include "MeetingFront/WFLoginFrontRoom.h"
#include "MeetingFront/WFLoginFrontUser.h"
#include "MeetingFront/WFLoginMeetingRoom.h"
#include "SdkErrorCode.h"
#include "app/MeetingApplication.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace fronttest;
using meetingcore::STARTUP_STEP_CANCELLED;
using meetingcore::STARTUP_STEP_FAILED;
using meetingcore::STARTUP_STEP_RUNNING;
using meetingcore::STARTUP_STEP_SUCCEEDED;

// Keeps each step's outcome as a pair of success and code, in order of arrival, and drops the
// third argument. Results copies under the lock, so a test can compare the list while a step may
// still report.
struct Listener : commonutil::IWorkFlowCompletedNotify {
    void OnWorkFlowCompleted(bool ok, int32_t code, int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        results.emplace_back(ok, code);
    }
    std::vector<std::pair<bool, int>> Results()
    {
        std::lock_guard<std::mutex> guard(lock);
        return results;
    }
    std::mutex lock;
    std::vector<std::pair<bool, int>> results;
};

// Records the state the step has at the moment it reports, not one passed along. A step therefore
// has to set its final state before it calls the notify, or these lists would hold the old one.
struct StepNotify : meetingcore::IStartupStepNotify {
    void OnStepResult(meetingcore::IStartupStep* step) override
    {
        std::lock_guard<std::mutex> guard(lock);
        states.push_back(step->GetState());
    }
    std::vector<int> States()
    {
        std::lock_guard<std::mutex> guard(lock);
        return states;
    }
    std::mutex lock;
    std::vector<int> states;
};

// Counts the server errors that reach the host. The reconnect events are ignored.
struct ServerErrors : XV_SDK::ISdkManagerEventHandler {
    void onServerError() override { ++errors; }
    void onReconnectStart() override {}
    void onReconnectSuccess() override {}
    std::atomic<int> errors{0};
};

// The two groups differ in their first field alone, which is enough for the join step to see a
// change of group.
constexpr GUID kGroupA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kGroupB = {0x99999999, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Runs the real front singletons against the fakes. Since those singletons outlive each test,
// whatever a test hands them by pointer has to be taken back before the test's objects go.
class StartupStepTest : public FrontFixture {
protected:
    void SetUp() override
    {
        FrontFixture::SetUp();
        Inject(true, true, false);
        // Must be registered before InitComponents below, which is where the front obtains its
        // online manager.
        control->SetInProcessObject(onlinemanager::CLSID_OnlineManager, &online);
        ASSERT_TRUE(MeetingFrontFrame::Instance()->Init(app));
        // As the component step does: the online manager comes with the components.
        MeetingFrontFrame::Instance()->GetMeetingApplication()->InitComponents();
        // Drops the calls made by the set-up, so that exact comparisons and entry counts in the
        // tests begin with an empty log.
        log.Take();
        XV_SDK::SdkNotify::Instance()->SetSdkManagerEventHandler(&serverErrors);
    }
    void TearDown() override
    {
        // The step is a singleton and a test may have given it a clock from its own stack, so the
        // pointer must not stay for the next test.
        JoinMeetingStepForStartupMeeting::Instance()->SetClock(nullptr);
        // The handler is a member of this fixture and would be gone while the notifier still
        // pointed to it.
        XV_SDK::SdkNotify::Instance()->SetSdkManagerEventHandler(nullptr);
        FrontFixture::TearDown();
    }

    // The coordinator on the recording start-up object instead of the meeting's own.
    StartupMeetingImpl* Coordinator()
    {
        StartupMeetingImpl* coordinator = StartupMeetingImpl::Instance();
        // The set-up has already bound the singleton to the meeting's own start-up object, so it
        // is released from that one before it gets the recording one. The log is emptied
        // afterwards, which removes the registration call that Init makes. Tests that loop over
        // rows rely on this for a fresh log in each row.
        coordinator->UnInit();
        coordinator->Init(&startup);
        log.Take();
        return coordinator;
    }

    static meetingcore::IMeetingConfig* Config()
    {
        return MeetingFrontDataContainer::Instance()->GetDataContainer()->GetMeetingConfig();
    }
    // The room's data as a room login leaves them.
    static void StoreRoom(const GUID& group, bool supportXvp)
    {
        // These values come back in the tunnel join: application 7, check code 1234, the group and
        // the address from this record, and user 55 from the room info below.
        meetingcore::ServerParam av;
        av.Kind = 3;
        av.AppID = 7;
        av.CheckCode = 1234;
        av.Guid = group;
        av.Addresses.push_back(meetingcore::ServerAddress{1089, u"10.0.0.9"});
        // The record is filed under kind 3, the same key that JoinFailuresAndCancels removes to
        // make a join without data.
        Config()->SetServerParam(3, &av);
        meetingcore::RoomSrvInfo servers;
        // Helps to choose the tunnel. Tests that store false here join through tunnel 2; with true
        // and XVP_SS2_ENABLE set, the step turns to tunnel 1.
        servers.SupportXVP = supportXvp ? 1 : 0;
        Config()->SetRoomSrvInfo(&servers);
        meetingcore::RoomInfo room;
        room.RoomID = 1001;
        room.RoomUserID = 55;
        Config()->SetRoomInfo(&room);
    }
    // Returns one tunnel's calls in order without the prefix, so "tunnel2.Join" becomes "Join" for
    // type 2. It reads the log without emptying it, which lets a wait poll it again and again;
    // counts therefore add up over several runs until a test takes the log.
    std::vector<std::string> Tunnel(int type)
    {
        std::vector<std::string> out;
        const std::string prefix = "tunnel" + std::to_string(type) + ".";
        for (const auto& call : log.Calls())
            if (call.rfind(prefix, 0) == 0) out.push_back(call.substr(prefix.size()));
        return out;
    }
    bool WaitStates(StepNotify& notify, size_t count)
    {
        // Waits for at least `count` reports. A surplus report doesn't stall the wait but fails
        // the exact comparison that the tests make afterwards.
        return vyntest::WaitUntil([&] { return notify.States().size() >= count; });
    }
    // Collects the captured log until a line holds `text`.
    bool WaitLine(const std::string& text)
    {
        // The lines are kept in `captured` from one poll to the next, so a line picked up early
        // still counts later. For the same reason a text seen once in a test is found at once by a
        // second wait for it.
        return vyntest::WaitUntil([&] {
            for (const std::string& line : SdkLines()) captured.push_back(line);
            return Has(captured, text);
        });
    }

    FakeStartup startup{log};
    FakeTunnelOnlineManager online{log};
    ServerErrors serverErrors;
    std::vector<std::string> captured;
};

// Plain fields are enough here because the coordinator answers on the test's own thread, inside
// the report call. The silence test, whose answer comes from elsewhere, uses atomics.
struct Answer {
    uint32_t msgId = 0;
    uintptr_t value = 0;
    void* user = nullptr;
    int calls = 0;
};

// The record's user pointer comes back as the last argument, and that is how the answer finds its
// way to the right Answer. The two middle arguments aren't kept.
int32_t RecordAnswer(uint32_t msgId, uintptr_t value, uintptr_t, uintptr_t, void* user)
{
    auto* answer = static_cast<Answer*>(user);
    answer->msgId = msgId;
    answer->value = value;
    answer->user = user;
    ++answer->calls;
    return 0;
}

TEST_F(StartupStepTest, EachRecordGetsOneAnswerAndOtherModesNone)
{
    StartupMeetingImpl* coordinator = Coordinator();
    Answer answer;
    // The id 20000 and the pointer to `answer` are handed back unchanged with the answer. The
    // value is 1 for success and 0 for failure.
    WBASE_NOTIFY record{WBASE_NOTIFY_MODE_CALLBACK, &RecordAnswer, 20000, &answer};
    coordinator->SetStartupNotify(&record);
    // The first report answers the record and uses it up. The second finds no waiting record, so
    // the count stays at 1.
    coordinator->OnWillStartup(0, nullptr);
    coordinator->OnWillStartup(0, nullptr);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.msgId, 20000u);
    EXPECT_EQ(answer.value, 1u);

    Answer other;
    // The callback is filled in on purpose: the mode alone must keep it from being called.
    WBASE_NOTIFY window{WBASE_NOTIFY_MODE_WINDOW, &RecordAnswer, 20001, &other};
    coordinator->SetStartupNotify(&window);
    coordinator->OnStartupComplete(0);
    EXPECT_EQ(other.calls, 0);
    // A step going away takes only its own record out.
    coordinator->SetStartupNotify(&record);
    // The record now waiting is `record`, so clearing by the address of `window` must not match
    // it. The next report then raises the count from 1 to 2.
    coordinator->ClearStartupNotify(&window);
    coordinator->OnWillStartup(0, nullptr);
    EXPECT_EQ(answer.calls, 2);
}

// What each report of the start-up object does to a waiting step, the start-up and the host.
TEST_F(StartupStepTest, ReportsEndTheWaitingStepWithTheHostsCode)
{
    // The answer's value is compared only if an answer is expected, and the host's code only if it
    // isn't -1. The other columns are checked for each row.
    struct Row {
        const char* name;
        std::function<void(StartupMeetingImpl*)> report;
        bool meetingCreated;
        int calls;          // answers to the waiting step
        uintptr_t value;    // the answer
        int sdkCode;        // -1: not checked
        bool cancelled;
        bool done;
        int serverErrors;
    };
    // The same server result can end differently by stage: 8457 gives the host the room password
    // error both times, but only the refused room login also cancels the start-up. Likewise a
    // closed session fails the waiting step before the meeting is created, while afterwards just
    // the host's handler hears of it.
    const Row rows[] = {
        {"room allocated", [](StartupMeetingImpl* c) { c->OnWillStartup(0, nullptr); }, false, 1, 1, -1, false, false, 0},
        {"wrong room password at allocation", [](StartupMeetingImpl* c) { c->OnWillStartup(8457, nullptr); }, false, 1, 0,
         XV_SDK::ERR_LOGIN_ROOM_PWD, false, false, 0},
        {"room login refused: password", [](StartupMeetingImpl* c) { c->OnStartupFail(8457); }, false, 1, 0,
         XV_SDK::ERR_LOGIN_ROOM_PWD, true, false, 0},
        {"room login refused: no room", [](StartupMeetingImpl* c) { c->OnStartupFail(8450); }, false, 1, 0,
         XV_SDK::ERR_ROOM_NOT_FOUND, true, false, 0},
        {"room login fail without result", [](StartupMeetingImpl* c) { c->OnStartupFail(0); }, false, 0, 0, -1, false,
         false, 0},
        {"start-up complete", [](StartupMeetingImpl* c) { c->OnStartupComplete(0); }, false, 1, 1, -1, false, true, 0},
        {"a start-up step failed", [](StartupMeetingImpl* c) { c->OnStartupComplete(2); }, false, 1, 0,
         XV_SDK::ERR_LOGIN_FAILED, false, false, 0},
        {"session closed during the login", [](StartupMeetingImpl* c) { c->OnServerError(1, 2); }, false, 1, 0,
         XV_SDK::ERR_SVR_CONNECT_ERR, true, false, 1},
        {"session closed in the meeting", [](StartupMeetingImpl* c) { c->OnServerError(1, 2); }, true, 0, 0, -1, false,
         false, 1},
        {"front connection failed", [](StartupMeetingImpl* c) { c->OnConnectServer(2); }, false, 1, 0, -1, true, false,
         0},
        {"front connected", [](StartupMeetingImpl* c) { c->OnConnectServer(0); }, false, 0, 0, -1, false, false, 0},
    };
    StartupMeetingImpl* coordinator = Coordinator();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The login error lives in a singleton. Without this reset a row could pass on the code
        // left by the row before it.
        MeetingFrontDataContainer::Instance()->SetLoginError(LoginErrorInfo{});
        MeetingFrontDataContainer::Instance()->SetFlag(MEETING_CREATED, row.meetingCreated ? 1 : 0);
        serverErrors.errors = 0;
        Answer answer;
        WBASE_NOTIFY record{WBASE_NOTIFY_MODE_CALLBACK, &RecordAnswer, 20001, &answer};
        coordinator->SetStartupNotify(&record);
        row.report(coordinator);
        // Rows that expect no answer leave their record waiting. It points to this iteration's
        // locals, so it has to be taken out before they go.
        coordinator->SetStartupNotify(nullptr);
        // Taking the log also empties it, so a "su.Cancel" from one row can't be mistaken for one
        // in the next.
        const std::vector<std::string> calls = log.Take();
        EXPECT_EQ(answer.calls, row.calls);
        if (row.calls) {
            EXPECT_EQ(answer.value, row.value);
        }
        if (row.sdkCode >= 0) {
            EXPECT_EQ(LoginImpl::Instance()->GetSdkErrorCode(), row.sdkCode);
        }
        EXPECT_EQ(Has(calls, "su.Cancel"), row.cancelled);
        EXPECT_EQ(Has(calls, "su.Done"), row.done);
        EXPECT_EQ(serverErrors.errors.load(), row.serverErrors);
    }
}

// The meeting session passes to the room before the login step hears of its success, so that
// what the success sets off never meets a start-up still closing its front session.
TEST_F(StartupStepTest, DoneComesBeforeTheSuccessAnswer)
{
    StartupMeetingImpl* coordinator = Coordinator();
    // The order can be seen only from inside the answer, since both entries exist once the report
    // returns. The callback has no captures and gets the log through the user pointer.
    struct Seen {
        CallLog* log;
        bool doneFirst = false;
    } seen{&log};
    WBASE_NOTIFY record{WBASE_NOTIFY_MODE_CALLBACK,
                        [](uint32_t, uintptr_t, uintptr_t, uintptr_t, void* user) -> int32_t {
                            auto* s = static_cast<Seen*>(user);
                            // Reads the log at the moment of the answer. If Done were called after
                            // the answer, its entry would be missing here and doneFirst would stay
                            // false.
                            s->doneFirst = Has(s->log->Calls(), "su.Done");
                            return 0;
                        },
                        20001, &seen};
    coordinator->SetStartupNotify(&record);
    coordinator->OnStartupComplete(0);
    EXPECT_TRUE(seen.doneFirst);
}

// A failure answer can make the host release the SDK at once, so the start-up (and its join
// step) is cancelled before the waiting step hears of it.
TEST_F(StartupStepTest, TheCancelComesBeforeTheFailureAnswer)
{
    const std::vector<std::pair<const char*, std::function<void(StartupMeetingImpl*)>>> rows = {
        {"room login refused", [](StartupMeetingImpl* c) { c->OnStartupFail(8450); }},
        {"session closed during the login", [](StartupMeetingImpl* c) { c->OnServerError(1, 2); }},
        {"front connection failed", [](StartupMeetingImpl* c) { c->OnConnectServer(2); }},
        {"login abandoned", [](StartupMeetingImpl* c) { c->Stop(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        // Binding the coordinator again in each row empties the log; otherwise the "su.Cancel" of
        // an earlier row would make this check pass on its own.
        StartupMeetingImpl* coordinator = Coordinator();
        struct Seen {
            CallLog* log;
            int calls = 0;
            bool cancelFirst = false;
        } seen{&log};
        WBASE_NOTIFY record{WBASE_NOTIFY_MODE_CALLBACK,
                            [](uint32_t, uintptr_t, uintptr_t, uintptr_t, void* user) -> int32_t {
                                auto* s = static_cast<Seen*>(user);
                                ++s->calls;
                                // As with Done above, the log is looked at while the failure is
                                // being delivered, which proves the order and not just that a
                                // cancel took place.
                                s->cancelFirst = Has(s->log->Calls(), "su.Cancel");
                                return 0;
                            },
                            20001, &seen};
        coordinator->SetStartupNotify(&record);
        row.second(coordinator);
        // Cancelling must not lead to a second answer for the same record.
        EXPECT_EQ(seen.calls, 1);
        EXPECT_TRUE(seen.cancelFirst);
    }
}

// A front or meeting server that took the connection and then says nothing: the waiting step is
// answered with a failure once the servers were silent for the bound, the start-up cancelled
// and the host told a server that could not be reached. Each sign of life starts the bound
// again; the waiting room, the room's acceptance and the answer end it.
TEST_F(StartupStepTest, AStepWaitingOnSilentServersFailsAfterTheBound)
{
    // Atomic because the answer to a silent server arrives on another thread while the test polls.
    struct Counted {
        std::atomic<int> calls{0};
        std::atomic<int> failures{0};
    };
    const auto counted = [](uint32_t, uintptr_t value, uintptr_t, uintptr_t, void* user) -> int32_t {
        auto* c = static_cast<Counted*>(user);
        // The failure is counted before the call, so a test that has waited for one call finds the
        // failure count already complete.
        if (value == 0) ++c->failures;
        ++c->calls;
        return 0;
    };
    constexpr uint64_t kBound = ServerSilenceBound::kSilenceMs;
    struct Row {
        const char* name;
        std::function<void(StartupMeetingImpl*, commonutil::ManualClock&)> meanwhile;
        bool fails;
    };
    const Row rows[] = {
        {"silent from the start", [](StartupMeetingImpl*, commonutil::ManualClock&) {}, true},
        {"silent after the front session came up",
         [](StartupMeetingImpl* c, commonutil::ManualClock& clock) {
             // Each report comes 1000 ms before the bound would run out. The step gets through
             // only if OnStartupState(1) and OnConnectServer(0) each start the count afresh, after
             // which the loop lets the full bound pass once more.
             clock.Advance(kBound - 1000);
             c->OnStartupState(1);
             clock.Advance(kBound - 1000);
             c->OnConnectServer(0);
         },
         true},
        {"held in the waiting room", [](StartupMeetingImpl* c, commonutil::ManualClock&) { c->OnStartupState(4); },
         false},
        {"the room took the login", [](StartupMeetingImpl* c, commonutil::ManualClock&) { c->OnStartupState(5); },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        commonutil::ManualClock clock(1000);
        StartupMeetingImpl* coordinator = Coordinator();
        // Set before the record, so that the wait is measured on the manual clock from its very
        // start.
        coordinator->SetClock(&clock);
        MeetingFrontDataContainer::Instance()->SetLoginError(LoginErrorInfo{});
        Counted answer;
        WBASE_NOTIFY record{WBASE_NOTIFY_MODE_CALLBACK, counted, 20001, &answer};
        coordinator->SetStartupNotify(&record);
        row.meanwhile(coordinator, clock);
        // Not before the bound after the last sign of life.
        clock.Advance(kBound - 1);
        // That nothing happens can't be waited for, so some real time is given in which a
        // premature failure would show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(answer.calls.load(), 0);
        // Now exactly the bound has passed since the last sign of life, and that is already enough
        // to fail.
        clock.Advance(1);
        if (row.fails) {
            ASSERT_TRUE(vyntest::WaitUntil([&] { return answer.calls.load() == 1; }));
            EXPECT_EQ(answer.failures.load(), 1);
            EXPECT_EQ(LoginImpl::Instance()->GetSdkErrorCode(), XV_SDK::ERR_SVR_CONNECT_ERR);
            EXPECT_TRUE(Has(log.Take(), "su.Cancel"));
        } else {
            // The waiting room and the room's acceptance must end the bound and not merely restart
            // it, so even ten more bounds of silence bring no answer.
            clock.Advance(10 * kBound);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(answer.calls.load(), 0);
            // The record has to be still waiting after all that time: a normal completion answers
            // it once, as a success.
            coordinator->OnStartupComplete(0);
            EXPECT_EQ(answer.calls.load(), 1);
            EXPECT_EQ(answer.failures.load(), 0);
        }
        coordinator->SetStartupNotify(nullptr);
        // The clock is a local of this iteration and the coordinator a singleton, so the pointer
        // is withdrawn before the clock goes.
        coordinator->SetClock(nullptr);
    }
}

TEST_F(StartupStepTest, StepCallbacksActOnlyOnTheirOwnIdWithUserData)
{
    Coordinator();
    Listener listener;
    auto room = std::make_shared<WFLoginFrontRoom>();
    auto meeting = std::make_shared<WFLoginMeetingRoom>();
    // The listeners are set directly, so the callbacks can be tried without running the steps or
    // starting anything.
    room->SetListener(&listener);
    meeting->SetListener(&listener);
    // The room step answers to id 20000 and the meeting step to 20001. These four calls mix up the
    // ids or leave out the user pointer, and none may reach the listener.
    WFStartupAnswerStep::Callback(20001, 1, 0, 0, room.get());
    WFStartupAnswerStep::Callback(20000, 1, 0, 0, nullptr);
    WFStartupAnswerStep::Callback(20000, 1, 0, 0, meeting.get());
    WFStartupAnswerStep::Callback(20001, 1, 0, 0, nullptr);
    EXPECT_TRUE(listener.Results().empty());
    WFStartupAnswerStep::Callback(20000, 0, 0, 0, room.get());
    WFStartupAnswerStep::Callback(20001, 1, 0, 0, meeting.get());
    // Value 0 reaches the listener as a failure and 1 as a success, in the order of the two calls.
    // The code is 0 in both cases, so the outcome is told by the flag alone.
    EXPECT_EQ(listener.Results(), (std::vector<std::pair<bool, int>>{{false, 0}, {true, 0}}));
}

TEST_F(StartupStepTest, RoomStepsWaitForTheCoordinatorAndARefusedStartupReportsNothing)
{
    StartupMeetingImpl* coordinator = Coordinator();
    meetingcore::LoginParam param;
    param.room_id = 1001;
    param.room_password = u"rp";
    MeetingFrontDataContainer::Instance()->SetLoginParam(param);

    Listener listener;
    auto room = std::make_shared<WFLoginFrontRoom>();
    // The step returns true once the start-up has accepted the request; its result comes later,
    // through the coordinator's report.
    EXPECT_TRUE(room->OnWorkFlowExcute(&listener));
    EXPECT_TRUE(Has(log.Take(), "su.WillStartup 1001"));
    coordinator->OnWillStartup(0, nullptr);
    EXPECT_EQ(listener.Results(), (std::vector<std::pair<bool, int>>{{true, 0}}));

    // Makes the starting calls refuse. The step then returns false and must not report to the
    // listener as well, so a refusal isn't counted twice and the list keeps its single entry.
    startup.result = meetingcore::LPE_USER_NOT_LOGINED;
    auto meeting = std::make_shared<WFLoginMeetingRoom>();
    EXPECT_FALSE(meeting->OnWorkFlowExcute(&listener));
    EXPECT_EQ(listener.Results().size(), 1u);
    // A cancel gives up the start-up and takes the record out.
    meeting->OnWorkFlowCancel();
    EXPECT_TRUE(Has(log.Take(), "su.Cancel"));
    // With the record gone, this report has nobody to answer. If the cancel had left it in place,
    // the list would grow to 2.
    coordinator->OnStartupComplete(0);
    EXPECT_EQ(listener.Results().size(), 1u);

    // A step gone without a cancel leaves no record behind.
    startup.result = 0;
    auto gone = std::make_shared<WFLoginMeetingRoom>();
    EXPECT_TRUE(gone->OnWorkFlowExcute(&listener));
    // Destroys the step without a cancel. Its record carries a pointer to it, so the step must
    // withdraw the record as it goes, or the next report would call into freed memory.
    gone.reset();
    coordinator->OnStartupComplete(0);
    EXPECT_EQ(listener.Results().size(), 1u);
}

TEST_F(StartupStepTest, FrontUserErrorsMapToTheHostsCodes)
{
    Listener listener;
    auto step = std::make_shared<WFLoginFrontUser>();
    step->SetListener(&listener);
    // The server's result of the user login: 4101 is an unknown user.
    step->OnConnectServer(4101);
    EXPECT_EQ(LoginImpl::Instance()->GetSdkErrorCode(), XV_SDK::ERR_LOGIN_USER_NOTFOUND);
    // The second argument is the code: 2 reaches the listener as it is, while the host gets the
    // general connection error. The first argument appears in neither.
    step->OnServerError(0, 2);
    EXPECT_EQ(LoginImpl::Instance()->GetSdkErrorCode(), XV_SDK::ERR_SVR_CONNECT_ERR);
    // The workflow sees the server's raw numbers, 4101 and 2; only the host's side gets the
    // translated codes.
    EXPECT_EQ(listener.Results(), (std::vector<std::pair<bool, int>>{{false, 4101}, {false, 2}}));
}

TEST_F(StartupStepTest, Tunnel2JoinsWithTheRoomsRecordAndMarksThePresence)
{
    StoreRoom(kGroupA, false);
    // A successful join replaces this text with "7", so a known starting value is needed to see
    // the change.
    online.paas.SetText(u"6");
    JoinMeetingStepForStartupMeeting* step = JoinMeetingStepForStartupMeeting::Instance();
    StepNotify notify;
    EXPECT_EQ(step->Excute(&notify), STARTUP_STEP_RUNNING);
    // Excute returns before the tunnel is touched, since the join is made on another thread. Two
    // entries mean that the registration and the join have both been made.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Tunnel(2).size() >= 2; }));
    // A second start while it runs starts nothing.
    EXPECT_EQ(step->Excute(&notify), STARTUP_STEP_RUNNING);
    EXPECT_EQ(Tunnel(2), (std::vector<std::string>{"AddNotify", "Join"}));
    const onlinemanager::TunnelJoinParam join = online.tunnel2.LastJoin();
    EXPECT_EQ(join.group, kGroupA);
    EXPECT_EQ(join.room_user_id, 55u);
    EXPECT_EQ(join.check_code, 1234u);
    EXPECT_EQ(join.app_id, 7);
    EXPECT_EQ(join.address, u"10.0.0.9");
    // An accepted join request isn't yet a success. The step reports only after the tunnel has
    // delivered the outcome.
    EXPECT_TRUE(notify.States().empty());

    // The test takes the tunnel's part and reports on its own thread, so the step's state and the
    // presence can be checked right after the call.
    online.tunnel2.notify.load()->OnJoinMeeting(0);
    EXPECT_EQ(notify.States(), std::vector<int>{STARTUP_STEP_SUCCEEDED});
    EXPECT_EQ(online.paas.Presence(), u"7");

    step->LeaveMeeting();
    EXPECT_EQ(online.paas.Presence(), u"");
    // Only the last entry is compared, because the entries of the join are still in the log.
    EXPECT_EQ(Tunnel(2).back(), "Leave");
    EXPECT_TRUE(MeetingFrontDataContainer::Instance()->GetFlag(LEFT_MEETING));
}

TEST_F(StartupStepTest, JoinFailuresAndCancels)
{
    StoreRoom(kGroupA, false);
    online.paas.SetText(u"6");
    JoinMeetingStepForStartupMeeting* step = JoinMeetingStepForStartupMeeting::Instance();
    StepNotify notify;
    step->Excute(&notify);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return online.tunnel2.notify.load() != nullptr && Tunnel(2).size() >= 2; }));
    // Any outcome but 0 is a failure. The presence must then keep its "6", since the text changes
    // only on success.
    online.tunnel2.notify.load()->OnJoinMeeting(5);
    EXPECT_EQ(notify.States(), std::vector<int>{STARTUP_STEP_FAILED});
    EXPECT_EQ(online.paas.Presence(), u"6");

    // A failure after a cancel leaves the step cancelled and reports nothing.
    StepNotify second;
    step->Excute(&second);
    // The log isn't emptied between the runs. Each run adds "AddNotify" and "Join", so the second
    // join is complete at four entries.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Tunnel(2).size() >= 4; }));
    EXPECT_EQ(step->Cancel(), STARTUP_STEP_CANCELLED);
    // The cancel doesn't stop the tunnel's outcome from arriving late. The step must hold on to
    // its cancelled state and leave the listener alone.
    online.tunnel2.notify.load()->OnJoinMeeting(5);
    EXPECT_EQ(step->GetState(), STARTUP_STEP_CANCELLED);
    EXPECT_TRUE(second.States().empty());

    // A refused join fails at once; without the room's data nothing is asked.
    online.tunnel2.joinAccepted = false;
    StepNotify third;
    step->Excute(&third);
    ASSERT_TRUE(WaitStates(third, 1));
    EXPECT_EQ(third.States(), std::vector<int>{STARTUP_STEP_FAILED});
    // With the record of kind 3 gone, the step has no group or address to join with and must
    // report failure by itself.
    Config()->RemoveServerParam(3);
    StepNotify fourth;
    step->Excute(&fourth);
    ASSERT_TRUE(WaitStates(fourth, 1));
    EXPECT_EQ(fourth.States(), std::vector<int>{STARTUP_STEP_FAILED});
}

TEST_F(StartupStepTest, AGroupChangeLeavesBeforeTheNewJoin)
{
    StoreRoom(kGroupA, false);
    JoinMeetingStepForStartupMeeting* step = JoinMeetingStepForStartupMeeting::Instance();
    StepNotify notify;
    step->Excute(&notify);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Tunnel(2).size() >= 2; }));
    online.tunnel2.notify.load()->OnJoinMeeting(0);
    // Removes the entries of the first run, so the three expected below all belong to the second
    // one.
    log.Take();
    // Only the group differs from the first room, so the leave can't be put down to any other
    // change.
    StoreRoom(kGroupB, false);
    step->Excute(&notify);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Tunnel(2).size() >= 3; }));
    // The old group has to be left before the new join is asked for. The order of the entries
    // matters here, not just their presence.
    EXPECT_EQ(Tunnel(2), (std::vector<std::string>{"Leave", "AddNotify", "Join"}));
    EXPECT_EQ(online.tunnel2.LastJoin().group, kGroupB);
}

TEST_F(StartupStepTest, AnAccountRejoinOverXvpSkipsTheTunnel)
{
    StoreRoom(kGroupA, true);
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Instance();
    // The skip is set up by four things together: the room's XVP support, this flag, a meeting
    // already created and an account login. The next test leaves out the last two and does end up
    // joining tunnel 1.
    front->SetFlag(XVP_SS2_ENABLE, 1);
    front->SetFlag(MEETING_CREATED, 1);
    meetingcore::LoginParam param;
    param.account_type = meetingcore::LAT_ACCOUNT;
    front->SetLoginParam(param);
    StepNotify notify;
    JoinMeetingStepForStartupMeeting::Instance()->Excute(&notify);
    ASSERT_TRUE(WaitStates(notify, 1));
    // The step counts as succeeded although neither tunnel was called, which lets the start-up go
    // on.
    EXPECT_EQ(notify.States(), std::vector<int>{STARTUP_STEP_SUCCEEDED});
    EXPECT_TRUE(Tunnel(1).empty());
    EXPECT_TRUE(Tunnel(2).empty());
}

TEST_F(StartupStepTest, Tunnel1SucceedsAtOnceAndJoinsOncePaasCarriesIt)
{
    StoreRoom(kGroupA, true);
    MeetingFrontDataContainer::Instance()->SetFlag(XVP_SS2_ENABLE, 1);
    // Keeps the connection from carrying the tunnel, so the join has to wait while the step itself
    // already reports success.
    online.paas.SetStateText(u"false");
    JoinMeetingStepForStartupMeeting* step = JoinMeetingStepForStartupMeeting::Instance();
    StepNotify notify;
    step->Excute(&notify);
    ASSERT_TRUE(WaitStates(notify, 1));
    EXPECT_EQ(notify.States(), std::vector<int>{STARTUP_STEP_SUCCEEDED});
    EXPECT_TRUE(Tunnel(1).empty());
    // The wait that goes on in the background notices the changed state and makes the join without
    // another Excute.
    online.paas.SetStateText(u"true");
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Tunnel(1).size() >= 2; }));
    EXPECT_EQ(Tunnel(1), (std::vector<std::string>{"AddNotify", "Join"}));
    EXPECT_EQ(online.tunnel1.LastJoin().group, kGroupA);
    // The late join's outcome keeps the early success.
    online.tunnel1.notify.load()->OnJoinMeeting(5);
    EXPECT_EQ(step->GetState(), STARTUP_STEP_SUCCEEDED);
    EXPECT_EQ(notify.States().size(), 1u);
    EXPECT_TRUE(WaitLine("late join, error=5"));
}

TEST_F(StartupStepTest, Tunnel1WaitEndsOnLeaveOnTimeOutAndOnUnInit)
{
    StoreRoom(kGroupA, true);
    MeetingFrontDataContainer::Instance()->SetFlag(XVP_SS2_ENABLE, 1);
    online.paas.SetStateText(u"false");
    commonutil::ManualClock clock(1000);
    JoinMeetingStepForStartupMeeting* step = JoinMeetingStepForStartupMeeting::Instance();
    // With the manual clock the time-out is reached by a single Advance and not by really waiting.
    step->SetClock(&clock);

    StepNotify notify;
    step->Excute(&notify);
    // The early success shows that the background wait is under way, so the leave that follows
    // meets a running wait.
    ASSERT_TRUE(WaitStates(notify, 1));
    step->LeaveMeeting();
    // The wait has ended without a join: nothing joins once the connection carries the tunnel.
    step->UnInit();
    online.paas.SetStateText(u"true");
    // Checked at once after the state changed, so this relies on the wait being over when UnInit
    // returns.
    EXPECT_FALSE(Has(Tunnel(1), "Join"));

    // Back to the state that can't carry the tunnel; otherwise the second run would join straight
    // away and never reach its time-out.
    online.paas.SetStateText(u"false");
    StepNotify again;
    step->Excute(&again);
    ASSERT_TRUE(WaitStates(again, 1));
    // Moves the clock by the whole default time. The log line below is the sign that the wait gave
    // up, and only after it does a missing join mean anything.
    clock.Advance(JoinMeetingStepForStartupMeeting::kDefaultWaitTimeoutMs);
    EXPECT_TRUE(WaitLine("did not carry the tunnel"));
    EXPECT_FALSE(Has(Tunnel(1), "Join"));

    // A wait still running ends with UnInit.
    StepNotify last;
    step->Excute(&last);
    ASSERT_TRUE(WaitStates(last, 1));
    // The step still holds a pointer to `clock`, a local of this test, so the wait must have ended
    // before the test body returns.
    step->UnInit();
    EXPECT_FALSE(Has(Tunnel(1), "Join"));
}

} // namespace
