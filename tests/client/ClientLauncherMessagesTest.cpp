// The started program in launcher mode listens on its socket: the launcher's 0x12CF is answered
// with 0x12D0 and the room of the launch parameters, 0x13A0 is logged, others are left unhandled.
#include "ClientStart.h"
#include "ClientTestEnv.h"
#include "CommandLine.h"
#include "LauncherChannel.h"
#include "LogMessageHandler.h"
#include "LoginWidget.h"
#include "MeetingWidget.h"

#include <gtest/gtest.h>

#include <QDate>

#include <memory>
#include <thread>

namespace {

// Runs WinMain in-process and plays the launcher from both ends: a listening channel records the
// frames the client sends, while a second thread sends four messages to the client's own socket.
// The hooks set the order: log folder and box watcher first, then the sender thread as the event
// loop starts, then join and window cleanup once it ends. Acks, recorded frames and the log are
// compared only after WinMain has returned.
TEST(ClientLauncherMessages, TheStartedProgramAnswersTheLauncher)
{
    vyntest::ClientTestFolder folder("client_launcher_messages");
    std::mutex lock;
    std::vector<LauncherFrame> toLauncher;
    LauncherChannel console;
    ASSERT_TRUE(console.listen(LauncherChannel::socketPath(LauncherChannel::kLauncherName), [&](const LauncherFrame& f) {
        std::lock_guard<std::mutex> guard(lock);
        toLauncher.push_back(f);
        return LauncherAck{true, 0};
    }));

    // No login (type 0): the program waits for the launcher's messages.
    const std::string json = R"({"MeetID": 4242, "LoginType": "0", "bShowInterface": 0, "ClientID": "c", "Secret": "s",)"
                             R"( "ServerAddr": "127.0.0.1", "Port": "1"})";
    // Base64 has no spaces or quotes, so the JSON stays a single argument when the command line is
    // split.
    const std::vector<std::string> arguments =
        splitCommandLine("prog 7 " + QByteArray::fromStdString(json).toBase64().toStdString());
    std::thread launcher;
    std::vector<LauncherChannel::SendResult> acks;
    StartHooks hooks;
    // Nothing listens on port 1: the warning box; the watcher closes it.
    std::unique_ptr<vyntest::ModalBoxWatcher> boxes;
    hooks.applicationReady = [&] {
        setLogProgramDir(QString::fromStdString(folder.path()));
        boxes = std::make_unique<vyntest::ModalBoxWatcher>();
    };
    hooks.eventLoopStarting = [&] {
        launcher = std::thread([&] {
            const std::string client = LauncherChannel::socketPath(LauncherChannel::kClientName);
            for (uint32_t message : {kMsgAskRoom, kMsgPostMsg, kMsgCopyData, 0x0401u})
                acks.push_back(LauncherChannel::send(client, {message, 0, 0}));
            // Called from the sender thread, so quit is queued to the application's thread; it is
            // posted only after all four sends have returned.
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        });
    };
    hooks.eventLoopEnded = [&] {
        // The sender fills acks without a lock, so the join must come before they are read;
        // destroying a thread that is still joinable would also terminate the process.
        launcher.join();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<MeetingWidget*>(widget) || qobject_cast<LoginWidget*>(widget)) widget->deleteLater();
        // deleteLater only posts an event, and the loop that would deliver it has ended, so the
        // deletions are carried out here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        boxes.reset();
    };
    EXPECT_EQ(WinMain(arguments, hooks), 0);

    ASSERT_EQ(acks.size(), 4u);
    // Same order as the messages sent: 0x0401 is still acknowledged, but its ack reports handled
    // as false.
    const bool handled[] = {true, true, true, false};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(acks[i].status, LauncherChannel::SendStatus::Acked);
        EXPECT_EQ(acks[i].ack.handled, handled[i]);
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(toLauncher.size(), 1u);
        EXPECT_EQ(toLauncher[0].message, kMsgRoom);
        // The MeetID of the JSON comes back as wParam.
        EXPECT_EQ(toLauncher[0].wParam, 4242);
    }
    const std::string log = vyntest::ReadFile(folder.path() + "/logs/" +
                                              QDate::currentDate().toString("yyyy-MM-dd").toStdString() + "log.txt");
    EXPECT_NE(log.find("nativeEventFilter 接受消息类型：WM_QtVynMeetingPostMsg"), std::string::npos);
    EXPECT_NE(log.find("TovnConsole 已找到"), std::string::npos);
    // The socket went with the event loop.
    EXPECT_EQ(LauncherChannel::send(LauncherChannel::socketPath(LauncherChannel::kClientName), {kMsgAskRoom, 0, 0}).status,
              LauncherChannel::SendStatus::NotFound);
}

} // namespace
