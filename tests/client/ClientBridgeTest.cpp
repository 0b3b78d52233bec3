// The SDK bridge: init and release against the real SDK library; the wrappers and the dumps
// against recording managers put in its place (the SDK's meeting facades do not yet give a
// meeting's name, users or media data), with callbacks on foreign threads as the SDK makes them.
#include "ClientStart.h"
#include "ClientTestEnv.h"
#include "SdkManager.h"
#include "UiManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

using namespace XV_SDK;
using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrEq;

namespace {

// Copies the text, so a mock can keep it after the call returns, when the wrapper's converted
// buffer may be gone. A null pointer reads as an empty text.
std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// Without an expectation each int method returns gMock's default 0, which the bridge takes as
// success. NiceMock keeps such calls from being reported.
class FakeLogin : public ILoginManager {
public:
    MOCK_METHOD(void, setEventHandler, (IEventHandler*), (override));
    MOCK_METHOD(int, setClientInfo, (const char16_t*, const char16_t*), (override));
    MOCK_METHOD(int, setServerAddr, (const char16_t*, int), (override));
    MOCK_METHOD(int, loginAccount, (const char16_t*, const char16_t*, bool), (override));
    MOCK_METHOD(int, loginRoom, (const char16_t*, int, const char16_t*), (override));
    MOCK_METHOD(int, logout, (), (override));
    MOCK_METHOD(int, enterRoom, (bool, int, const char16_t*), (override));
    MOCK_METHOD(void, cancelEnterRoom, (), (override));
};

class FakeMeeting : public IMeetingManager {
public:
    std::u16string name;
    // Written by hand because the reply is built from `name` on each call: a test that changes
    // `name` changes the meeting for the next query.
    MeetingInfo getMeetingInfo() override
    {
        MeetingInfo info{};
        info.name.assign(name.c_str());
        return info;
    }
    MOCK_METHOD(void, setEventHandler, (IEventHandler*), (override));
    MOCK_METHOD(int, applyManager, (const char16_t*), (override));
    MOCK_METHOD(int, abandonManager, (), (override));
    MOCK_METHOD(int, grantManager, (int, bool), (override));
    MOCK_METHOD(int, applyHost, (bool), (override));
    MOCK_METHOD(int, abandonHost, (), (override));
    MOCK_METHOD(int, grantHost, (int, bool), (override));
    MOCK_METHOD(int, assignHost, (int, bool), (override));
    MOCK_METHOD(int, startLocalRecord, (const char16_t*, const char16_t*), (override));
    MOCK_METHOD(int, pauseLocalRecord, (int), (override));
    MOCK_METHOD(int, stopLocalRecord, (), (override));
    MOCK_METHOD(int, setLocalRecordParam, (const LocalRecordParam*), (override));
    MOCK_METHOD(LocalRecordParam, getLocalRecordParam, (), (override));
    MOCK_METHOD(int, kickUser, (int), (override));
    MOCK_METHOD(int, exitMeeting, (), (override));
    MOCK_METHOD(int, closeMeeting, (), (override));
};

class FakeUsers : public IUserManager {
public:
    UserInfo user{};
    int knownUser = 5;
    // Knows the one id in `knownUser` and answers null for others, which is how a test gets an
    // unknown user. The pointer leads into this fake, so it must outlive whoever holds the result.
    const UserInfo* getUserInfo(int userId) override { return userId == knownUser ? &user : nullptr; }
    MOCK_METHOD(void, setEventHandler, (IEventHandler*), (override));
    MOCK_METHOD(SdkArray<UserInfo>, getUserList, (), (override));
    MOCK_METHOD(int, getUserCount, (), (override));
    MOCK_METHOD(int, getMyUserId, (), (override));
    MOCK_METHOD(bool, isManager, (int), (override));
    MOCK_METHOD(bool, isHost, (int), (override));
};

class ClientBridge : public ::testing::Test {
protected:
    void SetUp() override { QDir().mkpath(getWorkDir()); }
    // SdkManager is one object for the whole program, so what a test leaves in it would reach the
    // next one. Both dumps are closed before the release and while `folder`, a member of the
    // fixture, still exists.
    void TearDown() override
    {
        SdkManager* sdk = SdkManager::instance();
        sdk->m_AudioEventHandler.setAudioDataDump(false);
        sdk->m_VideoEventHandler.clearDumps();
        sdk->release();
    }
    // Files of the work directory whose names start with `prefix`.
    QStringList Files(const QString& prefix)
    {
        // The prefix becomes part of a wildcard pattern, so `*`, `?` or `[` in it would not be
        // taken literally. Folders are left out.
        return QDir(getWorkDir()).entryList({prefix + "*"}, QDir::Files);
    }

    vyntest::ClientTestFolder folder{"client_bridge"};
};

TEST_F(ClientBridge, InitAndReleaseOnTheRealSdk)
{
    SdkManager* sdk = SdkManager::instance();
    SdkInitParam param{};
    param.workDir = toSdkString(getWorkDir());
    param.enableScreenVideoStream = true;
    param.autoOpenRemoteAudio = false;
    ASSERT_TRUE(sdk->init(UiManager::GetInstance(), &param));
    EXPECT_EQ(sdk->m_MeetingApi, getSdkManager());
    // The managers are of different interface types; the casts to void* give the list a single
    // element type.
    for (void* manager : {static_cast<void*>(sdk->m_LoginManager), static_cast<void*>(sdk->m_AudioManager),
                          static_cast<void*>(sdk->m_VideoManager), static_cast<void*>(sdk->m_UserManager),
                          static_cast<void*>(sdk->m_MeetingManager), static_cast<void*>(sdk->m_ChatManager),
                          static_cast<void*>(sdk->m_PermissionManager), static_cast<void*>(sdk->m_ScreenShareManager)})
        EXPECT_NE(manager, nullptr);
    EXPECT_FALSE(sdk->m_InitFlag2);
    EXPECT_EQ(sdk->m_LoginEventHandler.receiver(), UiManager::GetInstance());
    EXPECT_EQ(sdk->m_SdkManagerEventHandler.receiver(), UiManager::GetInstance());
    EXPECT_TRUE(QFileInfo(getWorkDir() + "/doc").isDir());

    sdk->release();
    EXPECT_EQ(sdk->m_MeetingApi, nullptr);
    EXPECT_EQ(sdk->m_LoginManager, nullptr);
    EXPECT_EQ(sdk->m_ScreenShareManager, nullptr);
    EXPECT_EQ(sdk->m_LoginEventHandler.receiver(), nullptr);
    EXPECT_EQ(sdk->m_ChatEventHandler.receiver(), nullptr);
    // Without managers the wrappers give their results for a missing manager.
    EXPECT_FALSE(sdk->setServerInfo("id", "secret", "127.0.0.1", 1));
    EXPECT_EQ(sdk->loginAccount("a", "b"), 1);
    EXPECT_EQ(sdk->loginRoom("n", 1, "p"), 1);
    EXPECT_EQ(sdk->enterRoom(1, "p"), 1);
    EXPECT_EQ(sdk->addRtspDevice("cam", "rtsp://x"), 1);
    EXPECT_EQ(sdk->startLocalDeviceRecord("/tmp/x", 1), 1);
    EXPECT_EQ(sdk->getMyUserId(), 0);
    // Has no result to check: the call only has to return without a meeting manager.
    sdk->exitMeeting();

    // The real SDK refuses an empty work directory: init fails and logs it.
    SdkInitParam empty{};
    EXPECT_FALSE(sdk->init(UiManager::GetInstance(), &empty));
}

TEST_F(ClientBridge, WrappersPassTheirTextsAndConstants)
{
    SdkManager* sdk = SdkManager::instance();
    NiceMock<FakeLogin> login;
    // The singleton outlives this local mock, so the pointer is set back to null at the end of the
    // test, before TearDown calls release. An ASSERT in between would leave the test early and
    // skip that reset.
    sdk->m_LoginManager = &login;

    // Any empty text: no call at all.
    EXPECT_CALL(login, setClientInfo(_, _)).Times(0);
    EXPECT_CALL(login, setServerAddr(_, _)).Times(0);
    // Each of the three calls empties a different text and keeps the others valid, so each check
    // is proven by itself. Both mock methods must stay untouched, including the one whose own
    // arguments are fine.
    EXPECT_FALSE(sdk->setServerInfo("id", "", "127.0.0.1", 8000));
    EXPECT_FALSE(sdk->setServerInfo("", "secret", "127.0.0.1", 8000));
    EXPECT_FALSE(sdk->setServerInfo("id", "secret", "", 8000));
    ::testing::Mock::VerifyAndClearExpectations(&login);

    std::u16string id, secret, address;
    int port = 0;
    // The texts are copied inside the call and compared after it, as the pointers need not stay
    // valid once the wrapper returns.
    EXPECT_CALL(login, setClientInfo(_, _)).WillOnce([&](const char16_t* a, const char16_t* b) {
        id = Text(a);
        secret = Text(b);
        return 0;
    });
    EXPECT_CALL(login, setServerAddr(_, _)).WillOnce([&](const char16_t* a, int p) {
        address = Text(a);
        port = p;
        return 0;
    });
    // The UTF-8 literal has to arrive as three UTF-16 characters, and 65535, the largest port
    // number, must pass without being cut or turned negative.
    EXPECT_TRUE(sdk->setServerInfo("客户端", "s3", "10.1.2.3", 65535));
    EXPECT_EQ(id, u"客户端");
    EXPECT_EQ(secret, u"s3");
    EXPECT_EQ(address, u"10.1.2.3");
    EXPECT_EQ(port, 65535);

    // A refused client info stops before the address.
    EXPECT_CALL(login, setClientInfo(_, _)).WillOnce(Return(3));
    EXPECT_CALL(login, setServerAddr(_, _)).Times(0);
    EXPECT_FALSE(sdk->setServerInfo("id", "secret", "10.1.2.3", 1));
    ::testing::Mock::VerifyAndClearExpectations(&login);
    // The other half of the rule: client info accepted with 0 but the address refused with 5 is
    // still false. True needs 0 from both calls.
    EXPECT_CALL(login, setClientInfo(_, _)).WillOnce(Return(0));
    EXPECT_CALL(login, setServerAddr(_, _)).WillOnce(Return(5));
    EXPECT_FALSE(sdk->setServerInfo("id", "secret", "10.1.2.3", 1));

    std::u16string user, password;
    // The literal true is a matcher too: a wrapper passing false would fail here. The result 14
    // must come back as it is, not reduced to success or failure.
    EXPECT_CALL(login, loginAccount(_, _, true)).WillOnce([&](const char16_t* u, const char16_t* p, bool) {
        user = Text(u);
        password = Text(p);
        return 14;
    });
    EXPECT_EQ(sdk->loginAccount("alice", "pw"), 14);
    EXPECT_EQ(user, u"alice");
    EXPECT_EQ(password, u"pw");
    // Unlike setServerInfo, loginRoom passes an empty text on: the empty password reaches the
    // manager and the call succeeds.
    EXPECT_CALL(login, loginRoom(_, 1001, _)).WillOnce([&](const char16_t* n, int, const char16_t* p) {
        user = Text(n);
        password = Text(p);
        return 0;
    });
    EXPECT_EQ(sdk->loginRoom("bob", 1001, ""), 0);
    EXPECT_EQ(user, u"bob");
    EXPECT_EQ(password, u"");
    EXPECT_CALL(login, enterRoom(false, 1002, _)).WillOnce(Return(6));
    EXPECT_EQ(sdk->enterRoom(1002, "x"), 6);
    sdk->m_LoginManager = nullptr;
}

class ClientDumps : public ClientBridge {
protected:
    void SetUp() override
    {
        ClientBridge::SetUp();
        meeting.name = u"a/b:c";
        const char16_t display[] = u"x<y>z|";
        // sizeof counts bytes and includes the terminator: six characters and the null make 7 * 2
        // = 14 bytes. Counting characters instead would copy only half of the name.
        std::memcpy(users.user.displayName, display, sizeof(display));
        SdkManager::instance()->m_MeetingManager = &meeting;
        SdkManager::instance()->m_UserManager = &users;
    }
    void TearDown() override
    {
        // The base closes the dumps and releases while the fakes still live. The pointers are then
        // cleared before the fakes, members of this fixture, are destroyed.
        ClientBridge::TearDown();
        SdkManager::instance()->m_MeetingManager = nullptr;
        SdkManager::instance()->m_UserManager = nullptr;
    }
    // Frames of one user and channel, delivered on a thread of the SDK's.
    static void Frames(int user, int channel, const std::string& bytes)
    {
        std::thread sdkThread([&] {
            SdkManager::instance()->m_VideoEventHandler.onVideoFrameData(user, channel, bytes.data(),
                                                                         static_cast<int>(bytes.size()));
        });
        sdkThread.join();
    }

    NiceMock<FakeMeeting> meeting;
    NiceMock<FakeUsers> users;
};

TEST_F(ClientDumps, VideoDumpNamesKeepsTheFirstAndStopsAtExit)
{
    SdkManager* sdk = SdkManager::instance();
    sdk->setVideoDataDump(5, 1, true);
    const QString path = sdk->m_VideoEventHandler.dumpPath(5, 1);
    const QString name = QFileInfo(path).fileName();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(getWorkDir()).absoluteFilePath());
    // Characters not allowed in file names are dropped, not replaced: meeting "a/b:c" gives "abc"
    // and user "x<y>z|" gives "xyz".
    EXPECT_TRUE(name.startsWith("UserVideoData_abc_xyz_")) << name.toStdString();
    EXPECT_TRUE(name.endsWith(".h264"));
    // Only the length of the time stamp is checked, since its value depends on the clock: 22
    // characters of prefix, 14 digits and 5 for ".h264" make 41.
    EXPECT_EQ(name.size(), QString("UserVideoData_abc_xyz_yyyyMMddhhmmss.h264").size());
    EXPECT_FALSE(QFileInfo::exists(path)); // no file before the first frame

    // On again keeps the first name, also when a meeting of another name is on now.
    meeting.name = u"other";
    sdk->setVideoDataDump(5, 1, true);
    EXPECT_EQ(sdk->m_VideoEventHandler.dumpPath(5, 1), path);
    // An unknown user gets no dump.
    sdk->setVideoDataDump(6, 1, true);
    EXPECT_EQ(sdk->m_VideoEventHandler.dumpPath(6, 1), "");

    Frames(5, 1, "frame-1");
    // Dumps are kept per user and channel. Channel 2 was never switched on, so its bytes must
    // appear neither in this file nor in one of their own.
    Frames(5, 2, "other channel");
    Frames(5, 1, "frame-2");
    EXPECT_EQ(vyntest::ReadFile(path.toStdString()), "frame-1frame-2");

    EXPECT_CALL(meeting, exitMeeting()).WillOnce(Return(0));
    sdk->exitMeeting();
    Frames(5, 1, "after exit");
    EXPECT_EQ(vyntest::ReadFile(path.toStdString()), "frame-1frame-2");
    // Counting files also catches a late frame that opened a new dump instead of adding to the old
    // one.
    EXPECT_EQ(Files("UserVideoData_").size(), 1);

    // On and off without a frame between must leave no file. The meeting is called "other" by now,
    // so a file made here would have a name of its own and raise the count to 2.
    sdk->setVideoDataDump(5, 1, true);
    sdk->setVideoDataDump(5, 1, false);
    Frames(5, 1, "after off");
    EXPECT_EQ(Files("UserVideoData_").size(), 1);
}

TEST_F(ClientDumps, AudioDumpHoldsTheCallbacksBytesWhileOpen)
{
    SdkManager::AudioEventHandler& audio = SdkManager::instance()->m_AudioEventHandler;
    // A microphone thread of the SDK's delivers 10 ms blocks the whole time.
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread microphone([&] {
        std::string block(320, '\0');
        for (int n = 0; !stop.load(); ++n) {
            // The mask keeps each byte within 0 to 127, so the cast gives no negative char; `n`
            // shifts the pattern from block to block.
            for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((n + i) & 0x7F);
            audio.onLocalAudioData(block.data(), static_cast<int>(block.size()));
            // Counted after the callback has returned, so a higher count means finished writes,
            // not started ones.
            blocks.fetch_add(1);
        }
    });
    // Toggled on the GUI thread while the microphone writes.
    for (int round = 0; round < 20; ++round) {
        audio.setAudioDataDump(true);
        const int seen = blocks.load();
        // More than seen + 2 means at least three callbacks ended since the count was read. The
        // first may have begun before the dump opened, so at least two ran wholly while it was
        // open.
        ASSERT_TRUE(vyntest::WaitUntil([&] { return blocks.load() > seen + 2; }));
        audio.setAudioDataDump(false);
    }
    audio.setAudioDataDump(true);
    const QString path = audio.audioDumpPath();
    const QString name = QFileInfo(path).fileName();
    EXPECT_TRUE(name.startsWith("LocalAudioData_abc_")) << name.toStdString();
    EXPECT_TRUE(name.endsWith(".pcm"));
    const int seen = blocks.load();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return blocks.load() > seen + 5; }));
    audio.setAudioDataDump(false);
    // Read while the microphone still delivers. The second read, after the join, must give the
    // same bytes, which shows that blocks arriving after the close were not written.
    const std::string after = vyntest::ReadFile(path.toStdString());
    stop = true;
    microphone.join();
    // Whole blocks only, nothing written once closed.
    EXPECT_GT(after.size(), 0u);
    // A remainder would mean that a close had cut a block in two or that a write was lost in part.
    EXPECT_EQ(after.size() % 320, 0u);
    EXPECT_EQ(vyntest::ReadFile(path.toStdString()), after);
    EXPECT_EQ(audio.audioDumpPath(), "");
}

TEST(ClientSdkStrings, CopiesAndStripsTheSdksTexts)
{
    SdkString text = toSdkString(QStringLiteral("a\"b*c/d:e<f>g?h\\i|j"));
    // The copy is made before the strip, to show that stripping one string does not change another
    // holding the same text.
    SdkString shared = text;
    // The result is the number of characters removed: 19 in the text, 9 of them forbidden, 10
    // letters left.
    EXPECT_EQ(stripFileNameChars(text), 9);
    EXPECT_EQ(toQString(text), "abcdefghij");
    EXPECT_EQ(text.length(), 10);
    EXPECT_EQ(toQString(shared), "a\"b*c/d:e<f>g?h\\i|j"); // a shared block is left as it was
    EXPECT_EQ(toQString(toSdkString(QString())), "");
    SdkString plain = toSdkString("abc");
    EXPECT_EQ(stripFileNameChars(plain), 0);
}

} // namespace
