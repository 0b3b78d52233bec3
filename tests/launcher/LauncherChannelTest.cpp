// The window messages on local sockets: frames and acks, the time-out, bad packets, peers of
// another user both ways, and the client's message table against a launcher listening beside it.
#include "ClientTestEnv.h"
#include "LauncherChannel.h"
#include "LauncherMessages.h"
#include "OtherUserPeer.h"
#include "RawSocket.h"
#include "ReachableFolder.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace {

using Status = LauncherChannel::SendStatus;

// What a listener received and observed.
struct Record {
    // Guards both lists: the listener's callbacks run on another thread while the test waits in
    // send().
    std::mutex lock;
    std::vector<LauncherFrame> frames;
    // The number depends on the event: the packet's size for BadFrame, the peer's uid for Refused.
    std::vector<std::pair<LauncherChannel::Event, long>> events;

    // Takes the lock itself and must not be called while the caller holds it, as std::mutex is not
    // recursive. Code that already has the lock reads the list directly.
    size_t Frames()
    {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }
    size_t Events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
    }
};

class LauncherChannelTest : public ::testing::Test {
protected:
    // Listens on `name` in the test's runtime folder, recording and acking with `result`.
    bool Listen(LauncherChannel& channel, const char* name, Record& record, int32_t result = 0)
    {
        // The callbacks keep a reference to the record, so it must outlive the channel. The tests
        // declare the record first, which makes it the last to be destroyed.
        return channel.listen(
            LauncherChannel::socketPath(name),
            [&record, result](const LauncherFrame& frame) {
                // The frame is stored before the ack is returned, so after an Acked send the test
                // can read the record without waiting.
                std::lock_guard<std::mutex> guard(record.lock);
                record.frames.push_back(frame);
                LauncherAck ack;
                ack.handled = true;
                ack.result = result;
                return ack;
            },
            [&record](LauncherChannel::Event event, long detail) {
                std::lock_guard<std::mutex> guard(record.lock);
                record.events.emplace_back(event, detail);
            });
    }

    // Also points the runtime folder at its own "run" folder, which keeps the sockets of a test
    // apart from those of a real client or launcher.
    vyntest::ClientTestFolder folder{"launcher_channel"};
};

TEST_F(LauncherChannelTest, SocketsLiveOwnerOnlyInTheRuntimeFolder)
{
    EXPECT_EQ(LauncherChannel::socketPath("TovnConsole"), folder.path() + "/run/TovnConsole");
    Record record;
    LauncherChannel channel;
    ASSERT_TRUE(Listen(channel, LauncherChannel::kClientName, record));
    struct stat st{};
    ASSERT_EQ(stat(LauncherChannel::socketPath(LauncherChannel::kClientName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask keeps the nine permission bits: read and write for the owner, nothing for group and
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second listener on the same name is another instance: refused, the first keeps it.
    Record other;
    LauncherChannel second;
    EXPECT_FALSE(Listen(second, LauncherChannel::kClientName, other));
    // An ack from the first listener shows that the refused attempt did not remove or replace its
    // socket.
    EXPECT_EQ(LauncherChannel::send(LauncherChannel::socketPath(LauncherChannel::kClientName), {kMsgPostMsg, 0, 0}).status,
              Status::Acked);
    EXPECT_EQ(record.Frames(), 1u);

    // Closing removes the socket; a socket left by an ended process is taken over.
    channel.close();
    EXPECT_NE(stat(LauncherChannel::socketPath(LauncherChannel::kClientName).c_str(), &st), 0);
    // Makes what a crashed process leaves behind: bind() creates the file, and close() does not
    // remove it, so the path exists with nobody listening.
    const int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    const sockaddr_un address = vyntest::LocalAddress(LauncherChannel::socketPath(LauncherChannel::kClientName));
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(stale);
    // bind() fails with EADDRINUSE on an existing path, so this works only if the dead socket is
    // removed first. It also shows that a channel can listen after an earlier refusal.
    EXPECT_TRUE(Listen(second, LauncherChannel::kClientName, other));
}

TEST_F(LauncherChannelTest, EachFrameIsAnsweredWithItsAck)
{
    Record record;
    LauncherChannel channel;
    ASSERT_TRUE(Listen(channel, LauncherChannel::kLauncherName, record, 77));
    const std::string path = LauncherChannel::socketPath(LauncherChannel::kLauncherName);
    // Covers the ends of the ranges: the largest unsigned message, the smallest and largest signed
    // parameters, and negative values, whose sign must survive the transfer.
    const LauncherFrame frames[] = {{kMsgRoom, 1001, 0}, {kMsgRoom, -1, 0}, {kMsgPictureResult, 1, -5}, {0xFFFFFFFFu, INT32_MIN, INT32_MAX}};
    for (const LauncherFrame& frame : frames) {
        // Each send returns with its ack before the next begins, so the frames arrive in the order
        // of the array.
        const LauncherChannel::SendResult sent = LauncherChannel::send(path, frame);
        EXPECT_EQ(sent.status, Status::Acked);
        EXPECT_TRUE(sent.ack.handled);
        EXPECT_EQ(sent.ack.result, 77);
    }
    std::lock_guard<std::mutex> guard(record.lock);
    // Fatal, because the loop below would otherwise index past the end of a shorter list.
    ASSERT_EQ(record.frames.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(record.frames[i].message, frames[i].message);
        EXPECT_EQ(record.frames[i].wParam, frames[i].wParam);
        EXPECT_EQ(record.frames[i].lParam, frames[i].lParam);
    }
}

TEST_F(LauncherChannelTest, NobodyListeningIsNotFoundAndASilentListenerTimesOut)
{
    EXPECT_EQ(LauncherChannel::send(LauncherChannel::socketPath("TovnConsole"), {kMsgRoom, 1, 0}).status,
              Status::NotFound);

    // A handler that does not answer until released: the send gives up at its time-out.
    std::mutex lock;
    // The mutex, this condition and the flag are declared before the channel, so they still exist
    // when the channel, whose handler uses them, is destroyed.
    std::condition_variable released;
    bool release = false;
    LauncherChannel channel;
    ASSERT_TRUE(channel.listen(LauncherChannel::socketPath("TovnConsole"), [&](const LauncherFrame&) {
        std::unique_lock<std::mutex> hold(lock);
        // The flag, and not the wake-up alone, ends the wait. This covers spurious wake-ups and a
        // release that comes before the wait has begun.
        released.wait(hold, [&] { return release; });
        return LauncherAck{true, 0};
    }));
    // The connection succeeds and only the answer is missing, which sets NoAck apart from the
    // NotFound above.
    EXPECT_EQ(LauncherChannel::send(LauncherChannel::socketPath("TovnConsole"), {kMsgRoom, 1, 0},
                                    std::chrono::milliseconds(50))
                  .status,
              Status::NoAck);
    {
        // The handler is still blocked here. Without the release it would never return, and the
        // channel could not come to an orderly end.
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    released.notify_all();
}

TEST_F(LauncherChannelTest, BadPacketsAreDroppedAndTheListenerGoesOn)
{
    Record record;
    LauncherChannel channel;
    ASSERT_TRUE(Listen(channel, LauncherChannel::kClientName, record));
    const std::string path = LauncherChannel::socketPath(LauncherChannel::kClientName);
    // 11 and 13 lie on either side of the one valid size, 12; 1 and 200 are far from it.
    const std::string packets[] = {std::string(11, '\x01'), std::string(13, '\x02'), std::string(1, '\x03'),
                                   std::string(200, '\x04')};
    for (const std::string& packet : packets) {
        SCOPED_TRACE(packet.size());
        const int fd = vyntest::ConnectRaw(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
        // No ack: the connection is closed.
        char answer[64];
        // 0 means that the peer closed the connection; an ack would have returned its 12 bytes.
        EXPECT_EQ(recv(fd, answer, sizeof(answer), 0), 0);
        close(fd);
    }
    {
        std::lock_guard<std::mutex> guard(record.lock);
        // Read without waiting, so the listener has to report a bad packet before it closes the
        // connection: the close seen by recv() is the only signal this test has.
        ASSERT_EQ(record.events.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(record.events[i].first, LauncherChannel::Event::BadFrame);
            // The whole size is reported, 200 for the last packet, so the listener may not cut its
            // count off at the size of a frame.
            EXPECT_EQ(record.events[i].second, static_cast<long>(packets[i].size()));
        }
        EXPECT_TRUE(record.frames.empty());
    }
    // Four bad packets in a row have not stopped the listener, and only this frame gets to the
    // handler.
    EXPECT_EQ(LauncherChannel::send(path, {kMsgAskRoom, 0, 0}).status, Status::Acked);
    EXPECT_EQ(record.Frames(), 1u);
}

TEST(LauncherFrameCodec, LittleEndianTwelveBytes)
{
    const auto bytes = encodeLauncherFrame({0x12CF, -1, 0x01020304});
    // Three fields of four bytes, lowest byte first: 0x12CF gives CF 12 00 00, -1 gives four times
    // FF, and 0x01020304 gives 04 03 02 01.
    const uint8_t expected[] = {0xCF, 0x12, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01};
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected));
    LauncherFrame frame;
    // The length must be exactly 12, and a null pointer is refused even with the right length.
    EXPECT_FALSE(decodeLauncherFrame(bytes.data(), 11, frame));
    EXPECT_FALSE(decodeLauncherFrame(nullptr, 12, frame));
    ASSERT_TRUE(decodeLauncherFrame(bytes.data(), 12, frame));
    EXPECT_EQ(frame.message, 0x12CFu);
    EXPECT_EQ(frame.wParam, -1);
    // An ack answers its own message only, with 0 or 1 for handled.
    LauncherAck ack;
    // An ack has the shape of a frame: the message it answers, then the handled flag, then the
    // result.
    const auto answer = encodeLauncherFrame(ackFrame(0x12CF, {true, 9}));
    EXPECT_TRUE(decodeLauncherAck(answer.data(), answer.size(), 0x12CF, ack));
    EXPECT_TRUE(ack.handled);
    EXPECT_EQ(ack.result, 9);
    // The right bytes for another message are refused, so a sender cannot take a wrong ack for its
    // own.
    EXPECT_FALSE(decodeLauncherAck(answer.data(), answer.size(), 0x12D0, ack));
    // 2 in the place of the handled flag is neither yes nor no, so the whole ack is refused.
    const auto odd = encodeLauncherFrame({0x12CF, 2, 0});
    EXPECT_FALSE(decodeLauncherAck(odd.data(), odd.size(), 0x12CF, ack));
}

using vyntest::OtherUser;

TEST_F(LauncherChannelTest, APeerOfAnotherUserIsRefused)
{
    std::string why;
    // Skipped, not failed, where the test process cannot act as a second user.
    if (!OtherUser::Available(&why)) GTEST_SKIP() << why;
    const uid_t uid = OtherUser::Uid();
    // The socket where the other user reaches it at all: the uid check is what stands then.
    vyntest::ReachableFolder reachable;
    // Must come before the listen, as socketPath() follows the runtime folder.
    ASSERT_TRUE(reachable.UseAsRuntimeFolder());

    Record record;
    LauncherChannel channel;
    ASSERT_TRUE(Listen(channel, LauncherChannel::kClientName, record));
    const std::string path = LauncherChannel::socketPath(LauncherChannel::kClientName);
    // rfind() with position 0 tests for a prefix. It makes sure that the chmod below opens up a
    // socket in the reachable folder and no other.
    ASSERT_EQ(path.rfind(reachable.path(), 0), 0u);
    // The listener creates its socket with 0600, and with that mode the other user's connect would
    // already fail at the file. Opening it leaves the uid check as the barrier under test.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);

    EXPECT_EQ(vyntest::SendAsOtherUser(path, {kMsgAskRoom, 0, 0}), vyntest::OtherUserSend::Closed);
    // The sender can see its connection closed before the listener's thread has recorded the
    // event, hence the wait.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return record.Events() == 1; }));
    std::lock_guard<std::mutex> guard(record.lock);
    EXPECT_EQ(record.events[0].first, LauncherChannel::Event::Refused);
    EXPECT_EQ(record.events[0].second, static_cast<long>(uid));
    EXPECT_TRUE(record.frames.empty());
}

TEST_F(LauncherChannelTest, NothingIsSentToAListenerOfAnotherUser)
{
    std::string why;
    if (!OtherUser::Available(&why)) GTEST_SKIP() << why;
    const uid_t uid = OtherUser::Uid();
    const gid_t gid = OtherUser::Gid();
    // The other user's "launcher" listens in a folder it can write; it reports whether anything
    // arrived once the test closes the pipe.
    vyntest::ReachableFolder reachable;
    ASSERT_FALSE(reachable.path().empty());
    const std::string dir = reachable.path() + "/other";
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    // The umask can take bits away from mkdir()'s mode; chmod() sets them exactly, so the other
    // user can create its socket here.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const std::string path = dir + "/TovnConsole";
    const sockaddr_un address = vyntest::LocalAddress(path);
    // The child writes one byte once it listens, and the parent reads it before sending. Otherwise
    // the send could come too early and end as NotFound.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit(), so it never runs the fixture's destructors or gtest's
    // reporting a second time. The codes 2 to 5 tell which step failed.
    if (child == 0) {
        close(ready[0]);
        // The switch comes before the socket is made, so that the kernel reports the other user as
        // the listener's owner to whoever connects.
        if (!OtherUser::Become(uid, gid)) _exit(2);
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) _exit(3);
        const char one = 1;
        if (write(ready[1], &one, 1) != 1) _exit(4);
        const int peer = accept(fd, nullptr, nullptr);
        char packet[64];
        // The sender closes without sending anything.
        _exit(peer >= 0 && recv(peer, packet, sizeof(packet), 0) == 0 ? 0 : 5);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read below
    // return 0 instead of blocking.
    close(ready[1]);
    char one = 0;
    ASSERT_EQ(read(ready[0], &one, 1), 1);
    close(ready[0]);
    EXPECT_EQ(LauncherChannel::send(path, {kMsgRoom, 1001, 0}).status, Status::WrongPeer);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 0 means that the child accepted a connection and saw it end without a byte. A frame that
    // arrived despite the wrong owner would give 5.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LauncherChannelTest, TheClientsMessageTable)
{
    Record launcher;
    LauncherChannel console;
    ASSERT_TRUE(Listen(console, LauncherChannel::kLauncherName, launcher));
    struct Case {
        uint32_t message;
        bool handled;
        std::vector<std::pair<uint32_t, int32_t>> sent;  // what reaches the launcher
    };
    // Only the question for the room causes a message to the launcher; the other two known
    // messages are handled silently.
    const Case cases[] = {
        {kMsgAskRoom, true, {{kMsgRoom, 1001}}},
        {kMsgPostMsg, true, {}},
        {kMsgCopyData, true, {}},
        {0x0400, false, {}},  // everything else goes on to the window's own handling
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        {
            std::lock_guard<std::mutex> guard(launcher.lock);
            // Emptied for each case, so the count below contains only what this message caused.
            launcher.frames.clear();
        }
        // Starts at -1 so that the 0 expected for a handled message must have been written by the
        // call.
        long result = -1;
        EXPECT_EQ(filterLauncherMessage({c.message, 0, 0}, QStringLiteral("1001"), &result), c.handled);
        if (c.handled) {
            EXPECT_EQ(result, 0);
        }
        std::lock_guard<std::mutex> guard(launcher.lock);
        // Checked straight after the call, so the answer to the launcher has to be delivered
        // before filterLauncherMessage() returns.
        ASSERT_EQ(launcher.frames.size(), c.sent.size());
        for (size_t i = 0; i < c.sent.size(); ++i) {
            EXPECT_EQ(launcher.frames[i].message, c.sent[i].first);
            EXPECT_EQ(launcher.frames[i].wParam, c.sent[i].second);
        }
    }

    // The replies of the window: room or -1, picture 1 or 0.
    {
        std::lock_guard<std::mutex> guard(launcher.lock);
        launcher.frames.clear();
    }
    notifyLauncherRoom(QStringLiteral("1001"), true);
    // With false the id is not sent, although it is valid: -1 goes out in its place.
    notifyLauncherRoom(QStringLiteral("1001"), false);
    notifyLauncherPicture(true);
    notifyLauncherPicture(false);
    {
        std::lock_guard<std::mutex> guard(launcher.lock);
        ASSERT_EQ(launcher.frames.size(), 4u);
        const std::pair<uint32_t, int32_t> expected[] = {
            {kMsgRoom, 1001}, {kMsgRoom, -1}, {kMsgPictureResult, 1}, {kMsgPictureResult, 0}};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(launcher.frames[i].message, expected[i].first);
            EXPECT_EQ(launcher.frames[i].wParam, expected[i].second);
        }
    }
    // Without a launcher the 0x12CF is still handled; nothing is sent.
    console.close();
    long result = -1;
    EXPECT_TRUE(filterLauncherMessage({kMsgAskRoom, 0, 0}, QStringLiteral("1001"), &result));
    // The direct send reports the missing launcher as false, while the message filter above still
    // counts the question as handled.
    EXPECT_FALSE(sendToLauncher(kMsgRoom, 1));
}

} // namespace
