// The entrance server object against the local entrance server: a query reaches every listener,
// failures reach them as codes, and the object is ready for the next query after each outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "CommonUtil/TextConvert.h"
#include "config/AppConfig.h"
#include "session/EntranceServer.h"
#include "ClosedPort.h"
#include "EntranceTestEnv.h"
#include "MsgPump.h"
#include "TestServers.h"
#include "ThreadPumpTestControl.h"

using namespace meetingcore;
using entrancetest::WaitUntil;

namespace {

struct Reply {
    std::u16string link, platform, version, addr;
    HostResolve resolve;
};

class Listener : public IEntranceServerNotify {
public:
    void OnQueryServer(const std::u16string& link, const std::u16string& platform, const std::u16string& version,
                       const std::u16string& addr, const HostResolve& resolve) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_replies.push_back(Reply{link, platform, version, addr, resolve});
    }
    void OnEntranceServerError(int32_t code) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_errors.push_back(code);
    }
    std::vector<Reply> Replies()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_replies;
    }
    std::vector<int32_t> Errors()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_errors;
    }

private:
    std::mutex m_lock;
    std::vector<Reply> m_replies;
    std::vector<int32_t> m_errors;
};

const char* kEntranceScript =
    "{\"entrance\": {\"family\": {\"PlatformType\": \"VynCloud\", \"Version\": \"3.1\","
    " \"ConfigCenterAddr\": \"https://cc.local:8443/api\","
    " \"ConfigCenterResolve\": [\"8443:10.0.0.1,10.0.0.2\", \"bad\", \"80:10.0.0.3\"]}}}";

class EntranceServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.Ready());
        config.CurTerminalType = 21;
        config.Version = u"5.2.1";
        config.AppDeviceID = u"device-1";
        config.EntranceSrvAppID = 3;
        Apply();
        server = std::make_unique<EntranceServer>(&env.owner, env.connection, env.pumps, &appConfig);
    }
    void TearDown() override { server.reset(); }

    bool Idle() { return WaitUntil([&] { return server->GetLoginState() == LS_NONE; }); }
    // Stores the edited record as the client configuration.
    void Apply() { appConfig.SetAppConfigParam(&config); }

    // A listener that outlives the server, so that the server never reports to a destroyed one
    // whichever way a test ends.
    Listener& NewListener() { return listeners.emplace_back(); }

    entrancetest::Env env;
    AppConfigParam config;
    AppConfig appConfig;
    std::deque<Listener> listeners;
    std::unique_ptr<EntranceServer> server;
};

using vyntest::ClosedPort;

} // namespace

TEST_F(EntranceServerTest, QueryReachesEveryActiveListenerAndClosesTheSession)
{
    vyntest::TestServers servers(kEntranceScript);
    ASSERT_TRUE(servers.Started());
    Listener& a = NewListener();
    Listener& b = NewListener();
    Listener& removed = NewListener();
    server->AddNotify(&a);
    server->AddNotify(&removed);
    server->AddNotify(&b);
    server->RemoveNotify(&removed);

    ASSERT_TRUE(server->SetEntranceServerInfo(u"127.0.0.1", servers.Port("entrance")));
    const std::u16string link = commonutil::ToUtf16(servers.Link("entrance"));
    EXPECT_EQ(server->GetServerParam().Link, link);
    EXPECT_EQ(server->Connect(), LPE_NONE);
    ASSERT_TRUE(WaitUntil([&] { return a.Replies().size() == 1 && b.Replies().size() == 1; }));
    EXPECT_TRUE(removed.Replies().empty());
    for (Listener* listener : {&a, &b}) {
        const Reply reply = listener->Replies()[0];
        EXPECT_EQ(reply.link, link);
        EXPECT_EQ(reply.platform, u"VynCloud");
        EXPECT_EQ(reply.version, u"3.1");
        EXPECT_EQ(reply.addr, u"https://cc.local:8443/api");
        EXPECT_EQ(reply.resolve.Host, "cc.local:8443/api");
        ASSERT_EQ(reply.resolve.Entries.size(), 2u);
        EXPECT_EQ(reply.resolve.Entries[0].Port, 8443);
        EXPECT_EQ(reply.resolve.Entries[0].Addresses, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
        EXPECT_EQ(reply.resolve.Entries[1].Port, 80);
        EXPECT_EQ(reply.resolve.Entries[1].Addresses, (std::vector<std::string>{"10.0.0.3"}));
    }

    rapidjson::Document records;
    ASSERT_TRUE(servers.Wait("entrance", "recv", 1, 1000, vyntest::kWaitSeconds, &records));
    EXPECT_STREQ(records["records"][0]["xml"].GetString(),
                 "<cmd id=\"1000\" ver=\"1.0\"><TerminalType val=\"21\" /><ClientVersion val=\"5.2.1\" />"
                 "<DeviceID val=\"device-1\" /></cmd>");
    // The client closes the session after the reply, and the next Connect is a complete new query.
    ASSERT_TRUE(servers.Wait("entrance", "close", 1));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(server->Connect(), LPE_NONE);
    ASSERT_TRUE(WaitUntil([&] { return a.Replies().size() == 2; }));
    EXPECT_EQ(servers.Count("entrance", "connect"), 2);
    EXPECT_TRUE(a.Errors().empty());
}

TEST_F(EntranceServerTest, RefusedQueryReportsClosedAndConnectWorksAgain)
{
    vyntest::TestServers servers("{\"entrance\": {\"family\": {\"refuse\": true}}}");
    ASSERT_TRUE(servers.Started());
    Listener& listener = NewListener();
    server->AddNotify(&listener);
    ASSERT_TRUE(server->SetEntranceServerInfo(commonutil::ToUtf16(servers.Link("entrance"))));
    EXPECT_EQ(server->Connect(), LPE_NONE);
    ASSERT_TRUE(WaitUntil([&] { return listener.Errors().size() == 1; }));
    EXPECT_EQ(listener.Errors()[0], -2);
    EXPECT_TRUE(listener.Replies().empty());
    ASSERT_TRUE(Idle());

    // After the lost session a new one is opened; the old session id is not reused.
    ASSERT_TRUE(servers.SetScript("entrance", "{\"family\": {\"PlatformType\": \"P\", \"ConfigCenterAddr\": \"c\"}}"));
    EXPECT_EQ(server->Connect(), LPE_NONE);
    ASSERT_TRUE(WaitUntil([&] { return listener.Replies().size() == 1; }));
    EXPECT_EQ(listener.Replies()[0].platform, u"P");
    EXPECT_EQ(listener.Replies()[0].resolve.Host, "c");
    EXPECT_EQ(servers.Count("entrance", "connect"), 2);
    EXPECT_EQ(servers.Count("entrance", "recv", 1000), 2);
}

TEST_F(EntranceServerTest, UnreachableServerReportsCreateFailureAndConnectWorksAgain)
{
    Listener& listener = NewListener();
    server->AddNotify(&listener);
    ClosedPort closed;
    ASSERT_TRUE(server->SetEntranceServerInfo(u"127.0.0.1", closed.Port()));
    EXPECT_EQ(server->Connect(), LPE_NONE);
    ASSERT_TRUE(WaitUntil([&] { return listener.Errors().size() == 1; }));
    EXPECT_EQ(listener.Errors()[0], -1);
    ASSERT_TRUE(Idle());

    vyntest::TestServers servers(kEntranceScript);
    ASSERT_TRUE(servers.Started());
    ASSERT_TRUE(server->SetEntranceServerInfo(u"127.0.0.1", servers.Port("entrance")));
    EXPECT_EQ(server->Connect(), LPE_NONE);
    ASSERT_TRUE(WaitUntil([&] { return listener.Replies().size() == 1; }));
}

TEST_F(EntranceServerTest, ReplyWithoutPlatformTypeEndsSilentlyAndBusyStateRefusesCalls)
{
    vyntest::TestServers servers("{\"entrance\": {}}");  // receives, never answers
    ASSERT_TRUE(servers.Started());
    Listener& listener = NewListener();
    server->AddNotify(&listener);
    ASSERT_TRUE(server->SetEntranceServerInfo(u"127.0.0.1", servers.Port("entrance")));
    EXPECT_EQ(server->Connect(), LPE_NONE);
    ASSERT_TRUE(servers.Wait("entrance", "recv", 1, 1000));
    // A query runs: a second Connect and both setters are refused.
    EXPECT_EQ(server->Connect(), LPE_BUSY);
    EXPECT_FALSE(server->SetEntranceServerInfo(u"x"));
    EXPECT_FALSE(server->SetEntranceServerInfo(u"x", 1));
    EXPECT_EQ(server->GetLoginState(), LS_QUERY_SENT);

    ASSERT_TRUE(servers.Push("entrance", "[{\"send\": {\"id\": 1100, \"fields\": [[\"Version\", \"1\"], "
                                         "[\"ConfigCenterAddr\", \"c\"]]}}]"));
    ASSERT_TRUE(servers.Wait("entrance", "close", 1));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(listener.Replies().empty());
    EXPECT_TRUE(listener.Errors().empty());
}

TEST_F(EntranceServerTest, SettersBuildTheLinkAndConnectChecksIt)
{
    config.DefaultServerList = {u"A", u"B"};
    Apply();
    ASSERT_TRUE(server->SetEntranceServerInfo(u"", 0));
    EXPECT_EQ(server->GetServerParam().Link, u"tcp:A:1089;tcp:B:1089;");
    EXPECT_EQ(server->GetServerParam().AppID, 3);
    ASSERT_TRUE(server->SetEntranceServerInfo(u"10.0.0.1", 0));  // port 0: the defaults again
    EXPECT_EQ(server->GetServerParam().Link, u"tcp:A:1089;tcp:B:1089;");
    ASSERT_TRUE(server->SetEntranceServerInfo(u"10.0.0.1", 2000));
    EXPECT_EQ(server->GetServerParam().Link, u"tcp:10.0.0.1:2000;");
    ASSERT_TRUE(server->SetEntranceServerInfo(u"tcp:h:1;"));
    EXPECT_EQ(server->GetServerParam().Link, u"tcp:h:1;");
    EXPECT_TRUE(server->GetServerParam().Addresses.empty());
    ASSERT_TRUE(server->SetEntranceServerInfo(u""));
    EXPECT_TRUE(server->GetServerParam().Link.empty());
    EXPECT_EQ(server->GetServerParam().Addresses.size(), 2u);

    config.DefaultServerList.clear();
    Apply();
    ASSERT_TRUE(server->SetEntranceServerInfo(u""));
    EXPECT_EQ(server->Connect(), LPE_NO_SERVER);
    EXPECT_EQ(server->GetLoginState(), LS_NONE);
    server->Cancel();
    EXPECT_EQ(server->GetLoginState(), LS_NONE);
}

TEST_F(EntranceServerTest, ServerWithoutUsableAddressFailsAtOnce)
{
    // Only an empty host: the link cannot be built, so creation fails and the state stays idle.
    config.DefaultServerList = {u""};
    Apply();
    ASSERT_TRUE(server->SetEntranceServerInfo(u"", 0));
    EXPECT_EQ(server->Connect(), LPE_CREATE_SESSION);
    EXPECT_EQ(server->GetLoginState(), LS_NONE);
    // A link the connection cannot use at all is refused by it at once.
    ASSERT_TRUE(server->SetEntranceServerInfo(u"nonsense"));
    EXPECT_EQ(server->Connect(), LPE_CREATE_SESSION);
    EXPECT_EQ(server->GetLoginState(), LS_NONE);
}

namespace {
// Counts what reaches it on the application pump and hands every element back. It leaves the
// pump when destroyed (waiting for a message it is running), so a failed assertion's early
// return never leaves the pump delivering to it.
class CountingHandler : public commonutil::IMsgHandler {
public:
    CountingHandler(threadpump::IMsgPump* pump, MsgPumpClient* client) : m_pump(pump), m_client(client) {}
    ~CountingHandler() override { m_pump->RemoveMsgHandler(this); }
    bool HandleProcess(commonutil::Message* message) override
    {
        if (!message) return false;
        ++count;
        m_client->FreeMessage(message);
        return true;
    }
    std::atomic<int> count{0};

private:
    threadpump::IMsgPump* m_pump;
    MsgPumpClient* m_client;
};
} // namespace

TEST_F(EntranceServerTest, DestructionLeavesOtherHandlersSubscriptionsAlone)
{
    threadpump::IMsgPump* pump = env.owner.GetMsgPump();
    CountingHandler other(pump, &env.owner);
    ASSERT_TRUE(pump->AddMsgHandler(&other));
    // Target keys are handed out in order, so every key up to this one (the entrance server's
    // processor among them) is also a message id this handler now listens to.
    const uint32_t lastKey = other.GetTargetKey();
    ASSERT_LT(lastKey, 100000u);
    for (uint32_t id = 1; id <= lastKey; ++id) ASSERT_TRUE(pump->AddMsgHandlerForId(id, &other));

    server.reset();
    for (uint32_t id = 1; id <= lastKey; ++id) ASSERT_TRUE(env.owner.Post(lastKey, id, 0, 0, 0)) << id;
    EXPECT_TRUE(WaitUntil([&] { return other.count.load() == static_cast<int>(lastKey); })) << other.count.load();
}

// The application replaces its configuration on other threads while queries are written: the
// server reads a copy taken under the configuration's lock (ThreadSanitizer).
TEST_F(EntranceServerTest, QueriesReadTheConfigurationWhileItIsReplaced)
{
    vyntest::TestServers servers(kEntranceScript);
    ASSERT_TRUE(servers.Started());
    Listener& listener = NewListener();
    server->AddNotify(&listener);
    ASSERT_TRUE(server->SetEntranceServerInfo(u"127.0.0.1", servers.Port("entrance")));
    std::atomic<bool> done{false};
    std::thread replacer([&] {
        AppConfigParam changed = config;
        for (int round = 0; !done.load(); ++round) {
            changed.Version = u"5.2." + commonutil::ToUtf16(std::to_string(round % 10));
            appConfig.SetAppConfigParam(&changed);
        }
    });
    for (size_t query = 1; query <= 3; ++query) {
        ASSERT_TRUE(Idle());
        EXPECT_EQ(server->Connect(), LPE_NONE);
        EXPECT_TRUE(WaitUntil([&] { return listener.Replies().size() == query; }));
    }
    done = true;
    replacer.join();
    rapidjson::Document records;
    ASSERT_TRUE(servers.Wait("entrance", "recv", 3, 1000, vyntest::kWaitSeconds, &records));
    for (const auto& record : records["records"].GetArray())
        EXPECT_NE(std::string(record["xml"].GetString()).find("<ClientVersion val=\"5.2."), std::string::npos);
}

namespace {
// Holds the reply on the application pump until the server's destruction waits for it there.
class LingeringListener : public Listener {
public:
    explicit LingeringListener(IThreadPumpTestControl* control) : m_control(control) {}
    void OnQueryServer(const std::u16string& link, const std::u16string& platform, const std::u16string& version,
                       const std::u16string& addr, const HostResolve& resolve) override
    {
        Listener::OnQueryServer(link, platform, version, addr, resolve);
        entered = true;
        waited = WaitUntil([this] { return m_control->WaitingRemovals() > 0; });
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> waited{false};

private:
    IThreadPumpTestControl* m_control;
};
} // namespace

// Destroyed while a listener still hears the reply: the event ends by closing the session
// through the processor, which must still be there.
TEST_F(EntranceServerTest, DestroyedWhileAListenerHearsTheReply)
{
    IThreadPumpTestControl* control = GetThreadPumpTestControl();
    ASSERT_NE(control, nullptr);
    vyntest::TestServers servers(kEntranceScript);
    ASSERT_TRUE(servers.Started());
    LingeringListener listener(control);
    server->AddNotify(&listener);
    ASSERT_TRUE(server->SetEntranceServerInfo(u"127.0.0.1", servers.Port("entrance")));
    EXPECT_EQ(server->Connect(), LPE_NONE);
    ASSERT_TRUE(WaitUntil([&] { return listener.entered.load(); }));
    server.reset();
    EXPECT_TRUE(listener.waited.load());
    EXPECT_EQ(listener.Replies().size(), 1u);
    EXPECT_TRUE(servers.Wait("entrance", "close", 1));
}
