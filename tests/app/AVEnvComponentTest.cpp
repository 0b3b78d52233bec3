// The AV environment component wrapper against the stand-in component loaded by the framework.
#include "av/AVEnvComponent.h"
#include "AVEnvTestControl.h"
#include "av/AVMonitorData.h"
#include "AppTestUtil.h"

namespace {

using meetingcore::AVEnvComponent;

// Checks the AV environment wrapper by its effect on the component behind it, read through a
// control object that counts live components and sinks and keeps the last render setting. The
// fixture fetches that control after the framework fixture's SetUp, because it comes from a
// library the framework loads. Each test builds its wrapper as a local, so the wrapper is gone
// before TearDown. The last test needs no framework and passes a null factory.
class AVEnvComponentTest : public apptest::FrameworkFixture {
protected:
    void SetUp() override
    {
        apptest::FrameworkFixture::SetUp();
        m_avenv = GetAVEnvTestControl();
        ASSERT_NE(m_avenv, nullptr) << "libAVEnv.so is not loaded from the component list";
        m_avenv->FailMonitorSourceQuery(false);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when the control can still be
        // null.
        if (m_avenv) m_avenv->FailMonitorSourceQuery(false);
        apptest::FrameworkFixture::TearDown();
    }
    IAVEnvTestControl* m_avenv = nullptr;
};

TEST_F(AVEnvComponentTest, MonitoringAndRenderingReachTheComponent)
{
    int before = m_avenv->LiveComponents();
    {
        // The inner scope ends the wrapper's life before the final counts are checked.
        AVEnvComponent component;
        EXPECT_EQ(component.Init(m_factory), 0);
        EXPECT_EQ(m_avenv->LiveComponents(), before + 1);
        ASSERT_NE(component.GetAVMonitorData(), nullptr);
        EXPECT_EQ(m_avenv->SinkCount(), 0);
        component.StartMonitorData();
        EXPECT_EQ(m_avenv->SinkCount(), 1);
        // Reports arrive on the component's thread and are taken.
        m_avenv->EmitMonitorData(R"({"title": "aci", "srs": 1})");
        EXPECT_TRUE(m_avenv->WaitDelivered(vyntest::kWaitSeconds * 1000));
        component.StopMonitorData();
        EXPECT_EQ(m_avenv->SinkCount(), 0);
        component.SetForbidRender(1);
        EXPECT_EQ(m_avenv->LastForbidRender(), 1);
        component.SetForbidRender(0);
        EXPECT_EQ(m_avenv->LastForbidRender(), 0);
        // Started again so the wrapper is destroyed with a sink still registered; after the
        // earlier stop the count would be 0 anyway.
        component.StartMonitorData();
    }
    // The destructor deletes the collector (which stops its reports) and releases the component.
    EXPECT_EQ(m_avenv->SinkCount(), 0);
    EXPECT_EQ(m_avenv->LiveComponents(), before);
    EXPECT_TRUE(apptest::HasLine(Lines(), "meetingcore::AVEnvComponent::StartMonitorData()\n"));
}

TEST_F(AVEnvComponentTest, FailedCreationLeavesEveryOperationDoingNothing)
{
    m_control->FailCreation(avcore::CLSID_AVEnvComponent, E_FAIL, 1);
    int forbid = m_avenv->LastForbidRender();
    AVEnvComponent component;
    // Init gives 0 even though creation failed; only the null collector shows it.
    EXPECT_EQ(component.Init(m_factory), 0);
    EXPECT_EQ(component.GetAVMonitorData(), nullptr);
    component.StartMonitorData();
    component.StopMonitorData();
    // Sends the opposite of the current setting (1 becomes 0, anything else 1), so a call that got
    // through would show.
    component.SetForbidRender(forbid == 1 ? 0 : 1);
    EXPECT_EQ(m_avenv->SinkCount(), 0);
    EXPECT_EQ(m_avenv->LastForbidRender(), forbid);
    EXPECT_TRUE(apptest::HasLine(Lines(), "Create AVEnv Component Failed.\n"));
}

TEST_F(AVEnvComponentTest, FailedSourceQueryStillMakesTheCollector)
{
    m_avenv->FailMonitorSourceQuery(true);
    AVEnvComponent component;
    component.Init(m_factory);
    ASSERT_NE(component.GetAVMonitorData(), nullptr);
    component.StartMonitorData();
    EXPECT_EQ(m_avenv->SinkCount(), 0);
    component.SetForbidRender(1);
    EXPECT_EQ(m_avenv->LastForbidRender(), 1);
}

TEST(AVEnvComponentAlone, NoFrameworkNoComponent)
{
    AVEnvComponent component;
    EXPECT_EQ(component.Init(nullptr), 0);
    EXPECT_EQ(component.GetAVMonitorData(), nullptr);
    component.StartMonitorData();
    component.SetForbidRender(1);
}

} // namespace
