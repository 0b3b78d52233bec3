// The start-up object of a meeting against the local test servers, one table row per case: each
// row scripts the servers, drives the start-up the way its callers do, and checks the callbacks
// (with their arguments) the listener saw, the final state and the commands both servers
// received, in order. The servers decode what the client sends with their own code.
#include "MeetingTestUtil.h"
#include "TestServers.h"
#include "TestWait.h"
#include "app/MeetingApplication.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/ProductFunctionsEngine.h"
#include "data/RolePermissionEngine.h"
#include "data/TranslateEngine.h"
#include "session/ServerMsgProcessor.h"
#include "startup/StartupMeeting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace meetingcore;

// The expected texts spell this number out, as in "willstartup(0,1001)", so a change here has to
// be made in the rows' event lists as well.
constexpr uint32_t kRoomId = 1001;

// Every callback as one text, in arrival order.
class Listener : public IStartupMeetingNotify {
public:
    // Each callback becomes its name and arguments without spaces: result 0 here gives
    // "connect(0)". The rows compare these texts exactly, so the format is part of every
    // expectation.
    void OnConnectServer(int32_t result) override { Add("connect(" + std::to_string(result) + ")"); }
    void OnWillStartup(int32_t result, RoomInfo* room) override
    {
        // A null room is written as id 0, so "willstartup(8450,0)" covers both a missing room and
        // a room whose id is 0.
        Add("willstartup(" + std::to_string(result) + "," + std::to_string(room ? room->RoomID : 0) + ")");
    }
    void OnStartupState(int32_t state) override { Add("state(" + std::to_string(state) + ")"); }
    void OnStartupFail(int32_t result) override { Add("fail(" + std::to_string(result) + ")"); }
    void OnStartupComplete(int32_t failed) override { Add("complete(" + std::to_string(failed) + ")"); }
    void OnServerError(int32_t server, int32_t reason) override
    {
        Add("error(" + std::to_string(server) + "," + std::to_string(reason) + ")");
    }
    void OnQueryRoomList(int32_t result, std::list<RoomInfo>& rooms, bool top) override
    {
        Add("rooms(" + std::to_string(result) + "," + std::to_string(rooms.size()) + "," + (top ? "top" : "sub") + ")");
    }

    // Waits until `event` arrived (`count` times).
    bool WaitFor(const std::string& event, int count = 1)
    {
        // The predicate counts over the whole history under the lock, so an event that arrived
        // before this call is found at once. A repeat of the same event therefore needs a higher
        // `count`: the second "complete(0)" is awaited with 2. A timeout gives false.
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, vyntest::kWaitTimeout, [&] {
            int seen = 0;
            for (const std::string& e : m_events) seen += e == event ? 1 : 0;
            return seen >= count;
        });
    }
    std::vector<std::string> Events()
    {
        // Callbacks can still arrive from other threads, so the caller gets a copy made under the
        // lock and not a reference to the live list.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }

private:
    void Add(std::string event)
    {
        // The event is added under the lock that WaitFor's predicate reads with, so a waiter
        // cannot check the list, miss this event and then sleep through its notification.
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// A start-up step the test finishes by hand.
class TestStep : public IStartupStep {
public:
    // `onExcute` is the state Excute stores and returns: RUNNING leaves the step open until the
    // test calls Report, while SUCCEEDED ends it at once without any report.
    explicit TestStep(int32_t onExcute) : m_onExcute(onExcute) {}
    int32_t GetState() override { return m_state.load(); }
    int32_t Excute(IStartupStepNotify* notify) override
    {
        // The receiver is stored before the counter rises, so a test that has seen `excuted` reach
        // 1 may use it. The state is written after the counter, so the test must also let Excute
        // return before it calls Report, or this write would replace the reported state.
        m_notify = notify;
        ++excuted;
        m_state = m_onExcute;
        return m_state;
    }
    int32_t Cancel() override
    {
        // Cancelling reports nothing through OnStepResult; the caller learns the new state from
        // the return value, and the test reads the counter.
        ++cancelled;
        m_state = STARTUP_STEP_CANCELLED;
        return m_state;
    }
    // Excute must have run first, because the receiver is null until then. The state is set before
    // the call so that a receiver asking GetState sees the result, and OnStepResult runs on the
    // calling thread, which in the rows is the test's and not the pump's.
    void Report(int32_t state)
    {
        m_state = state;
        m_notify.load()->OnStepResult(this);
    }
    std::atomic<int> excuted{0};
    std::atomic<int> cancelled{0};

private:
    // The fixed answer is written once in the constructor; the state and the receiver are atomic
    // because the test thread and the thread that runs Excute both use them.
    int32_t m_onExcute;
    std::atomic<int32_t> m_state{STARTUP_STEP_RUNNING};
    std::atomic<IStartupStepNotify*> m_notify{nullptr};
};

// A step that ends on its own thread while Excute is still returning: its report comes before
// the "running" Excute returns.
class EndsBeforeExcuteReturns : public IStartupStep {
public:
    int32_t GetState() override { return m_state.load(); }
    int32_t Excute(IStartupStepNotify* notify) override
    {
        // The state is read before the thread starts, so RUNNING is returned although the step has
        // succeeded by then.
        const int32_t returned = m_state.load();
        // The join fixes the order: OnStepResult has returned before Excute does. It also means
        // that OnStepResult must not wait for the thread that called Excute, or neither would ever
        // go on.
        std::thread([this, notify] {
            m_state = STARTUP_STEP_SUCCEEDED;
            notify->OnStepResult(this);
        }).join();
        return returned;
    }
    // Unlike TestStep, this returns the state from before the cancel, since exchange hands back
    // the old value.
    int32_t Cancel() override { return m_state.exchange(STARTUP_STEP_CANCELLED); }

private:
    std::atomic<int32_t> m_state{STARTUP_STEP_RUNNING};
};

// Returns once the meeting's pump has handled everything posted to it before the call.
bool PumpBarrier(MsgPumpClient* client)
{
    struct Marker : commonutil::IMsgHandler {
        std::atomic<bool> passed{false};
        MsgPumpClient* client = nullptr;
        bool HandleProcess(commonutil::Message* m) override
        {
            // The message is freed first because setting `passed` lets the waiting thread go on
            // and end the marker's life; after that store the handler touches none of its members.
            client->FreeMessage(m);
            passed.store(true);
            return false;
        }
    } marker;
    // This has to be set before the handler is registered, since HandleProcess frees its message
    // through it.
    marker.client = client;
    threadpump::IMsgPump* pump = client->GetMsgPump();
    constexpr uint32_t kMarkerId = 4242;
    // The marker is posted behind whatever is already queued, so its arrival shows that the
    // earlier messages were handled. The chain stops at the first failure: without a registration
    // nothing is posted and the result is false, as it is on a timeout.
    bool ok = pump->AddMsgHandler(&marker) && pump->AddMsgHandlerForId(kMarkerId, &marker) &&
              client->Post(marker.GetTargetKey(), kMarkerId, 0, 0, 0) &&
              vyntest::WaitUntil([&] { return marker.passed.load(); });
    // The marker lives on this stack frame, so it is removed on the failure paths too; otherwise
    // the pump would keep a pointer to it after the return.
    pump->RemoveMsgHandler(&marker);
    return ok;
}

// What a row drives with.
struct RowRun {
    // The row owns none of this. The servers and the listener are locals of the test body and the
    // meeting is destroyed there, so a drive function must not keep a RowRun beyond its own call.
    vyntest::TestServers& servers;
    MeetingApplication* meeting;
    StartupMeeting* startup;
    Listener& listener;

    MeetingDataContainer* Container() { return meeting->GetDataContainer(); }
    IMeetingConfig* Config() { return Container()->GetMeetingConfig(); }
    // The front server of this run as the start-up's server text.
    void UseFrontServer()
    {
        // A failed ASSERT returns from this helper and not from the row that called it. The drive
        // goes on with its next call, while the test is already marked as failed.
        ASSERT_TRUE(startup->SetStartupServerInfo(u"127.0.0.1", servers.Port("front")));
    }
    LoginParam RoomLogin(bool account = false)
    {
        // The flag picks one of the two accounts in kServers: alice with an account login, or bob
        // with the account type LAT_NONE. Both ask for the same room.
        LoginParam login;
        login.account_type = account ? LAT_ACCOUNT : LAT_NONE;
        login.user_name = account ? u"alice" : u"bob";
        login.password = account ? u"pw" : u"";
        login.room_id = kRoomId;
        return login;
    }
    // Account login, room allocation and room login, each phase driven by the caller.
    void ToAllocated()
    {
        // Leaves the events "state(1)", "connect(0)" and "willstartup(0,1001)" and the front
        // commands 30000 and 30004, so a row that begins with this helper must list them first.
        UseFrontServer();
        ASSERT_EQ(startup->ConnectServer(u"alice", u"pw"), LPE_NONE);
        ASSERT_TRUE(listener.WaitFor("connect(0)"));
        ASSERT_EQ(startup->WillStartup(kRoomId, u"", false, ""), LPE_NONE);
        ASSERT_TRUE(listener.WaitFor("willstartup(0,1001)"));
    }
    void ToComplete()
    {
        // Adds "state(3)", "state(5)" and "complete(0)" and the meeting command 6501. Done is not
        // called, so the state stays LS_STARTUP_COMPLETED until the row does more.
        ToAllocated();
        ASSERT_EQ(startup->Startup(u""), LPE_NONE);
        ASSERT_TRUE(listener.WaitFor("complete(0)"));
    }
    bool Admit()
    {
        rapidjson::Document d = servers.Control(R"({"op": "admit", "server": "meeting"})");
        return d.HasMember("ok") && d["ok"].GetBool();
    }
    void SetAppConfig(const std::function<void(AppConfigParam&)>& change);
    // The text of the first command `id` a server received.
    std::string Received(const std::string& server, int id)
    {
        // Waits for the command to arrive. On a timeout the text is empty, so a caller's search
        // for an element finds nothing and its expectation fails instead of the JSON access.
        rapidjson::Document d;
        if (!servers.Wait(server, "recv", 1, id, vyntest::kWaitSeconds, &d)) return "";
        return d["records"][0]["xml"].GetString();
    }
};

// The test compares the lists after `drive` has returned and the pump is drained. They are
// complete: an unexpected extra event or command fails the row, and an empty command list means
// that the server must have received none.
struct Row {
    const char* name;
    std::string script; // {server: script}; "{meeting}" in a text is the meeting server's port
    std::function<void(RowRun&)> drive;
    std::vector<std::string> events;
    int32_t state;
    std::vector<int> front;   // commands the front server received, in order
    std::vector<int> meeting; // commands the meeting server received, in order
};

// The constants and helpers that the table uses stay above it: namespace-scope objects in one
// source file are initialised from top to bottom, and kRows copies this string while it is being
// built.
const std::string kServers = R"({"front": {"family": {"accounts": {"alice": "pw", "bob": ""}}}, "meeting": {"room": {}}})";

std::string WithRoom(const std::string& room)
{
    // The argument is pasted in as it is, so it has to be a complete JSON object such as
    // {"result": 3}.
    return R"({"front": {"family": {"accounts": {"alice": "pw", "bob": ""}}}, "meeting": {"room": )" + room + "}}";
}

std::string WithFront(const std::string& family)
{
    // The given object replaces the whole family, accounts included. The rows built with it still
    // log in as alice, so they rely on what the test server accepts when no accounts are listed.
    return R"({"front": {"family": )" + family + R"(}, "meeting": {"room": {}}})";
}

class StartupFixture : public meetingtest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // A full copy is taken before the row runs, because SetAppConfig changes settings of the
        // application and not of one meeting.
        AppConfigParam* live = app->GetAppConfig()->GetAppConfigParam();
        m_saved = *live;
    }
    void TearDown() override
    {
        // Put back before the base class tears down, while `app` can still be used, so that a
        // terminal type or server list set by one row does not reach the next.
        app->GetAppConfig()->SetAppConfigParam(&m_saved);
        AppFixture::TearDown();
    }

    MeetingApplication* NewMeeting(IMeetingApplication* parent = nullptr)
    {
        IMeetingApplication* out = nullptr;
        // A main meeting is created with the front pump and no parent, a sub-meeting with its
        // parent and no pump. A refused creation and an object of another type both come back as
        // null, which the tests check.
        if (!app->CreateMeeting(parent ? nullptr : frontPump, parent, &out)) return nullptr;
        return dynamic_cast<MeetingApplication*>(out);
    }

    AppConfigParam m_saved;
};

// The parameter is added in this class alone, so the TEST_F cases below can use the plain fixture
// without one.
class StartupE2E : public StartupFixture, public ::testing::WithParamInterface<Row> {};

void RowRun::SetAppConfig(const std::function<void(AppConfigParam&)>& change)
{
    // Changes a copy and hands it back whole, so the fields that `change` leaves alone keep their
    // present values. TearDown undoes the result.
    IAppConfig* config = meetingcore::QzApplication::Instance()->GetAppConfig();
    AppConfigParam copy = *config->GetAppConfigParam();
    change(copy);
    config->SetAppConfigParam(&copy);
}

// The room login sends the code page of the application's language.
Row CodePageRow(const char* name, int32_t language, int32_t codePage)
{
    // The numbers are captured by value because the function outlives this call: it is stored in
    // the table and run much later.
    return {name, kServers,
            [language, codePage](RowRun& r) {
                IAppConfig* config = meetingcore::QzApplication::Instance()->GetAppConfig();
                const int32_t before = config->GetLanguage();
                // The language must be set before the login, since command 6501 carries the code
                // page. It is put back straight after, and also when ToComplete fails, because a
                // failed ASSERT in there returns only from the helper.
                config->SetLanguage(language);
                r.ToComplete();
                config->SetLanguage(before);
                // For language 1028 the text looked for is <LanCode val="950" />; for 1041 the
                // expected value is 936.
                const std::string lanCode = "<LanCode val=\"" + std::to_string(codePage) + "\" />";
                EXPECT_NE(r.Received("meeting", 6501).find(lanCode), std::string::npos);
            },
            {"state(1)", "connect(0)", "willstartup(0,1001)", "state(3)", "state(5)", "complete(0)"},
            LS_STARTUP_COMPLETED, {30000, 30004}, {6501}};
}

const Row kRows[] = {
    {"AccountPath", kServers,
     [](RowRun& r) {
         r.UseFrontServer();
         ASSERT_EQ(r.startup->ConnectServer(u"alice", u"pw"), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("connect(0)"));
         EXPECT_EQ(r.startup->GetLoginState(), LS_USER_LOGINED);
         // The second query is sent without waiting for the first answer. Both are accepted and
         // answered, which gives two 30002 commands and needs the count of 2 in the wait below.
         ASSERT_EQ(r.startup->QueryRoomList(), LPE_NONE);
         ASSERT_EQ(r.startup->QueryRoomList(), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("rooms(0,1,top)", 2));
         ASSERT_EQ(r.startup->WillStartup(kRoomId, u"", false, ""), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("willstartup(0,1001)"));
         EXPECT_EQ(r.startup->GetLoginState(), LS_ROOM_ALLOCED);
         RoomInfo* room = r.Config()->GetRoomInfo();
         // The script sets none of these values, so they are the test server's own: user 100,
         // token "room-token", node "R1". Other rows look for the same user id and token in the
         // commands that leave the room.
         EXPECT_EQ(room->RoomUserID, 100u);
         EXPECT_EQ(room->Token, "room-token");
         EXPECT_EQ(room->RoomNodeID, "R1");
         EXPECT_EQ(r.Config()->GetLoginParam()->room_node_id, "N1"); // the user's node stood in
         ASSERT_EQ(r.startup->Startup(u""), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("complete(0)"));
         EXPECT_EQ(r.Container()->GetUserManager()->GetLocalUserID(), 100u);
         // Done sends 30008 and 30010 but neither 30006 nor 6505, which Cancel sends after a
         // completed room login. That difference is what keeps the room usable after the start-up.
         r.startup->Done();
         // The meeting session stays for the room; the front session is gone.
         EXPECT_NE(r.Container()->GetMeetingServerProcessor()->GetSessionId(), 0);
         EXPECT_EQ(r.Container()->GetFrontServerProcessor()->GetSessionId(), 0);
         ASSERT_TRUE(r.servers.Wait("front", "close"));
         EXPECT_EQ(r.servers.Count("meeting", "close"), 0);
         EXPECT_EQ(r.servers.Count("front", "mismatch"), 0);
     },
     {"state(1)", "connect(0)", "rooms(0,1,top)", "rooms(0,1,top)", "willstartup(0,1001)", "state(3)", "state(5)",
      "complete(0)"},
     LS_NONE, {30000, 30002, 30002, 30004, 30008, 30010}, {6501}},

    {"RoomCodePath", kServers,
     [](RowRun& r) {
         r.UseFrontServer();
         ASSERT_EQ(r.startup->ConnectServer(r.RoomLogin(), false), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("connect(0)"));
         // Refused on the client's side, so no 30002 appears among the front commands.
         EXPECT_EQ(r.startup->QueryRoomList(), LPE_NO_ACCOUNT_TYPE);
         ASSERT_EQ(r.startup->WillStartup(kRoomId, u"", false, "N9"), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("willstartup(0,1001)"));
         // A node given by the caller is sent as it is; the account row passes none and gets the
         // user's node "N1".
         EXPECT_NE(r.Received("front", 30004).find("<RoomNodeID val=\"N9\" />"), std::string::npos);
         ASSERT_EQ(r.startup->Startup(u""), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("complete(0)"));
         EXPECT_EQ(r.Container()->GetUserManager()->GetLocalUser()->UserType, 0);
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)", "state(3)", "state(5)", "complete(0)"}, LS_STARTUP_COMPLETED,
     {30000, 30004}, {6501}},

    {"AutoLogin", kServers,
     [](RowRun& r) {
         r.UseFrontServer();
         // With `true` the start-up goes on to the room by itself. The listener then sees
         // "state(2)" in place of "connect(0)" and "willstartup(0,1001)", while the servers
         // receive the same commands as in the manual path.
         ASSERT_EQ(r.startup->ConnectServer(r.RoomLogin(true), true), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("complete(0)"));
         EXPECT_EQ(r.Config()->GetRoomInfo()->RealRoomID, kRoomId);
     },
     {"state(1)", "state(2)", "state(3)", "state(5)", "complete(0)"}, LS_STARTUP_COMPLETED, {30000, 30004}, {6501}},

    {"WrongStateCalls", kServers,
     [](RowRun& r) {
         // The refused calls in this row leave no event and no command, so the expected lists hold
         // only the one login and the one allocation that were accepted.
         EXPECT_EQ(r.startup->QueryRoomList(), LPE_USER_NOT_LOGINED);
         EXPECT_EQ(r.startup->WillStartup(kRoomId, u"", false, ""), LPE_USER_NOT_LOGINED);
         EXPECT_EQ(r.startup->Startup(u""), LPE_USER_NOT_LOGINED);
         EXPECT_EQ(r.startup->AddStartupStep(nullptr), 0);
         EXPECT_EQ(r.startup->RemoveStartupStep(nullptr), 0);
         r.UseFrontServer();
         // Login parameters are checked before anything is stored or sent.
         EXPECT_EQ(r.startup->ConnectServer(u"alice", u""), LPE_NO_PASSWORD);
         EXPECT_EQ(r.startup->ConnectServer(u"", u""), LPE_NO_ACCOUNT);
         LoginParam noRoom = r.RoomLogin();
         // A room id is required here because the automatic login would need it for the
         // allocation.
         noRoom.room_id = 0;
         EXPECT_EQ(r.startup->ConnectServer(noRoom, true), LPE_NO_ROOM_ID);
         EXPECT_TRUE(r.Config()->GetLoginParam()->user_name.empty());
         ASSERT_EQ(r.startup->ConnectServer(u"alice", u"pw"), LPE_NONE);
         // The first login is still under way or just done; the second call is turned away without
         // another 30000. From this point the server text and the steps are locked as well, as the
         // next checks show.
         EXPECT_EQ(r.startup->ConnectServer(u"alice", u"pw"), LPE_ALREADY_CONNECTED);
         EXPECT_FALSE(r.startup->SetStartupServerInfo(u"tcp:127.0.0.1:1;"));
         // The step is refused, so it is never listed and may go out of scope at the end of the
         // row.
         TestStep step(STARTUP_STEP_RUNNING);
         EXPECT_EQ(r.startup->AddStartupStep(&step), 0);
         ASSERT_TRUE(r.listener.WaitFor("connect(0)"));
         EXPECT_EQ(r.startup->Startup(u""), LPE_ROOM_NOT_ALLOCED);
         EXPECT_EQ(r.startup->WillStartup(0, u"", false, ""), LPE_NONE); // an account needs no room id
         ASSERT_TRUE(r.listener.WaitFor("willstartup(8450,0)"));
     },
     {"state(1)", "connect(0)", "willstartup(8450,0)"}, LS_ROOM_ALLOC_FAILED, {30000, 30004}, {}},

    {"NoServerConfigured", kServers,
     [](RowRun& r) {
         // Nothing stored for the front server, then an empty text with no default servers.
         EXPECT_EQ(r.startup->ConnectServer(u"", u""), LPE_SERVER_PARAM);
         // With the default list emptied, an empty server text leaves no address to use. Each call
         // then fails before a session is opened, so the row ends with no events and in LS_NONE.
         r.SetAppConfig([](AppConfigParam& c) { c.DefaultServerList.clear(); });
         ASSERT_TRUE(r.startup->SetStartupServerInfo(u""));
         EXPECT_EQ(r.startup->ConnectServer(u"alice", u"pw"), LPE_SERVER_PARAM);
         ASSERT_TRUE(r.startup->SetStartupServerInfo(u"", 0));
         EXPECT_EQ(r.startup->ConnectServer(r.RoomLogin(), false), LPE_SERVER_PARAM);
     },
     {}, LS_NONE, {}, {}},

    {"DefaultServerList", kServers,
     [](RowRun& r) {
         r.SetAppConfig([](AppConfigParam& c) { c.DefaultServerList = {u"127.0.0.1", u"127.0.0.2"}; });
         // The default list wins over the host given here. Its entries have no port, so each gets
         // kDefaultServerPort, and `Link` stays empty until a server text is set.
         ASSERT_TRUE(r.startup->SetStartupServerInfo(u"ignored.example", 0));
         ServerParam* param = r.Config()->GetServerParam(kFrontServerKind);
         ASSERT_NE(param, nullptr);
         ASSERT_EQ(param->Addresses.size(), 2u);
         EXPECT_EQ(param->Addresses[1].Host, u"127.0.0.2");
         EXPECT_EQ(param->Addresses[1].Port, kDefaultServerPort);
         EXPECT_TRUE(param->Link.empty());
         // A server text replaces the list.
         const std::u16string text = u"tcp:127.0.0.1:" + commonutil::ToUtf16(std::to_string(r.servers.Port("front"))) + u";";
         ASSERT_TRUE(r.startup->SetStartupServerInfo(text));
         EXPECT_TRUE(r.Config()->GetServerParam(kFrontServerKind)->Addresses.empty());
         ASSERT_EQ(r.startup->ConnectServer(u"alice", u"pw"), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("connect(0)"));
     },
     {"state(1)", "connect(0)"}, LS_USER_LOGINED, {30000}, {}},

    {"FrontSessionFails", kServers,
     [](RowRun& r) {
         // Port 1 of this machine takes no connection: the session reports its failure.
         ASSERT_TRUE(r.startup->SetStartupServerInfo(u"127.0.0.1", 1));
         // The call succeeds because the connection is made later; its failure arrives as
         // "error(0,1)". The first number is the server, 0 for front and 1 for meeting, and the
         // second tells a failed connection (1) from a closed session (2).
         ASSERT_EQ(r.startup->ConnectServer(u"alice", u"pw"), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("error(0,1)"));
         ASSERT_TRUE(PumpBarrier(r.meeting->GetMsgPumpClient())); // the event's handling has ended
         EXPECT_EQ(r.Container()->GetFrontServerProcessor()->GetSessionId(), 0);
     },
     {"error(0,1)"}, LS_NONE, {}, {}},

    {"FrontClosesDuringUserLogin",
     R"({"front": {"rules": [{"on": 30000, "actions": [{"close": true}]}]}, "meeting": {"room": {}}})",
     [](RowRun& r) {
         // The script closes the session in place of a reply to 30000, so the login ends with the
         // server error alone and no "connect" event.
         r.UseFrontServer();
         ASSERT_EQ(r.startup->ConnectServer(u"alice", u"pw"), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("error(0,2)"));
     },
     {"state(1)", "error(0,2)"}, LS_NONE, {30000}, {}},

    {"FrontClosesWhileAllocated", kServers,
     [](RowRun& r) {
         r.ToAllocated();
         // With the session gone nothing can be given back to the front server, so no 30006, 30008
         // or 30010 is expected and the state falls back to LS_NONE.
         ASSERT_TRUE(r.servers.Push("front", R"([{"close": true}])"));
         ASSERT_TRUE(r.listener.WaitFor("error(0,2)"));
         ASSERT_TRUE(PumpBarrier(r.meeting->GetMsgPumpClient()));
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)", "error(0,2)"}, LS_NONE, {30000, 30004}, {}},

    {"FrontClosesAfterMeetingLogin", kServers,
     [](RowRun& r) {
         r.ToAllocated();
         ASSERT_EQ(r.startup->Startup(u""), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("complete(0)"));
         ASSERT_TRUE(r.servers.Push("front", R"([{"close": true}])"));
         // Losing the front session after the room login is no error and raises no event, so the
         // row polls the session id instead of waiting on the listener.
         ASSERT_TRUE(vyntest::WaitUntil([&] { return r.Container()->GetFrontServerProcessor()->GetSessionId() == 0; }));
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)", "state(3)", "state(5)", "complete(0)"}, LS_STARTUP_COMPLETED,
     {30000, 30004}, {6501}},

    {"UserLoginRefused", kServers,
     [](RowRun& r) {
         r.UseFrontServer();
         ASSERT_EQ(r.startup->ConnectServer(u"alice", u"wrong"), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("connect(1)"));
         // The session stays: a new attempt logs in on it at once.
         ASSERT_EQ(r.startup->ConnectServer(u"alice", u"pw"), LPE_NONE);
         // "state(1)" is expected once for both attempts, as the second one opens no new session;
         // the servers see 30000 twice.
         ASSERT_TRUE(r.listener.WaitFor("connect(0)"));
     },
     {"state(1)", "connect(1)", "connect(0)"}, LS_USER_LOGINED, {30000, 30000}, {}},

    {"RoomAllocationRefused", kServers,
     [](RowRun& r) {
         r.UseFrontServer();
         ASSERT_EQ(r.startup->ConnectServer(u"alice", u"pw"), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("connect(0)"));
         // The server knows no room 4242 and answers 8450, which reaches the listener unchanged
         // with room id 0.
         ASSERT_EQ(r.startup->WillStartup(4242, u"", true, ""), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("willstartup(8450,0)"));
         // From here WillStartup may be called again.
         ASSERT_EQ(r.startup->WillStartup(kRoomId, u"", false, ""), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("willstartup(0,1001)"));
     },
     {"state(1)", "connect(0)", "willstartup(8450,0)", "willstartup(0,1001)"}, LS_ROOM_ALLOCED, {30000, 30004, 30004},
     {}},

    {"ReplyForAnotherRoom", WithFront(R"({"answer_room_id": 77})"),
     [](RowRun& r) {
         r.UseFrontServer();
         // The request was for 1001 but the reply names 77. The start-up turns that into -1 and
         // stops, although the login was automatic; the listener still gets the room of the reply.
         ASSERT_EQ(r.startup->ConnectServer(r.RoomLogin(true), true), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("willstartup(-1,77)"));
         EXPECT_EQ(r.Config()->GetRoomInfo()->RealRoomID, 0u); // nothing stored
         EXPECT_EQ(r.startup->Startup(u""), LPE_ROOM_NOT_ALLOCED);
     },
     {"state(1)", "state(2)", "willstartup(-1,77)"}, LS_ROOM_ALLOC_FAILED, {30000, 30004}, {}},

    {"OldFrontVersionFreesNothing", WithFront(R"({"ver": "1.5"})"),
     [](RowRun& r) {
         r.ToAllocated();
         // With this front version Cancel leaves out 30006 and sends just 30008 and 30010. The row
         // below is the counterpart with the server's default version.
         r.startup->Cancel();
         ASSERT_TRUE(r.servers.Wait("front", "recv", 1, 30010));
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)"}, LS_NONE, {30000, 30004, 30008, 30010}, {}},

    {"CancelWhileAllocated", kServers,
     [](RowRun& r) {
         r.ToAllocated();
         // The order matters to the expected list: the room is freed first with the token from its
         // allocation, then 30008 and 30010 follow.
         r.startup->Cancel();
         ASSERT_TRUE(r.servers.Wait("front", "close"));
         EXPECT_EQ(r.Container()->GetFrontServerProcessor()->GetSessionId(), 0);
         EXPECT_EQ(r.servers.Count("front", "mismatch"), 0);
         EXPECT_NE(r.Received("front", 30006).find("<Token val=\"room-token\" />"), std::string::npos);
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)"}, LS_NONE, {30000, 30004, 30006, 30008, 30010}, {}},

    {"CancelAfterUserLogin", kServers,
     [](RowRun& r) {
         r.UseFrontServer();
         ASSERT_EQ(r.startup->ConnectServer(u"alice", u"pw"), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("connect(0)"));
         // No room was allocated, so there is nothing to free and 30010 is the one command that
         // follows the login.
         r.startup->Cancel();
         ASSERT_TRUE(r.servers.Wait("front", "close"));
     },
     {"state(1)", "connect(0)"}, LS_NONE, {30000, 30010}, {}},

    {"CancelAfterStartup", kServers,
     [](RowRun& r) {
         // The step never reports, which holds the start-up at "state(5)" so that Cancel reliably
         // comes before completion.
         TestStep step(STARTUP_STEP_RUNNING);
         ASSERT_EQ(r.startup->AddStartupStep(&step), 1);
         r.ToAllocated();
         ASSERT_EQ(r.startup->Startup(u""), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("state(5)"));
         ASSERT_TRUE(vyntest::WaitUntil([&] { return step.excuted.load() == 1; }));
         r.startup->Cancel();
         // The step has been cancelled by the time Cancel returns, so the local object can end
         // with the row. The room login had succeeded, so 6505 is sent for user 100 before the
         // front commands.
         EXPECT_EQ(step.cancelled.load(), 1);
         ASSERT_TRUE(r.servers.Wait("meeting", "close"));
         ASSERT_TRUE(r.servers.Wait("front", "close"));
         EXPECT_EQ(r.Container()->GetMeetingServerProcessor()->GetSessionId(), 0);
         EXPECT_EQ(r.servers.Count("front", "mismatch"), 0);
         EXPECT_NE(r.Received("meeting", 6505).find("<UserID val=\"100\" />"), std::string::npos);
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)", "state(3)", "state(5)"}, LS_NONE,
     {30000, 30004, 30006, 30008, 30010}, {6501, 6505}},

    {"EmptyServerList", WithFront(R"({"servers": []})"),
     [](RowRun& r) {
         r.ToAllocated();
         // Having no meeting server is found inside the call: it returns the error itself, after
         // "error(1,1)" and without "state(3)".
         EXPECT_EQ(r.startup->Startup(u""), LPE_MEETING_CONNECT_FAILED);
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)", "error(1,1)"}, LS_MEETING_LOGIN_FAILED, {30000, 30004}, {}},

    {"WaitingRoom", WithRoom(R"({"waiting_room": true})"),
     [](RowRun& r) {
         r.ToAllocated();
         ASSERT_EQ(r.startup->Startup(u""), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("state(4)"));
         EXPECT_EQ(r.startup->GetLoginState(), LS_MEETING_LOGINING);
         // The room's product functions are taken in any state, also while waiting.
         ASSERT_TRUE(r.servers.Push("meeting", R"([{"send": {"id": 6639, "fields": [
             {"name": "Audio", "val": 1}, {"name": "End"}]}}])"));
         ProductFunctionsEngine* functions = r.Container()->GetProductFunctionsEngine();
         EXPECT_TRUE(vyntest::WaitUntil([&] { return functions->IsComplete(); }));
         EXPECT_TRUE(functions->IsFunctionEnabled(u"Audio"));
         // Admission completes the login that was already sent: "state(5)" follows "state(4)", and
         // 6501 stays at one.
         ASSERT_TRUE(r.Admit());
         ASSERT_TRUE(r.listener.WaitFor("complete(0)"));
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)", "state(3)", "state(4)", "state(5)", "complete(0)"},
     LS_STARTUP_COMPLETED, {30000, 30004}, {6501}},

    {"RoomLoginRefused", WithRoom(R"({"result": 3})"),
     [](RowRun& r) {
         TestStep step(STARTUP_STEP_RUNNING);
         ASSERT_EQ(r.startup->AddStartupStep(&step), 1);
         r.ToAllocated();
         ASSERT_EQ(r.startup->Startup(u""), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("fail(3)"));
         // Steps start after a successful room login, so a refusal leaves this one untouched. The
         // server's result 3 is passed on as "fail(3)", and no 6505 is sent because the room was
         // never entered.
         EXPECT_EQ(step.excuted.load(), 0);
         EXPECT_EQ(r.Container()->GetMeetingServerProcessor()->GetSessionId(), 0);
         r.startup->Cancel(); // the step leaves before it goes out of scope
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)", "state(3)", "fail(3)"}, LS_NONE,
     {30000, 30004, 30006, 30008, 30010}, {6501}},

    {"TerminalNotAdmitted", WithRoom(R"({"state": {"EnableAssistUser": 0}})"),
     [](RowRun& r) {
         // The server accepts the login here and the client turns it down itself, which is why
         // 6501 was received and the result is -1. Nothing cancels afterwards, so the failed state
         // remains.
         r.SetAppConfig([](AppConfigParam& c) { c.CurTerminalType = 16; });
         r.ToAllocated();
         ASSERT_EQ(r.startup->Startup(u""), LPE_NONE);
         ASSERT_TRUE(r.listener.WaitFor("fail(-1)"));
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)", "state(3)", "fail(-1)"}, LS_MEETING_LOGIN_FAILED,
     {30000, 30004}, {6501}},

    {"TerminalAdmittedByDefault", kServers,
     [](RowRun& r) {
         r.SetAppConfig([](AppConfigParam& c) { c.CurTerminalType = 16; });
         // The same terminal type passes when the script does not set EnableAssistUser, so the
         // refusal in the row above comes from the value 0 and not from a missing one.
         r.ToComplete();
         EXPECT_EQ(r.Container()->GetUserManager()->GetLocalUser()->TerminalType, 16);
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)", "state(3)", "state(5)", "complete(0)"}, LS_STARTUP_COMPLETED,
     {30000, 30004}, {6501}},

    {"RolesFunctionsTranslations",
     WithRoom(R"({"product_functions": "default", "translate": [{"UserID": 5, "SrcCode": "zh", "DstCode": "en"}]})"),
     [](RowRun& r) {
         // The row does not take "complete(0)" as proof that the roles, functions and translations
         // have arrived, so it polls for all three.
         r.ToComplete();
         MeetingDataContainer* c = r.Container();
         EXPECT_TRUE(vyntest::WaitUntil([&] {
             return c->GetRolePermissionEngine()->IsInit() && c->GetProductFunctionsEngine()->IsComplete() &&
                    c->GetTranslateEngine()->HasTranslateInfo(5);
         }));
         EXPECT_TRUE(c->GetProductFunctionsEngine()->IsFunctionEnabled(u"Audio"));
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)", "state(3)", "state(5)", "complete(0)"}, LS_STARTUP_COMPLETED,
     {30000, 30004}, {6501}},

    {"StepFailsWhileAnotherRuns", kServers,
     [](RowRun& r) {
         // `quick` succeeds inside Excute, while the other two stay open until the test reports.
         // This covers a finished, a failed and a running step at the same time.
         TestStep slow(STARTUP_STEP_RUNNING), failing(STARTUP_STEP_RUNNING), quick(STARTUP_STEP_SUCCEEDED);
         ASSERT_EQ(r.startup->AddStartupStep(&slow), 1);
         ASSERT_EQ(r.startup->AddStartupStep(&failing), 1);
         ASSERT_EQ(r.startup->AddStartupStep(&quick), 1);
         ASSERT_EQ(r.startup->AddStartupStep(&quick), 1); // listed once
         r.ToAllocated();
         ASSERT_EQ(r.startup->Startup(u""), LPE_NONE);
         ASSERT_TRUE(vyntest::WaitUntil([&] { return slow.excuted.load() == 1 && failing.excuted.load() == 1; }));
         // The login reply's handling, which stores what Excute returned, has ended.
         ASSERT_TRUE(PumpBarrier(r.meeting->GetMsgPumpClient()));
         failing.Report(STARTUP_STEP_FAILED);
         // Completion waits for the slow step; reports from this thread are decided on the pump.
         ASSERT_TRUE(PumpBarrier(r.meeting->GetMsgPumpClient()));
         EXPECT_EQ(r.startup->GetLoginState(), LS_STARTUP_STEPS);
         // The last open step decides the moment, not the outcome: one earlier failure is enough
         // for "complete(1)", even though this step succeeds.
         slow.Report(STARTUP_STEP_SUCCEEDED);
         ASSERT_TRUE(r.listener.WaitFor("complete(1)"));
         // The listener can see the event before the pump has finished handling it, so the state
         // is read after another barrier.
         ASSERT_TRUE(PumpBarrier(r.meeting->GetMsgPumpClient()));
         EXPECT_EQ(r.startup->GetLoginState(), LS_STARTUP_FAILED);
         EXPECT_EQ(quick.excuted.load(), 1);
         // Takes the three local steps out of the start-up before they are destroyed. The room had
         // been entered, so 6505 goes out as well as the front commands.
         r.startup->Cancel();
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)", "state(3)", "state(5)", "complete(1)"}, LS_NONE,
     {30000, 30004, 30006, 30008, 30010}, {6501, 6505}},

    {"AStepEndsBeforeItsExcuteReturns", kServers,
     [](RowRun& r) {
         // Outlives the meeting, which keeps it listed.
         static EndsBeforeExcuteReturns step;
         ASSERT_EQ(r.startup->AddStartupStep(&step), 1);
         // If the late "running" replaced the success already reported, the start-up would wait
         // for this step for ever and "complete(0)" would not come.
         r.ToComplete();
     },
     {"state(1)", "connect(0)", "willstartup(0,1001)", "state(3)", "state(5)", "complete(0)"}, LS_STARTUP_COMPLETED,
     {30000, 30004}, {6501}},

    CodePageRow("CodePage950", 1028, 950),
    CodePageRow("CodePageOther", 1041, 936),
};

TEST_P(StartupE2E, Row)
{
    const Row& row = GetParam();
    vyntest::TestServers servers(row.script);
    ASSERT_TRUE(servers.Started());
    MeetingApplication* meeting = NewMeeting();
    ASSERT_NE(meeting, nullptr);
    Listener listener;
    StartupMeeting* startup = meeting->GetStartupMeeting();
    // Added before the drive begins, so that the first "state(1)" cannot be missed.
    startup->AddStartupMeetingNotify(&listener);
    RowRun run{servers, meeting, startup, listener};
    // A fatal failure inside the function returns from it alone, so the comparisons below still
    // run and show how far the row got.
    row.drive(run);
    // Whatever the last event set off on the meeting's pump has ended.
    ASSERT_TRUE(PumpBarrier(meeting->GetMsgPumpClient()));
    EXPECT_EQ(listener.Events(), row.events);
    EXPECT_EQ(startup->GetLoginState(), row.state);
    // What each server received, in order (everything sent has arrived once the last expected
    // command is there; the start-up sends nothing of its own afterwards).
    auto received = [&](const std::string& name, const std::vector<int>& expected) {
        // Waiting for the expected number covers commands still on their way. Then all records are
        // read, not just that many, so surplus commands appear in the comparison.
        if (!expected.empty()) {
            EXPECT_TRUE(servers.Wait(name, "recv", static_cast<int>(expected.size())));
        }
        rapidjson::Document d = servers.Control(R"({"op": "records", "server": ")" + name + R"(", "event": "recv"})");
        std::vector<int> ids;
        for (const auto& rec : d["records"].GetArray()) ids.push_back(rec["id"].GetInt());
        return ids;
    };
    EXPECT_EQ(received("front", row.front), row.front);
    EXPECT_EQ(received("meeting", row.meeting), row.meeting);
    EXPECT_EQ(servers.Count("meeting", "refused"), 0);
    // The listener is a local and the meeting holds a pointer to it, so it is taken out before
    // either goes away.
    startup->RemoveStartupMeetingNotify(&listener);
    app->DestoryMeeting(meeting);
}

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Startup, StartupE2E, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A group sub-meeting: its room is known from the parent; Cancel only steps back.
TEST_F(StartupFixture, SwitchMeetingStartsCancelsAndStartsAgain)
{
    // No front server is scripted, because a sub-meeting begins with its room already allocated.
    vyntest::TestServers servers(R"({"meeting": {"room": {}}})");
    ASSERT_TRUE(servers.Started());
    MeetingApplication* main = NewMeeting();
    ASSERT_NE(main, nullptr);
    MeetingApplication* sub = NewMeeting(main);
    ASSERT_NE(sub, nullptr);
    StartupMeeting* startup = sub->GetStartupMeeting();
    ASSERT_NE(dynamic_cast<SwitchMeeting*>(startup), nullptr);
    Listener listener;
    startup->AddStartupMeetingNotify(&listener);
    EXPECT_EQ(startup->GetLoginState(), LS_ROOM_ALLOCED);
    EXPECT_FALSE(startup->SetStartupServerInfo(u""));
    EXPECT_FALSE(startup->SetStartupServerInfo(u"127.0.0.1", 1));
    EXPECT_EQ(startup->ConnectServer(u"a", u"b"), LPE_NOT_SUPPORTED);
    EXPECT_EQ(startup->QueryRoomList(), LPE_NOT_SUPPORTED);
    // This overload answers differently from the one with name and password: the sub-meeting
    // counts as connected already, so LPE_ALREADY_CONNECTED comes back even for empty parameters.
    EXPECT_EQ(startup->ConnectServer(LoginParam{}, true), LPE_ALREADY_CONNECTED);
    TestStep step(STARTUP_STEP_RUNNING);
    EXPECT_EQ(startup->AddStartupStep(&step), 0);

    RoomInfo room;
    // Fills in by hand what an allocation would have stored: the room, the user and the meeting
    // server's address. It must be in the configuration before Startup, which takes the server
    // from there.
    room.RealRoomID = room.RoomID = 5001;
    room.RoomUserID = 100;
    room.Servers.push_back(RoomServerItem{"tcp:127.0.0.1:" + std::to_string(servers.Port("meeting")), u"m"});
    sub->GetDataContainer()->GetMeetingConfig()->SetRoomInfo(&room);
    ASSERT_EQ(startup->Startup(u""), LPE_NONE);
    ASSERT_TRUE(listener.WaitFor("complete(0)"));
    // Unlike in a main meeting, this keeps the session open and sends no 6505. The next Startup
    // logs in again, hence two 6501 in the counts below.
    startup->Cancel();
    EXPECT_EQ(startup->GetLoginState(), LS_ROOM_ALLOCED);
    EXPECT_NE(sub->GetDataContainer()->GetMeetingServerProcessor()->GetSessionId(), 0);
    ASSERT_EQ(startup->Startup(u""), LPE_NONE);
    ASSERT_TRUE(listener.WaitFor("complete(0)", 2));
    startup->Done();
    EXPECT_EQ(startup->GetLoginState(), LS_ROOM_ALLOCED);
    EXPECT_EQ(listener.Events(), (std::vector<std::string>{"state(3)", "state(5)", "complete(0)", "state(3)", "state(5)", "complete(0)"}));
    EXPECT_EQ(servers.Count("meeting", "recv", 6501), 2);
    EXPECT_EQ(servers.Count("meeting", "recv", 6505), 0);
    startup->RemoveStartupMeetingNotify(&listener);
    // The sub-meeting goes first, since it was created with the main meeting as its parent.
    app->DestoryMeeting(sub);
    app->DestoryMeeting(main);
}

// A start-up object destroyed while its pump runs: a notice posted to it afterwards reaches
// nobody (before, the pump still called the freed handler).
TEST_F(StartupFixture, DestroyedStartupReceivesNoNotice)
{
    MeetingApplication* meeting = NewMeeting();
    ASSERT_NE(meeting, nullptr);
    MsgPumpClient* client = meeting->GetMsgPumpClient();
    auto* startup = new StartupMeeting(meeting->GetDataContainer(), client);
    // The key is read while the object lives, because it is the address that the notice below is
    // posted to after the deletion.
    const uint32_t key = startup->GetTargetKey();
    ASSERT_NE(key, 0u);
    delete startup;
    client->Post(key, MEETING_MSG_STARTUP_NOTIFY, 0, 0, 0);
    // Without the barrier the test could end before the pump reached the notice, and a call into
    // the deleted object would go unnoticed.
    EXPECT_TRUE(PumpBarrier(client));
    app->DestoryMeeting(meeting);
}

} // namespace
