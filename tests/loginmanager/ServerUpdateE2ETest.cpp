// The login manager's server update against the local entrance server: 1000 out over the
// connection component, 1100 into OnActionResult, then the configuration step; an unreachable or
// silent entrance fails the update, skips the step and refuses the next login start.
#include "LoginManagerTestUtil.h"
#include "TestServers.h"

#include "CommonUtil/TextConvert.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Events = std::vector<std::string>;

namespace {

const char* kEntranceScript =
    "{\"entrance\": {\"family\": {\"PlatformType\": \"private\", \"Version\": \"3.1\","
    " \"ConfigCenterAddr\": \"https://cc.local:8443/api\"}}}";

// A port on which nothing listens, kept bound so that nothing else is handed it meanwhile.
class ClosedPort {
public:
    ClosedPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~ClosedPort() { close(m_fd); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    std::string Link() const { return "tcp:127.0.0.1:" + std::to_string(m_port) + ";"; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class ServerUpdateTest : public logintest::LoginManagerFixture {};

TEST_F(ServerUpdateTest, TheEntranceAnswerIsReportedAndTheConfigurationStepRuns)
{
    vyntest::TestServers servers(kEntranceScript);
    ASSERT_TRUE(servers.Started());
    m_recorder.entrance = commonutil::ToUtf16(servers.Link("entrance"));
    Register();
    ASSERT_EQ(m_manager->StartUpdateServer(), 0);
    ASSERT_TRUE(m_recorder.WaitFor("update all 1"));
    EXPECT_EQ(m_recorder.Events(), (Events{"update start", "action 1 state 0 error 0", "update 1", "step 3",
                                           "update all 1"}));
    EXPECT_EQ(m_recorder.lastServerType, u"private");
    EXPECT_EQ(m_recorder.lastVersion, u"3.1");
    EXPECT_EQ(m_recorder.lastAddress, u"https://cc.local:8443/api");
    EXPECT_EQ(servers.Count("entrance", "recv", 1000), 1);
    ExpectManagerThread();
    ASSERT_EQ(m_manager->StartAccountLogin(), 0);
    ASSERT_TRUE(m_recorder.WaitFor("account 1"));
}

TEST_F(ServerUpdateTest, AnUnreachableEntranceFailsTheUpdateAndRefusesTheNextLogin)
{
    ClosedPort closed;
    m_recorder.entrance = commonutil::ToUtf16(closed.Link());
    Register();
    ASSERT_EQ(m_manager->StartUpdateServer(), 0);
    ASSERT_TRUE(m_recorder.WaitFor("update all 0"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(m_recorder.Events(), (Events{"update start", "action 1 state 2 error 4098", "update 0", "update all 0"}));
    EXPECT_NE(m_manager->StartAccountLogin(), 0);
    EXPECT_EQ(m_manager->StartAnonymousLogin(1), 0);
    ASSERT_TRUE(m_recorder.WaitFor("anonymous 1"));
    ExpectManagerThread();
}

TEST_F(ServerUpdateTest, AClosedOrSilentEntranceFailsTheUpdate)
{
    // The session closes before the answer.
    {
        vyntest::TestServers servers("{\"entrance\": {\"family\": {\"refuse\": true}}}");
        ASSERT_TRUE(servers.Started());
        m_recorder.entrance = commonutil::ToUtf16(servers.Link("entrance"));
        Register();
        ASSERT_EQ(m_manager->StartUpdateServer(), 0);
        ASSERT_TRUE(m_recorder.WaitFor("update all 0"));
        EXPECT_EQ(m_recorder.Events(),
                  (Events{"update start", "action 1 state 2 error 4099", "update 0", "update all 0"}));
    }
    // A server that never answers: the step time-out ends the query.
    vyntest::TestServers servers("{\"entrance\": {}}");
    ASSERT_TRUE(servers.Started());
    m_recorder.entrance = commonutil::ToUtf16(servers.Link("entrance"));
    ASSERT_EQ(m_center->Set(kLoginStepTimeoutKey, "200"), S_OK);
    m_recorder.Clear();
    ASSERT_EQ(m_manager->StartUpdateServer(), 0);
    ASSERT_TRUE(m_recorder.WaitFor("update all 0"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(m_recorder.Events(), (Events{"update start", "update 0", "update all 0"}));
    EXPECT_EQ(servers.Count("entrance", "recv", 1000), 1);
}

} // namespace
