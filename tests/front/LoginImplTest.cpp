// The login facade, the login manager's callbacks and its data source, with the login manager
// fake answering through the notify the container handed it; reconnection on a manual clock.
#include "FrontFixture.h"

#include "CommonUtil/MonotonicClock.h"
#include "CommonUtil/TestPoint.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingFront/LoginManagerNotify.h"
#include "MeetingInside/MeetingToken.h"
#include "SdkErrorCode.h"
#include "TestWait.h"
#include "app/MeetingApplication.h"
#include "config/IAppConfig.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

class RecordingEvents : public XV_SDK::ILoginEventHandler {
public:
    void onLoginAccount(int code) override { Add("account", code); }
    void onOffline(int code) override { Add("offline", code); }
    void onLoginRoom(int code) override { Add("room", code); }
    void onEnterRoom(int code) override { Add("enter", code); }
    void onLoginPaas(int code) override { Add("paas", code); }
    void onInitCompleted() override { Add("init", 0); }
    void onExitRoom() override { Add("exit", 0); }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

private:
    void Add(const char* name, int code)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(std::string(name) + " " + std::to_string(code));
    }
    std::mutex lock;
    std::vector<std::string> events;
};

class LoginImplTest : public fronttest::FrontFixture {
protected:
    void SetUp() override
    {
        fronttest::FrontFixture::SetUp();
        LoginImpl::Instance()->SetClock(&clock);
        ASSERT_TRUE(InitFrame());
        XV_SDK::SdkNotify::Instance()->SetLoginEventHandler(&events);
        front = MeetingFrontDataContainer::Instance();
        login = LoginImpl::Instance();
        notify = loginManager.notify.load();
        ASSERT_NE(notify, nullptr);
        SdkLines();
    }
    void TearDown() override
    {
        XV_SDK::SdkNotify::Instance()->SetLoginEventHandler(nullptr);
        fronttest::FrontFixture::TearDown();
    }
    // The login manager answers on its own thread, after the call returned.
    void Answer(const std::function<void()>& answer)
    {
        std::thread manager(answer);
        manager.join();
    }
    void SetMinimumVersion(const std::u16string& minimum)
    {
        meetingcore::IAppConfig* config = app->GetAppConfig();
        meetingcore::AppConfigParam param = *config->GetAppConfigParam();
        param.SupportServerVer = minimum;
        config->SetAppConfigParam(&param);
    }

    commonutil::ManualClock clock{100000};
    RecordingEvents events;
    MeetingFrontDataContainer* front = nullptr;
    LoginImpl* login = nullptr;
    loginmanager::INotify* notify = nullptr;
};

TEST_F(LoginImplTest, ServerAddressStartsOneUpdate)
{
    EXPECT_FALSE(login->SetServerAddr(nullptr, 1089));
    EXPECT_FALSE(login->SetServerAddr(u"", 1089));
    ASSERT_TRUE(login->SetServerAddr(u"entrance.example", 1089));
    EXPECT_EQ(front->GetServerInfo().entrance.text, u"tcp:entrance.example:1089;");
    meetingcore::AppServerEntry* entry = app->GetAppConfig()->GetAppServerEntry();
    EXPECT_EQ(entry->Texts[meetingcore::AppServerEntry::kAddressText], u"tcp:entrance.example:1089;");
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartUpdateServer"});
    EXPECT_FALSE(login->SetServerAddr(u"other.example", 1089));
    EXPECT_TRUE(Has(SdkLines(), "LoginImpl::SetServerAddr Repeated calls\n"));
    EXPECT_TRUE(log.Take().empty());

    // A login waits for the update and, when its start then fails, the host hears it as an event.
    EXPECT_TRUE(login->LoginWithCode(1234, u"pw", u"nick", 0, 0, nullptr));
    EXPECT_TRUE(log.Take().empty());
    loginManager.startResult = 5;
    Answer([&] { notify->OnUpdateServerAllActionCompleted(true); });
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartAnonymousLogin 0"});
    EXPECT_EQ(events.Take(), std::vector<std::string>{"room 71"});
    EXPECT_FALSE(login->IsServerUpdating());
    // The busy byte went with the failed start.
    loginManager.startResult = 0;
    EXPECT_TRUE(login->LoginWithCode(1234, u"pw", u"nick", 0, 0, nullptr));
}

// The update may end on the manager's thread before StartUpdateServer has returned (a busy
// machine): the login after it still starts, and the next address is not refused as a repeat.
// An update ending while a login runs restarts nothing.
TEST_F(LoginImplTest, AnUpdateEndingBeforeItsStartReturnedLeavesNoLoginWaiting)
{
    loginManager.onUpdateServer = [&] { Answer([&] { notify->OnUpdateServerAllActionCompleted(true); }); };
    ASSERT_TRUE(login->SetServerAddr(u"entrance.example", 1089));
    EXPECT_FALSE(login->IsServerUpdating());
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartUpdateServer"});
    ASSERT_TRUE(login->LoginWithCode(1234, u"pw", u"nick", 0, 0, nullptr));
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartAnonymousLogin 0"});
    // A background update ends while that login runs.
    Answer([&] { notify->OnUpdateServerAllActionCompleted(true); });
    EXPECT_TRUE(log.Take().empty());
    loginManager.onUpdateServer = nullptr;
    login->Logout();
    log.Take();
    EXPECT_TRUE(login->SetServerAddr(u"entrance.example", 1090));
}

TEST_F(LoginImplTest, LoginsRefuseRepeatsAndLogoutClearsTheSecrets)
{
    ASSERT_TRUE(login->LoginWithCode(77, u"roompw", u"nick", 0, 0, nullptr));
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartAnonymousLogin 0"});
    meetingcore::LoginParam param = front->GetLoginParam();
    EXPECT_EQ(param.account_type, meetingcore::LAT_NONE);
    EXPECT_EQ(param.join_type, 1);
    EXPECT_EQ(param.room_id, 77u);
    EXPECT_EQ(param.room_password, u"roompw");
    EXPECT_EQ(param.user_name, u"nick");
    EXPECT_TRUE(front->GetFlag(ANONYMOUS_LOGIN));
    EXPECT_FALSE(front->GetFlag(ACCOUNT_LOGIN));
    EXPECT_NE(front->GetPaasLoginParam(), nullptr);
    EXPECT_FALSE(login->LoginWithCode(77, u"roompw", u"nick", 0, 0, nullptr));
    EXPECT_TRUE(Has(SdkLines(), "LoginImpl::LoginWithCode Repeated calls\n"));
    Answer([&] { notify->OnAnonymousLoginCompleted(false); });

    ASSERT_TRUE(login->LoginWithAccount(u"user@example", u"secret", false, 1, nullptr));
    EXPECT_FALSE(login->LoginWithAccount(u"user@example", u"secret", false, 1, nullptr));
    param = front->GetLoginParam();
    EXPECT_EQ(param.account_type, meetingcore::LAT_ACCOUNT);
    EXPECT_EQ(param.grant_type, "password");
    EXPECT_EQ(param.account_login_flag, 1);
    EXPECT_TRUE(front->GetFlag(PASSWORD_GRANT));
    EXPECT_TRUE(front->GetFlag(ACCOUNT_LOGIN));
    Answer([&] { notify->OnAccountLoginCompleted(true); });
    log.Take();

    EXPECT_FALSE(login->EnterRoom(true, 0, nullptr, 0));
    meetingmanager::UserInfo user;
    user.account = "user@example";
    user.token = "tok";
    user.company_id = 42;
    front->SetUserInfo(user);
    ASSERT_TRUE(login->EnterRoom(false, 88, u"rp", 0));
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartStartup 1 0"});
    param = front->GetLoginParam();
    EXPECT_EQ(param.token, u"tok");
    EXPECT_EQ(param.company_id, 42);
    EXPECT_EQ(param.join_type, 1);
    // A second one while it runs is refused.
    EXPECT_FALSE(login->EnterRoom(false, 88, u"rp", 0));
    EXPECT_TRUE(Has(SdkLines(), "LoginImpl::EnterRoom Repeated calls\n"));
    Answer([&] { notify->OnStartupCompleted(false); });
    log.Take();
    // User-information texts over the limit are refused, not cut.
    user.token = std::string(512, 't');
    front->SetUserInfo(user);
    EXPECT_FALSE(login->EnterRoom(false, 88, u"rp", 0));
    EXPECT_TRUE(log.Take().empty());

    login->Logout();
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"mm.LoginContext.Clear", "lm.StopLogin", "mm.CancelAllRequests"}));
    param = front->GetLoginParam();
    EXPECT_TRUE(param.password.empty());
    EXPECT_TRUE(param.token.empty());
    EXPECT_TRUE(param.room_password.empty());
    EXPECT_EQ(front->GetPaasLoginParam(), nullptr);
    for (int flag : {MEETING_CREATED, LEFT_MEETING, ACCOUNT_LOGIN, ANONYMOUS_LOGIN, PASSWORD_GRANT})
        EXPECT_FALSE(front->GetFlag(flag)) << flag;
    // Both busy bytes go with the logout.
    EXPECT_TRUE(login->LoginWithCode(77, u"roompw", u"nick", 0, 0, nullptr));
    login->Logout();
    EXPECT_TRUE(login->LoginWithAccount(u"user@example", u"secret", false, 0, nullptr));
    login->Logout();
    EXPECT_TRUE(login->LoginWithCode(77, u"roompw", u"nick", 0, 0, nullptr));
    // Texts over 511 bytes are refused.
    login->Logout();
    const std::u16string longText(512, u'a');
    EXPECT_FALSE(login->LoginWithAccount(longText.c_str(), u"secret", false, 0, nullptr));
    EXPECT_FALSE(login->SetClientInfo(longText.c_str(), u"secret"));
    EXPECT_FALSE(login->SetClientInfo(u"id", u""));
    log.Take();
    EXPECT_TRUE(login->SetClientInfo(u"id", u"secret"));
    EXPECT_EQ(log.Take(), std::vector<std::string>{"mm.SetClientInfo"});
}

TEST_F(LoginImplTest, OfflineReachesOnlyAccountLogins)
{
    ASSERT_TRUE(login->LoginWithAccount(u"user@example", u"secret", false, 0, nullptr));
    const std::pair<int, std::string> rows[] = {{0, "offline 0"}, {50002, "offline 13"}, {7, "offline 71"}};
    for (const auto& row : rows) {
        login->OnOffline(row.first);
        EXPECT_EQ(events.Take(), std::vector<std::string>{row.second}) << row.first;
    }
    login->Logout();
    ASSERT_TRUE(login->LoginWithCode(5, u"", u"nick", 0, 0, nullptr));
    login->OnOffline(50002);
    EXPECT_TRUE(events.Take().empty());
}

TEST_F(LoginImplTest, EntranceAnswers)
{
    SetMinimumVersion(u"2.1");
    front->UpdateServerInfo([](ServerInfo& info) { info.server_type = u"stored"; });
    auto answer = [&](int state, int error, const char16_t* type, const char16_t* version, const char16_t* list) {
        loginmanager::EntranceServerData data;
        data.state = state;
        data.error = error;
        data.server_type = type;
        data.server_version = version;
        data.address_list = list;
        front->SetLoginError(LoginErrorInfo{});
        Answer([&] { notify->OnActionResult(1, &data); });
        return front->GetLoginError();
    };

    // A private server that is too old: stage 1, kind 6; the stored data stay.
    LoginErrorInfo error = answer(0, 0, u"private", u"1.0", u"a;b");
    EXPECT_EQ(error.stage, 1);
    EXPECT_EQ(error.kind, 6);
    EXPECT_EQ(front->GetServerInfo().server_type, u"stored");
    // A supported one is taken.
    error = answer(0, 0, u"private", u"2.2", u"a;b");
    EXPECT_EQ(error.stage, 0);
    EXPECT_EQ(front->GetServerInfo().server_type, u"private");
    EXPECT_EQ(front->GetServerInfo().address_list.text, u"a;b");
    EXPECT_FALSE(front->GetFlag(PUBLIC_CLOUD));
    // The public cloud is taken whatever its version.
    answer(0, 0, u"public", u"0.1", u"c");
    EXPECT_EQ(front->GetServerInfo().server_type, u"public");
    EXPECT_TRUE(front->GetFlag(PUBLIC_CLOUD));
    // Failures by error, none during a background update.
    EXPECT_EQ(answer(2, 4098, u"", u"", u"").kind, 3);
    EXPECT_EQ(answer(2, 4099, u"", u"", u"").kind, 4);
    EXPECT_EQ(answer(2, 1, u"", u"", u"").kind, 1);
    front->UpdateServerInfo([](ServerInfo& info) { info.background_update = 1; });
    EXPECT_EQ(answer(2, 4098, u"", u"", u"").stage, 0);
    // Other action types and data are ignored.
    notify->OnActionResult(2, nullptr);
    notify->OnActionResult(1, nullptr);
}

TEST_F(LoginImplTest, TooOldServerFailsTheWaitingAndLaterLogins)
{
    SetMinimumVersion(u"2.1");
    ASSERT_TRUE(login->SetServerAddr(u"old.example", 1089));
    ASSERT_TRUE(login->LoginWithCode(9, u"", u"nick", 0, 0, nullptr));
    loginmanager::EntranceServerData data;
    data.server_type = u"private";
    data.server_version = u"2.0";
    data.address_list = u"x";
    // The waiting login fails with the entrance's answer, not with the end of the update (its
    // address query still goes to the previous server and may take long).
    Answer([&] { notify->OnActionResult(1, &data); });
    EXPECT_EQ(events.Take(), std::vector<std::string>{"room 42"});
    Answer([&] { notify->OnUpdateServerAllActionCompleted(true); });
    EXPECT_TRUE(events.Take().empty());
    log.Take();
    // Until another server is set, a login fails the same way without starting.
    EXPECT_TRUE(login->LoginWithAccount(u"user@example", u"secret", false, 0, nullptr));
    EXPECT_EQ(events.Take(), std::vector<std::string>{"account 42"});
    EXPECT_TRUE(log.Take().empty());
    ASSERT_TRUE(login->SetServerAddr(u"new.example", 1089));
    Answer([&] { notify->OnUpdateServerAllActionCompleted(true); });
    EXPECT_TRUE(login->LoginWithAccount(u"user@example", u"secret", false, 0, nullptr));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"lm.StartUpdateServer", "lm.StartAccountLogin"}));
}

// A failed update of the host's server leaves the previous server's addresses: the login that
// waited fails with the update's own record and starts nothing. An update that could not start
// wrote none: the addresses are what it lacked. A later login asks the server again (it may have
// been unreachable only for a while) and waits for that update.
TEST_F(LoginImplTest, FailedServerUpdateFailsTheWaitingLoginAndALaterOneAsksAgain)
{
    struct Row {
        const char* name;
        int startResult;      // of StartUpdateServer
        LoginErrorInfo error; // written by the update before it ends
        int code;
    };
    const Row rows[] = {
        {"address query", 0, LoginErrorInfo{LOGIN_STAGE_QUERY_ALL_SERVER, 1, 0, 0, 500, 0}, XV_SDK::ERR_SVR_REQ_ADDR_ERR},
        {"address document only over plain http", 0,
         LoginErrorInfo{LOGIN_STAGE_QUERY_ALL_SERVER, kAddressDocumentNotHttps, 0, 0, 0, 0}, XV_SDK::ERR_LOGIN_VERIFY_FAILED},
        {"entrance", 0, LoginErrorInfo{LOGIN_STAGE_QUERY_CONFIG_CENTER, 1, 0, 0, 0, 0}, XV_SDK::ERR_SVR_CONNECT_ERR},
        {"cleared by the waiting login", 0, LoginErrorInfo{}, XV_SDK::ERR_SVR_REQ_ADDR_ERR},
        {"start refused", 3, LoginErrorInfo{}, XV_SDK::ERR_SVR_REQ_ADDR_ERR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A good update first: its addresses are the ones a later login must not use.
        ASSERT_TRUE(login->SetServerAddr(u"good.example", 1089));
        Answer([&] { notify->OnUpdateServerAllActionCompleted(true); });
        loginManager.startResult = row.startResult;
        ASSERT_TRUE(login->SetServerAddr(u"bad.example", 1089));
        loginManager.startResult = 0;
        if (row.startResult == 0) {
            ASSERT_TRUE(login->LoginWithCode(9, u"", u"nick", 0, 0, nullptr));
            front->SetLoginError(row.error);
            Answer([&] { notify->OnUpdateServerAllActionCompleted(false); });
            EXPECT_EQ(events.Take(), std::vector<std::string>{"room " + std::to_string(row.code)});
        }
        EXPECT_FALSE(login->IsServerUpdating());
        log.Take();
        // A background update that succeeds changes nothing.
        Answer([&] { notify->OnUpdateServerAllActionCompleted(true); });
        EXPECT_TRUE(log.Take().empty());
        // The next login updates again and waits; that update failing too, it fails with its record.
        EXPECT_TRUE(login->LoginWithAccount(u"user@example", u"secret", false, 0, nullptr));
        EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartUpdateServer"});
        EXPECT_TRUE(events.Take().empty());
        front->SetLoginError(row.error);
        Answer([&] { notify->OnUpdateServerAllActionCompleted(false); });
        EXPECT_EQ(events.Take(), std::vector<std::string>{"account " + std::to_string(row.code)});
        EXPECT_TRUE(log.Take().empty());
    }
    // The server answers the next login's update: that login starts.
    EXPECT_TRUE(login->LoginWithCode(9, u"", u"nick", 0, 0, nullptr));
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartUpdateServer"});
    Answer([&] { notify->OnUpdateServerAllActionCompleted(true); });
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartAnonymousLogin 0"});
    EXPECT_TRUE(events.Take().empty());
}

TEST_F(LoginImplTest, CompletionCallbacksReachTheFacade)
{
    // A failed account login clears LEFT_MEETING and reports the error.
    ASSERT_TRUE(login->LoginWithAccount(u"user@example", u"secret", false, 0, nullptr));
    front->SetFlag(LEFT_MEETING, 1);
    Answer([&] { notify->OnAccountLoginCompleted(false); });
    EXPECT_FALSE(front->GetFlag(LEFT_MEETING));
    EXPECT_EQ(events.Take(), std::vector<std::string>{"account 71"});
    // A successful one registers for offline reports when the online manager is there.
    ASSERT_TRUE(front->GetMeetingApplication()->InitComponents());
    ASSERT_TRUE(login->LoginWithAccount(u"user@example", u"secret", false, 0, nullptr));
    log.Take();
    Answer([&] { notify->OnAccountLoginCompleted(true); });
    EXPECT_EQ(events.Take(), std::vector<std::string>{"account 0"});
    // PaaS reconnection starts first, then the facade listens for offline reports.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"om.GetPaasOnline", "paas.AddNotify", "paas.SetReconnectionStrategy",
                                                    "om.GetPaasOnline", "paas.AddNotify"}));

    // A PaaS failure reaches the host only for a room-code login into an XVP room.
    auto* config = front->GetDataContainer()->GetMeetingConfig();
    meetingcore::RoomSrvInfo servers;
    servers.SupportXVP = 1;
    config->SetRoomSrvInfo(&servers);
    front->SetFlag(XVP_SS2_ENABLE, 1);
    Answer([&] { notify->OnStartLoginPaasCompleted(false); });
    EXPECT_TRUE(events.Take().empty());
    front->SetFlag(ANONYMOUS_LOGIN, 1);
    Answer([&] { notify->OnStartLoginPaasCompleted(true); });
    EXPECT_TRUE(events.Take().empty());
    Answer([&] { notify->OnStartLoginPaasCompleted(false); });
    EXPECT_EQ(events.Take(), std::vector<std::string>{"paas 22"});

    Answer([&] { notify->OnLoginText("hello"); });
    EXPECT_EQ(log.Take(), std::vector<std::string>{"mm.SetLoginText hello"});
}

TEST_F(LoginImplTest, DataSourceRecords)
{
    loginmanager::IDataSource* source = loginManager.source.load();
    ASSERT_NE(source, nullptr);
    meetingcore::IAppConfig* config = app->GetAppConfig();
    meetingcore::AppConfigParam param = *config->GetAppConfigParam();
    param.Version = u"1.2.3";
    param.AppDeviceID = std::u16string(70, u'd');
    param.CurTerminalType = 9;
    param.EntranceSrvAppID = 0x12345;
    param.ProductName = u"Prod\u00e9"; // a two-byte character across the cut is dropped whole
    config->SetAppConfigParam(&param);

    loginmanager::ClientVersionInfo version;
    std::memset(&version, 0xAB, sizeof(version));
    source->GetClientVersionInfo(&version);
    EXPECT_EQ(version.terminal_type, 9);
    EXPECT_EQ(std::u16string(version.version), u"1.2.3");
    EXPECT_EQ(std::u16string(version.device_id), std::u16string(63, u'd'));
    EXPECT_EQ(version.version[63], 0);
    source->GetClientVersionInfo(nullptr);

    meetingcore::LoginParam login = front->GetLoginParam();
    login.user_name = std::u16string(62, u'a') + u"\u00e9";
    login.company_id = 5;
    front->SetLoginParam(login);
    loginmanager::LoginSessionInfo session;
    std::memset(&session, 0, sizeof(session));
    source->GetLoginSessionInfo(&session);
    EXPECT_STREQ(session.client_kind, "sdk_windows");
    EXPECT_STREQ(session.version, "1.2.3");
    EXPECT_EQ(std::string(session.device_id), std::string(63, 'd'));
    EXPECT_EQ(std::string(session.account), std::string(62, 'a')); // not half a character
    EXPECT_EQ(session.company_id, 5);
    EXPECT_STREQ(session.display_name, session.account);

    // A password-grant login with a room and its AV server.
    auto* meetingConfig = front->GetDataContainer()->GetMeetingConfig();
    meetingcore::RoomInfo room = *meetingConfig->GetRoomInfo();
    room.RoomID = 4321;
    room.RoomUserID = 99;
    room.Name = u"Weekly";
    meetingConfig->SetRoomInfo(&room);
    meetingcore::ServerParam av;
    av.Kind = 3;
    av.Guid = {0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
    meetingConfig->SetServerParam(3, &av);
    meetingmanager::UserInfo user;
    user.user_word = 17;
    user.display_name = "Shown";
    user.user_key = "key";
    front->SetUserInfo(user);
    front->SetFlag(PASSWORD_GRANT, 1);
    std::memset(&session, 0, sizeof(session));
    source->GetLoginSessionInfo(&session);
    EXPECT_EQ(session.user_id, 99); // the login's user id is 0
    EXPECT_EQ(session.room_id, 4321);
    EXPECT_EQ(session.user_word, 17);
    EXPECT_STREQ(session.display_name, "Shown");
    EXPECT_STREQ(session.user_key, "key");
    EXPECT_STREQ(session.room_name, "Weekly");
    EXPECT_STREQ(session.av_server_id, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    source->GetLoginSessionInfo(nullptr);

    front->UpdateServerInfo([](ServerInfo& info) {
        info.entrance.text = u"tcp:e:1;";
        info.refresh_wanted = 1;
    });
    loginmanager::LoginEntranceInfo entrance;
    std::memset(&entrance, 0, sizeof(entrance));
    source->GetLoginEntranceInfo(&entrance);
    EXPECT_EQ(entrance.app_id, 0x2345);
    EXPECT_EQ(std::u16string(entrance.entrance), u"tcp:e:1;");
    EXPECT_EQ(entrance.refresh_wanted, 1);
    EXPECT_EQ(entrance.background_update, 0);

    EXPECT_FALSE(source->IsPublicCloud());
    front->SetFlag(PUBLIC_CLOUD, 1);
    EXPECT_TRUE(source->IsPublicCloud());
    EXPECT_FALSE(source->IsXvpLoginEnabled());
}

TEST_F(LoginImplTest, ReconnectionRunsOnTheClockAndEndsOnce)
{
    ASSERT_TRUE(app->GetAppConfig()->LoadClientConfig(
        "<root><AppCustomParam><Param Name=\"ReconnectAttempts\" Value=\"2\"/></AppCustomParam></root>"));
    // Nothing to reconnect before a meeting was reached.
    login->ReconnectMeeting(meetinginside::MeetingToken::Current());
    ASSERT_TRUE(login->LoginWithCode(31, u"pw", u"nick", 0, 0, nullptr));
    Answer([&] { notify->OnAnonymousLoginCompleted(true); });
    events.Take();
    ASSERT_TRUE(login->IsReconnectWanted());
    log.Take();

    // The first attempt starts at once; a second call within the interval waits for the timer.
    login->ReconnectMeeting(meetinginside::MeetingToken::Current());
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartAnonymousLogin 1"});
    Answer([&] { notify->OnAnonymousLoginCompleted(false); }); // attempt 1 failed: retry pending
    EXPECT_TRUE(log.Take().empty());
    clock.Advance(4999);
    EXPECT_TRUE(log.Take().empty());
    clock.Advance(1);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return !log.Calls().empty(); }));
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartAnonymousLogin 1"});
    EXPECT_TRUE(events.Take().empty());

    // The last attempt fails: after the (longer) interval, one failure event, then nothing more.
    Answer([&] { notify->OnAnonymousLoginCompleted(false); });
    EXPECT_TRUE(events.Take().empty());
    clock.Advance(60000);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return events.Count() > 0; }));
    EXPECT_EQ(events.Take(), std::vector<std::string>{"room 71"});
    EXPECT_FALSE(login->IsReconnectWanted());
    clock.Advance(60000);
    login->ReconnectMeeting(meetinginside::MeetingToken::Current());
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(LoginImplTest, RefusalEndsReconnectionAndLogoutCancelsTheRetry)
{
    ASSERT_TRUE(login->LoginWithCode(31, u"pw", u"nick", 0, 0, nullptr));
    Answer([&] { notify->OnAnonymousLoginCompleted(true); });
    login->ReconnectMeeting(meetinginside::MeetingToken::Current());
    events.Take();
    log.Take();
    // A wrong room password cannot change by trying again: one event, no retry.
    LoginErrorInfo error;
    error.stage = 13;
    error.kind = 8457;
    front->SetLoginError(error);
    Answer([&] { notify->OnAnonymousLoginCompleted(false); });
    EXPECT_EQ(events.Take(), std::vector<std::string>{"room 6"});
    EXPECT_FALSE(login->IsReconnectWanted());

    // A pending retry does not log back in after Logout.
    ASSERT_TRUE(login->LoginWithCode(31, u"pw", u"nick", 0, 0, nullptr));
    Answer([&] { notify->OnAnonymousLoginCompleted(true); });
    login->ReconnectMeeting(meetinginside::MeetingToken::Current()); // within the interval of the attempt above: retry scheduled
    log.Take();
    login->Logout();
    log.Take();
    clock.Advance(120000);
    login->ReconnectMeeting(meetinginside::MeetingToken::Current());
    EXPECT_TRUE(log.Take().empty());
    EXPECT_FALSE(login->IsReconnectWanted());
}

} // namespace

// The login steps succeeded and the meeting-inside layer starts the room: the host hears 0 from
// the room's start, not from the start-up's record (its stage with result 0). A room that cannot
// start reports ERR_LOGIN_INIT_FAILED instead; the inside layer only fails its start without a
// meeting application, which a running front side always has.
// A meeting that could not be made arms no reconnection: the host's next failed login is
// reported as its own, not taken for a failed reconnection.
TEST_F(LoginImplTest, AFailedCreationArmsNoReconnection)
{
    struct Row {
        const char* name;
        bool account; // enterRoom after an account login, else a room-code login
        std::string kind;
    };
    const Row rows[] = {
        {"room code", false, "room"},
        {"account's room", true, "enter"},
    };
    // The room is left between its initialisation and its start: the creation fails.
    commonutil::SetTestPointHandler([](const char* point) {
        if (std::strcmp(point, "MeetingFrontFrame::CreateMeeting: the room is initialised") == 0)
            MeetingInsideFrame::Instance()->UnInit();
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto start = [&] {
            if (!row.account) return login->LoginWithCode(1001, u"", u"nick", 0, 0, nullptr);
            return login->EnterRoom(false, 1001, u"", 0);
        };
        auto answer = [&](bool ok) {
            if (row.account)
                Answer([&] { notify->OnStartupCompleted(ok); });
            else
                Answer([&] { notify->OnAnonymousLoginCompleted(ok); });
        };
        if (row.account) {
            ASSERT_TRUE(login->LoginWithAccount(u"user@example", u"secret", false, 0, nullptr));
            Answer([&] { notify->OnAccountLoginCompleted(true); });
        }
        events.Take();
        ASSERT_TRUE(start());
        answer(true);
        std::vector<std::string> seen = events.Take();
        ASSERT_FALSE(seen.empty());
        EXPECT_NE(seen.front(), row.kind + " 0");
        EXPECT_FALSE(front->GetFlag(MEETING_CREATED));
        EXPECT_FALSE(login->IsReconnectWanted());
        // The next login fails (with an error a reconnection would retry): the host hears it.
        ASSERT_TRUE(start());
        LoginErrorInfo refused;
        refused.stage = LOGIN_STAGE_QUERY_ALL_SERVER;
        front->SetLoginError(refused);
        answer(false);
        EXPECT_EQ(events.Take(), std::vector<std::string>{row.kind + " 46"});
        EXPECT_FALSE(login->IsReconnectWanted());
        login->Logout();
    }
    commonutil::SetTestPointHandler(nullptr);
}

TEST_F(LoginImplTest, ARoomThatStartsIsASuccessfulLogin)
{
    struct Row {
        const char* name;
        bool account; // enterRoom's result, else a room-code login's
        std::string event;
    };
    const Row rows[] = {
        {"room code", false, "room 0"},
        {"account's room", true, "enter 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.account) {
            // enterRoom follows an account login.
            ASSERT_TRUE(login->LoginWithAccount(u"user@example", u"secret", false, 0, nullptr));
            Answer([&] { notify->OnAccountLoginCompleted(true); });
            events.Take();
        }
        // The record a successful start-up leaves: its stage with result 0.
        LoginErrorInfo startup;
        startup.stage = LOGIN_STAGE_STARTUP_FAILED;
        front->SetLoginError(startup);
        // The host's login that the answer ends (after the last row's logout, only a new login
        // makes a meeting).
        if (row.account)
            ASSERT_TRUE(login->EnterRoom(false, 1001, u"", 0));
        else
            ASSERT_TRUE(login->LoginWithCode(1001, u"", u"nick", 0, 0, nullptr));
        if (row.account)
            Answer([&] { notify->OnStartupCompleted(true); });
        else
            Answer([&] { notify->OnAnonymousLoginCompleted(true); });
        const std::vector<std::string> seen = events.Take();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), row.event);
        MeetingFrontFrame::Instance()->DestroyMeeting();
        events.Take();
        front->SetFlag(MEETING_CREATED, 0);
        login->Logout();
    }
}

// A login's result that comes after its logout belongs to nobody: it is dropped, so it can not
// pass for the result of the login that follows. A result under way when the host logs out is
// finished before the logout returns.
TEST_F(LoginImplTest, AResultAfterTheLogoutIsNotTheNextLoginsResult)
{
    struct Row {
        const char* name;
        std::function<bool()> start;
        std::function<void(loginmanager::INotify*)> late;
        const char* told;
    };
    const Row rows[] = {
        {"room code", [&] { return login->LoginWithCode(77, u"", u"nick", 0, 0, nullptr); },
         [](loginmanager::INotify* n) { n->OnAnonymousLoginCompleted(false); }, "room 71"},
        {"account", [&] { return login->LoginWithAccount(u"user@example", u"secret", false, 0, nullptr); },
         [](loginmanager::INotify* n) { n->OnAccountLoginCompleted(false); }, "account 71"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.start());
        login->Logout();
        events.Take();
        Answer([&] { row.late(notify); });
        EXPECT_TRUE(events.Take().empty());
        EXPECT_TRUE(Has(SdkLines(), "waits, result 0 dropped.\n"));
        // The next login still waits for its own result, which is told once.
        ASSERT_TRUE(row.start());
        Answer([&] { row.late(notify); });
        EXPECT_EQ(events.Take(), std::vector<std::string>{row.told});
        login->Logout();
    }

    // A result being told while the host logs out: the logout waits for it to be told.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
        bool open = false;
    };
    static Gate gate;
    gate.held = gate.open = false;
    commonutil::SetTestPointHandler([](const char* point) {
        if (std::string(point) != "LoginImpl::OnRoomLoginResult") return;
        std::unique_lock<std::mutex> guard(gate.lock);
        gate.held = true;
        gate.changed.notify_all();
        gate.changed.wait(guard, [] { return gate.open; });
    });
    ASSERT_TRUE(login->LoginWithCode(77, u"", u"nick", 0, 0, nullptr));
    std::thread manager([&] { notify->OnAnonymousLoginCompleted(true); });
    {
        std::unique_lock<std::mutex> guard(gate.lock);
        ASSERT_TRUE(gate.changed.wait_for(guard, vyntest::kWaitTimeout, [] { return gate.held; }));
    }
    std::atomic<bool> loggedOut{false};
    std::thread host([&] {
        login->Logout();
        loggedOut = true;
    });
    // The logout has to wait for the held result: it can not return meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(loggedOut.load());
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.open = true;
    }
    gate.changed.notify_all();
    manager.join();
    host.join();
    commonutil::SetTestPointHandler(nullptr);
    // The held success met the logout's closed creation: no meeting, nothing told, and nothing
    // of it reaches the next login.
    EXPECT_TRUE(events.Take().empty());
    ASSERT_TRUE(login->LoginWithCode(77, u"", u"nick", 0, 0, nullptr));
    Answer([&] { notify->OnAnonymousLoginCompleted(false); });
    EXPECT_EQ(events.Take(), std::vector<std::string>{"room 71"});
    login->Logout();
}

// The room reaches the login side through its interface only: the one login object while it
// exists (a logout's stop shows through it), none once it is released. A room thread's use in
// progress holds the release back until it ends, so it never reaches a deleted login side.
TEST_F(LoginImplTest, TheRoomFindsTheLoginSideOnlyWhileItExists)
{
    {
        IRoomLoginSide::Use side;
        ASSERT_EQ(side.get(), static_cast<IRoomLoginSide*>(login));
        EXPECT_FALSE(side->IsCreationStopped());
        ASSERT_TRUE(login->Logout());
        EXPECT_TRUE(side->IsCreationStopped());
    }

    std::mutex lock;
    std::condition_variable changed;
    bool inUse = false, releaseWaits = false;
    std::atomic<bool> released{false};
    static std::function<void()> onWait;
    onWait = [&] {
        std::lock_guard<std::mutex> guard(lock);
        releaseWaits = true;
        changed.notify_all();
    };
    commonutil::SetTestPointHandler([](const char* point) {
        if (std::string(point) == "IRoomLoginSide::Withdraw: uses in progress") onWait();
    });
    bool releasedDuringUse = true, stoppedSeen = false;
    std::thread room([&] {
        IRoomLoginSide::Use side;
        if (!side) return;
        std::unique_lock<std::mutex> guard(lock);
        inUse = true;
        changed.notify_all();
        changed.wait(guard, [&] { return releaseWaits; });
        releasedDuringUse = released.load();
        stoppedSeen = side->IsCreationStopped();
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return inUse; });
    }
    std::thread host([&] {
        LoginImpl::Release();
        released = true;
    });
    room.join();
    host.join();
    commonutil::SetTestPointHandler(nullptr);
    EXPECT_FALSE(releasedDuringUse);
    EXPECT_TRUE(stoppedSeen);
    EXPECT_FALSE(IRoomLoginSide::Use());
}

// Every change of the entry's stage goes through one checked move and is logged: the stages a
// login, an entry, a start decided or a leave during the meeting's creation, and a leave during
// the login go through, and what the host is told of each.
TEST_F(LoginImplTest, TheEntryGoesThroughItsStagesOneCheckedMoveAtATime)
{
    // What the creation does on its own thread once the room is initialised.
    static std::function<void()> duringCreation;
    commonutil::SetTestPointHandler([](const char* point) {
        if (std::strcmp(point, "MeetingFrontFrame::CreateMeeting: the room is initialised") == 0 && duringCreation)
            duringCreation();
    });
    struct Row {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> stages;
        std::vector<std::string> told;
    };
    const Row rows[] = {
        {"refused room login",
         [&] {
             ASSERT_TRUE(login->LoginWithCode(1001, u"", u"nick", 0, 0, nullptr));
             Answer([&] { notify->OnAnonymousLoginCompleted(false); });
         },
         {"Idle -> RoomLogin", "RoomLogin -> Idle"},
         {"room 71"}},
        {"account login",
         [&] {
             ASSERT_TRUE(login->LoginWithAccount(u"user@example", u"secret", false, 0, nullptr));
             Answer([&] { notify->OnAccountLoginCompleted(true); });
         },
         {"Idle -> AccountLogin", "AccountLogin -> Idle"},
         {"account 0"}},
        {"room made, its start decided, logout",
         [&] {
             ASSERT_TRUE(login->LoginWithCode(1001, u"", u"nick", 0, 0, nullptr));
             Answer([&] { notify->OnAnonymousLoginCompleted(true); });
             ASSERT_TRUE(vyntest::WaitUntil([&] { return events.Count() == 2; }));
             login->Logout();
         },
         {"Idle -> RoomLogin", "RoomLogin -> Creating", "Creating -> Starting", "Starting -> Idle",
          "Idle -> LoggingOut", "LoggingOut -> Idle"},
         {"room 0", "enter 0", "exit 0"}},
        {"start decided while the room is made",
         [&] {
             duringCreation = [&] { login->OnStartDecided(0); };
             ASSERT_TRUE(login->LoginWithCode(1001, u"", u"nick", 0, 0, nullptr));
             Answer([&] { notify->OnAnonymousLoginCompleted(true); });
             duringCreation = nullptr;
             login->Logout();
         },
         {"Idle -> RoomLogin", "RoomLogin -> Creating", "Creating -> CreatingDecided", "CreatingDecided -> Idle",
          "Idle -> LoggingOut", "LoggingOut -> Idle"},
         {"room 0", "enter 0", "exit 0"}},
        {"meeting left while it is made",
         [&] {
             duringCreation = [&] { login->OnStartAbandoned(); };
             ASSERT_TRUE(login->LoginWithCode(1001, u"", u"nick", 0, 0, nullptr));
             Answer([&] { notify->OnAnonymousLoginCompleted(true); });
             duringCreation = nullptr;
             login->Logout();
         },
         {"Idle -> RoomLogin", "RoomLogin -> Creating", "Creating -> CreatingLeft", "CreatingLeft -> Idle",
          "Idle -> LoggingOut", "LoggingOut -> Idle"},
         {"room 0", "exit 0"}},
        {"exitMeeting before the login's result",
         [&] {
             ASSERT_TRUE(login->LoginWithCode(1001, u"", u"nick", 0, 0, nullptr));
             EXPECT_TRUE(login->LeaveEntry());
             // The result that still comes is nobody's.
             Answer([&] { notify->OnAnonymousLoginCompleted(true); });
             EXPECT_FALSE(login->LeaveEntry());
         },
         {"Idle -> RoomLogin", "RoomLogin -> Leaving", "Leaving -> Idle"},
         {"exit 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SdkLines();
        events.Take();
        row.run();
        std::vector<std::string> stages;
        const std::string prefix = "LoginImpl: stage ";
        for (const std::string& line : SdkLines()) {
            const size_t at = line.find(prefix);
            if (at != std::string::npos) stages.push_back(line.substr(at + prefix.size(), line.size() - at - prefix.size() - 2));
        }
        EXPECT_EQ(stages, row.stages);
        EXPECT_EQ(events.Take(), row.told);
        MeetingFrontFrame::Instance()->DestroyMeeting(false);
    }
    commonutil::SetTestPointHandler(nullptr);
}

// Two logouts on two threads with a login between: the login is refused while the second logout
// still runs (the host hears 1 and may try again), and once both are done a login is taken and
// its result told. The first logout to finish does not end the second's.
TEST_F(LoginImplTest, ALoginBetweenTwoLogoutsIsRefusedOrTold)
{
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        std::thread::id held;
        bool reached = false;
        bool open = false;
    };
    static Gate gate;
    gate.reached = gate.open = false;
    gate.held = std::thread::id();
    // The second logout is held at its end, after it has done everything else. The handler is in
    // place before its thread starts, which may otherwise pass the point first.
    commonutil::SetTestPointHandler([](const char* point) {
        if (std::strcmp(point, "LoginImpl: an end finishes") != 0) return;
        std::unique_lock<std::mutex> guard(gate.lock);
        if (std::this_thread::get_id() != gate.held) return;
        gate.reached = true;
        gate.changed.notify_all();
        gate.changed.wait_for(guard, vyntest::kWaitTimeout, [] { return gate.open; });
    });
    std::thread second([&] {
        {
            std::lock_guard<std::mutex> guard(gate.lock);
            gate.held = std::this_thread::get_id();
        }
        login->Logout();
    });
    bool reached = false;
    {
        std::unique_lock<std::mutex> guard(gate.lock);
        reached = gate.changed.wait_for(guard, vyntest::kWaitTimeout, [] { return gate.reached; });
    }
    if (!reached) {
        second.join();
        commonutil::SetTestPointHandler(nullptr);
        FAIL() << "the second logout never reached its end";
    }
    // The first logout, begun and done meanwhile.
    EXPECT_TRUE(login->Logout());
    EXPECT_FALSE(login->LoginWithCode(1001, u"", u"nick", 0, 0, nullptr));
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.open = true;
    }
    gate.changed.notify_all();
    second.join();
    commonutil::SetTestPointHandler(nullptr);
    ASSERT_TRUE(login->LoginWithCode(1001, u"", u"nick", 0, 0, nullptr));
    Answer([&] { notify->OnAnonymousLoginCompleted(false); });
    EXPECT_EQ(events.Take(), std::vector<std::string>{"room 71"});
    login->Logout();
}
