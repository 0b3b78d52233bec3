// Two clients in one room on the local servers, each logged into its media processor: the login
// result, the microphone sent as media source 0, and each receiving the other's audio (the
// loopback processor makes it up) into a playout source whose level rises until reception stops.
#include "../room/RoomE2EFixture.h"
#include "AVDeviceTestControl.h"
#include "MultiAVMPTestControl.h"
#include "XvpConnection.h"
#include "AVShareTestUtil.h"
#include "av/AVShareComponent.h"
#include "protocol/UserRecords.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using namespace meetingcore;

constexpr uint32_t kFirst = 100;
constexpr uint32_t kSecond = 101;

using avtest::TestAVShare;

class LoginResult : public IAVShareComponentNotify {
public:
    void OnMultiAVMPLogined(int32_t result) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_result = result;
        m_wake.notify_all();
    }
    void OnMultiAVMPSessionClosed() override {}
    int32_t Wait()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_wake.wait_for(guard, vyntest::kWaitTimeout, [&] { return m_result != -1; });
        return m_result;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    int32_t m_result = -1;
};

// One client's media side: the machine's audio devices as its application holds them, and the
// meeting's component.
struct Client {
    MeetingApplication* meeting = nullptr;
    std::unique_ptr<LocalAudioDevice> audio;
    std::unique_ptr<TestAVShare> av;
    LoginResult login;

    RoomUserInfo User(uint32_t id)
    {
        MeetingUserManager* users = meeting->GetDataContainer()->GetUserManager();
        RoomUserInfo out, *copy = nullptr;
        if (users->GetUserCopy(id, &copy) && copy) out = *copy;
        users->FreeUserCopy(copy);
        return out;
    }
    int32_t Level(int32_t source)
    {
        int32_t level = -1;
        av->GetAudioDevice()->GetStreamLevel(source, &level, 0, 0);
        return level;
    }
    void Stop()
    {
        if (av) av->Release();
        av.reset();
        if (audio && audio->GetDevice()) audio->GetDevice()->Terminate();
        audio.reset();
    }
};

class AVShareE2E : public roomtest::RoomE2EBase {
protected:
    AVShareE2E()
        : RoomE2EBase(R"({"front": )" + FrontScript(kFirst) + R"(,
        "meeting": {"room": {"name": "Demo room",
            "users": {"100": {"Role": "speaker"}, "101": {"Role": "speaker"}},
            "roles": [{"code": "speaker", "tree": [["AudioCanBeBroadcasted", 1, []]]}]}}})")
    {
    }
    void SetUp() override
    {
        RoomE2EBase::SetUp();
        if (HasFatalFailure()) return;
        m_avmp = GetMultiAVMPTestControl();
        ASSERT_NE(m_avmp, nullptr);
        m_avmp->Reset();
        if (auto* avd = GetAVDeviceTestControl()) avd->Reset();
        app->GetAppComponent()->InitDeviceFeature();
    }
    void TearDown() override
    {
        for (Client* client : {&first, &second}) client->Stop();
        if (m_avmp) {
            EXPECT_EQ(m_avmp->LiveProcessors(), 0);
        }
        RoomE2EBase::TearDown();
    }

    // The client's audio devices and component, and its media-processor login.
    void Start(Client& client)
    {
        client.audio = std::make_unique<LocalAudioDevice>(app->GetAppConfig());
        ASSERT_EQ(client.audio->Init(app->GetAppComponent()->GetComponentFactory()), S_OK);
        client.av = std::make_unique<TestAVShare>(client.audio.get());
        MeetingDataContainer* container = client.meeting->GetDataContainer();
        ASSERT_EQ(client.av->Init(client.meeting->GetMsgPumpClient(), container), S_OK);
        // The room's audio switch, as the room settings give it.
        RoomConfig* current = container->GetMeetingConfig()->GetRoomConfig();
        RoomConfig room = current ? *current : RoomConfig();
        room.EnableAudio = 1;
        container->GetMeetingConfig()->SetRoomConfig(&room);
        ASSERT_TRUE(client.av->LoginMultiAVMP(app->GetAppComponent()->GetConnection(), &client.login));
        ASSERT_EQ(client.login.Wait(), 0);
    }

    IMultiAVMPTestControl* m_avmp = nullptr;
    Client first;
    Client second;
};

TEST_F(AVShareE2E, EachClientHearsTheOther)
{
    first.meeting = NewMeeting();
    second.meeting = NewMeeting();
    ASSERT_TRUE(first.meeting && second.meeting);
    vyntest::MeetingDriver firstDriver(first.meeting);
    ASSERT_TRUE(Enter(firstDriver, first.meeting, kFirst, u"first")) << firstDriver.Error();
    vyntest::MeetingDriver secondDriver(second.meeting);
    ASSERT_TRUE(Enter(secondDriver, second.meeting, kSecond, u"second")) << secondDriver.Error();
    ASSERT_TRUE(firstDriver.WaitUsers(2)) << firstDriver.Error();
    ASSERT_TRUE(secondDriver.WaitUsers(2)) << secondDriver.Error();

    ASSERT_NO_FATAL_FAILURE(Start(first));
    ASSERT_NO_FATAL_FAILURE(Start(second));
    // Both microphones go out as media source 0.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return m_avmp->SourceCount(AVMP_MEDIA_AUDIO, 0) > 0; }));

    struct Pair {
        Client* receiver;
        uint32_t sender;
    } pairs[] = {{&first, kSecond}, {&second, kFirst}};
    for (const Pair& p : pairs) {
        RoomUserInfo sender = p.receiver->User(p.sender);
        ASSERT_EQ(sender.UserID, p.sender);
        int32_t source = p.receiver->av->RecvAudio(p.sender, &sender, 2, 0, true);
        ASSERT_GT(source, 0);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return p.receiver->Level(source) > 10; })) << p.receiver->Level(source);
        sender = p.receiver->User(p.sender);
        EXPECT_EQ(sender.Audio.PlayoutSource, source);
        EXPECT_EQ(p.receiver->av->RecvAudio(p.sender, &sender, 0, 0, true), source);
        EXPECT_EQ(p.receiver->User(p.sender).Audio.PlayoutSource, 0);
        // The source is gone with the stream.
        int32_t level = 0;
        EXPECT_LT(p.receiver->av->GetAudioDevice()->GetStreamLevel(source, &level, 0, 0), 0);
    }
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
}

} // namespace
