// The fake launcher as the tests drive it: it listens as the launcher, sends the launcher's
// messages to the client's socket (answered here by the client's message table), writes request
// values the client polls, and starts a program from a role and a parameter file.
#include "ClientTestEnv.h"
#include "FakeLauncherProcess.h"
#include "LauncherChannel.h"
#include "LauncherMessages.h"
#include "LauncherParamStore.h"
#include "LauncherRequest.h"
#include "RawSocket.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <fstream>

namespace {

// Each test starts with a fake launcher whose run and config folders lie below the test's own
// folder and which has already reported that it listens. The tests steer it with JSON commands and
// learn what it did from JSON events, while the client's side runs in the test itself: the notify
// functions, a LauncherChannel, or a LauncherParamStore on the file the launcher writes. The
// events are also the synchronisation, so an outcome is checked only after its event has come. The
// last test runs a second launcher that does not listen and only starts a program.
class FakeLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The run folder has to be the one LauncherChannel::socketPath() resolves to in this
        // process, or the two sides would never meet.
        ASSERT_TRUE(launcher.Start({"--runtime-dir", folder.path() + "/run", "--config-home", ConfigHome()}));
        // Without this wait a test could send before the socket exists. A fatal failure in SetUp()
        // makes gtest skip the test body.
        ASSERT_TRUE(launcher.WaitEvent("listening"));
    }
    std::string ConfigHome() const { return folder.path() + "/config"; }

    // Builds a predicate for WaitEvent() that matches event name and message together. It keeps
    // the bare pointer, so the name must outlive it, as a literal does.
    static auto Is(const char* event, uint32_t message)
    {
        return [event, message](const QJsonObject& e) {
            return e["event"].toString() == event && e["message"].toInt() == static_cast<int>(message);
        };
    }

    // Declared before the launcher, so the launcher object is destroyed first and its folders
    // outlive it.
    vyntest::ClientTestFolder folder{"fake_launcher"};
    vyntest::FakeLauncherProcess launcher;
};

TEST_F(FakeLauncherTest, RecordsWhatTheClientSends)
{
    notifyLauncherRoom(QStringLiteral("1001"), true);
    QJsonObject event;
    ASSERT_TRUE(launcher.WaitEvent("received", &event));
    EXPECT_EQ(event["message"].toInt(), static_cast<int>(kMsgRoom));
    EXPECT_EQ(event["wParam"].toInt(), 1001);

    // A packet that is no frame is reported, and the launcher goes on.
    const int fd = vyntest::ConnectRaw(LauncherChannel::socketPath(LauncherChannel::kLauncherName));
    ASSERT_GE(fd, 0);
    // Five bytes cannot be a frame, which has twelve. MSG_NOSIGNAL turns a closed peer into an
    // error instead of SIGPIPE.
    ASSERT_EQ(send(fd, "short", 5, MSG_NOSIGNAL), 5);
    ASSERT_TRUE(launcher.WaitEvent("bad_frame", &event));
    EXPECT_EQ(event["size"].toInt(), 5);
    close(fd);
    notifyLauncherPicture(false);
    // The message is part of the match, so the earlier "received" of the room message cannot
    // satisfy this wait.
    ASSERT_TRUE(launcher.WaitEvent(Is("received", kMsgPictureResult), &event));
    EXPECT_EQ(event["wParam"].toInt(), 0);
}

TEST_F(FakeLauncherTest, DrivesTheClientsMessageTable)
{
    // Nobody listens as the client yet.
    ASSERT_TRUE(launcher.Command(R"({"send": 4815})"));
    QJsonObject event;
    // 4815 is 0x12CF, written in decimal because JSON has no hex numbers.
    ASSERT_TRUE(launcher.WaitEvent("send_failed", &event));
    EXPECT_EQ(event["status"].toString(), "not_found");

    LauncherChannel client;
    ASSERT_TRUE(client.listen(LauncherChannel::socketPath(LauncherChannel::kClientName), [](const LauncherFrame& frame) {
        // Starts at 0 so that the ack carries a defined result for an unhandled message too.
        long result = 0;
        LauncherAck ack;
        ack.handled = filterLauncherMessage(frame, QStringLiteral("4242"), &result);
        ack.result = static_cast<int32_t>(result);
        return ack;
    }));
    struct Case {
        uint32_t message;
        bool handled;
        bool answered;  // with 0x12D0 and the room id
    };
    const Case cases[] = {{kMsgAskRoom, true, true}, {kMsgPostMsg, true, false}, {kMsgCopyData, true, false},
                          {0x0401, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The number goes out in decimal: 0x0401 becomes {"send": 1025}.
        ASSERT_TRUE(launcher.Command("{\"send\": " + std::to_string(c.message) + "}"));
        ASSERT_TRUE(launcher.WaitEvent(Is("acked", c.message), &event));
        EXPECT_EQ(event["handled"].toBool(), c.handled);
        if (c.answered) {
            // The answer reached the launcher before the ack of its question.
            ASSERT_TRUE(launcher.WaitEvent(Is("received", kMsgRoom), &event));
            EXPECT_EQ(event["wParam"].toInt(), 4242);
        }
    }
    client.close();
    // Counts over the whole run: one of the four cases asks for the room, so a second answer to
    // any other message would make this 2.
    int rooms = 0;
    for (const QJsonObject& e : launcher.Events()) rooms += Is("received", kMsgRoom)(e) ? 1 : 0;
    EXPECT_EQ(rooms, 1);
}

TEST_F(FakeLauncherTest, WritesRequestsTheClientPolls)
{
    LauncherParamStore store(ConfigHome() + "/ResTovn/ShowZubDlg.ini");
    ASSERT_TRUE(launcher.Command(
        R"({"request_code": "105", "params": {"ClientID": "c", "Username": "u", "ExpertModuleType": 7}})"));
    QJsonObject event;
    // The poll below may run only after this event, or it could find the file still empty.
    ASSERT_TRUE(launcher.WaitEvent("written", &event));
    EXPECT_EQ(event["code"].toString(), "105");

    LauncherRequest request = pollLauncherParam(store);
    ASSERT_EQ(request.kind, LauncherRequest::Kind::Quest);
    EXPECT_EQ(request.code, 105);
    // The value has the form "105:" plus Base64 of the JSON object; the poll has already split off
    // the code.
    const QJsonObject params =
        QJsonDocument::fromJson(QByteArray::fromBase64(QByteArray::fromStdString(request.payload))).object();
    EXPECT_EQ(params["Username"].toString(), "u");
    // toInt() gives 0 for a JSON string, so 7 also shows that the parameter stayed a number.
    EXPECT_EQ(params["ExpertModuleType"].toInt(), 7);

    // The client emptied it; the launcher sees that.
    ASSERT_TRUE(launcher.Command(R"({"read": true})"));
    ASSERT_TRUE(launcher.WaitEvent("read", &event));
    EXPECT_EQ(event["value"].toString(), "");

    ASSERT_TRUE(launcher.Command(R"({"request": "-1:x"})"));
    ASSERT_TRUE(launcher.WaitEvent("written"));
    // The code -1 selects Picture; "x" is no Base64 JSON and does not matter for the kind.
    EXPECT_EQ(pollLauncherParam(store).kind, LauncherRequest::Kind::Picture);
}

TEST_F(FakeLauncherTest, StartsTheProgramFromARoleAndAParameterFile)
{
    // A program path with a blank stays one argument: the command text quotes it.
    const std::string dir = folder.path() + "/my programs";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // /bin/true ignores its arguments and exits with 0, which the exit code below relies on.
    ASSERT_EQ(symlink("/bin/true", (dir + "/client").c_str()), 0);
    const std::string json = R"({"ServerAddr": "127.0.0.1", "NickName": "访客"})";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the starter reads it.
    std::ofstream(folder.path() + "/params.json") << json;

    vyntest::FakeLauncherProcess starter;
    ASSERT_TRUE(starter.Start({"--runtime-dir", folder.path() + "/run2", "--no-listen", "--start", "105",
                               folder.path() + "/params.json", "--program", dir + "/client"}));
    QJsonObject event;
    ASSERT_TRUE(starter.WaitEvent("started", &event));
    const QJsonArray argv = event["argv"].toArray();
    // Program, role and parameters. Split at its blank, the path would give "my" and
    // "programs/client" as two arguments, and the size would be 4.
    ASSERT_EQ(argv.size(), 3);
    EXPECT_EQ(argv[0].toString().toStdString(), dir + "/client");
    EXPECT_EQ(argv[1].toString(), "105");
    // Compared byte for byte with the file, so the non-ASCII nickname must survive as UTF-8.
    EXPECT_EQ(QByteArray::fromBase64(argv[2].toString().toLatin1()).toStdString(), json);
    ASSERT_TRUE(starter.WaitEvent("exited", &event));
    EXPECT_EQ(event["code"].toInt(), 0);
    EXPECT_EQ(starter.Finish(), 0);
}

} // namespace
