// The meeting window in a room of the local servers through the real SDK, as the launcher starts
// it: entering, the leave when another user closes the meeting, and other users' cameras (vyn_host
// participants) painted into the panels, read back from the screen.
#include "CListMsgView.h"
#include "CListUserView.h"
#include "ClientLoginServers.h"
#include "ClientStart.h"
#include "ClientTestEnv.h"
#include "HostProcess.h"
#include "LayoutCheck.h"
#include "MeetingWidget.h"
#include "MultiAVMP.h"
#include "MultiAVMPTestControl.h"
#include "RtspCamera.h"
#include "QChatWidget.h"
#include "QEnterTextEdit.h"
#include "SdkEvents.h"
#include "SdkManager.h"
#include "UiManager.h"
#include "VideoDeviceTestControl.h"
#include "XvpConnectionTestControl.h"
#include "clientCfg.h"
#include "msgDataModel.h"
#include "ui_MeetingWidget.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

// Last: X11's macros clash with the names of the headers above.
#include "XvfbServer.h"
#undef Status
#include "PanelCapture.h"

namespace {

using namespace roomtest;

// From a thread of its own, asks the GUI thread to answer every few milliseconds and keeps the
// longest wait for an answer: what a window manager's ping would have waited. Each wait is also
// split by what the GUI thread did meanwhile: its own CPU time (the work it did before answering)
// and its time ready to run but not scheduled (a loaded machine), both from the kernel; the rest
// it was asleep, held up by something it waited for (a lock, a synchronous call).
class GuiPinger {
public:
    // Made on the GUI thread.
    GuiPinger()
    {
        if (pthread_getcpuclockid(pthread_self(), &m_guiClock) != 0) m_guiClock = -1;
        m_schedstat = "/proc/self/task/" + std::to_string(static_cast<long>(syscall(SYS_gettid))) + "/schedstat";
        m_thread = std::thread([this] { Run(); });
    }
    ~GuiPinger() { Stop(); }
    void Stop()
    {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }
    std::chrono::milliseconds Longest() const { return std::chrono::milliseconds(m_longestMs.load()); }
    std::chrono::milliseconds LongestWork() const { return std::chrono::milliseconds(m_longestWorkMs.load()); }
    // The longest time within one wait that the GUI thread slept; -1 when the kernel does not say
    // how long the thread waited for a processor.
    std::chrono::milliseconds LongestAsleep() const { return std::chrono::milliseconds(m_longestAsleepMs.load()); }
    int Answers() const { return m_answers.load(); }
    // The waits over `least`, each as "<wait> ms (<work> ms of work, <asleep> ms asleep) at <ms
    // since the start>", once stopped.
    std::string WaitsOver(std::chrono::milliseconds least) const
    {
        std::string text;
        for (const Wait& wait : m_waits)
            if (wait.waitedMs >= least.count())
                text += std::to_string(wait.waitedMs) + " ms (" + std::to_string(wait.workMs) + " ms of work, " +
                        std::to_string(wait.asleepMs) + " ms asleep) at " + std::to_string(wait.atMs) + "; ";
        return text;
    }

private:
    struct Wait {
        long long atMs;
        long long waitedMs;
        long long workMs;
        long long asleepMs;
    };

    long long GuiWorkMs() const
    {
        timespec now{};
        if (m_guiClock == clockid_t(-1) || clock_gettime(m_guiClock, &now) != 0) return 0;
        return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
    // A thread's time ready to run but waiting for a processor; -1 when unknown.
    static long long QueuedMs(const std::string& schedstat)
    {
        std::ifstream stat(schedstat);
        long long running = 0, queued = -1;
        if (!(stat >> running >> queued)) return -1;
        return queued / 1000000;
    }
    long long GuiQueuedMs() const { return QueuedMs(m_schedstat); }
    // The pinger's own: it may be woken late too.
    static long long OwnQueuedMs() { return QueuedMs("/proc/thread-self/schedstat"); }

    void Run()
    {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        while (!m_stop.load()) {
            auto answer = std::make_shared<std::promise<void>>();
            std::future<void> answered = answer->get_future();
            const auto sent = Clock::now();
            const long long workAtSend = GuiWorkMs();
            const long long queuedAtSend = GuiQueuedMs();
            const long long ownQueuedAtSend = OwnQueuedMs();
            QMetaObject::invokeMethod(qApp, [answer] { answer->set_value(); }, Qt::QueuedConnection);
            bool ready = false;
            while (!ready && !m_stop.load())
                ready = answered.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready;
            // A ping still waiting at the stop counts for as long as it waited.
            const long long waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
            const long long work = GuiWorkMs() - workAtSend;
            const long long queuedNow = GuiQueuedMs();
            const long long ownQueuedNow = OwnQueuedMs();
            const long long ownQueued = ownQueuedAtSend < 0 || ownQueuedNow < 0 ? 0 : ownQueuedNow - ownQueuedAtSend;
            const long long asleep = queuedAtSend < 0 || queuedNow < 0
                                         ? -1
                                         : std::max(0LL, waited - work - (queuedNow - queuedAtSend) - ownQueued);
            m_longestMs.store(std::max(m_longestMs.load(), waited));
            m_longestWorkMs.store(std::max(m_longestWorkMs.load(), work));
            // A reading the kernel did not give leaves what was read before.
            if (asleep >= 0) m_longestAsleepMs.store(std::max(m_longestAsleepMs.load(), asleep));
            m_waits.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(sent - start).count(), waited, work,
                               asleep});
            if (ready) m_answers.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    clockid_t m_guiClock = clockid_t(-1);
    std::string m_schedstat;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_longestMs{0};
    std::atomic<long long> m_longestWorkMs{0};
    std::atomic<long long> m_longestAsleepMs{-1};  // -1 until the kernel told it once
    std::atomic<int> m_answers{0};
    std::vector<Wait> m_waits; // the pinger's own until it is stopped
    std::thread m_thread;
};

class MeetingWindowInRoom : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each case starts as a program does: a modal box waits for its answer.
        ASSERT_EQ(vyntest::TakeWaitingQuits(), 0) << "an earlier case left a quit for the application: a modal box "
                                                     "here would return at once, unanswered";
    }

    void TearDown() override
    {
        // Before the SDK (and the transport library with it) goes.
        mediaKeepAlive.reset();
        // A test that stopped early leaves the room as after another user's close.
        if (window) {
            EXPECT_EQ(LeaveAsTheMeetingCloses(), 0) << "the meeting window did not close";
        }
        hosts.clear();
        if (sdkStarted) releaseMeetingSdk();
        QApplication::setQuitOnLastWindowClosed(true);
        clientCfg::instance() = saved;
        unsetenv("VYN_WEBREQUEST_CA_BUNDLE");
    }

    // Enters the demo room with the launcher's parameters; `members` may join it afterwards.
    // `room`: the meeting server's script of the room, when not the servers' own.
    void Enter(const std::vector<std::string>& members = {}, const std::string& room = "")
    {
        servers = std::make_unique<vyntest::ClientLoginServers>(members);
        ASSERT_TRUE(servers->Ok());
        if (!room.empty()) {
            ASSERT_TRUE(servers->Servers().SetScript("meeting", room));
        }
        const std::string ca = servers->CaSetting();
        setenv("VYN_WEBREQUEST_CA_BUNDLE", ca.substr(ca.find('=') + 1).c_str(), 1);
        QDir().mkpath(getWorkDir());
        ASSERT_TRUE(initMeetingSdk(getWorkDir()));
        sdkStarted = true;
        if (mediaKeepAliveMs > 0) {
            // Before the media login: its watch reads the interval from its start on.
            avcore::IXvpModuleTestControl* transport = avcore::GetXvpModuleTestControl();
            ASSERT_NE(transport, nullptr) << "libXvpTransport.so is not loaded";
            transport->SetMediaKeepAlive(mediaKeepAliveMs);
            mediaKeepAlive.reset(transport, [](avcore::IXvpModuleTestControl* control) { control->SetMediaKeepAlive(0); });
        }
        window = UiManager::GetInstance()->meetingWidget();
        window->m_LauncherMode.store(true);
        window->initTray();
        const QString json = QString::fromStdString(servers->LaunchJson());
        EXPECT_TRUE(window->startLogin(json));
        // The meeting start completes: the window sets the meeting up and shows itself.
        ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return window && window->m_MeetingStarted && window->isVisible(); }))
            << (boxes.Texts().empty() ? std::string() : boxes.Texts().front().toStdString());
        EXPECT_NE(SdkManager::instance()->getMyUserId(), 0);
        EXPECT_TRUE(boxes.Texts().empty());
    }

    // Another user closes the meeting: the window leaves and closes; the event loop's exit code.
    int LeaveAsTheMeetingCloses() { return roomtest::LeaveAsTheMeetingCloses(window); }

    // A participant that opens its camera; the fixture keeps it until the end.
    // `stripId`: what its camera's strip codes in place of camera 0.
    sdktest::HostProcess* StartCamera(const std::string& name, int stripId = -1)
    {
        hosts.push_back(servers->StartCameraParticipant(name, stripId));
        return hosts.back().get();
    }

    // The window's user id of a participant, as it prints it once in the room; 0 for none.
    static int MemberId(sdktest::HostProcess* host)
    {
        return host->WaitForPrefix("me ") ? host->NumberAfter("me") : 0;
    }

    // The participant's camera is open and the room, which lets members publish, broadcasts it at
    // once: the window's SDK shows his channel 0 in state 2.
    ::testing::AssertionResult CameraBroadcast(int member)
    {
        if (member == 0) return ::testing::AssertionFailure() << "the participant printed no user id";
        // What the window's SDK last showed of him: listed, and channel 0's valid, id and state.
        bool listed = false;
        int valid = -1, id = -1, state = -1;
        const bool broadcast = vyntest::ProcessEventsUntil([&] {
            XV_SDK::IUserManager* users = SdkManager::instance()->m_UserManager;
            const XV_SDK::UserInfo* info = users ? users->getUserInfo(member) : nullptr;
            listed = info != nullptr;
            if (!info) return false;
            valid = info->videoChannels[0].valid;
            id = info->videoChannels[0].id;
            state = info->videoChannels[0].state;
            return valid && id == 0 && state == 2;
        });
        if (broadcast) return ::testing::AssertionSuccess();
        if (!listed) return ::testing::AssertionFailure() << "user " << member << " never reached the window's SDK";
        return ::testing::AssertionFailure() << "user " << member << "'s camera was never broadcast: channel 0 valid "
                                             << valid << " id " << id << " state " << state;
    }

    vyntest::ClientTestFolder folder{"client_meeting_room"};
    std::unique_ptr<vyntest::ClientLoginServers> servers;
    const clientCfg saved = clientCfg::instance();
    vyntest::ModalBoxWatcher boxes;
    QPointer<MeetingWidget> window;
    bool sdkStarted = false;
    // The media server's keep-alive interval Enter sets for the case (0: the default, 10 s).
    uint32_t mediaKeepAliveMs = 0;
    std::shared_ptr<avcore::IXvpModuleTestControl> mediaKeepAlive;
    std::vector<std::unique_ptr<sdktest::HostProcess>> hosts;
};

TEST_F(MeetingWindowInRoom, EntersTheDemoRoomAndAParticipantsCloseEndsTheEventLoop)
{
    Enter();
    if (HasFatalFailure()) return;
    QApplication::processEvents();
    vyntest::SaveWidgetScreenshot(window, "meeting_window_in_room");

    // Another user closes the meeting: the window leaves (the server hears the logout), closes,
    // and the event loop ends with 0; the SDK is released after it, as start-up does.
    EXPECT_EQ(LeaveAsTheMeetingCloses(), 0);
    EXPECT_TRUE(servers->Servers().Wait("meeting", "recv", 1, 6505));
    EXPECT_TRUE(window.isNull());
    releaseMeetingSdk();
    sdkStarted = false;
    EXPECT_EQ(SdkManager::instance()->m_MeetingApi, nullptr);
}

// Three participants' cameras take panels 0, 1 and 2 and are painted there (the strip of each
// received frame read back from the screen, moving on, each with its sender's camera id); when the
// second leaves, a fourth's camera takes the freed panel 1.
TEST_F(MeetingWindowInRoom, ParticipantsCamerasArePaintedIntoTheirPanels)
{
    Enter({"cam-1", "cam-2", "cam-3", "cam-4"});
    if (HasFatalFailure()) return;
    IMultiAVMPTestControl* avmp = GetMultiAVMPTestControl();
    ASSERT_NE(avmp, nullptr);
    std::vector<VideoPanel>& panels = window->m_VideoPanels;

    // Each participant's camera lands in the next panel, one after the other. All send their
    // camera 0; the strip of cam-N codes 10 + N, so that a picture tells whose it is.
    auto stripOf = [](size_t guest) { return static_cast<int>(10 + guest); };
    std::vector<int> members;
    for (size_t i = 0; i < 3; ++i) {
        sdktest::HostProcess* host = StartCamera("cam-" + std::to_string(i + 1), stripOf(i + 1));
        members.push_back(MemberId(host));
        ASSERT_TRUE(CameraBroadcast(members.back())) << host->Text();
        ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return panels[i].inUse; })) << host->Text();
        EXPECT_EQ(panels[i].userId, members.back()) << i;
        EXPECT_EQ(panels[i].kind, 0) << i;
        EXPECT_EQ(panels[i].nameLabel->text(), QString::fromStdString("cam-" + std::to_string(i + 1)));
    }
    EXPECT_FALSE(panels[3].inUse);
    // Everybody listed once, the own user too (the meeting's start and the SDK both report him).
    auto listed = [&] {
        std::vector<int> ids;
        for (const UserListEntry* entry : window->ui->chatWidget->userList()->entries()) ids.push_back(entry->userId);
        return ids;
    };
    EXPECT_EQ(listed(), (std::vector<int>{SdkManager::instance()->getMyUserId(), members[0], members[1], members[2]}));

    // Painted: each panel's strip names its own sender's camera and its frame number moves on
    // (a renderer that painted one stream into every panel shows one id thrice); all differ from
    // the default picture of panel 3.
    vyntest::WindowCapture capture;
    QPoint origin;
    // A new capture; the frame numbers of panels 0, 1 and 2 when each shows its sender's strip.
    auto strips = [&](std::vector<int>* frames) {
        capture = GrabScreen(window, &origin);
        frames->clear();
        for (size_t i = 0; i < 3; ++i) {
            int channel = -1, frame = -1;
            if (!DecodePanelStrip(CutPanel(capture, origin, panels[i]), &channel, &frame) ||
                channel != stripOf(i + 1) || frame <= 0)
                return false;
            frames->push_back(frame);
        }
        return true;
    };
    // A panel's name lies over the first blocks of the strip, its id: set aside while strips are read.
    auto showNames = [&](std::initializer_list<size_t> which, bool show) {
        for (size_t i : which) panels[i].nameLabel->setVisible(show);
        QApplication::processEvents();
    };
    showNames({0, 1, 2}, false);
    std::vector<int> first, later;
    const bool painted = vyntest::ProcessEventsUntil([&] { return strips(&first); });
    SaveCapture(capture, "meeting_window_cameras"); // also when nothing was painted
    ASSERT_TRUE(painted);
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
        if (!strips(&later)) return false;
        for (size_t i = 0; i < 3; ++i)
            if (later[i] <= first[i]) return false;
        return true;
    })) << ::testing::PrintToString(first) << " " << ::testing::PrintToString(later);
    showNames({0, 1, 2}, true);
    const PanelLuma idle = CutPanel(capture, origin, panels[3]);
    for (size_t i = 0; i < 3; ++i) {
        const PanelLuma shown = CutPanel(capture, origin, panels[i]);
        EXPECT_GT(DifferingShare(shown, idle), 0.3) << i;
        EXPECT_EQ(panels[i].userId, members[i]) << i;
        EXPECT_EQ(std::count(members.begin(), members.end(), members[i]), 1) << i;
        EXPECT_GT(avmp->StreamCount(static_cast<uint32_t>(members[i]), AVMP_MEDIA_VIDEO, 0), 0) << i;
    }
    EXPECT_TRUE(SaveCapture(capture, "meeting_window_cameras"));
    {
        // With the cameras and their labels in: nothing in the window is cut or squeezed.
        vyntest::ProgramStyle style;
        QApplication::processEvents();
        vyntest::SaveWidgetScreenshot(window, "look_meeting_window_cameras");
        const QStringList faults = vyntest::LayoutFaults(window);
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
    }

    // The second leaves: his panel is freed; the fourth's camera takes it, the others stay.
    ASSERT_TRUE(hosts[1]->Leave());
    EXPECT_EQ(hosts[1]->Status(), 0) << hosts[1]->Text();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return !panels[1].inUse; }));
    sdktest::HostProcess* fourth = StartCamera("cam-4", stripOf(4));
    const int fourthId = MemberId(fourth);
    ASSERT_TRUE(CameraBroadcast(fourthId)) << fourth->Text();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return panels[1].inUse; })) << fourth->Text();
    EXPECT_EQ(panels[1].userId, fourthId);
    EXPECT_EQ(panels[1].nameLabel->text(), "cam-4");
    EXPECT_EQ(panels[0].userId, members[0]);
    EXPECT_EQ(panels[2].userId, members[2]);
    EXPECT_EQ(listed(), (std::vector<int>{SdkManager::instance()->getMyUserId(), members[0], members[2], fourthId}));
    EXPECT_FALSE(panels[3].inUse);
    int channel = -1, frame = -1, next = -1;
    auto fourthStrip = [&](int* number) {
        capture = GrabScreen(window, &origin);
        return DecodePanelStrip(CutPanel(capture, origin, panels[1]), &channel, number) && channel == stripOf(4) &&
               *number > 0;
    };
    showNames({1}, false);
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return fourthStrip(&frame); }));
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return fourthStrip(&next) && next > frame; }));
    showNames({1}, true);
    EXPECT_EQ(avmp->StreamCount(static_cast<uint32_t>(members[1]), AVMP_MEDIA_VIDEO, 0), -1);
    EXPECT_GT(avmp->StreamCount(static_cast<uint32_t>(fourthId), AVMP_MEDIA_VIDEO, 0), 0);
    EXPECT_TRUE(SaveCapture(capture, "meeting_window_cameras_fourth"));

    for (const auto& host : hosts) {
        if (host->Status() >= 0) continue; // left already
        EXPECT_TRUE(host->Leave());
        EXPECT_EQ(host->Status(), 0) << host->Text();
    }
    EXPECT_EQ(LeaveAsTheMeetingCloses(), 0);
    EXPECT_TRUE(window.isNull());
}

// A network camera the user adds is published and shown in a panel of his own window like the
// others' cameras (network cameras are numbered past the device cameras): its own strip, moving on.
TEST_F(MeetingWindowInRoom, TheUsersOwnNetworkCameraIsShownInAPanel)
{
    // Members publish their own video, each camera on a channel of its own.
    const std::string rights = R"([["Video", 1, [["VideoCanBeBroadcasted", 1, []], ["BroadcastOwnVideo", 1, []]]]])";
    Enter({}, R"({"room": {"config": {"EnableMultiVideo": 1}, "roles": [{"code": "chairman", "tree": )" + rights +
                  R"(}, {"code": "attendee", "tree": )" + rights + "}]}}");
    if (HasFatalFailure()) return;
    vyntest::RtspCamera camera;
    ASSERT_NE(camera.Port(), 0) << "the network camera server did not start";
    window->resize(1280, 720);
    // What the settings' "设置RTSP" does.
    SdkManager::instance()->addRtspDevice(QStringLiteral("lobby"), QString::fromStdString(camera.Url("/camera")));
    const int me = SdkManager::instance()->getMyUserId();
    std::vector<VideoPanel>& panels = window->m_VideoPanels;
    const VideoPanel* own = nullptr;
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
        for (const VideoPanel& panel : panels)
            if (panel.inUse && panel.userId == me && panel.kind == 2) own = &panel;
        return own != nullptr;
    })) << "no panel for the own network camera";
    EXPECT_GE(own->channelId, 100);

    vyntest::WindowCapture capture;
    QPoint origin;
    auto strip = [&](int* frame) {
        capture = GrabScreen(window, &origin);
        int label = -1;
        return DecodePanelStrip(CutPanel(capture, origin, *own), &label, frame) && label == 7 && *frame > 0;
    };
    // The panel's name lies over the first blocks of the strip, its id: set aside while it is read.
    EXPECT_FALSE(own->nameLabel->text().isEmpty()) << "the own network camera's panel has no name";
    own->nameLabel->setVisible(false);
    QApplication::processEvents();
    int first = -1, later = -1;
    const bool painted = vyntest::ProcessEventsUntil([&] { return strip(&first); });
    SaveCapture(capture, "meeting_window_own_network_camera");  // also when nothing was painted
    ASSERT_TRUE(painted);
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return strip(&later) && later > first; }));
    own->nameLabel->setVisible(true);
    QApplication::processEvents();
    EXPECT_TRUE(SaveCapture(capture, "meeting_window_own_network_camera"));
    EXPECT_EQ(LeaveAsTheMeetingCloses(), 0);
    EXPECT_TRUE(window.isNull());
}

// The network stops carrying (the servers freeze): the SDK notices it only once the media
// server's keep-alive, asked after a silence (here 2 s rather than 10), has gone unanswered for
// at least 2 s and a new media login has failed after 5 s, 7-10 s later here. An own line sent 3 s
// into the drop is marked as perhaps not delivered when the loss is noticed, and one sent before
// the servers last answered is not.
TEST_F(MeetingWindowInRoom, ALineSentIntoADropIsMarkedWhenTheLossIsNoticed)
{
    constexpr int kKeepAliveMs = 2000;
    // The configured bound is for an SDK that does not tell when the servers last spoke: here it
    // decides nothing.
    clientCfg::instance().lossNoticeMs = 1000;
    mediaKeepAliveMs = kKeepAliveMs;
    Enter();
    if (HasFatalFailure()) return;
    const auto send = [this](const QString& text) {
        window->ui->chatWidget->input()->setPlainText(text);
        window->ui->chatWidget->sendButton()->click();
    };
    const auto since = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
    };
    // Watched from the start: a reconnection before the freeze would be another loss's.
    bool frozenYet = false;
    std::chrono::steady_clock::time_point frozen;
    long long noticedMs = -1;
    bool earlyLoss = false;
    std::vector<QString> atNotice;
    boxes.SetChooser([&](QMessageBox* box) -> QAbstractButton* {
        if (box != window->m_ReconnectBox || noticedMs >= 0 || earlyLoss) return nullptr;
        if (!frozenYet) {
            earlyLoss = true;
            return nullptr;
        }
        noticedMs = since(frozen);
        msgDataModel* model = window->ui->chatWidget->messageList()->messageModel();
        for (int row = 0; row < model->rowCount(); ++row) atNotice.push_back(model->message(row)->text);
        servers->Servers().Signal(SIGCONT);
        return nullptr;
    });
    send(QStringLiteral("before"));
    // A keep-alive is asked after a silence of its interval and answered at once: the servers
    // speak after the first line (with time to spare on a loaded machine).
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return earlyLoss || since(sent) >= kKeepAliveMs + 2000; },
                                            std::chrono::seconds(20)));
    ASSERT_FALSE(earlyLoss) << "a reconnection began before the servers froze";
    ASSERT_TRUE(servers->Servers().Signal(SIGSTOP));
    frozen = std::chrono::steady_clock::now();
    frozenYet = true;
    std::shared_ptr<void> thaw(nullptr, [this](void*) { servers->Servers().Signal(SIGCONT); });
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return noticedMs >= 0 || since(frozen) >= 3000; },
                                            std::chrono::seconds(10)));
    send(QStringLiteral("into the drop"));
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return noticedMs >= 0; }, std::chrono::seconds(60)))
        << "the loss was never noticed";
    boxes.SetChooser(nullptr);
    RecordProperty("noticed_ms_after_the_freeze", static_cast<int>(noticedMs));
    std::printf("the loss was noticed %lld ms after the servers froze\n", noticedMs);
    // Not before the keep-alive's answer was waited for.
    EXPECT_GE(noticedMs, kKeepAliveMs);
    ASSERT_EQ(atNotice.size(), 2u);
    EXPECT_EQ(atNotice[0], QStringLiteral("before"));
    EXPECT_EQ(atNotice[1], QStringLiteral("into the drop（网络中断，可能未送达）"));
    // Back in the room.
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return !window->m_ReconnectBox; }, std::chrono::seconds(60)));
}

// A member floods the room with long lines a few milliseconds apart, past the history's cap: every
// line is shown, the last ones in order, and the window answers throughout (a full history of
// long lines makes a new line cost no more than the first did).
TEST_F(MeetingWindowInRoom, AFloodOfLongChatLinesKeepsTheWindowAnswering)
{
    Enter({"talker"});
    if (HasFatalFailure()) return;
    constexpr int kLines = msgDataModel::kMaxMessages + 100;
    // Words of varied lengths, as pasted text wraps.
    std::string text;
    for (int word = 0; text.size() < 2000; ++word) text += std::string(1 + word % 11, char('a' + word % 26)) + ' ';
    text.resize(2000);
    CListMsgView* history = window->ui->chatWidget->messageList();
    msgDataModel* model = history->messageModel();
    const QString last = QString::number(kLines) + " ";
    auto lastShown = [&] {
        const ChatMessageEntry* message = model->message(model->rowCount() - 1);
        return message && message->text.startsWith(last);
    };

    const auto start = std::chrono::steady_clock::now();
    GuiPinger pinger;
    hosts.push_back(servers->StartParticipant(
        "talker", {"--chat", text, "--chat-repeat", std::to_string(kLines), "--chat-every-ms", "2"}));
    long long firstShownMs = -1;
    // The member's own sending takes seconds on a loaded machine: twice the usual wait.
    const bool all = vyntest::WaitUntil(
        [&] {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            if (firstShownMs < 0 && model->rowCount() > 0)
                firstShownMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            return lastShown();
        },
        2 * vyntest::kWaitTimeout);
    const long long lastShownMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Measured and scrolled to when the event loop comes round.
    const QModelIndex newest = model->index(model->rowCount() - 1, 0);
    QStyleOptionViewItem option;
    option.initFrom(history);
    option.font = history->font();
    auto rowMeasured = [&](const QModelIndex& row) {
        option.rect = QRect(0, 0, history->columnWidth(0), 0);
        return history->rowHeight(row.row()) == history->itemDelegate()->sizeHint(option, row).height();
    };
    // Every line in view, from the newest up.
    auto measured = [&] {
        for (int row = newest.row(); row >= 0; --row) {
            const QModelIndex at = model->index(row, 0);
            if (history->visualRect(at).bottom() < 0) break;
            if (!rowMeasured(at)) return false;
        }
        return true;
    };
    auto inView = [&] { return history->viewport()->rect().intersects(history->visualRect(newest)); };
    // The lines in view are measured before the history behind them, which a sanitized build on a
    // loaded machine takes over a minute to measure after a burst.
    const bool settled =
        all && vyntest::ProcessEventsUntil([&] { return measured() && inView(); }, 2 * vyntest::kWaitTimeout);
    pinger.Stop();
    hosts.back()->ReadUntil([&] { return hosts.back()->HasPrefix("chat lines sent"); });
    ASSERT_TRUE(all) << model->rowCount() << " lines shown; the member's output:\n" << hosts.back()->Text();
    EXPECT_TRUE(hosts.back()->HasLine("chat lines sent " + std::to_string(kLines) + " failed 0")) << hosts.back()->Text();

    ASSERT_EQ(model->rowCount(), msgDataModel::kMaxMessages);
    const int first = kLines - msgDataModel::kMaxMessages + 1;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString wanted = QString::number(first + row) + " " + QString::fromStdString(text);
        if (model->message(row)->text != wanted) {
            ADD_FAILURE() << "row " << row << " holds: " << model->message(row)->text.left(40).toStdString();
            break;
        }
    }
    // The newest line is in view, and the lines in view as tall as their text needs.
    EXPECT_TRUE(settled) << "measured " << measured() << " (the newest " << history->rowHeight(newest.row()) << " at "
                         << history->columnWidth(0) << ", the viewport " << history->viewport()->width()
                         << "), in view " << inView();

    // The work the GUI thread did before it answered, whatever else the machine ran meanwhile (a
    // history measured again on each line took minutes of it); the speed itself is the benchmark's.
    EXPECT_GT(pinger.Answers(), 0);
    // And however little work it did: a slot that waits (a lock, a synchronous call) leaves the
    // window dead as surely as one that computes. The wall clock's bound is far above what a
    // loaded machine stalls a thread that keeps answering; the time the thread slept within a wait
    // (neither working nor waiting for a processor) is bounded as its work is.
    EXPECT_LT(pinger.Longest().count(), 20000)
        << pinger.Answers() << " answers; waits of 200 ms or more: " << pinger.WaitsOver(std::chrono::milliseconds(200));
    if (pinger.LongestAsleep().count() >= 0)
        EXPECT_LT(pinger.LongestAsleep().count(), 3000)
            << "waits of 200 ms or more: " << pinger.WaitsOver(std::chrono::milliseconds(200));
    else
        std::printf("flood: the kernel does not tell threads' waits for a processor: a slot that sleeps "
                    "is bounded by the wall clock alone\n");
    EXPECT_LT(pinger.LongestWork().count(), 3000)
        << pinger.Answers() << " answers; the first line shown at " << firstShownMs << " ms, the last at "
        << lastShownMs << " ms; waits of 200 ms or more: " << pinger.WaitsOver(std::chrono::milliseconds(200));
    std::printf("flood: lines shown from %lld to %lld ms; %d pings answered, the longest after %lld ms (%lld ms of the "
                "GUI thread's work, %lld ms asleep at most)\n",
                firstShownMs, lastShownMs, pinger.Answers(), static_cast<long long>(pinger.Longest().count()),
                static_cast<long long>(pinger.LongestWork().count()),
                static_cast<long long>(pinger.LongestAsleep().count()));
    vyntest::SaveWidgetScreenshot(window, "meeting_window_chat_flood");
}

} // namespace
