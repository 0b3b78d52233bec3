// The component loader on its own (no configuration store), against the framework core stand-in,
// the thread pump, the connection component, the AV environment and web-request components.
#include "av/AppAVDevice.h"
#include "AVDeviceTestControl.h"
#include "VideoDeviceTestControl.h"
#include "app/AppComponent.h"
#include "AppTestUtil.h"
#include "av/AudioTestImpl.h"
#include "app/ConfigChannel.h"
#include "config/LoginRecords.h"
#include "MsgPump.h"
#include "ThreadPumpTestControl.h"
#include "WebRequest/IWebRequest.h"
#include "XvpConnection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using meetingcore::AppComponent;

// Takes AppComponent through its life: InitFrameWork loads the framework, CreateComponents makes
// the network, connection and pumps, InitDeviceFeature and EnableDevice start the device side, and
// Release undoes it. Failures are injected through control objects that are fetched once the
// framework is loaded, and fetched again after each reload. Tests that load and release by
// themselves use the base fixture; those about devices start from a derived one with the
// components already made. Library probes after Release show whether an object was left holding a
// library in memory.
bool LibraryLoaded(const char* name)
{
    // RTLD_NOLOAD gives a handle only for a library already in the process, so the question does
    // not load it.
    void* library = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    // A successful probe adds a reference; unless it is given back, the library stays mapped and
    // later checks fail.
    if (library) dlclose(library);
    return library != nullptr;
}

class AppComponentTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The flags are a process-wide global, so a value left by one test would choose the mode
        // of the next.
        meetingcore::g_dwSdkModeFlags = 0;
        // Looked up afresh and checked for null, since a test may already have released the
        // framework. This comes before Release, while the controls still exist.
        if (IThreadPumpTestControl* pumps = GetThreadPumpTestControl()) pumps->ClearFailures();
        if (IKorvaneTestControl* control = GetKorvaneTestControl()) control->ClearFailures();
        m_component.Release();
        EXPECT_FALSE(apptest::CoreIsLoaded());
    }

    // Loads the framework; its log lines are captured from then on.
    void Load()
    {
        std::u16string log = m_dir.Wide() + u"/";
        ASSERT_EQ(m_component.InitFrameWork(u"/program/", log.c_str()), 1);
        m_control = GetKorvaneTestControl();
        ASSERT_NE(m_control, nullptr);
        m_control->SetCapture(true);
    }

    // Reads one client property as text. `length` goes in as the buffer size and comes back as the
    // value's length. A missing property gives "<absent>", which keeps it distinct from an empty
    // value. The config channel must exist, so InitDeviceFeature has to come first.
    std::string Property(const char* name)
    {
        char buffer[512] = {};
        int length = sizeof(buffer);
        if (m_component.GetConfigChannel()->GetPropertyValue(name, buffer, &length) != 1) return "<absent>";
        return std::string(buffer, length);
    }

    apptest::TempDir m_dir{"app_comp"};
    AppComponent m_component{nullptr};
    IKorvaneTestControl* m_control = nullptr;
};

TEST_F(AppComponentTest, ModeFlagsGiveTheFrameworkMode)
{
    // Either of the two low bits gives mode 1: flags 3 has both and still gives 1, while 4 has
    // neither and gives 0.
    const struct {
        uint32_t flags;
        int32_t mode;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 0}};
    for (const auto& c : cases) {
        // Set before InitFrameWork, which passes the mode on; each round therefore loads and
        // releases the framework anew.
        meetingcore::g_dwSdkModeFlags = c.flags;
        std::u16string log = m_dir.Wide() + u"/";
        ASSERT_EQ(m_component.InitFrameWork(u"/program/", log.c_str()), 1);
        IKorvaneTestControl* control = GetKorvaneTestControl();
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetInitMode(), c.mode) << c.flags;
        EXPECT_EQ(control->GetConfigPath(), log);
        EXPECT_EQ(m_component.Release(), 1);
        EXPECT_FALSE(apptest::CoreIsLoaded());
    }
}

TEST_F(AppComponentTest, LoadsTheComponentListAndStartsThePumps)
{
    Load();
    std::vector<std::string> loaded = m_control->GetLoadedComponents();
    for (const char* name : {"libThreadPump.so", "libXvpTransport.so", "libAVEnv.so"})
        EXPECT_NE(std::find(loaded.begin(), loaded.end(), name), loaded.end()) << name;
    IThreadPumpTestControl* pumps = GetThreadPumpTestControl();
    ASSERT_NE(pumps, nullptr);
    // Pumps are counted against the number already alive, and CreateComponents must add two: the
    // thread pump and the attachable one.
    int before = pumps->LivePumps();
    ASSERT_EQ(m_component.CreateComponents(), 1);
    EXPECT_EQ(pumps->LivePumps(), before + 2);
    EXPECT_NE(m_component.GetNetwork(), nullptr);
    EXPECT_NE(m_component.GetConnection(), nullptr);
    EXPECT_NE(m_component.GetMsgPumpFactory(), nullptr);
    ASSERT_NE(m_component.GetAppMsgPumpClient(), nullptr);
    EXPECT_EQ(m_component.GetAppMsgPumpClient()->GetMsgPump(), m_component.GetAppMsgPump());
    EXPECT_EQ(m_component.GetAppMsgPumpClient()->GetParent(), m_component.GetAppMsgPumpThread());
    EXPECT_EQ(m_component.GetReservedComponent(), nullptr);
    EXPECT_EQ(m_component.GetReservedComponentValue(), 0);
    EXPECT_EQ(m_component.GetReservedValue(), 0);
    // Still null because the device side, which brings the monitor data, has not been started.
    EXPECT_EQ(m_component.GetAVMonitorData(), nullptr);
    EXPECT_EQ(m_component.GetAVPluginConfig(), nullptr);
    // Written before capture could start: read from the module's log file.
    std::string logFile = m_control->GetLogFilePath("Tessaly");
    EXPECT_NE(apptest::ReadFile(logFile).find("FWInitFrameWorkFromPath /program/, " + m_dir.Path() + "/."),
              std::string::npos)
        << logFile;

    EXPECT_EQ(m_component.Release(), 1);
    // Every component object was released: the framework could unload each library.
    for (const char* name : {"libKorvane32.so", "libThreadPump.so", "libXvpTransport.so", "libAVEnv.so"})
        EXPECT_FALSE(LibraryLoaded(name)) << name;
    // A second Release with nothing loaded also succeeds, which TearDown relies on.
    EXPECT_EQ(m_component.Release(), 1);
}

// One step of CreateComponents made to fail. The injector gets both controls because the object
// creations fail in the framework and the pump creations in the pump library.
struct FailureCase {
    const char* name;
    std::function<void(IKorvaneTestControl*, IThreadPumpTestControl*)> inject;
    const char* line;  // null: the step writes none
};

TEST_F(AppComponentTest, EachCreationFailingGivesItsLineAndACleanRelease)
{
    const FailureCase cases[] = {
        {"network", [](IKorvaneTestControl* c, IThreadPumpTestControl*) { c->FailCreation(IID_IWNetwork, E_FAIL, 1); },
         "QueryInterface IID_IWNetwork failed,hr = 80004005.\n"},
        {"connection",
         [](IKorvaneTestControl* c, IThreadPumpTestControl*) {
             // A different error code from the other cases, so the expected line shows that the
             // real code is logged: E_NOINTERFACE prints as 80004002, E_FAIL as 80004005.
             c->FailCreation(avcore::CLSID_SessionManager2, E_NOINTERFACE, 1);
         },
         "CreateComponent CLSID_SessionManager2 failed,hr = 80004002.\n"},
        {"pump factory",
         [](IKorvaneTestControl* c, IThreadPumpTestControl*) {
             c->FailCreation(threadpump::CLSID_MsgPumpFactory, E_FAIL, 1);
         },
         "CreateComponent CLSID_MsgPumpFactory failed,hr = 80004005.\n"},
        {"pump thread",
         [](IKorvaneTestControl*, IThreadPumpTestControl* p) { p->FailCreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, 1); },
         "Create app msg pump failed\n"},
        {"attachable pump",
         [](IKorvaneTestControl*, IThreadPumpTestControl* p) {
             p->FailCreateMsgPump(threadpump::MSGPUMP_KIND_ATTACHABLE, 1);
         },
         nullptr},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a newly loaded framework, as the previous round ended with
        // Release; the injection must fall between loading and CreateComponents.
        Load();
        IThreadPumpTestControl* pumps = GetThreadPumpTestControl();
        ASSERT_NE(pumps, nullptr);
        c.inject(m_control, pumps);
        EXPECT_EQ(m_component.CreateComponents(), 0);
        // Whichever step fails, even the last one, no application pump may be left visible.
        EXPECT_EQ(m_component.GetAppMsgPump(), nullptr);
        // Without the application pump the device side does not start.
        EXPECT_EQ(m_component.InitDeviceFeature(), 0);
        meetingcore::EnableDeviceParam record;
        EXPECT_EQ(m_component.EnableDevice(&record), 0);
        // The lines are taken before Release, because `m_control` is not usable once the framework
        // is unloaded.
        auto lines = m_control->TakeCapturedLines();
        if (c.line) {
            EXPECT_TRUE(apptest::HasLine(lines, c.line));
        }
        pumps->ClearFailures();
        m_control->ClearFailures();
        EXPECT_EQ(m_component.Release(), 1);
        for (const char* name : {"libKorvane32.so", "libThreadPump.so", "libXvpTransport.so"})
            EXPECT_FALSE(LibraryLoaded(name)) << name;
    }
}

TEST_F(AppComponentTest, WebRequestIsCreatedOnFirstRequestAndRetriedAfterAFailure)
{
    // libcurl and its TLS library keep process-wide state that only process exit frees: the
    // component library stays mapped so that this state is not orphaned by the framework's unload.
    void* pinned = dlopen((apptest::ProgramDir() + "libQzClientNetwork.so").c_str(), RTLD_NOW | RTLD_NODELETE);
    if (!pinned) GTEST_SKIP() << "web-request component not built";
    // The handle can go at once: RTLD_NODELETE keeps the library mapped after its last close.
    dlclose(pinned);
    Load();
    // Only one creation fails. The first request gives null and that result is not kept, the
    // second creates the object, and the third returns the same pointer.
    m_control->FailCreation(webrequest::CLSID_WebRequest, E_FAIL, 1);
    EXPECT_EQ(m_component.GetWebRequest(), nullptr);
    webrequest::IWebRequest* request = m_component.GetWebRequest();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(m_component.GetWebRequest(), request);
}

// Starts each test with the framework loaded and the components made, but without the device side,
// so a test can also check the state before InitDeviceFeature.
class DeviceSideTest : public AppComponentTest {
protected:
    void SetUp() override
    {
        Load();
        ASSERT_EQ(m_component.CreateComponents(), 1);
    }
};

TEST_F(DeviceSideTest, DeviceNotifyRefreshesTheClientProperties)
{
    IAVDeviceTestControl* avd = GetAVDeviceTestControl();
    IVideoDeviceTestControl* cams = GetVideoDeviceTestControl();
    ASSERT_NE(avd, nullptr);
    ASSERT_NE(cams, nullptr);
    // Puts both device controls back to their default lists, which the first property checks below
    // expect.
    avd->Reset();
    cams->Reset();
    EXPECT_EQ(m_component.InitDeviceFeature(), 1);
    meetingcore::AppAVDevice* device = m_component.GetLocalAVDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_NE(m_component.GetConfigChannel(), nullptr);
    ASSERT_NE(m_component.GetAVEnvComponent(), nullptr);
    EXPECT_NE(m_component.GetAVMonitorData(), nullptr);

    meetingcore::EnableDeviceParam record;
    record.DeviceName = u"Room PC";
    ASSERT_EQ(m_component.EnableDevice(&record), 1);
    EXPECT_NE(m_component.GetAudioTest(), nullptr);
    EXPECT_EQ(Property("deciveName"), "Room PC");
    // Each name is followed by a semicolon, the last one too, so two microphones read as "Mic
    // A;麦克风 B;".
    EXPECT_EQ(Property("microphone"), "Synthetic Microphone;");
    const WBASE_NOTIFY& notify = device->GetAVDeviceChangeNotify();
    EXPECT_EQ(notify.mode, WBASE_NOTIFY_MODE_CALLBACK);
    EXPECT_EQ(notify.msgId, 1001u);
    // The callback is a static function; this pointer is how it finds its component again.
    EXPECT_EQ(notify.userData, &m_component);

    // Nothing changed: nothing is refreshed.
    EXPECT_EQ(WBaseNotifyCall(&notify, 4101, 0, 0), 1);
    EXPECT_EQ(Property("microphone"), "Synthetic Microphone;");

    avd->SetCapNames({u"Mic A", u"麦克风 B"}, false);
    avd->SetPlayNames({u"Speaker"}, false);
    // The second camera is marked busy and must be missing from the camera property, which is
    // expected to hold "Cam 1;" alone.
    cams->SetCameras({{0, 0, u"cam-1", u"Cam 1", 0}, {1, 1, u"cam-busy", u"Cam busy", 0}}, false);
    // The device reports on its own thread.
    std::thread reporter([&notify] { WBaseNotifyCall(&notify, 4101, 0, 0); });
    // The properties are read right after the join, so the refresh has to be finished before the
    // callback returns on the reporting thread.
    reporter.join();
    EXPECT_EQ(Property("microphone"), "Mic A;麦克风 B;");
    EXPECT_EQ(Property("speaker"), "Speaker;");
    EXPECT_EQ(Property("camaraModel"), "Cam 1;");
    // A second EnableDevice reuses what exists.
    meetingcore::IAudioTest* test = m_component.GetAudioTest();
    EXPECT_EQ(m_component.EnableDevice(&record), 1);
    EXPECT_EQ(m_component.GetAudioTest(), test);
    // Changing the device lists here must not matter: a repeated InitDeviceFeature keeps the
    // existing device object.
    avd->Reset();
    cams->Reset();
    EXPECT_EQ(m_component.InitDeviceFeature(), 1);
    EXPECT_EQ(m_component.GetLocalAVDevice(), device);

    auto lines = m_control->TakeCapturedLines();
    EXPECT_TRUE(apptest::HasLine(lines, "meetingcore::AppComponent::InitDeviceFeature()\n"));
    EXPECT_TRUE(apptest::HasLine(lines, "meetingcore::AppComponent::EnableDevice()\n"));
}

TEST_F(DeviceSideTest, NotifyFiltersAndReloadWithoutFlags)
{
    EXPECT_EQ(m_component.ReloadFeature(true, true), 0);  // no channel yet
    EXPECT_EQ(AppComponent::OnDeviceNotify(1001, 4101, 0, 0, nullptr), 0);
    // Message 1001 is the one registered in the device's notify record; another number is refused
    // even with a valid component.
    EXPECT_EQ(AppComponent::OnDeviceNotify(1002, 4101, 0, 0, &m_component), 0);
    m_component.InitDeviceFeature();
    // With neither flag there is nothing to reload and the result is 0; one flag is enough for 1.
    EXPECT_EQ(m_component.ReloadFeature(false, false), 0);
    EXPECT_EQ(m_component.ReloadFeature(true, false), 1);
    // The device side's objects refuse a missing pump client.
    meetingcore::AudioTestImpl test;
    EXPECT_FALSE(test.Init(nullptr));
    meetingcore::AppAVDevice device;
    EXPECT_EQ(device.Init(nullptr), E_FAIL);
    // Release also succeeds on a device whose Init was refused.
    EXPECT_EQ(device.Release(), 1);
}

TEST_F(DeviceSideTest, RtspCallbackIsGuarded)
{
    m_component.InitDeviceFeature();
    // No callback: an RTSP report changes nothing and does not refresh the lists.
    EXPECT_EQ(AppComponent::OnDeviceNotify(1001, 4103, 5, 0, &m_component), 0);

    std::vector<std::pair<unsigned, uintptr_t>> calls;
    m_component.SetRtspDeviceCallback(
        [&calls](unsigned message, uintptr_t value) { calls.emplace_back(message, value); });
    // The notification's first value becomes the callback's message and the second its value, so
    // (1001, 4103, 9) arrives as the pair (4103, 9).
    for (uintptr_t value1 : {4102u, 4103u, 4104u})
        EXPECT_EQ(AppComponent::OnDeviceNotify(1001, value1, 9, 0, &m_component), 1);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], std::make_pair(4103u, uintptr_t{9}));
    // The status record's address travels whole.
    const uintptr_t high = static_cast<uintptr_t>(0x7F00000000ull) | 0x1234;
    EXPECT_EQ(AppComponent::OnDeviceNotify(1001, 4102, high, 0, &m_component), 1);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].second, high);
    // Brings the list back to three entries, so the count below shows that the cleared callback
    // was not called.
    calls.pop_back();
    m_component.SetRtspDeviceCallback({});
    EXPECT_EQ(AppComponent::OnDeviceNotify(1001, 4102, 1, 0, &m_component), 0);
    EXPECT_EQ(calls.size(), 3u);

    // Set and cleared on this thread while the device thread reports: once a change has returned,
    // the old callback neither runs nor is called again.
    std::atomic<bool> stop{false};
    // Counts the callbacks in progress: raised on entry and lowered on exit.
    std::atomic<int> running{0};
    std::atomic<bool> overlap{false};
    std::thread device([&] {
        while (!stop) AppComponent::OnDeviceNotify(1001, 4102, 1, 0, &m_component);
    });
    for (int round = 0; round < 200; ++round) {
        // Every round's callback holds and reads its own heap value, so running a callback that
        // was already destroyed would touch freed memory.
        auto alive = std::make_shared<int>(round);
        m_component.SetRtspDeviceCallback([alive, &running, &overlap](unsigned, uintptr_t) {
            if (++running > 1) overlap = true;
            (void)*alive;
            --running;
        });
        m_component.SetRtspDeviceCallback({});
        // Zero is certain here only if SetRtspDeviceCallback waits for a call in progress before
        // it returns. The check is an EXPECT because leaving the test early would destroy a
        // joinable std::thread, which ends the process.
        EXPECT_EQ(running.load(), 0);
    }
    // Must come before the join, or the reporting loop would never end.
    stop = true;
    device.join();
    EXPECT_FALSE(overlap.load());
}

TEST_F(DeviceSideTest, AudioTestReportsReachListenersOnThePump)
{
    meetingcore::EnableDeviceParam record;
    ASSERT_EQ(m_component.EnableDevice(&record), 1);
    // The getter returns the interface; the cast makes sure the concrete class is behind it.
    auto* test = dynamic_cast<meetingcore::AudioTestImpl*>(m_component.GetAudioTest());
    ASSERT_NE(test, nullptr);
    EXPECT_FALSE(test->StartCaptureTest(0, u"/tmp/none.wav"));  // no audio device yet
    apptest::AudioTestListener listener;
    test->AddNotify(&listener);
    // Off the list on every way out of the test, before the listener goes.
    struct Unsubscribe {
        meetingcore::AudioTestImpl* test;
        apptest::AudioTestListener* listener;
        ~Unsubscribe() { test->RemoveNotify(listener); }
    } unsubscribe{test, &listener};
    MsgPumpClient* client = m_component.GetAppMsgPumpClient();
    // Posted straight to the audio test's own target on the application pump, so no audio device
    // is needed to produce a report.
    ASSERT_TRUE(client->Post(test->GetTargetKey(), 1012, 0, 2, 0));
    ASSERT_TRUE(client->Post(test->GetTargetKey(), 1015, 0, 7, 0));
    // Post only queues the message, so the test waits until both reports have arrived before
    // reading the values.
    ASSERT_TRUE(listener.WaitFor(2));
    // Message 1012 shows up as its plain value 2 and message 1015 as 1000 + 7 = 1007, which tells
    // the two kinds apart and also fixes their order.
    EXPECT_EQ(listener.Values(), (std::vector<uintptr_t>{2, 1007}));
}

} // namespace
