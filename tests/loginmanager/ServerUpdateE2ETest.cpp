// The login manager's server update against the local entrance server: 1000 out over the
// connection component, 1100 into OnActionResult, then the configuration step; an unreachable or
// silent entrance fails the update, skips the step and refuses the next login start.
#include "ClosedPort.h"
#include "LoginManagerTestUtil.h"
#include "TestServers.h"

#include "CommonUtil/TextConvert.h"

#include <gtest/gtest.h>

using Events = std::vector<std::string>;

namespace {

const char* kEntranceScript =
    "{\"entrance\": {\"family\": {\"PlatformType\": \"private\", \"Version\": \"3.1\","
    " \"ConfigCenterAddr\": \"https://cc.local:8443/api\"}}}";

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
    vyntest::ClosedPort closed;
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
    // A server that never answers: the entrance time-out ends the query as a failed answer (the
    // SDK records a connection failure), well before the step guard.
    vyntest::TestServers servers("{\"entrance\": {}}");
    ASSERT_TRUE(servers.Started());
    m_recorder.entrance = commonutil::ToUtf16(servers.Link("entrance"));
    // Long enough for the query to reach the server on a loaded machine.
    ASSERT_EQ(m_center->Set(kLoginEntranceTimeoutKey, "2000"), S_OK);
    ASSERT_EQ(m_center->Set(kLoginStepTimeoutKey, "600000"), S_OK);
    m_recorder.Clear();
    ASSERT_EQ(m_manager->StartUpdateServer(), 0);
    ASSERT_TRUE(m_recorder.WaitFor("update all 0"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(m_recorder.Events(), (Events{"update start", "action 1 state 2 error 110", "update 0", "update all 0"}));
    EXPECT_EQ(servers.Count("entrance", "recv", 1000), 1);
}

} // namespace
