// The SDK's callbacks, called on a foreign thread as the SDK does, reach the right window on the
// GUI thread as the right event, in the order they were raised; what has no window is dropped.
#include "ClientTestEnv.h"
#include "LoginWidget.h"
#include "MeetingWidget.h"
#include "SdkEvents.h"
#include "SdkManager.h"
#include "UiManager.h"
#include "clientCfg.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>

#include <functional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

// What a window received: "<window> <type> <class> <payload>".
class EventRecorder : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const int type = event->type();
        if (type >= kFirstSdkEvent && type <= kLastSdkEvent) {
            if (QThread::currentThread() != qApp->thread()) offThread = true;
            const char* window = qobject_cast<MeetingWidget*>(watched) ? "meeting" : "login";
            seen.push_back(std::string(window) + " " + std::to_string(type) + " " + Describe(event));
        }
        return false;
    }

    static std::string Describe(QEvent* event)
    {
        if (auto* e = dynamic_cast<RemotePubMediaEvent*>(event))
            return Class(event) + " user " + std::to_string(e->userId) + " media " + std::to_string(e->mediaId) +
                   " open " + std::to_string(e->open);
        if (auto* e = dynamic_cast<UserStateUpdateEvent*>(event))
            return Class(event) + " user " + std::to_string(e->userId) + " state " + std::to_string(e->state);
        if (auto* e = dynamic_cast<ReconnectStartEvent*>(event))
            return Class(event) + " last heard " + std::to_string(e->lastServerContactMs);
        if (auto* e = dynamic_cast<SdkCommonEvent*>(event)) return Class(event) + " " + std::to_string(e->value);
        if (auto* e = dynamic_cast<UserRefreshEvent*>(event))
            return Class(event) + " user " + std::to_string(e->userId) + " joined " + std::to_string(e->joined);
        if (auto* e = dynamic_cast<UserApplyAvEvent*>(event))
            return Class(event) + " src " + std::to_string(e->info.srcUserId) + " dst " +
                   std::to_string(e->info.dstUserId) + " result " + std::to_string(e->info.result) + " kind " +
                   std::to_string(e->kind);
        if (auto* e = dynamic_cast<ChatMsgEvent*>(event))
            return Class(event) + " " + std::to_string(e->srcUserId) + "->" + std::to_string(e->dstUserId) + " " +
                   e->text.toStdString();
        if (auto* e = dynamic_cast<AddRtspEvent*>(event))
            return Class(event) + " " + std::to_string(e->errorCode) + " device " + std::to_string(e->deviceId);
        if (auto* e = dynamic_cast<LocalDeviceRecordEvent*>(event))
            return Class(event) + " device " + std::to_string(e->deviceId);
        return "unknown";
    }
    // The class name without its length prefix.
    static std::string Class(QEvent* event)
    {
        std::string name = typeid(*event).name();
        size_t digits = 0;
        while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
        return name.substr(digits);
    }

    std::vector<std::string> seen;
    bool offThread = false;
};

class ClientRouting : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (SdkManager::HandlerReceiver* handler : Handlers()) handler->setReceiver(UiManager::GetInstance());
        // The meeting window handles what it receives: its leave (on meeting closed) waits for an
        // exit no SDK reports here, and "退出会议" of the reconnection box would end the
        // application; the reconnection's success closes that box instead.
        savedConfig = clientCfg::instance();
        clientCfg::instance().exitWaitMs = 0;
        clientCfg::instance().shareStopWaitMs = 0;
        boxes.SetChooser([](QMessageBox* box) -> QAbstractButton* {
            if (box->text() == QStringLiteral("正在断线重连...")) return nullptr;
            return box->buttons().isEmpty() ? nullptr : box->buttons().first();
        });
    }
    void TearDown() override
    {
        for (SdkManager::HandlerReceiver* handler : Handlers()) handler->setReceiver(nullptr);
        // Room events still waiting for a meeting window reach no later test's.
        UiManager::GetInstance()->ResetMeetingWidget();
        // Events still queued for the windows go with them.
        for (QWidget* window : {static_cast<QWidget*>(login.data()), static_cast<QWidget*>(meeting.data())})
            delete window;
        QApplication::processEvents();
        clientCfg::instance() = savedConfig;
        // A box that closed while no window was visible asked the application to quit, which
        // would end every later box at once: one pass of the application's loop takes it.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QApplication::exec();
    }
    static std::vector<SdkManager::HandlerReceiver*> Handlers()
    {
        SdkManager* sdk = SdkManager::instance();
        return {&sdk->m_LoginEventHandler,   &sdk->m_AudioEventHandler,       &sdk->m_VideoEventHandler,
                &sdk->m_MeetingEventHandler, &sdk->m_UserEventHandler,        &sdk->m_ChatEventHandler,
                &sdk->m_ScreenShareEventHandler, &sdk->m_SdkManagerEventHandler};
    }
    void MakeWindows(bool withLogin, bool withMeeting)
    {
        if (withLogin) {
            login = UiManager::GetInstance()->loginWidget();
            login->installEventFilter(&recorder);
        }
        if (withMeeting) {
            meeting = UiManager::GetInstance()->meetingWidget();
            meeting->installEventFilter(&recorder);
            // Its closing (on meeting closed) must not end the tests' application.
            meeting->setAttribute(Qt::WA_QuitOnClose, false);
        }
    }
    // Runs the calls on a thread of their own, as the SDK raises them.
    static void OnForeignThread(const std::function<void()>& calls)
    {
        std::thread sdkThread(calls);
        sdkThread.join();
    }
    bool Received(size_t count)
    {
        return vyntest::ProcessEventsUntil([&] { return recorder.seen.size() >= count; });
    }

    EventRecorder recorder;
    clientCfg savedConfig;
    // The login window answers the results it receives with boxes.
    vyntest::ModalBoxWatcher boxes;
    QPointer<LoginWidget> login;
    QPointer<MeetingWidget> meeting;
};

TEST_F(ClientRouting, EveryCallbackBecomesItsEventAtTheMeetingWindowInOrder)
{
    MakeWindows(true, true);
    meeting->m_LauncherMode = true;
    meeting->show();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return meeting->m_Visible.load(); }));
    SdkManager* sdk = SdkManager::instance();
    OnForeignThread([sdk] {
        sdk->m_SdkManagerEventHandler.onReconnectStart();
        sdk->m_SdkManagerEventHandler.onReconnectSuccess();
        sdk->m_LoginEventHandler.onLoginAccount(14);
        sdk->m_LoginEventHandler.onOffline(3);
        sdk->m_LoginEventHandler.onLoginRoom(0);
        sdk->m_LoginEventHandler.onEnterRoom(6);
        sdk->m_LoginEventHandler.onLoginPaas(22);
        sdk->m_LoginEventHandler.onInitCompleted();
        sdk->m_LoginEventHandler.onExitRoom();
        sdk->m_AudioEventHandler.onAudioCapDeviceChange();
        sdk->m_AudioEventHandler.onAudioPlayDeviceChange();
        sdk->m_AudioEventHandler.onRemotePubAudio(7, 2);
        const XV_SDK::AvApplyInfo apply{3, 7, 1, 2, 0, 0};
        sdk->m_AudioEventHandler.onApplyAudio(&apply);
        sdk->m_AudioEventHandler.onApplyAudio(nullptr);
        sdk->m_VideoEventHandler.onVideoCapDeviceChange();
        sdk->m_VideoEventHandler.onRemotePubVideo(7, 4, 1);
        sdk->m_VideoEventHandler.onApplyVideo(&apply);
        sdk->m_VideoEventHandler.onAddRtspDevice(68, 12);
        sdk->m_VideoEventHandler.onLocalDeviceRecordFailed(12);
        sdk->m_MeetingEventHandler.onApplyManagerFailed(36);
        sdk->m_MeetingEventHandler.onUserManagerState(7, 2);
        sdk->m_MeetingEventHandler.onUserHostState(7, 2);
        sdk->m_MeetingEventHandler.onUserKicked(7);
        sdk->m_MeetingEventHandler.onMeetingClosed();
        sdk->m_UserEventHandler.onUserEnter(8);
        sdk->m_UserEventHandler.onUserLeave(8);
        sdk->m_UserEventHandler.onUserInfoUpdate(8);
        XV_SDK::ChatMessage chat{};
        chat.text.assign(u"你好 there");
        chat.srcUserId = 7;
        chat.dstUserId = 0;
        sdk->m_ChatEventHandler.onChatMessage(&chat);
        sdk->m_ChatEventHandler.onChatMessage(nullptr);
        sdk->m_ScreenShareEventHandler.onScreenShareFailed(58);
        sdk->m_ScreenShareEventHandler.onRemoteScreenShare(7, 1, 9);
        sdk->m_ScreenShareEventHandler.onVncControlRequest(7, 1);
        sdk->m_ScreenShareEventHandler.onVncControlState(XV_SDK::VNCCONTROL_REFUSED);
    });
    const std::vector<std::string> expected = {
        // No reconnection began in this SDK: no time of the servers' last sign of life.
        "meeting 31030 ReconnectStartEvent last heard 0",
        "meeting 31031 SdkCommonEvent 0",
        "meeting 31002 SdkCommonEvent 14",
        "meeting 31003 SdkCommonEvent 3",
        "meeting 31004 SdkCommonEvent 0",
        "meeting 31005 SdkCommonEvent 6",
        "meeting 31008 SdkCommonEvent 22",
        "meeting 31006 SdkCommonEvent 0",
        "meeting 31007 SdkCommonEvent 0",
        "meeting 31016 SdkCommonEvent 0",
        "meeting 31017 SdkCommonEvent 0",
        "meeting 31009 RemotePubAudioEvent user 7 media 0 open 2",
        "meeting 31028 UserApplyAvEvent src 7 dst 3 result 0 kind 0",
        "meeting 31018 SdkCommonEvent 0",
        "meeting 31010 RemotePubVideoEvent user 7 media 4 open 1",
        "meeting 31028 UserApplyAvEvent src 7 dst 3 result 0 kind 1",
        "meeting 31029 AddRtspEvent 68 device 12",
        "meeting 31032 LocalDeviceRecordEvent device 12",
        "meeting 31024 SdkCommonEvent 36",
        "meeting 31020 UserManagerStateUpateEvent user 7 state 2",
        "meeting 31021 UserHostStateUpateEvent user 7 state 2",
        "meeting 31022 UserKickedEvent user 7 state 0",
        "meeting 31023 SdkCommonEvent 0",
        "meeting 31013 UserRefreshEvent user 8 joined 1",
        "meeting 31013 UserRefreshEvent user 8 joined 0",
        "meeting 31027 UserInfoUpdateEvent user 8 state 0",
        "meeting 31014 ChatMsgEvent 7->0 你好 there",
        "meeting 31025 SdkCommonEvent 58",
        // The screen share's third argument is the media id, its second the open flag.
        "meeting 31011 RemoteScreenShareEvent user 7 media 9 open 1",
        "meeting 31012 RemoteVncControlEvent user 7 media 0 open 1",
        "meeting 31026 SdkCommonEvent 1",
    };
    ASSERT_TRUE(Received(expected.size()));
    QApplication::processEvents();
    EXPECT_EQ(recorder.seen, expected);
    EXPECT_FALSE(recorder.offThread);
    vyntest::SaveWidgetScreenshot(meeting, "client_routing_meeting_window");
}

TEST_F(ClientRouting, LoginResultsFollowTheModeAndPaasTheVisibility)
{
    MakeWindows(true, true);
    SdkManager* sdk = SdkManager::instance();
    struct Step {
        bool launcher;
        bool visible;
        std::function<void()> call;
        std::string expected;
    };
    const Step steps[] = {
        {false, false, [sdk] { sdk->m_LoginEventHandler.onLoginAccount(0); }, "login 31002 SdkCommonEvent 0"},
        {true, false, [sdk] { sdk->m_LoginEventHandler.onLoginAccount(0); }, "meeting 31002 SdkCommonEvent 0"},
        {false, true, [sdk] { sdk->m_LoginEventHandler.onExitRoom(); }, "login 31007 SdkCommonEvent 0"},
        {true, false, [sdk] { sdk->m_LoginEventHandler.onLoginPaas(5); }, "login 31008 SdkCommonEvent 5"},
        {false, true, [sdk] { sdk->m_LoginEventHandler.onLoginPaas(6); }, "meeting 31008 SdkCommonEvent 6"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.expected);
        recorder.seen.clear();
        meeting->m_LauncherMode = step.launcher;
        meeting->setVisible(step.visible);
        ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return meeting->m_Visible.load() == step.visible; }));
        OnForeignThread(step.call);
        ASSERT_TRUE(Received(1));
        EXPECT_EQ(recorder.seen, std::vector<std::string>{step.expected});
    }
}

// The room's events (its chat above all) that come while the entry goes on, before the meeting
// window is made, wait for it and reach it first, in order; an entry that fails or a meeting
// that is left drops what waited. Login results without their window go nowhere.
TEST_F(ClientRouting, RoomEventsWaitForTheMeetingWindowLoginResultsDoNot)
{
    SdkManager* sdk = SdkManager::instance();
    auto chat = [sdk](int from, const char16_t* text) {
        XV_SDK::ChatMessage line{};
        line.text.assign(text);
        line.srcUserId = from;
        sdk->m_ChatEventHandler.onChatMessage(&line);
    };
    // No window at all: the login result and the PaaS result go nowhere; the room's events wait.
    OnForeignThread([&] {
        sdk->m_LoginEventHandler.onLoginAccount(0);
        sdk->m_LoginEventHandler.onLoginPaas(0);
        sdk->m_UserEventHandler.onUserEnter(3);
        chat(3, u"first");
    });
    // The login window takes its result; the room's events go on waiting.
    MakeWindows(true, false);
    OnForeignThread([&] {
        chat(3, u"second");
        sdk->m_LoginEventHandler.onLoginPaas(0);
    });
    ASSERT_TRUE(Received(1));
    QApplication::processEvents();
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"login 31008 SdkCommonEvent 0"});
    // The meeting window: what waited first, then what comes after it.
    recorder.seen.clear();
    MakeWindows(false, true);
    OnForeignThread([&] { chat(3, u"third"); });
    ASSERT_TRUE(Received(4));
    QApplication::processEvents();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"meeting 31013 UserRefreshEvent user 3 joined 1",
                                                       "meeting 31014 ChatMsgEvent 3->0 first",
                                                       "meeting 31014 ChatMsgEvent 3->0 second",
                                                       "meeting 31014 ChatMsgEvent 3->0 third"}));

    // Waiting events of an entry that failed, or of a meeting left, reach no later window.
    const std::function<void()> ends[] = {
        [sdk] { sdk->m_LoginEventHandler.onLoginRoom(8457); },
        [sdk] { sdk->m_LoginEventHandler.onEnterRoom(5); },
        [sdk] { sdk->m_LoginEventHandler.onExitRoom(); },
    };
    for (const std::function<void()>& end : ends) {
        UiManager::GetInstance()->ResetMeetingWidget();
        delete meeting.data();
        QApplication::processEvents();
        recorder.seen.clear();
        OnForeignThread([&] {
            chat(3, u"stale");
            end();
        });
        ASSERT_TRUE(Received(1)); // the login window's
        QApplication::processEvents();
        recorder.seen.clear();
        MakeWindows(false, true);
        OnForeignThread([&] { chat(3, u"fresh"); });
        ASSERT_TRUE(Received(1));
        QApplication::processEvents();
        EXPECT_EQ(recorder.seen, std::vector<std::string>{"meeting 31014 ChatMsgEvent 3->0 fresh"});
    }
    recorder.seen.clear();

    // A closed login window takes nothing more.
    login->close();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return login.isNull();
    }));
    OnForeignThread([sdk] { sdk->m_LoginEventHandler.onLoginAccount(0); });
    QApplication::processEvents();
    EXPECT_TRUE(recorder.seen.empty());
    // Without a receiver the handlers build nothing.
    sdk->m_LoginEventHandler.setReceiver(nullptr);
    MakeWindows(true, false);
    OnForeignThread([sdk] { sdk->m_LoginEventHandler.onLoginAccount(0); });
    QApplication::processEvents();
    EXPECT_TRUE(recorder.seen.empty());
    // A type outside the range is deleted.
    UiManager::GetInstance()->onSdkEvent(new QEvent(static_cast<QEvent::Type>(31040)));
}

TEST_F(ClientRouting, ServerErrorShowsItsBoxOnTheGuiThread)
{
    OnForeignThread([] { SdkManager::instance()->m_SdkManagerEventHandler.onServerError(); });
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return !boxes.Boxes().empty(); }));
    const auto shown = boxes.Boxes();
    EXPECT_EQ(shown[0].text, "Connect server failed.");
    EXPECT_EQ(shown[0].title, QCoreApplication::applicationName());
    EXPECT_EQ(shown[0].parent, "");
}

// Windows die on the GUI thread while the SDK keeps raising events: nothing reaches a dead
// window and nothing leaks.
TEST_F(ClientRouting, WindowsComeAndGoWhileEventsArrive)
{
    std::atomic<bool> stop{false};
    std::thread sdkThread([&] {
        SdkManager* sdk = SdkManager::instance();
        while (!stop.load()) {
            // A login result the login window takes without a box, so the flood stays quick.
            sdk->m_LoginEventHandler.onOffline(0);
            sdk->m_UserEventHandler.onUserEnter(1);
        }
    });
    for (int round = 0; round < 50; ++round) {
        LoginWidget* loginWindow = UiManager::GetInstance()->loginWidget();
        MeetingWidget* meetingWindow = UiManager::GetInstance()->meetingWidget();
        QApplication::processEvents();
        UiManager::GetInstance()->ResetMeetingWidget();
        delete meetingWindow;
        loginWindow->close();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    stop = true;
    sdkThread.join();
    QApplication::processEvents();
}

} // namespace
