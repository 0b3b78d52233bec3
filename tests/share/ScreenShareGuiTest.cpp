// Screen sharing between clients of one room, with the VNC stand-in painting into real windows of
// a private Xvfb: the share is announced, the other client's view shows the sharer's desktop
// (read back pixel by pixel), frames reach the frame path, a broken link restarts the view, and
// remote control reaches a client only from whom it may come. Screen share 2 stops at the media
// processor this build does not make.
#include "ShareTestUtil.h"

#include "ConfigCenter.h"
#include "VncRemoteTestControl.h"
#include "XvfbServer.h"
#include "app/AppComponent.h"
#include "data/MeetingDataContainer.h"
#include "share/AppShareComponent.h"

#include <algorithm>
#include <atomic>

namespace {

using namespace sharetest;

constexpr int kWidth = 960;  // the viewer's desktop at its own size: strip blocks of 20 pixels
constexpr int kHeight = 540;

size_t CountCalls(const std::vector<std::string>& log, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.compare(0, prefix.size(), prefix) == 0;
    }));
}

// Runs once everything posted to a meeting's pump before it has run.
class PumpProbe : public commonutil::IMsgHandler {
public:
    explicit PumpProbe(MsgPumpClient* client) : m_client(client)
    {
        m_client->GetMsgPump()->AddMsgHandler(this);
        m_client->GetMsgPump()->AddMsgHandlerForId(kProbe, this);
    }
    ~PumpProbe() override { m_client->GetMsgPump()->RemoveMsgHandler(this); }
    bool Flush()
    {
        int before = m_seen.load();
        return m_client->Post(GetTargetKey(), kProbe, 0, 0, 0) &&
               vyntest::WaitUntil([&] { return m_seen.load() > before; });
    }
    bool HandleProcess(commonutil::Message* message) override
    {
        m_client->FreeMessage(message);
        ++m_seen;
        return true;
    }

private:
    static constexpr uint32_t kProbe = 4242;
    MsgPumpClient* m_client;
    std::atomic<int> m_seen{0};
};

class ScreenShareGui : public ShareFixture {
protected:
    static void SetUpTestSuite() { s_xvfb = std::make_unique<vyntest::XvfbServer>("1280x720x24"); }
    static void TearDownTestSuite() { s_xvfb.reset(); }

    void SetUp() override
    {
        ASSERT_FALSE(s_xvfb->display().empty()) << "Xvfb did not start";
        ShareFixture::SetUp();
        vnc = GetVncRemoteTestControl();
        ASSERT_NE(vnc, nullptr) << "libVncRemote.so is not loaded";
        vnc->Reset();
        display = XOpenDisplay(s_xvfb->display().c_str());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override
    {
        // The control is gone with the library once the application is released.
        if (vnc) vnc->Reset();
        ShareFixture::TearDown();
        if (display) XCloseDisplay(display);
    }

    Window NewWindow()
    {
        Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        return window;
    }

    void SetScreenShare2(bool on)
    {
        void* center = nullptr;
        IComponentFactory* factory = app->GetAppComponent()->GetComponentFactory();
        ASSERT_GE(factory->QueryInterface(IID_IConfigCenter, &center), 0);
        static_cast<IConfigCenter*>(center)->Set("xvp.ss2.enable", on ? "1" : "0");
        static_cast<IConfigCenter*>(center)->Release();
    }

    static std::unique_ptr<vyntest::XvfbServer> s_xvfb;
    // Outlive the clients, which the fixture's TearDown ends.
    AppShareListener atFirst, atSecond;
    IVncRemoteTestControl* vnc = nullptr;
    Display* display = nullptr;
};

std::unique_ptr<vyntest::XvfbServer> ScreenShareGui::s_xvfb;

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
    EXPECT_EQ(CountCalls(calls, "Host.Start 100 7 4 127.0.0.1"), 2u);

    // The host's frames reach the frame path once the sink is on.
    sharer->AppShare()->SetVncDataSink(true);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return sharer->AppShare()->GetConvertedFrames() >= 2; }));
    sharer->AppShare()->SetVncDataSink(false);

    // The viewer paints the sharer's desktop into its window.
    Window window = NewWindow();
    RemoteScreenViewParam view;
    view.hWnd = static_cast<uintptr_t>(window);
    ASSERT_TRUE(viewer->AppShare()->StartVncView(100, 0, &view, nullptr));
    uint32_t shown = 0;
    vyntest::WindowCapture capture;
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        capture = vyntest::GrabWindow(display, window, kWidth, kHeight);
        return DecodeDesktopStrip(capture.luma.data(), kWidth, kWidth, &shown) && shown == 100;
    })) << "the window shows user " << shown;
    vyntest::SaveScreenshot(capture, "screen_share_view.ppm");
    EXPECT_EQ(CountCalls(vnc->TakeCallLog(), "Viewer.Start 100 101 4 127.0.0.1"), 1u);

    viewer->AppShare()->SetVncDataSink(true);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return viewer->AppShare()->GetConvertedFrames() >= 2; }));

    // A broken link (1011 with 6) starts the view again for the same user and window.
    vnc->RaiseViewRestart();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return CountCalls(vnc->TakeCallLog(), "Viewer.Start 100") == 1; }));
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        capture = vyntest::GrabWindow(display, window, kWidth, kHeight);
        return DecodeDesktopStrip(capture.luma.data(), kWidth, kWidth, &shown) && shown == 100;
    }));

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

TEST_F(ScreenShareGui, ScreenShare2StopsAtTheMediaProcessor)
{
    SetScreenShare2(true);
    Client* sharer = Join(100, u"sharer");
    Client* viewer = Join(101, u"viewer");
    ASSERT_TRUE(sharer && viewer);

    // The host streams instead of starting its own link; a share without sound announces 0.
    vncremote::VncHostParam param;
    ASSERT_TRUE(sharer->AppShare()->StartVncHost(&param, nullptr));
    std::vector<std::string> state = Received(6509, 1);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_NE(state[0].find("<VNCAudioID val=\"0\" />"), std::string::npos) << state[0];
    std::vector<std::string> calls = vnc->TakeCallLog();
    EXPECT_EQ(CountCalls(calls, "Host.StartStream"), 1u);
    EXPECT_EQ(CountCalls(calls, "Host.Start "), 0u);

    // The render manager is the view component of this mode.
    AppShareComponent* component = viewer->meeting->GetDataContainer()->GetAppShareComponent();
    ASSERT_NE(component->GetVncView(), nullptr);
    EXPECT_EQ(vnc->Live(IVncRemoteTestControl::kRenderManager), 1);

    // Three failed AddRender2: no view, no reception.
    Window window = NewWindow();
    RemoteScreenViewParam view;
    view.hWnd = static_cast<uintptr_t>(window);
    vnc->FailAddRender2(3);
    EXPECT_FALSE(viewer->AppShare()->StartVncView(100, 0, &view, nullptr));
    calls = vnc->TakeCallLog();
    EXPECT_EQ(CountCalls(calls, "Render.AddRender2"), 3u);
    EXPECT_EQ(CountCalls(calls, "Viewer."), 0u);
    EXPECT_EQ(component->GetRenderId(), 0);

    // A render made, but no media processor to feed it: given back, and no view.
    EXPECT_FALSE(viewer->AppShare()->StartVncView(100, 0, &view, nullptr));
    calls = vnc->TakeCallLog();
    EXPECT_EQ(CountCalls(calls, "Render.AddRender2"), 1u);
    EXPECT_EQ(CountCalls(calls, "Render.RemoveRender"), 1u);
    // Without a render id there is nothing to show or hide.
    viewer->AppShare()->ShowVncView(true);
    EXPECT_EQ(CountCalls(vnc->TakeCallLog(), "Render.ShowRender"), 0u);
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

} // namespace
