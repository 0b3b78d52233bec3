// The remote-screen view of application sharing while a broken link (viewer event 1011 with 6)
// restarts it on the meeting's pump and the caller starts and stops it on its own thread: the
// two never run at once, and no restart brings back a view the caller has stopped.
#include "ShareTestUtil.h"

#include "VncRemoteTestControl.h"
#include "data/MeetingDataContainer.h"
#include "share/AppShareComponent.h"

namespace {

using namespace sharetest;

class AppShareViewE2E : public ShareFixture {
protected:
    void SetUp() override
    {
        ShareFixture::SetUp();
        vnc = GetVncRemoteTestControl();
        ASSERT_NE(vnc, nullptr) << "libVncRemote.so is not loaded";
        vnc->Reset();
    }
    void TearDown() override
    {
        if (vnc) vnc->Reset();
        ShareFixture::TearDown();
    }

    IVncRemoteTestControl* vnc = nullptr;
};

TEST_F(AppShareViewE2E, RestartOnThePumpWhileTheCallerStartsAndStops)
{
    Client* sharer = Join(100, u"sharer");
    Client* viewer = Join(101, u"viewer");
    ASSERT_TRUE(sharer && viewer);
    vncremote::VncHostParam param;
    ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));

    AppShareComponent* component = viewer->meeting->GetDataContainer()->GetAppShareComponent();
    MsgPumpClient* pump = viewer->meeting->GetMsgPumpClient();
    ASSERT_TRUE(component && pump);
    RemoteScreenViewParam view;
    ASSERT_TRUE(component->StartVncView(100, &view, nullptr));
    // The viewer's event record, as the component built it (the start gave it its pump key).
    WBASE_NOTIFY restart{};
    pump->MakeNotify(kMsgVncViewEvent, component->GetTargetKey(), &restart);
    PumpProbe probe(pump);
    // The record reaches the component: a restart alone starts the view again.
    vnc->TakeCallLog();
    WBaseNotifyCall(&restart, 0, 0, kVncViewEventRestart);
    ASSERT_TRUE(probe.Flush());
    ASSERT_EQ(CountCalls(vnc->TakeCallLog(), "Viewer.Start"), 1u);

    // Restarts on the pump beside the caller's starts and stops.
    for (int round = 0; round < 40; ++round) {
        if (round > 0) {
            ASSERT_TRUE(component->StartVncView(100, &view, nullptr));
        }
        WBaseNotifyCall(&restart, 0, 0, kVncViewEventRestart);
        if (round % 2 == 0) component->StopVncView();
    }
    component->StopVncView();
    ASSERT_TRUE(probe.Flush());
    vnc->TakeCallLog();

    // Stopped: a later restart event starts nothing.
    WBaseNotifyCall(&restart, 0, 0, kVncViewEventRestart);
    ASSERT_TRUE(probe.Flush());
    EXPECT_EQ(CountCalls(vnc->TakeCallLog(), "Viewer.Start"), 0u);
    EXPECT_EQ(component->GetViewedUser(), 0u);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kViewer) == 0; }));
    sharer->AppShare()->StopVncHost();
}

} // namespace
