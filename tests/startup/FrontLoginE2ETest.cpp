// The last three login steps (front user, front room, meeting room) on their engines, with the
// start-up coordinator, the join step and the online-manager stand-in, against the local front
// and meeting servers: one row per server script, checking the outcome of each step, the code
// the host would get and what the servers received, in order. Then a logout while the meeting
// room holds the login, and a new login after it.
#include "ClosedPort.h"
#include "FrontFixture.h"
#include "TestServers.h"
#include "TestWait.h"

#include "CommonUtil/TextConvert.h"
#include "MeetingFront/StartupMeetingImpl.h"
#include "MeetingFront/WorkFlowFactories.h"
#include "SdkErrorCode.h"
#include "app/MeetingApplication.h"
#include "data/MeetingDataContainer.h"
#include "session/ServerMsgProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRoomId = 1001;
// The demo room, with a room password (which no log may show).
const std::string kAccounts =
    R"("accounts": {"alice": "pw", "bob": ""}, "rooms": [{"RoomID": 1001, "Name": "Demo room", "Password": "room-secret"}])";

std::string Servers(const std::string& front, const std::string& meeting)
{
    return R"({"front": )" + front + R"(, "meeting": )" + meeting + "}";
}
const std::string kFront = R"({"family": {)" + kAccounts + "}}";
const std::string kRoom = R"({"room": {}})";

// A front server that answers the room allocation with `result`.
std::string AllocationRefused(int result)
{
    return R"({"family": {)" + kAccounts + R"(}, "rules": [{"on": 30004, "actions": [{"send": {"id": 30005, "fields": [["Result", )" +
           std::to_string(result) + R"(], ["RoomID", 1001]]}}]}]})";
}

class FrontLoginE2E : public fronttest::FrontFixture {
protected:
    void SetUp() override
    {
        FrontFixture::SetUp();
        // The online manager is the stand-in the framework loads.
        Inject(true, true, false);
        ASSERT_TRUE(MeetingFrontFrame::Instance()->Init(app));
        ASSERT_TRUE(MeetingFrontFrame::Instance()->GetMeetingApplication()->InitComponents());
        log.Take();
    }

    // A room-code login as the earlier steps leave it, against `front` (a link text).
    static void PrepareRoomLogin(const std::string& front)
    {
        MeetingFrontDataContainer* data = MeetingFrontDataContainer::Instance();
        data->SetFlag(ANONYMOUS_LOGIN, 1);
        meetingcore::LoginParam param;
        param.account_type = meetingcore::LAT_NONE;
        param.join_type = 1;
        param.room_id = kRoomId;
        param.user_name = u"bob";
        param.room_password = u"room-secret";
        data->SetLoginParam(param);
        data->SetLoginError(LoginErrorInfo{});
        data->SetPaasLoginParam(std::make_shared<onlinemanager::LoginParam>());
        data->UpdateServerInfo([&](ServerInfo& info) { info.front.text = commonutil::ToUtf16(front); });
    }

    static void Done(void* self, int32_t result, int32_t)
    {
        auto* test = static_cast<FrontLoginE2E*>(self);
        std::lock_guard<std::mutex> guard(test->lock);
        test->results.push_back(result);
    }
    size_t ResultCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return results.size();
    }
    // The outcomes that came after the first `from`, copied under the lock (steps report on their threads).
    std::vector<int> ResultsSince(size_t from)
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::vector<int>(results.begin() + static_cast<long>(std::min(from, results.size())), results.end());
    }
    // Runs step `id` on its engine; its outcome (0 succeeded), or -1 when none came.
    int Run(int id)
    {
        const size_t before = ResultCount();
        workflowfactory::GetStepFactory(id)(this, MeetingFrontDataContainer::Instance()->GetWorkFlowEngine(id), &Done);
        if (!vyntest::WaitUntil([&] { return ResultCount() > before; })) return -1;
        std::lock_guard<std::mutex> guard(lock);
        return results.back();
    }
    // Steps 12, 13 and 14 as the login manager runs them: the first failure ends the run.
    std::vector<int> RunSteps()
    {
        std::vector<int> outcomes;
        for (int id : {12, 13, 14}) {
            outcomes.push_back(Run(id));
            if (outcomes.back() != workflowfactory::kSucceeded) break;
        }
        return outcomes;
    }

    std::mutex lock;
    std::vector<int> results;
};

const int kOk = workflowfactory::kSucceeded;
const int kFail = workflowfactory::kFailed;

struct Row {
    const char* name;
    std::string script;
    std::vector<int> outcomes; // of steps 12, 13, 14
    int sdkCode;               // -1: a successful login
    std::vector<int> front;    // commands the front server received before the outcome
    std::vector<int> meeting;
};

const Row kRows[] = {
    {"room login", Servers(kFront, kRoom), {kOk, kOk, kOk}, -1, {30000, 30004}, {6501}},
    {"unknown user", Servers(R"({"family": {"login_result": 4101}})", kRoom), {kFail}, XV_SDK::ERR_LOGIN_USER_NOTFOUND,
     {30000}, {}},
    {"wrong room password", Servers(AllocationRefused(8457), kRoom), {kOk, kFail}, XV_SDK::ERR_LOGIN_ROOM_PWD,
     {30000, 30004}, {}},
    {"no such room", Servers(AllocationRefused(8450), kRoom), {kOk, kFail}, XV_SDK::ERR_ROOM_NOT_FOUND, {30000, 30004},
     {}},
    {"room locked", Servers(AllocationRefused(8476), kRoom), {kOk, kFail}, 35, {30000, 30004}, {}},
    {"reply for another room", Servers(R"({"family": {)" + kAccounts + R"(, "answer_room_id": 77}})", kRoom),
     {kOk, kFail}, XV_SDK::ERR_LOGIN_FAILED, {30000, 30004}, {}},
    {"meeting refuses the login", Servers(kFront, R"({"room": {"result": 8451}})"), {kOk, kOk, kFail}, 30,
     {30000, 30004}, {6501}},
    {"meeting closes the session in the room login",
     Servers(kFront, R"({"room": {}, "rules": [{"on": 6501, "actions": [{"close": true}]}]})"), {kOk, kOk, kFail},
     XV_SDK::ERR_SVR_CONNECT_ERR, {30000, 30004}, {6501}},
};

TEST_F(FrontLoginE2E, OutcomesAndHostCodesByServerScript)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        vyntest::TestServers servers(row.script);
        ASSERT_TRUE(servers.Started());
        PrepareRoomLogin(servers.Link("front"));
        EXPECT_EQ(RunSteps(), row.outcomes);
        if (row.sdkCode >= 0) {
            EXPECT_EQ(LoginImpl::Instance()->GetSdkErrorCode(), row.sdkCode);
        }
        EXPECT_EQ(servers.ReceivedIds("front").size() >= row.front.size(), true);
        std::vector<int> front = servers.ReceivedIds("front");
        front.resize(std::min(front.size(), row.front.size()));
        EXPECT_EQ(front, row.front);
        std::vector<int> meeting = servers.ReceivedIds("meeting");
        meeting.resize(std::min(meeting.size(), row.meeting.size()));
        EXPECT_EQ(meeting, row.meeting);
        // The start-up is given up before the next row (as a logout does).
        LoginImpl::Instance()->Logout();
    }
}

// The room owns the meeting session after the start-up is done; when the server closes it, the
// start-up is ready for the login again (the reconnection).
TEST_F(FrontLoginE2E, AfterTheMeetingServerClosesTheSessionTheLoginRunsAgain)
{
    vyntest::TestServers servers(Servers(kFront, kRoom));
    ASSERT_TRUE(servers.Started());
    PrepareRoomLogin(servers.Link("front"));
    ASSERT_EQ(RunSteps(), (std::vector<int>{kOk, kOk, kOk}));
    MeetingFrontDataContainer::Instance()->SetFlag(MEETING_CREATED, 1);
    ASSERT_TRUE(servers.Push("meeting", R"([{"close": true}])"));
    ASSERT_TRUE(servers.Wait("meeting", "close"));
    // Handled once the session is marked closed; the start-up stays where Done left it.
    meetingcore::ServerMsgProcessor* session =
        MeetingFrontDataContainer::Instance()->GetDataContainer()->GetMeetingServerProcessor();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return session->GetSessionId() == 0; }));
    auto* core = dynamic_cast<meetingcore::StartupMeeting*>(StartupMeetingImpl::Instance()->GetStartup());
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->GetLoginState(), meetingcore::LS_NONE);
    PrepareRoomLogin(servers.Link("front"));
    EXPECT_EQ(RunSteps(), (std::vector<int>{kOk, kOk, kOk}));
    EXPECT_EQ(servers.Count("meeting", "recv", 6501), 2);
}

TEST_F(FrontLoginE2E, ARefusedFrontPortFailsTheUserStep)
{
    vyntest::ClosedPort closed;
    PrepareRoomLogin(closed.Link());
    EXPECT_EQ(RunSteps(), std::vector<int>{kFail});
    EXPECT_EQ(LoginImpl::Instance()->GetSdkErrorCode(), XV_SDK::ERR_SVR_CONNECT_ERR);
}

TEST_F(FrontLoginE2E, LogoutWhileTheRoomHoldsTheLoginThenANewLogin)
{
    vyntest::TestServers servers(Servers(kFront, R"({"room": {"waiting_room": true}})"));
    ASSERT_TRUE(servers.Started());
    PrepareRoomLogin(servers.Link("front"));
    ASSERT_EQ(Run(12), kOk);
    ASSERT_EQ(Run(13), kOk);
    const size_t before = ResultCount();
    workflowfactory::GetStepFactory(14)(this, MeetingFrontDataContainer::Instance()->GetWorkFlowEngine(14), &Done);
    ASSERT_TRUE(servers.Wait("meeting", "recv", 1, 6501));
    SdkLines();

    LoginImpl::Instance()->Logout();
    EXPECT_TRUE(servers.Wait("meeting", "recv", 1, 6505));
    EXPECT_TRUE(servers.Wait("front", "recv", 1, 30006));
    EXPECT_TRUE(servers.Wait("front", "recv", 1, 30008));
    EXPECT_TRUE(servers.Wait("front", "recv", 1, 30010));
    EXPECT_TRUE(servers.Wait("meeting", "close"));
    EXPECT_TRUE(servers.Wait("front", "close"));
    EXPECT_EQ(servers.Count("front", "mismatch"), 0);
    // The held login answers nobody once given up: at most the cancelled step's own failure.
    for (int outcome : ResultsSince(before)) EXPECT_EQ(outcome, kFail);
    const meetingcore::LoginParam param = MeetingFrontDataContainer::Instance()->GetLoginParam();
    EXPECT_TRUE(param.room_password.empty());
    EXPECT_TRUE(param.token.empty());
    EXPECT_FALSE(Has(SdkLines(), "room-secret"));

    vyntest::TestServers again(Servers(kFront, kRoom));
    ASSERT_TRUE(again.Started());
    PrepareRoomLogin(again.Link("front"));
    EXPECT_EQ(RunSteps(), (std::vector<int>{kOk, kOk, kOk}));
}

} // namespace
