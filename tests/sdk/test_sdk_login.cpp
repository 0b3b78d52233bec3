// The login manager in front of the real front side: LoginImpl over the recording login-manager
// fake, which answers on a thread of its own as the real component does.
#include "FrontFixture.h"
#include "SdkTestHandlers.h"
#include "VynSdkManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace XV_SDK;

// Drives the host-facing login interface and checks what it returns, what it asks of the login
// manager, what events come back and what it logs. A request goes in through login, the calls it
// causes are read from the fake's log, and the fake's outcome is then delivered by hand through
// notify on a second thread. The handler below turns each callback into a text such as "account 0"
// and notes the calling thread beside it. Since callbacks arrive on that second thread, both lists
// are guarded by one mutex. State carries over between requests within a test, so the order of
// logins, answers and logouts matters.
struct RecordingLoginHandler : sdktest::LoginHandler {
    void onLoginAccount(int code) override { Add("account", code); }
    void onOffline(int code) override { Add("offline", code); }
    void onLoginRoom(int code) override { Add("room", code); }
    void onEnterRoom(int code) override { Add("enter", code); }
    void onLoginPaas(int code) override { Add("paas", code); }
    // Both lists grow under the same lock, so entry i of threads is the thread that delivered
    // entry i of events.
    void Add(const char* name, int code)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(std::string(name) + " " + std::to_string(code));
        threads.push_back(std::this_thread::get_id());
    }
    // Hands out a copy, so the caller compares without holding the lock. The mutex is not
    // recursive: a caller that already holds it must read the events member directly instead.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    // Guards events and threads. Tests also take it themselves, to read the thread ids or to clear
    // the events.
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
};

class SdkLoginTest : public fronttest::FrontFixture {
protected:
    // The order matters: the login manager is fetched after the frame is initialised, and notify
    // is read after that, when the front side must have registered itself with the fake. Without a
    // notify no test could deliver an answer, hence the fatal check.
    void SetUp() override
    {
        fronttest::FrontFixture::SetUp();
        ASSERT_TRUE(InitFrame());
        login = getSdkManager()->getLoginManager();
        login->setEventHandler(&handler);
        notify = loginManager.notify.load();
        ASSERT_NE(notify, nullptr);
        SdkLines();
    }
    void TearDown() override
    {
        // The handler is a member of this fixture, so it is detached first and the base teardown
        // runs with no host handler to call.
        login->setEventHandler(nullptr);
        fronttest::FrontFixture::TearDown();
    }
    // The login manager's answer, on its own thread after the request returned; its thread id.
    std::thread::id Answer(const std::function<void()>& answer)
    {
        std::thread manager(answer);
        // The id has to be read before the join: a joined thread reports the default id, which
        // would match no recorded one.
        const std::thread::id id = manager.get_id();
        // After the join the answer has fully run and its effects are visible here, so tests can
        // check results at once, with no waiting or polling.
        manager.join();
        return id;
    }
    RecordingLoginHandler handler;
    ILoginManager* login = nullptr;
    // The front side's callback interface as registered with the fake; calling it plays the login
    // manager's part.
    loginmanager::INotify* notify = nullptr;
};

TEST_F(SdkLoginTest, AcceptedRequestsReachTheFrontSide)
{
    EXPECT_EQ(login->setClientInfo(u"client-1", u"s3cr3t-value"), ERR_SUCCESS);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"mm.SetClientInfo"});

    // A port past 16 bits would name another server once narrowed: refused, nothing asked.
    EXPECT_EQ(login->setServerAddr(u"127.0.0.1", 65536 + 1089), ERR_INVALID_PARAM);
    // 65536 + 1089 is 66625, whose low 16 bits are 1089, the very port accepted next. The empty
    // log shows that the refusal came before any call.
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(login->setServerAddr(u"127.0.0.1", 1089), ERR_SUCCESS);
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetServerInfo().entrance.text, u"tcp:127.0.0.1:1089;");
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartUpdateServer"});
    // Ends the running update; while it runs, a further setServerAddr is refused.
    Answer([&] { notify->OnUpdateServerAllActionCompleted(true); });

    // An empty password is handed on; the flag lands in the login parameters.
    EXPECT_EQ(login->loginAccount(u"bob", u"", true), ERR_SUCCESS);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartAccountLogin"});
    const meetingcore::LoginParam param = MeetingFrontDataContainer::Instance()->GetLoginParam();
    EXPECT_EQ(param.user_name, u"bob");
    EXPECT_EQ(param.password, u"");
    EXPECT_EQ(param.account_login_flag, 1);
    // Acceptance is told by the return value alone; the event comes later, with the login
    // manager's answer.
    EXPECT_TRUE(handler.Events().empty());

    // The outcome reaches the host on the login manager's thread.
    const std::thread::id managerThread = Answer([&] { notify->OnAccountLoginCompleted(true); });
    {
        // The lists are read directly under the lock, because Events() would try to lock the same
        // mutex again.
        std::lock_guard<std::mutex> guard(handler.lock);
        EXPECT_EQ(handler.events, std::vector<std::string>{"account 0"});
        // Fatal, since the next lines index the first element.
        ASSERT_EQ(handler.threads.size(), 1u);
        EXPECT_EQ(handler.threads[0], managerThread);
        EXPECT_NE(handler.threads[0], std::this_thread::get_id());
    }

    // Possible because the account login above succeeded. A null password is accepted here.
    EXPECT_EQ(login->enterRoom(true, 4321, nullptr), ERR_SUCCESS);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartStartup 0 0"});
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetLoginParam().room_id, 4321u);
    // Cancelling does not touch the running start-up.
    login->cancelEnterRoom();
    EXPECT_TRUE(log.Take().empty());
    // A room-code login waits for the start-up's end.
    Answer([&] { notify->OnStartupCompleted(false); });

    // The start-up's end is enough, even a failed one: the answer above was false, yet this login
    // is accepted.
    EXPECT_EQ(login->loginRoom(u"nick", 77, u"roompw"), ERR_SUCCESS);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartAnonymousLogin 0"});
    // The nickname replaces "bob", as both kinds of login write the same parameters.
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetLoginParam().user_name, u"nick");
    // Logging out while the room login is still unanswered also clears its flag.
    EXPECT_EQ(login->logout(), ERR_SUCCESS);
    EXPECT_FALSE(MeetingFrontDataContainer::Instance()->GetFlag(ANONYMOUS_LOGIN));
}

TEST_F(SdkLoginTest, RefusalsGiveTheirCodesAndNoEvent)
{
    // One refused call: prepare brings about the state, call makes the request. prepare returns
    // void because the fatal ASSERT macros can be used only in functions that do.
    struct Row {
        const char* name;
        std::function<void()> prepare;
        std::function<int()> call;
        int expected;
        bool starts; // the call reaches the login manager (which refuses it)
    };
    // A successful account login, whose event is not the row's.
    auto accountIn = [&] {
        ASSERT_EQ(login->loginAccount(u"bob", u"pw", false), ERR_SUCCESS);
        Answer([&] { notify->OnAccountLoginCompleted(true); });
        // Cleared under the lock, so the check after the loop sees no event from the preparation.
        std::lock_guard<std::mutex> guard(handler.lock);
        handler.events.clear();
    };
    // The lambdas capture by reference and run in the loop, not while the table is built, so each
    // preparation acts on the state the previous row left.
    const std::vector<Row> rows = {
        {"empty secret", [] {}, [&] { return login->setClientInfo(u"id", u""); }, ERR_FAIL, false},
        {"null secret", [] {}, [&] { return login->setClientInfo(u"id", nullptr); }, ERR_FAIL, false},
        {"empty address", [] {}, [&] { return login->setServerAddr(u"", 1089); }, ERR_FAIL, false},
        {"null address", [] {}, [&] { return login->setServerAddr(nullptr, 1089); }, ERR_FAIL, false},
        {"second server while updating",
         [&] { ASSERT_EQ(login->setServerAddr(u"127.0.0.1", 1089), ERR_SUCCESS); },
         [&] { return login->setServerAddr(u"127.0.0.2", 1089); }, ERR_FAIL, false},
        {"account start refused", [&] { loginManager.startResult = 5; },
         [&] { return login->loginAccount(u"bob", u"pw", false); }, ERR_UNKNOW, true},
        {"room start refused", [&] { loginManager.startResult = 5; },
         [&] { return login->loginRoom(u"nick", 77, u"pw"); }, ERR_UNKNOW, true},
        {"enter start refused", [&] { accountIn(); loginManager.startResult = 5; },
         [&] { return login->enterRoom(false, 77, u"pw"); }, ERR_UNKNOW, true},
        {"second room login while running", [&] { ASSERT_EQ(login->loginRoom(u"nick", 77, u"pw"), ERR_SUCCESS); },
         [&] { return login->loginRoom(u"nick", 78, u"pw"); }, ERR_UNKNOW, false},
        // Room ids run from 1 to 2^31-1: a negative one is not taken as a large unsigned one.
        {"negative room", [] {}, [&] { return login->loginRoom(u"nick", -5, u"pw"); }, ERR_INVALID_PARAM, false},
        {"negative room to enter", [&] { accountIn(); },
         [&] { return login->enterRoom(false, -5, u"pw"); }, ERR_INVALID_PARAM, false},
        // enterRoom uses the account login's user and token.
        {"enter without an account login", [] {}, [&] { return login->enterRoom(false, 77, u"pw"); }, ERR_UNKNOW,
         false},
        {"enter while the account login runs", [&] { ASSERT_EQ(login->loginAccount(u"bob", u"pw", false), ERR_SUCCESS); },
         [&] { return login->enterRoom(false, 77, u"pw"); }, ERR_UNKNOW, false},
        {"enter after a failed account login", [&] {
             ASSERT_EQ(login->loginAccount(u"bob", u"pw", false), ERR_SUCCESS);
             // A failed login is reported to the host as well, so its event is dropped just like
             // that of a successful one.
             Answer([&] { notify->OnAccountLoginCompleted(false); });
             std::lock_guard<std::mutex> guard(handler.lock);
             handler.events.clear();
         },
         [&] { return login->enterRoom(false, 77, u"pw"); }, ERR_UNKNOW, false},
        {"enter after the logout", [&] { accountIn(); login->logout(); },
         [&] { return login->enterRoom(false, 77, u"pw"); }, ERR_UNKNOW, false},
        // The two logins share their parameters and flags: one kind at a time.
        {"room login while the account login runs",
         [&] { ASSERT_EQ(login->loginAccount(u"bob", u"pw", false), ERR_SUCCESS); },
         [&] { return login->loginRoom(u"nick", 77, u"pw"); }, ERR_UNKNOW, false},
        {"account login while the room login runs",
         [&] { ASSERT_EQ(login->loginRoom(u"nick", 77, u"pw"), ERR_SUCCESS); },
         [&] { return login->loginAccount(u"bob", u"pw", false); }, ERR_UNKNOW, false},
        {"room login while enterRoom runs",
         [&] { accountIn(); ASSERT_EQ(login->enterRoom(false, 77, u"pw"), ERR_SUCCESS); },
         [&] { return login->loginRoom(u"nick", 77, u"pw"); }, ERR_UNKNOW, false},
        {"account login while enterRoom runs",
         [&] { accountIn(); ASSERT_EQ(login->enterRoom(false, 77, u"pw"), ERR_SUCCESS); },
         [&] { return login->loginAccount(u"bob", u"pw", false); }, ERR_UNKNOW, false},
        {"enterRoom while the room login runs",
         [&] { accountIn(); ASSERT_EQ(login->loginRoom(u"nick", 77, u"pw"), ERR_SUCCESS); },
         [&] { return login->enterRoom(false, 77, u"pw"); }, ERR_UNKNOW, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.prepare();
        // Drops the calls made by prepare. In "second server while updating" the first address
        // logs "lm.StartUpdateServer", which would otherwise count as a start by the refused call.
        log.Take();
        EXPECT_EQ(row.call(), row.expected);
        const std::vector<std::string> calls = log.Take();
        // Tells apart two refusals with the same code: ERR_UNKNOW comes both from a start the fake
        // turned down, which is logged, and from a state check that never asks it. rfind with
        // position 0 is a prefix test.
        EXPECT_EQ(std::any_of(calls.begin(), calls.end(),
                              [](const std::string& call) { return call.rfind("lm.Start", 0) == 0; }),
                  row.starts);
        // Each row from a clean start: no running update or login left behind.
        login->logout();
        // A running address update is ended by its own answer, given here for every row whether or
        // not one is running.
        Answer([&] { notify->OnUpdateServerAllActionCompleted(true); });
        // Left at 5, it would make the next row's preparing login fail.
        loginManager.startResult = 0;
    }
    // Checked once for all rows, so it also covers the logout and the update answer in the
    // clean-up.
    EXPECT_TRUE(handler.Events().empty());
}

TEST_F(SdkLoginTest, LogShowsStarsNeverTheSecret)
{
    login->setClientInfo(u"client-1", u"s3cr3t-value");
    // 70000 is above 65535, so this gives two lines: the request as received, then the refusal.
    login->setServerAddr(u"10.1.2.3", 70000);
    login->loginAccount(nullptr, u"pw", false);
    login->loginAccount(u"bob", nullptr, false);
    login->loginRoom(nullptr, 5, u"pw");
    // Room ids start at 1, so 0 is refused, and the refused id is what gets logged.
    login->loginRoom(u"nick", 0, u"pw");
    login->enterRoom(false, 0, u"pw");
    Answer([&] { notify->OnUpdateServerAllActionCompleted(true); });
    login->loginAccount(u"bob", u"hunter2", false);
    login->logout();
    login->cancelEnterRoom();
    // The secrets are searched for in every line, the front side's included, not just in the login
    // manager's own.
    const std::vector<std::string> all = SdkLines();
    for (const std::string& line : all) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
    std::vector<std::string> mine;
    for (const std::string& line : all)
        if (line.rfind("SDK VynLoginManager", 0) == 0) mine.push_back(line);
    // Exact list in call order. The accepted loginAccount adds no line with this prefix; its trace
    // is the front side's line checked at the end.
    EXPECT_EQ(mine, (std::vector<std::string>{
                        "SDK VynLoginManager::setClientInfo, client-1, ******.\n",
                        "SDK VynLoginManager::setServerAddr, 10.1.2.3, 70000.\n",
                        "SDK VynLoginManager::setServerAddr: port 70000 is no TCP port: refused.\n",
                        "SDK VynLoginManager::loginAccount[nullptr].\n",
                        "SDK VynLoginManager::loginAccount[bob, nullptr].\n",
                        "SDK VynLoginManager::loginRoom[nullptr].\n",
                        "SDK VynLoginManager::loginRoom[nick, 0].\n",
                        "SDK VynLoginManager::enterRoom[0].\n",
                        "SDK VynLoginManager::logout.\n",
                        "SDK VynLoginManager::cancelEnterRoom [0].\n",
                    }));
    // The request itself did reach the front side.
    EXPECT_TRUE(Has(all, "LoginImpl::Login user_id = bob"));
}

} // namespace
