// The meeting window's launcher side in-process under Xvfb, with recording managers in the
// bridge's pointers, a launcher socket that records what the window sends it and the request
// value in a test folder: requests and new logins, the delayed function, RTSP cameras, the
// picture and the login's port check.
#include "CapturedLogs.h"
#include "ClientTestEnv.h"
#include "ClosedPort.h"
#include "LauncherChannel.h"
#include "LauncherParamStore.h"
#include "MeetingSdkFakes.h"
#include "WindowOverFakes.h"
#include "MeetingWidget.h"
#include "SdkEvents.h"
#include "SdkManager.h"
#include "UiManager.h"
#include "clientCfg.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The tests' look at the window's private operations.
class MeetingWidgetProbe {
public:
    static void StartRtspUrlTimer(MeetingWidget* w) { w->StartRtspUrlTimer(); }
};

namespace {

using meetingtest::FakeSdkInstalled;

constexpr int kMe = 3;

using clienttest::Capture;
using clienttest::Logs;

bool Logged(const std::string& text)
{
    return std::any_of(Logs().begin(), Logs().end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

size_t CountCalls(const std::vector<std::string>& calls, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
        return call.compare(0, prefix.size(), prefix) == 0;
    }));
}

QString Base64(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

class LauncherWindow : public meetingtest::WindowOverFakes {
protected:
    void SetUp() override
    {
        WindowOverFakes::SetUp();
        const char* config = std::getenv("XDG_CONFIG_HOME");
        savedConfigHome = config ? std::make_unique<std::string>(config) : nullptr;
        setenv("XDG_CONFIG_HOME", (folder.path() + "/config").c_str(), 1);
        clientCfg& cfg = clientCfg::instance();
        cfg.funcTimerMs = 1;
        cfg.paramPollMs = 1;
        cfg.rtspTimerMs = 1;
        cfg.pauseMs = 0;
        cfg.exitWaitMs = 5000;
        cfg.shareStopWaitMs = 5000;
        cfg.countDownTickMs = 60000;
        ASSERT_TRUE(openPort.listen(QHostAddress::LocalHost));
        InstallFakes(kMe);
        // The leave's wait ends when the SDK reports the exit.
        fakes->sdk.onCall = [this](const std::string& call) {
            if (call == "exitMeeting" && window) QCoreApplication::postEvent(window, new SdkCommonEvent(EXIT_ROOM_EVENT, 0));
        };
        ASSERT_TRUE(console.listen(LauncherChannel::socketPath(LauncherChannel::kLauncherName),
                                   [this](const LauncherFrame& frame) {
                                       std::lock_guard<std::mutex> guard(lock);
                                       frames.push_back(frame);
                                       return LauncherAck{true, 0};
                                   }));
        Logs().clear();
        OpenWindow(Capture);
    }
    void TearDown() override
    {
        WindowOverFakes::TearDown();
        console.close();
        if (savedConfigHome)
            setenv("XDG_CONFIG_HOME", savedConfigHome->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    std::vector<LauncherFrame> TakeFrames()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<LauncherFrame> taken;
        taken.swap(frames);
        return taken;
    }
    // Launch parameters of an anonymous login to the open port.
    QString Json(const QString& user, int meetId, const QString& nick, int function = 2,
                 const QString& extra = QString()) const
    {
        return QStringLiteral(R"({"ServerAddr": "127.0.0.1", "Port": "%1", "LoginType": "2", "Username": "%2",)"
                              R"( "MeetID": %3, "NickName": "%4", "ClientID": "c", "Secret": "s",)"
                              R"( "ExpertModuleType": %5%6})")
            .arg(openPort.serverPort())
            .arg(user)
            .arg(meetId)
            .arg(nick)
            .arg(function)
            .arg(extra);
    }
    void Call(const char* slot) { QMetaObject::invokeMethod(window, slot, Qt::DirectConnection); }

    vyntest::ClientTestFolder folder{"client_meeting_launcher"};
    std::unique_ptr<std::string> savedConfigHome;
    QTcpServer openPort;
    vyntest::ModalBoxWatcher boxes;
    LauncherChannel console;
    std::mutex lock;
    std::vector<LauncherFrame> frames;
};

TEST_F(LauncherWindow, DealwithQuestLogsInAgainOnlyForAnotherMeeting)
{
    struct Row {
        const char* name;
        int role;
        int code;
        QString user;
        int meetId;
        QString nick;
        bool newLogin;
    };
    // The current meeting: user "alice", room 4242, nickname "al".
    const std::vector<Row> rows = {
        {"launcher, same user", 105, 105, "alice", 4242, "al", false},
        {"launcher, user holding the room id", 105, 105, "x4242", 9, "zz", false},
        {"launcher, room id only at the start", 105, 105, "4242x", 4242, "al", true},
        {"launcher, another user", 105, 105, "bob", 4242, "al", true},
        {"launcher, another code", 105, 56, "alice", 4242, "al", true},
        {"other role, same room and name", 7, 7, "bob", 4242, "al", false},
        {"other role, another code", 7, 8, "alice", 4242, "al", true},
        {"other role, another room", 7, 7, "alice", 4243, "al", true},
        {"other role, another name", 7, 7, "alice", 4242, "bo", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(window);
        window->m_Role = row.role;
        ASSERT_TRUE(window->m_LaunchParams.parse(Json("alice", 4242, "al")));
        window->m_FuncTimer->stop();
        fakes->sdk.calls.Take();
        TakeFrames();
        EXPECT_TRUE(window->DealwithQuest(row.code, Base64(Json(row.user, row.meetId, row.nick))));
        const std::vector<std::string> calls = fakes->sdk.calls.Take();
        EXPECT_EQ(CountCalls(calls, "loginRoom"), row.newLogin ? 1u : 0u);
        if (row.newLogin) {
            // The own user is known: the meeting is left before the new login.
            const auto exit = std::find(calls.begin(), calls.end(), "exitMeeting");
            const auto login = std::find(calls.begin(), calls.end(), "loginRoom " + std::to_string(row.meetId));
            EXPECT_TRUE(exit < login) << ::testing::PrintToString(calls);
            EXPECT_EQ(window->m_Role, row.code);
            EXPECT_FALSE(window->m_FuncTimer->isActive());
        } else {
            EXPECT_EQ(window->m_Role, row.role);
            EXPECT_TRUE(window->m_FuncTimer->isActive());
            EXPECT_EQ(window->m_LaunchParams.Username, row.user);
        }
        const std::vector<LauncherFrame> sent = TakeFrames();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].message, kMsgRoom);
        EXPECT_EQ(sent[0].wParam, row.meetId);
    }
    // A text without "ClientID" is accepted and ignored.
    EXPECT_TRUE(window->DealwithQuest(56, Base64(R"({"MeetID": 1})")));
    EXPECT_TRUE(fakes->sdk.calls.Take().empty());
    EXPECT_TRUE(TakeFrames().empty());
}

TEST_F(LauncherWindow, RequestValuesArePolledEmptiedAndAnswered)
{
    // A value left from before this start is emptied unread by the window's construction.
    delete window.data();
    LauncherParamStore store;
    ASSERT_TRUE(store.write("56:" + Base64(Json("bob", 7, "b")).toStdString()));
    window = UiManager::GetInstance()->meetingWidget();
    EXPECT_EQ(store.read().value_or("?"), "");

    window->initMeeting(); // starts the poll
    struct Row {
        const char* value;
        const char* log;
    };
    const std::vector<Row> dropped = {
        {"5", "接收参数数量异常： 1"},
        {"1:2:3", "接收参数数量异常： 3"},
        {"abc:eyJ9", "not a decimal number"},
        {"105:eyJNZWV0SUQiOiAxfQ==", "base64 解密:"}, // no "ClientID"
    };
    for (const Row& row : dropped) {
        SCOPED_TRACE(row.value);
        fakes->sdk.calls.Take();
        ASSERT_TRUE(store.write(row.value));
        ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return Logged(row.log); }));
        EXPECT_EQ(store.read().value_or("?"), "");
        EXPECT_TRUE(fakes->sdk.calls.Take().empty());
        EXPECT_TRUE(TakeFrames().empty());
    }

    // "-1:" asks for the own camera's picture: 0 without a panel showing it.
    XV_SDK::UserInfo& me = fakes->users.users[kMe];
    me.videoChannels[0].valid = 1;
    me.videoChannels[0].type = 0;
    me.videoChannels[0].state = 2;
    me.videoChannels[0].id = 1;
    const auto pictureAnswer = [&](const char* value) {
        EXPECT_TRUE(store.write(value));
        std::vector<LauncherFrame> sent;
        EXPECT_TRUE(vyntest::ProcessEventsUntil([&] {
            for (const LauncherFrame& frame : TakeFrames()) sent.push_back(frame);
            return !sent.empty();
        }));
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() || sent[0].message != kMsgPictureResult ? -99 : sent[0].wParam;
    };
    EXPECT_EQ(pictureAnswer("-1:x"), 0);

    VideoPanel& panel = window->m_VideoPanels[2];
    panel.inUse = true;
    panel.userId = kMe;
    panel.channelId = 1;
    const QString picture = QCoreApplication::applicationDirPath() + "/VynMeeting/VynCapturePic.bmp";
    // The SDK writes the file later; the wait sees it.
    fakes->sdk.onCall = [&](const std::string& call) {
        if (call == "saveRawPicture")
            QTimer::singleShot(0, [picture] {
                QFile file(picture);
                if (file.open(QIODevice::WriteOnly)) file.write("BM");
            });
    };
    EXPECT_EQ(pictureAnswer("-1:"), 1);
    EXPECT_TRUE(QFile::exists(picture));

    // A picture that never comes: 0 once the configured wait has passed.
    fakes->sdk.onCall = nullptr;
    clientCfg::instance().pictureWaitMs = 1;
    EXPECT_EQ(pictureAnswer("-1:again"), 0);
    EXPECT_FALSE(QFile::exists(picture));
    QFile::remove(picture);
}

TEST_F(LauncherWindow, TheDelayedFunctionByTypeAndRole)
{
    struct Row {
        int type;
        int role;
        std::vector<const char*> expected;   // SDK calls of the actions taken
        std::vector<const char*> unexpected; // and of those not taken
    };
    // The own record: a camera (channel 1) and a broadcastable source (channel 2), both idle,
    // and a microphone; the buttons' SDK calls show which actions ran.
    XV_SDK::UserInfo& me = fakes->users.users[kMe];
    me.audioPresent = 1;
    me.videoChannels[0].valid = 1;
    me.videoChannels[0].type = 0;
    me.videoChannels[0].id = 1;
    me.videoChannels[0].state = 0;
    me.videoChannels[1].valid = 1;
    me.videoChannels[1].type = 1;
    me.videoChannels[1].id = 2;
    me.videoChannels[1].state = 0;
    const char* broadcast = "broadcastVideo 3 2 1";
    const char* share = "startScreenShare";
    const char* camera = "applyBroadcastVideo 1 1";
    const std::vector<Row> rows = {
        {1, 105, {broadcast, share}, {camera}},
        {1, 7, {share}, {broadcast, camera}},
        {2, 7, {broadcast}, {share, camera}},
        {3, 7, {broadcast, share}, {camera}},
        {4, 105, {broadcast, camera}, {share}},
        {4, 7, {camera}, {broadcast, share}},
        {5, 7, {broadcast, camera}, {share}},
        {9, 105, {broadcast}, {share, camera}},
        {9, 7, {}, {broadcast, share, camera}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "type " << row.type << " role " << row.role);
        window->m_Role = row.role;
        ASSERT_TRUE(window->m_LaunchParams.parse(Json("alice", 4242, "al", row.type, R"(, "RtspUrl": "rtsp://h/1")")));
        fakes->sdk.calls.Take();
        Call("ExcuteFunc");
        const std::vector<std::string> calls = fakes->sdk.calls.Take();
        for (const char* call : row.expected) EXPECT_EQ(CountCalls(calls, call), 1u) << call;
        for (const char* call : row.unexpected) EXPECT_EQ(CountCalls(calls, call), 0u) << call;
        // A broadcast source opens the microphone with it.
        EXPECT_EQ(CountCalls(calls, "applyBroadcastAudio 1"),
                  std::count(row.expected.begin(), row.expected.end(), broadcast) ? 1u : 0u);
        EXPECT_EQ(window->m_CamPublishing, row.type == 4 || row.type == 5);
        EXPECT_TRUE(window->m_RtspTimer->isActive());
        window->m_RtspTimer->stop();
        window->m_CamPublishing = false;
    }
    // The login window's options act under any function code.
    window->m_LaunchParams = LaunchParams();
    window->m_LaunchParams.openCamera = window->m_LaunchParams.openMicrophone = true;
    window->m_Role = 0;
    fakes->sdk.calls.Take();
    Call("ExcuteFunc");
    const std::vector<std::string> calls = fakes->sdk.calls.Take();
    EXPECT_EQ(CountCalls(calls, camera), 1u);
    EXPECT_EQ(CountCalls(calls, "applyBroadcastAudio 1"), 1u);
    EXPECT_EQ(CountCalls(calls, broadcast), 0u);
    EXPECT_FALSE(window->m_RtspTimer->isActive());
}

// The camera asked for at entry may come before the room lists the user's own camera: it is
// opened once listed, said missing only when none came within the media answer's wait, and a
// leave meanwhile takes the wait away with the meeting.
TEST_F(LauncherWindow, TheEntrysCameraWaitsForItsListing)
{
    clientCfg& cfg = clientCfg::instance();
    const int savedWait = cfg.mediaAnswerWaitMs;
    cfg.mediaAnswerWaitMs = 1500;
    struct Row {
        const char* name;
        bool listed;  // the camera is listed while the entry waits
        bool leave;   // the user leaves before that
        bool opened;
        std::vector<QString> boxes;
    };
    const Row rows[] = {
        {"listed after the start", true, false, true, {}},
        {"never listed", false, false, false, {QStringLiteral("未检测到摄像头设备")}},
        {"a leave before the listing", true, true, false, {}},
    };
    const char* camera = "applyBroadcastVideo 1 1";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XV_SDK::UserInfo& me = fakes->users.users[kMe];
        me.videoChannels[0] = XV_SDK::VideoChannelInfo();
        window->m_LaunchParams = LaunchParams();
        window->m_LaunchParams.openCamera = true;
        window->m_Role = 0;
        window->m_CamPublishing = false;
        boxes.Clear();
        fakes->sdk.calls.Take();
        Call("ExcuteFunc");
        for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(CountCalls(fakes->sdk.calls.Take(), camera), 0u);
        EXPECT_TRUE(boxes.Texts().empty());
        if (row.leave) window->UnInitMeeting();
        if (row.listed) {
            me.videoChannels[0].valid = 1;
            me.videoChannels[0].type = 0;
            me.videoChannels[0].id = 1;
            me.videoChannels[0].state = 0;
        }
        std::vector<std::string> calls;
        // Past the whole wait: what was to happen has happened.
        vyntest::ProcessEventsUntil(
            [&] {
                for (const std::string& call : fakes->sdk.calls.Take()) calls.push_back(call);
                return false;
            },
            std::chrono::milliseconds(cfg.mediaAnswerWaitMs + 500));
        EXPECT_EQ(CountCalls(calls, camera), row.opened ? 1u : 0u) << ::testing::PrintToString(calls);
        if (row.opened || row.leave) {
            EXPECT_EQ(window->m_CamPublishing, row.opened);
        }
        EXPECT_EQ(boxes.Texts(), row.boxes);
    }
    cfg.mediaAnswerWaitMs = savedWait;
}

TEST_F(LauncherWindow, CloseAndExitFunctions)
{
    struct Row {
        int type;
        int role;
        const char* sdkCall;
        bool callback;
    };
    for (const Row& row : std::vector<Row>{{7, 105, "closeMeeting", true}, {7, 56, "closeMeeting", false},
                                           {8, 105, "exitMeeting", false}}) {
        SCOPED_TRACE(::testing::Message() << "type " << row.type << " role " << row.role);
        if (!window) window = UiManager::GetInstance()->meetingWidget();
        window->m_Role = row.role;
        // Only web addresses are called back.
        ASSERT_TRUE(window->m_LaunchParams.parse(
            Json("alice", 4242, "al", row.type, R"(, "CloseMeetCallBack": "ftp://h/close")")));
        fakes->sdk.calls.Take();
        Logs().clear();
        // Inside the event loop: the exit ends it, as it ends the program's.
        QTimer::singleShot(0, [this] {
            Call("ExcuteFunc");
            QCoreApplication::exit(0);
        });
        QApplication::exec();
        // The close of the last window also asks the application to quit; not the next test's loop.
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        EXPECT_EQ(Logged("SendToWebUrl skipped"), row.callback);
        EXPECT_EQ(CountCalls(fakes->sdk.calls.Take(), row.sdkCall), 1u);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
    }
}

TEST_F(LauncherWindow, RtspCamerasAreAddedOnceAndBroadcast)
{
    XV_SDK::UserInfo& me = fakes->users.users[kMe];
    const auto slot = [&](int index, uint8_t id, const std::u16string& name) {
        XV_SDK::VideoChannelInfo& channel = me.videoChannels[index];
        channel.valid = 1;
        channel.type = 2;
        channel.id = id;
        channel.state = 0;
        std::copy(name.begin(), name.end(), channel.name);
        channel.name[name.size()] = 0;
    };
    slot(1, 5, u"cam1");
    slot(2, 6, u"cam3");
    window->m_RtspDeviceIds = {5};
    struct Row {
        const char* names;
        const char* urls;
        size_t added;
    };
    for (const Row& row : std::vector<Row>{{"cam1,cam2", "rtsp://h/1,rtsp://h/2", 1},
                                           {",cam", "rtsp://h/9", 1},
                                           {"a,b,c", "rtsp://h/1", 1},
                                           {"", "rtsp://h/1", 0}}) {
        SCOPED_TRACE(row.names);
        ASSERT_TRUE(window->m_LaunchParams.parse(Json("alice", 4242, "al", 2,
                                                      QStringLiteral(R"(, "RtspName": "%1", "RtspUrl": "%2")")
                                                          .arg(row.names, row.urls))));
        fakes->sdk.calls.Take();
        window->m_RtspTimer->start(60000);
        MeetingWidgetProbe::StartRtspUrlTimer(window);
        EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return !window->m_RtspTimer->isActive(); }));
        EXPECT_EQ(CountCalls(fakes->sdk.calls.Take(), "addRtspDevice"), row.added);
        EXPECT_FALSE(window->m_RtspTimer->isActive());
    }
    EXPECT_FALSE(window->needAddRtsp("cam1"));
    EXPECT_TRUE(window->needAddRtsp("cam3")); // not added by this window
    EXPECT_TRUE(window->needAddRtsp("cam2"));
    fakes->users.myId = 99;
    EXPECT_FALSE(window->needAddRtsp("cam2"));
    fakes->users.myId = kMe;

    // A new RTSP channel: the named ones still unpublished are broadcast, all of them without names.
    ASSERT_TRUE(window->m_LaunchParams.parse(Json("alice", 4242, "al", 2, R"(, "RtspName": "cam1,cam9")")));
    fakes->sdk.calls.Take();
    emit window->OpenRtspPanel(5);
    EXPECT_EQ(fakes->sdk.calls.Take(), std::vector<std::string>{"broadcastVideo 3 5 1"});
    ASSERT_TRUE(window->m_LaunchParams.parse(Json("alice", 4242, "al", 2)));
    emit window->OpenRtspPanel(6);
    EXPECT_EQ(fakes->sdk.calls.Take(), (std::vector<std::string>{"broadcastVideo 3 5 1", "broadcastVideo 3 6 1"}));
    fakes->sdk.failing["broadcastVideo"] = 4;
    boxes.Clear();
    emit window->OpenRtspPanel(6);
    EXPECT_EQ(boxes.Texts(), (std::vector<QString>{"optionUserVideo failed", "optionUserVideo failed"}));
}

// 1,500 RTSP entries: one camera per tick, the GUI thread answering the launcher between them,
// and no more than sixteen cameras, the rest refused in the log.
TEST_F(LauncherWindow, ManyRtspEntriesAreAddedOnePerTickAndBounded)
{
    QStringList names, urls;
    for (int i = 0; i < 1500; ++i) {
        names << QStringLiteral("cam%1").arg(i);
        urls << QStringLiteral("rtsp://h/%1").arg(i);
    }
    ASSERT_TRUE(window->m_LaunchParams.parse(Json("alice", 4242, "al", 2,
                                                  QStringLiteral(R"(, "RtspName": "%1", "RtspUrl": "%2")")
                                                      .arg(names.join(','), urls.join(',')))));
    ASSERT_EQ(window->m_LaunchParams.RtspNameList.size(), 1500);
    // Each add is counted; after the first, a task of the GUI thread notes how many were added
    // when it ran.
    int added = 0;
    int addedWhenAnswered = -1;
    fakes->sdk.onCall = [&](const std::string& call) {
        if (call.rfind("addRtspDevice", 0) != 0) return;
        if (++added == 1) QTimer::singleShot(0, [&] { addedWhenAnswered = added; });
    };
    Logs().clear();
    Call("ExcuteFunc");
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return added > 0 && !window->m_RtspTimer->isActive(); }));
    fakes->sdk.onCall = nullptr;
    EXPECT_EQ(added, 16);
    EXPECT_GE(addedWhenAnswered, 1);
    EXPECT_LT(addedWhenAnswered, 16);
    EXPECT_TRUE(Logged("1500 RTSP cameras, only the first 16 are added"));
}

TEST_F(LauncherWindow, LoginWarnsWhenTheServerPortDoesNotAnswer)
{
    const QString warning = QStringLiteral("Vyn服务端端口联通检测失败，请注意客户端后续是否工作正常！");
    EXPECT_TRUE(window->startLogin(Json("alice", 4242, "al")));
    EXPECT_TRUE(boxes.Texts().empty());
    vyntest::ClosedPort closed;
    const QString json = Json("alice", 4242, "al").replace(QString::number(openPort.serverPort()),
                                                          QString::number(closed.Port()));
    fakes->sdk.calls.Take();
    EXPECT_TRUE(window->startLogin(json));
    // The login goes on without waiting for the box, which is answered later.
    EXPECT_EQ(CountCalls(fakes->sdk.calls.Take(), "loginRoom"), 1u);
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return boxes.Texts() == std::vector<QString>{warning}; }));
}

// A port no socket can have is refused before the port check, as a refused server setting is;
// the highest one is used as it stands.
TEST_F(LauncherWindow, LoginPortsOutsideTheRangeAreRefused)
{
    struct Row {
        const char* port;
        bool accepted;
    };
    for (const Row& row : {Row{"70000", false}, Row{"-1", false}, Row{"65535", true}}) {
        SCOPED_TRACE(row.port);
        const QString json = Json("alice", 4242, "al").replace(
            QStringLiteral("\"Port\": \"%1\"").arg(openPort.serverPort()), QStringLiteral("\"Port\": \"%1\"").arg(row.port));
        ASSERT_TRUE(json.contains(row.port));
        fakes->sdk.calls.Take();
        boxes.Clear();
        Logs().clear();
        EXPECT_EQ(window->startLogin(json), row.accepted);
        const std::vector<std::string> calls = fakes->sdk.calls.Take();
        EXPECT_EQ(CountCalls(calls, "setServerAddr"), row.accepted ? 1u : 0u);
        if (row.accepted) {
            EXPECT_EQ(CountCalls(calls, std::string("setServerAddr ") + row.port), 1u);
        } else {
            EXPECT_EQ(boxes.Texts(), std::vector<QString>{"登录信息设置失败！"});
            EXPECT_FALSE(Logged("端口联通检测失败")); // no check of a port that cannot be
        }
        EXPECT_EQ(CountCalls(calls, "loginRoom"), row.accepted ? 1u : 0u);
        QApplication::processEvents();
    }
}

TEST_F(LauncherWindow, AskedForTheRoomTheWindowAnswersWithItsMeeting)
{
    ASSERT_TRUE(window->m_LaunchParams.parse(Json("alice", 4242, "al")));
    const LauncherAck ack = window->handleLauncherFrame({kMsgAskRoom, 0, 0});
    EXPECT_TRUE(ack.handled);
    const std::vector<LauncherFrame> sent = TakeFrames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, kMsgRoom);
    EXPECT_EQ(sent[0].wParam, 4242);
    EXPECT_FALSE(window->handleLauncherFrame({0x0401, 0, 0}).handled);
    window->notifyLauncherRoom(false);
    EXPECT_EQ(TakeFrames().at(0).wParam, -1);
}


// The host closes the meeting while a launcher request waits in a local loop: the window goes
// inside that loop. The request ends there, and the poll that ran it touches nothing of the
// window afterwards.
class LauncherWindowClosed : public LauncherWindow {
protected:
    void SetUp() override
    {
        LauncherWindow::SetUp();
        window->show();
        ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return window->isVisible(); }));
    }
    void TearDown() override
    {
        // The closed last window also asks the application to quit; not the next test's loop.
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        LauncherWindow::TearDown();
    }
    // `call` of the SDK posts the meeting's close (31023), before the fixture's own answers.
    void CloseMeetingOn(const std::string& call, const std::function<void()>& also = nullptr)
    {
        const std::function<void(const std::string&)> answers = fakes->sdk.onCall;
        fakes->sdk.onCall = [this, call, also, answers](const std::string& made) {
            if (made == call && !closePosted) {
                closePosted = true;
                if (also) also();
                QCoreApplication::postEvent(window, new SdkCommonEvent(MEETING_CLOSE_EVENT, 0));
            }
            answers(made);
        };
    }
    // Polls until the window has gone and the launcher's value was taken.
    void RunRequest(const std::string& value)
    {
        window->initMeeting(); // starts the poll
        LauncherParamStore store; // in the test's folder
        ASSERT_TRUE(store.write(value));
        ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
            for (const LauncherFrame& frame : TakeFrames()) sent.push_back(frame);
            return window.isNull() && store.read().value_or("?").empty();
        }));
        EXPECT_TRUE(Logged("会议室已关闭 MEETING_CLOSE_EVENT"));
    }

    bool closePosted = false;
    std::vector<LauncherFrame> sent;
};

TEST_F(LauncherWindowClosed, DuringThePictureWait)
{
    // The own camera on panel 2; the SDK takes the request but never writes the picture.
    XV_SDK::UserInfo& me = fakes->users.users[kMe];
    me.videoChannels[0].valid = 1;
    me.videoChannels[0].type = 0;
    me.videoChannels[0].state = 2;
    me.videoChannels[0].id = 1;
    VideoPanel& panel = window->m_VideoPanels[2];
    panel.inUse = true;
    panel.userId = kMe;
    panel.channelId = 1;
    clientCfg::instance().pictureWaitMs = 3000;
    vyntest::SaveWidgetScreenshot(window, "meeting_launcher_before_picture_wait");
    CloseMeetingOn("saveRawPicture");
    RunRequest("-1:");
    EXPECT_EQ(CountCalls(fakes->sdk.calls.Take(), "saveRawPicture"), 1u);
    // The launcher hears at once that no picture comes.
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
        for (const LauncherFrame& frame : TakeFrames()) sent.push_back(frame);
        return !sent.empty();
    }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, kMsgPictureResult);
    EXPECT_EQ(sent[0].wParam, 0);
}

TEST_F(LauncherWindowClosed, DuringTheLeaveOfALauncherRequest)
{
    // A request for another meeting leaves this one first. The leave waits for the own screen
    // share's end, which ends with the meeting instead.
    ASSERT_TRUE(window->m_LaunchParams.parse(Json("alice", 4242, "al")));
    fakes->share.sharing = true;
    fakes->users.users[kMe].vncState = 1;
    CloseMeetingOn("stopScreenShare", [this] {
        fakes->share.sharing = false;
        fakes->users.users[kMe].vncState = 0;
    });
    RunRequest("56:" + Base64(Json("bob", 7, "b")).toStdString());
    const std::vector<std::string> calls = fakes->sdk.calls.Take();
    EXPECT_EQ(CountCalls(calls, "exitMeeting"), 1u) << ::testing::PrintToString(calls);
    // No login for the request: the window that would have held the meeting is gone.
    EXPECT_EQ(CountCalls(calls, "loginRoom"), 0u);
    EXPECT_EQ(CountCalls(calls, "setServerAddr"), 0u);
    for (const LauncherFrame& frame : TakeFrames()) sent.push_back(frame);
    EXPECT_TRUE(sent.empty());
}

} // namespace
