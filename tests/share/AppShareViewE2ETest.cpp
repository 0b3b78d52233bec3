// The remote-screen view of application sharing while a broken link (viewer event 1011 with 6)
// restarts it on the meeting's pump and the caller starts and stops it on its own thread: the
// two never run at once, and no restart brings back a view the caller has stopped. A restarted
// view feeds the frame sink that was set, and a view component handed out outlives its stop.
#include "ShareTestUtil.h"

#include "StripWindow.h"
#include "VncRemoteTestControl.h"
#include "XvfbServer.h"
#include "app/PointerReleaseUtil.h"
#include "data/MeetingDataContainer.h"
#include "share/AppShareComponent.h"

namespace {

using namespace sharetest;

class AppShareViewE2E : public ShareFixture {
protected:
    // The screen the sharer's host captures.
    static void SetUpTestSuite() { s_xvfb = std::make_unique<vyntest::XvfbServer>("320x240x24"); }
    static void TearDownTestSuite() { s_xvfb.reset(); }

    void SetUp() override
    {
        ASSERT_FALSE(s_xvfb->display().empty()) << "Xvfb did not start";
        ShareFixture::SetUp();
        vnc = GetVncRemoteTestControl();
        ASSERT_NE(vnc, nullptr) << "libVncRemote.so is not loaded";
        vnc->Reset();
        vnc->SetCaptureDisplay(s_xvfb->display());
        // A screen that changes all the time, so that frames keep coming.
        strip = std::make_unique<StripWindow>(s_xvfb->display(), 100, 320, 240);
        ASSERT_TRUE(strip->Ready());
    }
    void TearDown() override
    {
        if (vnc) vnc->Reset();
        strip.reset();
        ShareFixture::TearDown();
    }

    IVncRemoteTestControl* vnc = nullptr;
    std::unique_ptr<StripWindow> strip;
    static std::unique_ptr<vyntest::XvfbServer> s_xvfb;
};

std::unique_ptr<vyntest::XvfbServer> AppShareViewE2E::s_xvfb;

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

// Frames of the viewed screen reach the room's frame path before and after a broken link
// restarted the view with a new viewer.
TEST_F(AppShareViewE2E, FramesKeepComingAfterARestart)
{
    Client* sharer = Join(100, u"sharer");
    Client* viewer = Join(101, u"viewer");
    ASSERT_TRUE(sharer && viewer);
    vncremote::VncHostParam param;
    ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));
    RemoteScreenViewParam view;
    ASSERT_TRUE(viewer->AppShare()->StartVncView(100, 0, &view, nullptr));
    viewer->AppShare()->SetVncDataSink(true);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return viewer->AppShare()->GetConvertedFrames() >= 2; }));

    vnc->TakeCallLog();
    vnc->RaiseViewRestart();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return CountCalls(vnc->TakeCallLog(), "Viewer.Start 100") == 1; }));
    // The old viewer stopped before the new one started: what comes now is the new viewer's.
    const int before = viewer->AppShare()->GetConvertedFrames();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return viewer->AppShare()->GetConvertedFrames() >= before + 2; }))
        << before << " frames before the restart, " << viewer->AppShare()->GetConvertedFrames() << " now";

    // Once the sink is off, a restarted viewer feeds nothing more. The viewer of the first
    // restart has handed on frames (the one that saw the second restart at least) by the time
    // the second has started.
    viewer->AppShare()->SetVncDataSink(false);
    const int off = viewer->AppShare()->GetConvertedFrames();
    for (int restart = 0; restart < 2; ++restart) {
        vnc->RaiseViewRestart();
        ASSERT_TRUE(vyntest::WaitUntil([&] { return CountCalls(vnc->TakeCallLog(), "Viewer.Start 100") == 1; }));
    }
    viewer->AppShare()->StopVncView(100);
    EXPECT_EQ(viewer->AppShare()->GetConvertedFrames(), off);
    sharer->AppShare()->StopVncHost();
}

// Marks the deferred-release queue: once it is released, everything handed over before it is.
struct ReleaseQueueMark {
    std::atomic<bool> released{false};
    void Release() { released = true; }
};

// A view component handed out stays usable after the view is stopped and the component's own
// reference has gone through the deferred release; it goes with the holder's reference.
TEST_F(AppShareViewE2E, HandedOutViewOutlivesItsStop)
{
    // Viewers of earlier tests may still wait for their deferred release.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kViewer) == 0; }));
    Client* viewer = Join(101, u"viewer");
    ASSERT_TRUE(viewer);
    AppShareComponent* component = viewer->meeting->GetDataContainer()->GetAppShareComponent();
    ASSERT_NE(component, nullptr);
    UnknownRef<IUnknown> view = component->GetVncView();
    ASSERT_TRUE(view);
    ASSERT_EQ(vnc->Live(IVncRemoteTestControl::kViewer), 1);

    component->StopVncView();
    static ReleaseQueueMark mark;
    mark.released = false;
    PointerReleaseUtil* releaser = PointerReleaseUtil::Instance();
    ASSERT_TRUE(releaser && releaser->ReleaseComoponentPointerLater(&mark));
    ASSERT_TRUE(vyntest::WaitUntil([] { return mark.released.load(); }));

    void* asViewer = nullptr;
    ASSERT_GE(view->QueryInterface(IID_IVncViewer, &asViewer), 0);
    static_cast<IUnknown*>(asViewer)->Release();
    EXPECT_EQ(vnc->Live(IVncRemoteTestControl::kViewer), 1);
    view.Reset();
    EXPECT_EQ(vnc->Live(IVncRemoteTestControl::kViewer), 0);
}

} // namespace
