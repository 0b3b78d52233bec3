// Screen sharing between clients of one room over RFB through the local VNC server, with two
// private Xvfb servers: the sharer's screen shows a window with a coded strip that changes every
// frame, and the viewer's window on the other display, read back pixel by pixel, shows that strip
// and its changes. The share is announced, frames reach the frame path, a broken link restarts
// the view, a stopped share ends it, and remote control reaches the sharer's screen only while
// granted, from the viewer's own window while its switches are on. Screen share 2 goes through the
// meetings' media processors, with the share's sound.
#include "ShareTestUtil.h"

#include "../av/AVShareTestUtil.h"

#include "ConfigCenter.h"
#include "MultiAVMPTestControl.h"
#include "VncRemoteTestControl.h"
#include "StripWindow.h"
#include "XvfbServer.h"
#include "app/AppComponent.h"
#include "av/AVShareComponent.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "protocol/UserRecords.h"
#include "share/AppShareComponent.h"
#include "share/AppShareUtil.h"
#include "CommonUtil/StringUtil.h"
#include "RfbViewer.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace {

using namespace sharetest;

constexpr int kWidth = 960;  // the sharer's screen and the viewer's window: strip blocks of 20 pixels
constexpr int kHeight = 540;

// The events a viewer reports through the record the test gives it.
struct ViewEvents {
    static int32_t OnEvent(uint32_t, uintptr_t, uintptr_t, uintptr_t code, void* self)
    {
        auto* events = static_cast<ViewEvents*>(self);
        if (code == kVncViewEventConnected) ++events->connected;
        if (code == kVncViewEventEnded) ++events->ended;
        return 0;
    }
    WBASE_NOTIFY Record() { return WBASE_NOTIFY{WBASE_NOTIFY_MODE_CALLBACK, &ViewEvents::OnEvent, 1011, this}; }
    std::atomic<int> connected{0};
    std::atomic<int> ended{0};
};

class ScreenShareGui : public ShareFixture {
protected:
    // The sharer's display first: the viewer's, started last, is the process's DISPLAY.
    static void SetUpTestSuite()
    {
        s_sharerXvfb = std::make_unique<vyntest::XvfbServer>("960x540x24");
        s_xvfb = std::make_unique<vyntest::XvfbServer>("1940x720x24");
    }
    static void TearDownTestSuite()
    {
        s_xvfb.reset();
        s_sharerXvfb.reset();
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_xvfb->display().empty()) << "Xvfb did not start";
        ASSERT_FALSE(s_sharerXvfb->display().empty()) << "the sharer's Xvfb did not start";
        ShareFixture::SetUp();
        vnc = GetVncRemoteTestControl();
        ASSERT_NE(vnc, nullptr) << "libVncRemote.so is not loaded";
        vnc->Reset();
        vnc->SetCaptureDisplay(s_sharerXvfb->display());
        display = XOpenDisplay(s_xvfb->display().c_str());
        ASSERT_NE(display, nullptr);
        strip = std::make_unique<StripWindow>(s_sharerXvfb->display(), 100, kWidth, kHeight);
        ASSERT_TRUE(strip->Ready());
    }
    void TearDown() override
    {
        // The control is gone with the library once the application is released.
        if (vnc) vnc->Reset();
        if (avmp) avmp->Reset();
        strip.reset();
        // Each room's logout ends its media session and its exit releases the media processor.
        ShareFixture::TearDown();
        if (display) XCloseDisplay(display);
    }

    // Windows of several viewers lie side by side: a covered window's pixels cannot be read back.
    Window NewWindow(int x = 0)
    {
        Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, 0, kWidth, kHeight, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        return window;
    }

    // The strip the window shows: the sharer's user id and the frame number; false when none.
    bool ReadStrip(Window window, uint32_t* user, uint32_t* frame, vyntest::WindowCapture* capture)
    {
        return ReadDesktopStrip(display, window, kWidth, kHeight, user, frame, capture);
    }

    // Waits until the window shows the strip of `user` on the sharer's screen at a frame after
    // `after`; the last capture in `capture`, the frame seen in `seen`.
    bool ShowsDesktopOf(Window window, uint32_t user, vyntest::WindowCapture* capture, uint32_t after = 0,
                        uint32_t* seen = nullptr)
    {
        uint32_t shown = 0, frame = 0;
        bool ok = vyntest::WaitUntil([&] {
            // A frame number beyond what the sharer's window painted is no picture of it.
            return ReadStrip(window, &shown, &frame, capture) && shown == user && frame > after &&
                   frame <= strip->Frame();
        });
        if (!ok) ADD_FAILURE() << "the window shows user " << shown << " frame " << frame;
        if (seen) *seen = frame;
        return ok;
    }

    void SetScreenShare2(bool on)
    {
        void* center = nullptr;
        IComponentFactory* factory = app->GetAppComponent()->GetComponentFactory();
        ASSERT_GE(factory->QueryInterface(IID_IConfigCenter, &center), 0);
        static_cast<IConfigCenter*>(center)->Set("xvp.ss2.enable", on ? "1" : "0");
        static_cast<IConfigCenter*>(center)->Release();
    }

    // The client's AV component logged into its media processor, through `connection` or the
    // application's (which the VNC host is given).
    void LoginMedia(Client* client, avcore::IXvpConnection* connection = nullptr)
    {
        avmp = GetMultiAVMPTestControl();
        ASSERT_NE(avmp, nullptr) << "libAVEnv.so is not loaded";
        ASSERT_TRUE(avtest::LoginMeetingMedia(app, client->meeting, &logins[client->user], connection));
    }

    // The playout source of the sharer's sound (channel 253) at the client, 0 when none.
    static int32_t SoundSource(Client* client, uint32_t sharer)
    {
        MeetingUserManager* users = client->meeting->GetDataContainer()->GetUserManager();
        RoomUserInfo* copy = nullptr;
        if (!users->GetUserCopy(sharer, &copy) || !copy) return 0;
        auto found = copy->Audio.PlayoutSources.find(253);
        int32_t source = found == copy->Audio.PlayoutSources.end() ? 0 : found->second;
        users->FreeUserCopy(copy);
        return source;
    }

    static std::unique_ptr<vyntest::XvfbServer> s_xvfb;
    static std::unique_ptr<vyntest::XvfbServer> s_sharerXvfb;
    std::unique_ptr<StripWindow> strip;
    std::map<uint32_t, avtest::LoginResults> logins;
    IMultiAVMPTestControl* avmp = nullptr;
    // Outlive the clients, which the fixture's TearDown ends.
    AppShareListener atFirst, atSecond;
    IVncRemoteTestControl* vnc = nullptr;
    Display* display = nullptr;
};

std::unique_ptr<vyntest::XvfbServer> ScreenShareGui::s_xvfb;
std::unique_ptr<vyntest::XvfbServer> ScreenShareGui::s_sharerXvfb;

TEST_F(ScreenShareGui, ShareViewRestartAndStop)
{
    Client* sharer = Join(100, u"sharer");
    Client* viewer = Join(101, u"viewer");
    ASSERT_TRUE(sharer && viewer);
    AppShareListener& heard = atSecond;
    viewer->AppShare()->AddNotify(&heard);

    // The share is announced with its sound channel; the other client hears it.
    vncremote::VncHostParam param;
    param.bShareSound = 1;
    ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));
    std::vector<std::string> state = Received(6509, 1);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_NE(state[0].find("<VNCState val=\"2\" />"), std::string::npos) << state[0];
    EXPECT_NE(state[0].find("<VNCAudioID val=\"253\" />"), std::string::npos) << state[0];
    ASSERT_TRUE(heard.heard.WaitFor("started 100 2 253"));

    // A second start stops and releases the first host before the new one is made.
    ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kHost) == 1; }));
    std::vector<std::string> calls = vnc->TakeCallLog();
    auto stop = std::find(calls.begin(), calls.end(), "Host.Stop");
    ASSERT_NE(stop, calls.end());
    // With the check code the room login reply gave the sharer.
    VncServerEntry entry;
    ASSERT_TRUE(ReadVncServerEntry(sharer->meeting->GetDataContainer(), &entry));
    EXPECT_EQ(CountCalls(calls, "Host.Start 100 " + std::to_string(entry.checkCode) + " 4 127.0.0.1:"), 2u);

    // The host's frames reach the frame path once the sink is on.
    sharer->AppShare()->SetVncDataSink(true);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return sharer->AppShare()->GetConvertedFrames() >= 2; }));
    sharer->AppShare()->SetVncDataSink(false);

    // The viewer paints the sharer's desktop into its window.
    Window window = NewWindow();
    RemoteScreenViewParam view;
    view.hWnd = static_cast<uintptr_t>(window);
    ASSERT_TRUE(viewer->AppShare()->StartVncView(100, 0, &view, nullptr));
    vyntest::WindowCapture capture;
    uint32_t first = 0, later = 0;
    ASSERT_TRUE(ShowsDesktopOf(window, 100, &capture, 0, &first));
    vyntest::SaveScreenshot(capture, "screen_share_view.ppm");
    EXPECT_EQ(CountCalls(vnc->TakeCallLog(), "Viewer.Start 100 101 4 127.0.0.1:"), 1u);
    // A change on the sharer's screen reaches the viewer's window.
    ASSERT_TRUE(ShowsDesktopOf(window, 100, &capture, first, &later));
    EXPECT_GT(later, first);

    viewer->AppShare()->SetVncDataSink(true);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return viewer->AppShare()->GetConvertedFrames() >= 2; }));

    // A broken link (1011 with 6) starts the view again for the same user and window.
    vnc->RaiseViewRestart();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return CountCalls(vnc->TakeCallLog(), "Viewer.Start 100") == 1; }));
    ASSERT_TRUE(ShowsDesktopOf(window, 100, &capture));

    // After the stop, an event through the old record reaches nothing.
    viewer->AppShare()->StopVncView(100);
    AppShareComponent* component = viewer->meeting->GetDataContainer()->GetAppShareComponent();
    MsgPumpClient* pump = viewer->meeting->GetMsgPumpClient();
    WBASE_NOTIFY stale{};
    pump->MakeNotify(kMsgVncViewEvent, component->GetTargetKey(), &stale);
    WBaseNotifyCall(&stale, 0, 0, kVncViewEventRestart);
    PumpProbe probe(pump);
    ASSERT_TRUE(probe.Flush());
    std::vector<std::string> after = vnc->TakeCallLog();
    EXPECT_EQ(CountCalls(after, "Viewer.Start"), 0u);
    EXPECT_EQ(CountCalls(after, "Viewer.Stop"), 1u);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kViewer) == 0; }));

    // Stopping the host announces only the sound channel's end.
    sharer->AppShare()->StopVncHost();
    std::vector<std::string> stopped = Received(6509, 3);
    ASSERT_EQ(stopped.size(), 3u);
    EXPECT_NE(stopped[2].find("<VNCAudioID val=\"0\" />"), std::string::npos) << stopped[2];
    EXPECT_EQ(stopped[2].find("VNCState"), std::string::npos) << stopped[2];
    ASSERT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kHost) == 0; }));
}

// Screen share 2 goes through each meeting's media processor: the host is its screen source, whose
// desktop the processor sends over the media server; a view is a render of the VNC render manager
// that the viewer's processor feeds with what it decodes. The share's sound is received as the
// sharer's audio channel 253, but nothing gives the sharer's processor a sound to send for it.
TEST_F(ScreenShareGui, ScreenShare2ThroughTheMediaProcessor)
{
    ASSERT_TRUE(avtest::EnableAppDevices(app));
    SetScreenShare2(true);
    Client* sharer = Join(100, u"sharer");
    Client* viewer = Join(101, u"viewer");
    ASSERT_TRUE(sharer && viewer);
    AppShareListener& heard = atSecond;
    viewer->AppShare()->AddNotify(&heard);
    ASSERT_NO_FATAL_FAILURE(LoginMedia(sharer));
    avcore::IXvpConnection* own = NewConnection();
    ASSERT_NE(own, nullptr);
    ASSERT_NO_FATAL_FAILURE(LoginMedia(viewer, own));
    // Each processor was made with its meeting's render manager as the screen render.
    EXPECT_EQ(vnc->Live(IVncRemoteTestControl::kRenderManager), 2);
    std::vector<uintptr_t> init = avmp->LastInitialize();
    ASSERT_EQ(init.size(), 5u);
    EXPECT_NE(init[3], 0u);
    avmp->TakeCallLog();

    // The host streams through its processor instead of starting its own link.
    vncremote::VncHostParam param;
    param.bShareSound = 1;
    ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));
    std::vector<std::string> state = Received(6509, 1);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_NE(state[0].find("<VNCAudioID val=\"253\" />"), std::string::npos) << state[0];
    std::vector<std::string> calls = vnc->TakeCallLog();
    EXPECT_EQ(CountCalls(calls, "Host.Initialize mp"), 1u);
    EXPECT_EQ(CountCalls(calls, "Host.StartStream"), 1u);
    EXPECT_EQ(CountCalls(calls, "Host.Start "), 0u);
    EXPECT_EQ(CountCalls(avmp->TakeCallLog(), "AddMediaSource 0 0 0"), 1u);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return avmp->SourceCount(AVMP_MEDIA_SCREEN, 0) >= 2; }));
    ASSERT_TRUE(heard.heard.WaitFor("started 100 2 253"));

    // Three failed AddRender2: no view, no reception.
    Window window = NewWindow();
    RemoteScreenViewParam view;
    view.hWnd = static_cast<uintptr_t>(window);
    vnc->FailAddRender2(3);
    EXPECT_FALSE(viewer->AppShare()->StartVncView(100, 0, &view, nullptr));
    EXPECT_EQ(CountCalls(vnc->TakeCallLog(), "Render.AddRender2"), 3u);
    EXPECT_EQ(CountCalls(avmp->TakeCallLog(), "StartRecvMedia2"), 0u);
    AppShareComponent* component = viewer->meeting->GetDataContainer()->GetAppShareComponent();
    EXPECT_EQ(component->GetRenderId(), 0);

    // A reception the processor refuses gives the render back: no view is reported as started.
    avmp->RefuseOperations(true);
    EXPECT_FALSE(viewer->AppShare()->StartVncView(100, 0, &view, nullptr));
    avmp->RefuseOperations(false);
    calls = vnc->TakeCallLog();
    EXPECT_EQ(CountCalls(calls, "Render.AddRender2"), 1u);
    EXPECT_EQ(CountCalls(calls, "Render.RemoveRender"), 1u);
    EXPECT_EQ(component->GetRenderId(), 0);
    avmp->TakeCallLog();

    // The view shows the sharer's desktop as the processor received it over the media server.
    ASSERT_TRUE(viewer->AppShare()->StartVncView(100, 0, &view, nullptr));
    const int32_t render = component->GetRenderId();
    ASSERT_NE(render, 0);
    calls = avmp->TakeCallLog();
    EXPECT_EQ(CountCalls(calls, "StartRecvMedia2 100 0 0 " + std::to_string(render) + " 0"), 1u);
    EXPECT_EQ(CountCalls(calls, "StartRecvMedia2 100 1 253 "), 1u);
    vyntest::WindowCapture capture;
    ASSERT_TRUE(ShowsDesktopOf(window, 100, &capture));
    vyntest::SaveScreenshot(capture, "screen_share2_view.ppm");
    EXPECT_GT(avmp->SentCount(AVMP_MEDIA_SCREEN, 0), 0u);
    EXPECT_GT(avmp->StreamCount(100, AVMP_MEDIA_SCREEN, 0), 0);
    EXPECT_GT(vnc->RenderFramesPainted(), 0);
    // The share's sound has its playout source, but no sound source 253 was given to send.
    EXPECT_GT(SoundSource(viewer, 100), 0);
    EXPECT_EQ(avmp->SourceCount(AVMP_MEDIA_AUDIO, 253), 0u);
    EXPECT_EQ(avmp->SentCount(AVMP_MEDIA_AUDIO, 253), 0u);
    EXPECT_EQ(avmp->StreamCount(100, AVMP_MEDIA_AUDIO, 253), 0);

    // The received frames reach the frame path, and the view hides.
    viewer->AppShare()->SetVncDataSink(true);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return viewer->AppShare()->GetConvertedFrames() >= 2; }));
    viewer->AppShare()->SetVncDataSink(false);
    viewer->AppShare()->ShowVncView(false);
    EXPECT_EQ(CountCalls(vnc->TakeCallLog(), "Render.ShowRender " + std::to_string(render) + " 0"), 1u);

    // Stopping the view ends both receptions; stopping the host takes it from the processor.
    viewer->AppShare()->StopVncView(100);
    calls = avmp->TakeCallLog();
    EXPECT_EQ(CountCalls(calls, "StopRecvMedia 100 0 0"), 1u);
    EXPECT_EQ(CountCalls(calls, "StopRecvMedia 100 1 253"), 1u);
    EXPECT_EQ(avmp->StreamCount(100, AVMP_MEDIA_SCREEN, 0), -1);
    EXPECT_EQ(avmp->StreamCount(100, AVMP_MEDIA_AUDIO, 253), -1);
    EXPECT_EQ(SoundSource(viewer, 100), 0);
    sharer->AppShare()->StopVncHost();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kHost) == 0; }));
    EXPECT_EQ(CountCalls(avmp->TakeCallLog(), "RemoveMediaSource 0 0"), 1u);
    EXPECT_EQ(avmp->SourceCount(AVMP_MEDIA_SCREEN, 0), 0u);
    SetScreenShare2(false);
}

// Without a media processor screen share 2 has nothing to view through: the render made is given
// back.
TEST_F(ScreenShareGui, ScreenShare2WithoutMediaProcessor)
{
    SetScreenShare2(true);
    Client* sharer = Join(100, u"sharer");
    Client* viewer = Join(101, u"viewer");
    ASSERT_TRUE(sharer && viewer);
    vncremote::VncHostParam param;
    ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));
    // No processor to stream through: the host sends nothing.
    EXPECT_EQ(CountCalls(vnc->TakeCallLog(), "Host.StartStream"), 1u);
    EXPECT_EQ(vnc->HostFramesStreamed(), 0);

    AppShareComponent* component = viewer->meeting->GetDataContainer()->GetAppShareComponent();
    ASSERT_NE(component->GetVncView(), nullptr);
    Window window = NewWindow();
    RemoteScreenViewParam view;
    view.hWnd = static_cast<uintptr_t>(window);
    EXPECT_FALSE(viewer->AppShare()->StartVncView(100, 0, &view, nullptr));
    EXPECT_EQ(CountCalls(vnc->TakeCallLog(), "Render.AddRender2"), 0u);
    EXPECT_EQ(component->GetRenderId(), 0);
    // Without a render id there is nothing to show or hide.
    viewer->AppShare()->ShowVncView(true);
    EXPECT_EQ(CountCalls(vnc->TakeCallLog(), "Render.ShowRender"), 0u);
    sharer->AppShare()->StopVncHost();
    SetScreenShare2(false);
}

TEST_F(ScreenShareGui, RemoteControlOnlyFromWhomItMayCome)
{
    Client* sharer = Join(100, u"sharer");
    Client* asker = Join(101, u"asker");
    Client* guest = Join(102, u"guest");
    ASSERT_TRUE(sharer && asker && guest);
    AppShareListener& atSharer = atFirst;
    AppShareListener& atAsker = atSecond;
    sharer->AppShare()->AddNotify(&atSharer);
    asker->AppShare()->AddNotify(&atAsker);
    vncremote::VncHostParam param;
    ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));
    Window window = NewWindow();
    RemoteScreenViewParam view;
    view.hWnd = static_cast<uintptr_t>(window);
    ASSERT_TRUE(asker->AppShare()->StartVncView(100, 0, &view, nullptr));

    // In order (the server forwards in the order it received): a guest without the right, a
    // request meant for someone else, then the asker.
    guest->AppShare()->QueryVncControl(102, 100, 1);
    ASSERT_EQ(Received(6700, 1).size(), 1u);
    asker->AppShare()->QueryVncControl(101, 102, 1);
    asker->AppShare()->QueryVncControl(101, 100, 1);
    ASSERT_TRUE(atSharer.heard.WaitFor("control "));
    EXPECT_EQ(atSharer.heard.Count("control "), 1);
    EXPECT_EQ(atSharer.heard.Count("control 101 100 1"), 1);

    // The answer reaches the viewer from the user it views; the same from the guest does not.
    guest->AppShare()->QueryVncControl(102, 101, 2);
    ASSERT_EQ(Received(6700, 4).size(), 4u);
    sharer->AppShare()->AllowVncControl(101, 2);
    ASSERT_TRUE(atAsker.heard.WaitFor("control "));
    std::vector<std::string> lines = atAsker.heard.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "control 100 101 2"), 1);
    EXPECT_EQ(atAsker.heard.Count("control 102"), 0);

    asker->AppShare()->StopVncView(100);
    sharer->AppShare()->StopVncHost();
}

// Without a sharer there is nothing to show: the view does not start and its window stays as it
// was.
TEST_F(ScreenShareGui, ViewOfNobodySharingPaintsNothing)
{
    Client* sharer = Join(100, u"sharer");
    Client* viewer = Join(101, u"viewer");
    ASSERT_TRUE(sharer && viewer);
    Window window = NewWindow();
    RemoteScreenViewParam view;
    view.hWnd = static_cast<uintptr_t>(window);
    ViewEvents events;
    WBASE_NOTIFY record = events.Record();
    EXPECT_FALSE(viewer->AppShare()->StartVncView(100, 0, &view, &record));
    EXPECT_EQ(CountCalls(vnc->TakeCallLog(), "Viewer.Start 100 101"), 1u);
    // The start has returned having failed: no thread of the viewer is left to paint.
    EXPECT_EQ(vnc->ViewerFramesPainted(), 0);
    EXPECT_EQ(events.connected.load(), 0);
    vyntest::WindowCapture capture = vyntest::GrabWindow(display, window, kWidth, kHeight);
    ASSERT_FALSE(capture.luma.empty());
    EXPECT_EQ(std::count(capture.luma.begin(), capture.luma.end(), 0), static_cast<long>(capture.luma.size()));
    viewer->AppShare()->StopVncView(100);
}

// A share that stops ends its views; the viewer's thread has ended by the time it says so.
TEST_F(ScreenShareGui, StoppedShareEndsTheView)
{
    Client* sharer = Join(100, u"sharer");
    Client* viewer = Join(101, u"viewer");
    ASSERT_TRUE(sharer && viewer);
    vncremote::VncHostParam param;
    ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));
    Window window = NewWindow();
    RemoteScreenViewParam view;
    view.hWnd = static_cast<uintptr_t>(window);
    ViewEvents events;
    WBASE_NOTIFY record = events.Record();
    ASSERT_TRUE(viewer->AppShare()->StartVncView(100, 0, &view, &record));
    vyntest::WindowCapture capture;
    ASSERT_TRUE(ShowsDesktopOf(window, 100, &capture));
    EXPECT_EQ(events.connected.load(), 1);
    EXPECT_EQ(vnc->HostViewers(), 1);

    sharer->AppShare()->StopVncHost();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return events.ended.load() == 1; }));
    const int painted = vnc->ViewerFramesPainted();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return vnc->HostViewers() == 0; }));
    EXPECT_EQ(vnc->ViewerFramesPainted(), painted);
    viewer->AppShare()->StopVncView(100);
}

// The viewer's pointer reaches a window on the sharer's screen only while the sharer grants
// control: a click before the grant and one after it is taken back are dropped by the host.
TEST_F(ScreenShareGui, RemoteClickReachesTheSharersScreenOnlyWhileGranted)
{
    Client* sharer = Join(100, u"sharer");
    Client* viewer = Join(101, u"viewer");
    ASSERT_TRUE(sharer && viewer);
    vncremote::VncHostParam param;
    ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));
    Window window = NewWindow();
    RemoteScreenViewParam view;
    view.hWnd = static_cast<uintptr_t>(window);
    ASSERT_TRUE(viewer->AppShare()->StartVncView(100, 0, &view, nullptr));
    vyntest::WindowCapture capture;
    ASSERT_TRUE(ShowsDesktopOf(window, 100, &capture));

    // Each click is a press and a release; the host has seen both once its dropped count says so.
    auto click = [&] {
        EXPECT_EQ(vnc->SendViewerPointer(200, 300, 1), 1);
        EXPECT_EQ(vnc->SendViewerPointer(200, 300, 0), 1);
    };
    click();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return vnc->HostInputDropped() == 2; }));
    EXPECT_EQ(strip->Clicks(), 0);

    // The grant as the screen-share facade applies it: the host's control mode 2 for the viewer.
    param.nControlMode = 2;
    param.nControlUser = 101;
    sharer->AppShare()->SetVncHost(&param, false);
    click();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return strip->Clicks() == 1; }));

    param.nControlMode = 0;
    sharer->AppShare()->SetVncHost(&param, false);
    click();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return vnc->HostInputDropped() == 4; }));
    // The granted click was counted before this one was dropped; none follows.
    EXPECT_EQ(strip->Clicks(), 1);
    viewer->AppShare()->StopVncView(100);
    sharer->AppShare()->StopVncHost();
}

// The user's click, key and wheel on the viewer's window reach the sharer's screen, at the spot the view
// shows there, only while the view's remote-control switches are on. The host takes input all
// along here: what is tested is what the viewer sends.
TEST_F(ScreenShareGui, ViewersOwnWindowControlsOnlyWhileSwitchedOn)
{
    Client* sharer = Join(100, u"sharer");
    Client* viewer = Join(101, u"viewer");
    ASSERT_TRUE(sharer && viewer);
    vncremote::VncHostParam param;
    param.nControlMode = 2;
    param.nControlUser = 101;
    ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));
    // The sharer's 960x540 screen at half its size, at (100, 50) in the window.
    Window window = NewWindow();
    RemoteScreenViewParam view;
    view.hWnd = static_cast<uintptr_t>(window);
    view.left = 100;
    view.top = 50;
    view.right = 100 + kWidth / 2;
    view.bottom = 50 + kHeight / 2;
    ASSERT_TRUE(viewer->AppShare()->StartVncView(100, 0, &view, nullptr));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return vnc->ViewerFramesPainted() > 0; }));

    // The input window the view lays over its window while the switches are on.
    auto inputWindows = [&] { return sharetest::ChildWindowCount(display, window); };
    // A click at a position of the view's picture (the sharer's screen at half size).
    auto clickAt = [&](int x, int y) {
        XTestFakeMotionEvent(display, -1, view.left + x / 2, view.top + y / 2, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    };
    auto switchControl = [&](bool on) {
        SetViewControl(&view, on);
        viewer->AppShare()->SetVncView(&view);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return inputWindows() == (on ? 1 : 0); }));
        EXPECT_EQ(vnc->ViewersControlling(), on ? 1 : 0);
    };

    // Not switched on: the click stays on the viewer's screen.
    clickAt(480, 270);
    EXPECT_EQ(inputWindows(), 0);
    EXPECT_EQ(vnc->ViewersControlling(), 0);

    // Switched on: the click, a key and a wheel step reach the sharer's window, the click where the
    // view showed it; the one before never came.
    ASSERT_NO_FATAL_FAILURE(switchControl(true));
    clickAt(200, 400);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return strip->Clicks() >= 1; }));
    EXPECT_EQ(strip->Clicks(), 1);
    EXPECT_EQ(strip->LastClick(), StripWindow::At(200, 400));
    EXPECT_EQ(strip->LastButton(), 1u);
    const KeyCode key = XKeysymToKeycode(display, XK_a);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XTestFakeButtonEvent(display, 5, True, CurrentTime);
    XTestFakeButtonEvent(display, 5, False, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return strip->Keys() == 1 && strip->Clicks() == 2; }));
    EXPECT_EQ(strip->LastButton(), 5u);

    // Switched off: nothing is sent; switched on again, the next click is the next to arrive.
    ASSERT_NO_FATAL_FAILURE(switchControl(false));
    clickAt(600, 200);
    ASSERT_NO_FATAL_FAILURE(switchControl(true));
    clickAt(40, 60);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return strip->Clicks() >= 3; }));
    EXPECT_EQ(strip->Clicks(), 3);
    EXPECT_EQ(strip->LastClick(), StripWindow::At(40, 60));
    EXPECT_EQ(strip->LastButton(), 1u);

    // A stopped view takes nothing more.
    viewer->AppShare()->StopVncView(100);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return inputWindows() == 0; }));
    EXPECT_EQ(vnc->ViewersControlling(), 0);
    sharer->AppShare()->StopVncHost();
}

// Remote control is the granted viewer's alone: two viewers have their views' switches on, the
// sharer grants the first. Only the first one's clicks reach the sharer's window; the second
// one's, a link that claims the first one's user with the second one's code, and the first one's
// after the take-back are dropped by the host or refused by the VNC server.
TEST_F(ScreenShareGui, RemoteControlBelongsToTheGrantedViewer)
{
    Client* sharer = Join(100, u"sharer");
    Client* granted = Join(101, u"granted");
    Client* other = Join(102, u"other");
    ASSERT_TRUE(sharer && granted && other);
    vncremote::VncHostParam param;
    ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));
    const Window windows[2] = {NewWindow(), NewWindow(kWidth + 20)};
    Client* viewers[2] = {granted, other};
    RemoteScreenViewParam views[2];
    for (int i = 0; i < 2; ++i) {
        views[i].hWnd = static_cast<uintptr_t>(windows[i]);
        views[i].right = kWidth;
        views[i].bottom = kHeight;
        ASSERT_TRUE(viewers[i]->AppShare()->StartVncView(100, 0, &views[i], nullptr));
        vyntest::WindowCapture capture;
        ASSERT_TRUE(ShowsDesktopOf(windows[i], 100, &capture));
        SetViewControl(&views[i], true);
        viewers[i]->AppShare()->SetVncView(&views[i]);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return sharetest::ChildWindowCount(display, windows[i]) == 1; }));
    }
    ASSERT_EQ(vnc->ViewersControlling(), 2);
    auto grant = [&](bool on) {
        param.nControlMode = on ? 2 : 0;
        param.nControlUser = on ? 101 : 0;
        sharer->AppShare()->SetVncHost(&param, false);
    };
    // The one who claims 101's links: the guest's own code from its room login reply, 101's user id.
    VncServerEntry guest;
    ASSERT_TRUE(ReadVncServerEntry(other->meeting->GetDataContainer(), &guest));
    std::string guid;
    commonutil::GuidToString(guest.guid, guid);
    vncremote::RfbViewer rogue;

    enum class From { kGranted, kOther, kRogue };
    struct Row {
        const char* name;
        From from;
        bool grant;
        bool lands;
    };
    const Row rows[] = {
        {"the granted viewer", From::kGranted, true, true},
        {"another viewer", From::kOther, true, false},
        {"a link claiming the granted viewer's user", From::kRogue, true, false},
        {"the granted viewer after the take-back", From::kGranted, false, false},
    };
    int spot = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        grant(row.grant);
        const int clicks = strip->Clicks(), dropped = vnc->HostInputDropped();
        // A spot of its own for each row, on the sharer's screen (the views show it 1:1).
        const int x = 100 + 150 * spot, y = 100 + 60 * spot;
        ++spot;
        bool sent = true;
        if (row.from == From::kRogue) {
            const std::string request = "VIEW 101 100 " + std::to_string(guest.appId) + " " +
                                        std::to_string(guest.checkCode) + " " + guid;
            sent = rogue.Start(guest.address, request, nullptr, nullptr);
            EXPECT_FALSE(sent) << "the VNC server took another user's code";
            if (sent) {
                EXPECT_TRUE(rogue.SendPointer(x, y, 1));
                EXPECT_TRUE(rogue.SendPointer(x, y, 0));
            }
        } else {
            const int origin = row.from == From::kGranted ? 0 : kWidth + 20;
            XTestFakeMotionEvent(display, -1, origin + x, y, CurrentTime);
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
        }
        if (row.lands) {
            ASSERT_TRUE(vyntest::WaitUntil([&] { return strip->Clicks() == clicks + 1; }));
            EXPECT_EQ(strip->LastClick(), StripWindow::At(x, y));
        } else if (sent) {
            // The press and the release reached the host and went no further.
            ASSERT_TRUE(vyntest::WaitUntil([&] { return vnc->HostInputDropped() >= dropped + 2; }));
            EXPECT_EQ(strip->Clicks(), clicks);
        }
    }
    rogue.Stop();
    EXPECT_EQ(strip->Clicks(), 1);
    for (int i = 0; i < 2; ++i) viewers[i]->AppShare()->StopVncView(100);
    sharer->AppShare()->StopVncHost();
}

// The sharer's whole screen arrives at its own size, odd sizes too, and a click at the view's last
// column and row lands in the sharer's last column and row.
TEST_F(ScreenShareGui, TheWholeScreenArrivesAndItsLastColumnTakesClicks)
{
    Client* sharer = Join(100, u"sharer");
    Client* viewer = Join(101, u"viewer");
    ASSERT_TRUE(sharer && viewer);
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1280, 720}, Size{1279, 719}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const std::string geometry = std::to_string(size.width) + "x" + std::to_string(size.height) + "x24";
        vyntest::XvfbServer screen(geometry.c_str(), {}, false);
        ASSERT_FALSE(screen.display().empty());
        StripWindow whole(screen.display(), 100, size.width, size.height);
        ASSERT_TRUE(whole.Ready());
        vnc->SetCaptureDisplay(screen.display());
        vncremote::VncHostParam param;
        param.nControlMode = 2;
        param.nControlUser = 101;
        ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));
        Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, size.width, size.height, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        RemoteScreenViewParam view;
        view.hWnd = static_cast<uintptr_t>(window);
        view.right = size.width;
        view.bottom = size.height;
        struct Arrived {
            static void OnFrame(void* self, const uint8_t*, size_t, int32_t width, int32_t height, int32_t)
            {
                static_cast<Arrived*>(self)->width = width;
                static_cast<Arrived*>(self)->height = height;
            }
            std::atomic<int> width{0}, height{0};
        } arrived;
        AppShareComponent* component = viewer->meeting->GetDataContainer()->GetAppShareComponent();
        // Whatever fails below, the view and the host go before their screens do.
        struct Ending {
            ~Ending()
            {
                component->SetVncViewDataSink(nullptr, nullptr);
                viewer->AppShare()->StopVncView(100);
                sharer->AppShare()->StopVncHost();
                EXPECT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kHost) == 0; }));
                XDestroyWindow(display, window);
            }
            AppShareComponent* component;
            Client* viewer;
            Client* sharer;
            IVncRemoteTestControl* vnc;
            Display* display;
            Window window;
        } ending{component, viewer, sharer, vnc, display, window};
        ASSERT_TRUE(viewer->AppShare()->StartVncView(100, 0, &view, nullptr));
        component->SetVncViewDataSink(&arrived, &Arrived::OnFrame);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return arrived.width.load() > 0; }));
        EXPECT_EQ(arrived.width.load(), size.width);
        EXPECT_EQ(arrived.height.load(), size.height);
        SetViewControl(&view, true);
        viewer->AppShare()->SetVncView(&view);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return sharetest::ChildWindowCount(display, window) == 1; }));
        ASSERT_TRUE(vyntest::WaitUntil([&] { return vnc->ViewerFramesPainted() > 0; }));
        XTestFakeMotionEvent(display, -1, size.width - 1, size.height - 1, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return whole.Clicks() == 1; }));
        EXPECT_EQ(whole.LastClick(), StripWindow::At(size.width - 1, size.height - 1));
    }
}

// Several viewers of one sharer, each over its own RFB session: one that goes leaves the host and
// the other viewer going on.
TEST_F(ScreenShareGui, OneViewerGoingLeavesTheOthers)
{
    Client* sharer = Join(100, u"sharer");
    Client* first = Join(101, u"first");
    Client* second = Join(102, u"second");
    ASSERT_TRUE(sharer && first && second);
    vncremote::VncHostParam param;
    ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));
    Window windows[2] = {NewWindow(), NewWindow(kWidth + 20)};
    RemoteScreenViewParam views[2];
    Client* viewers[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        views[i].hWnd = static_cast<uintptr_t>(windows[i]);
        ASSERT_TRUE(viewers[i]->AppShare()->StartVncView(100, 0, &views[i], nullptr));
    }
    vyntest::WindowCapture capture;
    uint32_t seen = 0;
    for (Window window : windows) ASSERT_TRUE(ShowsDesktopOf(window, 100, &capture));
    EXPECT_EQ(vnc->HostViewers(), 2);

    first->AppShare()->StopVncView(100);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return vnc->HostViewers() == 1; }));
    // The other view still follows the sharer's screen.
    ASSERT_TRUE(ShowsDesktopOf(windows[1], 100, &capture, 0, &seen));
    ASSERT_TRUE(ShowsDesktopOf(windows[1], 100, &capture, seen));
    second->AppShare()->StopVncView(100);
    sharer->AppShare()->StopVncHost();
}

} // namespace
