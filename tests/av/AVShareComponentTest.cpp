// The meeting's AV share component over a real meeting, the synthetic sound card and the
// loopback media processor: its initialisation, the media-processor login and the device
// take-over, the login result by state, remote audio and the logout.
#include "AVShareMeetingFixture.h"
#include "AVDeviceTestControl.h"
#include "MultiAVMPTestControl.h"
#include "TestWait.h"
#include "XvpConnection.h"
#include "XvpConnectionTestControl.h"
#include "app/MeetingApplication.h"
#include "av/AVMPCall.h"
#include "AVShareTestUtil.h"
#include "av/AVShareComponent.h"
#include "av/AppAVDevice.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "protocol/RelayRecords.h"
#include "protocol/UserRecords.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace meetingcore;

constexpr uint32_t kLocal = avtest::AVShareMeetingFixture::kLocal;
constexpr uint32_t kRemote = avtest::AVShareMeetingFixture::kRemote;

using avtest::TestAVShare;
using Results = avtest::LoginResults;

class AVShareComponentTest : public avtest::AVShareMeetingFixture {
protected:
    void SetUp() override
    {
        AVShareMeetingFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(CreateMeeting());
        // The application's local AV device, as the front side's ready task makes it.
        app->GetAppComponent()->InitDeviceFeature();
        ASSERT_NE(app->GetAppComponent()->GetLocalAVDevice(), nullptr);
        m_appAudio = std::make_unique<LocalAudioDevice>(app->GetAppConfig());
        ASSERT_EQ(m_appAudio->Init(app->GetAppComponent()->GetComponentFactory()), S_OK);
        SetRoom(1, 0);
        AudioParam audio;
        audio.CapVolume = 0;
        audio.PlayVolume = -1;
        container->GetMeetingConfig()->SetAudioParam(&audio);
        RoomUserInfo local;
        local.UserID = kLocal;
        container->GetUserManager()->SetLocalUser(local);
        RoomUserInfo remote;
        remote.UserID = kRemote;
        container->GetUserManager()->AddUser(remote);
        av = std::make_unique<TestAVShare>(m_appAudio.get());
        ASSERT_EQ(av->Init(client, container), S_OK);
        connection = app->GetAppComponent()->GetConnection();
    }
    void AfterMeeting() override
    {
        if (m_appAudio) {
            if (IAudioDevice* device = m_appAudio->GetDevice()) device->Terminate();
            m_appAudio.reset();
        }
    }

    void SetRoom(uint8_t audio, uint8_t video)
    {
        RoomConfig room;
        room.EnableAudio = audio;
        room.EnableVideo = video;
        container->GetMeetingConfig()->SetRoomConfig(&room);
    }
    bool Login() { return avtest::LoginAndWait(av.get(), connection, &results); }
    void Post(uint32_t id, uintptr_t parameter) { ASSERT_TRUE(client->Post(av->GetTargetKey(), id, parameter, 0, 0)); }
    // Waits until everything posted to the meeting pump so far has run.
    void Drain()
    {
        size_t before = results.Values().size();
        // A 1004 with 3 changes no state and reaches no notify; a 1006 of kind 0 neither.
        Post(MEETING_MSG_DEVICE_CHANGE_NOTIFY, 0);
        EXPECT_TRUE(avtest::DrainPump(client));
        EXPECT_EQ(results.Values().size(), before);
    }
    avcore::IXvpConnection* connection = nullptr;
    std::unique_ptr<LocalAudioDevice> m_appAudio;
};

TEST_F(AVShareComponentTest, InitRefusesMissingPartsWithoutRegistering)
{
    TestAVShare other(m_appAudio.get());
    EXPECT_EQ(other.Init(client, nullptr), E_FAIL);
    EXPECT_EQ(other.GetTargetKey(), 0u);  // never added to a pump
    EXPECT_EQ(other.Init(nullptr, container), E_FAIL);
    MsgPumpClient detached;
    EXPECT_EQ(other.Init(&detached, container), E_FAIL);
    EXPECT_EQ(other.GetTargetKey(), 0u);
}

TEST_F(AVShareComponentTest, InitCopiesTheLocalAVDevicesAudio)
{
    // The application's devices, set up as the SDK's start-up enables them.
    EnableDeviceParam devices{};
    ASSERT_EQ(app->GetAppComponent()->EnableDevice(&devices), 1);
    AppAVDevice* local = app->GetAppComponent()->GetLocalAVDevice();
    ASSERT_NE(local->GetAudioDevice(), nullptr);
    AVShareComponent plain;
    ASSERT_EQ(plain.Init(client, container), S_OK);
    EXPECT_EQ(plain.GetAudioDevice(), local->GetAudioDevice());
    EXPECT_EQ(plain.GetCapDeviceCount(), local->GetCapDeviceCount());
    EXPECT_EQ(plain.GetPlayDeviceCount(), local->GetPlayDeviceCount());
}

// The component's device settings reach the application's local AV device; a component that has
// none takes them without effect.
TEST_F(AVShareComponentTest, DeviceSettingsAreForwardedToTheLocalAVDevice)
{
    m_avd->SetCapNames({u"Mic A", u"Mic B"}, false);
    m_avd->SetPlayNames({u"Speaker A", u"Speaker B"}, false);
    EnableDeviceParam devices{};
    ASSERT_EQ(app->GetAppComponent()->EnableDevice(&devices), 1);
    AppAVDevice* local = app->GetAppComponent()->GetLocalAVDevice();
    AVShareComponent plain;
    ASSERT_EQ(plain.Init(client, container), S_OK);

    plain.SetCapVolume(35);
    plain.SetPlayVolume(45);
    int32_t cap = -1, play = -1;
    ASSERT_TRUE(local->GetCapVolume(&cap, 0, 0));
    ASSERT_TRUE(local->GetPlayVolume(&play, 0, 0));
    EXPECT_EQ(cap, 35);
    EXPECT_EQ(play, 45);
    plain.SelectCapDevice(1);
    plain.SelectPlayDevice(1);
    EXPECT_EQ(local->GetCurrentCapDevice(), 1);
    EXPECT_EQ(local->GetCurrentPlayDevice(), 1);
    plain.SetEnableCapDevice(false);
    plain.SetEnablePlayDevice(false);
    EXPECT_FALSE(local->IsCapDeviceEnabled());
    EXPECT_FALSE(local->IsPlayDeviceEnabled());
    plain.SetEnableCapDevice(true);
    plain.SetEnablePlayDevice(true);
    EXPECT_TRUE(local->IsCapDeviceEnabled());
    EXPECT_TRUE(local->IsPlayDeviceEnabled());
    plain.SetPlaySoftMute(true);
    plain.SetPlaySoftMute(false);

    AVShareComponent unattached;
    unattached.SetCapVolume(10);
    unattached.SelectPlayDevice(0);
    unattached.SetPlaySoftMute(true);
    ASSERT_TRUE(local->GetCapVolume(&cap, 0, 0));
    EXPECT_EQ(cap, 35);
}

TEST_F(AVShareComponentTest, DestroyedComponentIsOffThePump)
{
    auto other = std::make_unique<TestAVShare>(m_appAudio.get());
    ASSERT_EQ(other->Init(client, container), S_OK);
    uint32_t key = other->GetTargetKey();
    ASSERT_NE(key, 0u);
    other.reset();
    // Addressed to the destroyed component: the pump has nobody to hand it to.
    client->Post(key, MEETING_MSG_SYSTEM_DEFAULT_DEVICE_CHANGE_NOTIFY, 0, 0, 0);
    Drain();
}

TEST_F(AVShareComponentTest, LoginTakesTheDevicesOverAndSendsTheMicrophone)
{
    void* object = nullptr;
    ASSERT_GE(connection->QueryInterface(avcore::IID_IXvpTestControl, &object), 0);
    auto* xvp = static_cast<avcore::IXvpTestControl*>(object);
    xvp->TakeMediaTransportCalls();
    ASSERT_TRUE(Login());
    EXPECT_EQ(xvp->TakeMediaTransportCalls(), (std::vector<int>{10, 9}));
    xvp->Release();
    AudioParam stored = StoredAudio();
    EXPECT_EQ(stored.CapVolume, 50);
    EXPECT_EQ(stored.PlayVolume, 50);
    EXPECT_EQ(User(kLocal).Audio.Valid, 1);
    EXPECT_NE(av->GetMediaProcessor(), nullptr);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return m_avmp->SourceCount(AVMP_MEDIA_AUDIO, 0) > 0; }));
}

TEST_F(AVShareComponentTest, LoginRefusedWhenTheRoomHasNeitherAudioNorVideo)
{
    SetRoom(0, 0);
    EXPECT_FALSE(av->LoginMultiAVMP(connection, &results));
    EXPECT_EQ(av->GetMediaProcessor(), nullptr);
    EXPECT_EQ(m_avmp->LiveProcessors(), 0);
}

TEST_F(AVShareComponentTest, LoginWithBothClientSwitchesOffMakesNoProcessorButStillLogsIn)
{
    IAppConfig* config = app->GetAppConfig();
    AppConfigParam param = *config->GetAppConfigParam();
    param.RoomConfig.EnableAudio = 0;
    param.RoomConfig.EnableVideo = 0;
    config->SetAppConfigParam(&param);
    ASSERT_TRUE(av->LoginMultiAVMP(connection, &results));
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.Values().back(), 0);
    EXPECT_EQ(av->GetMediaProcessor(), nullptr);
    RoomUserInfo remote = User(kRemote);
    EXPECT_EQ(av->RecvAudio(kRemote, &remote, 2, 0, true), 0);
}

TEST_F(AVShareComponentTest, LoginResultByState)
{
    ASSERT_TRUE(Login());
    av->LogoutMultiAVMP();
    // A login whose transport step fails posts nothing: the pending state waits for the record.
    ASSERT_FALSE(av->LoginMultiAVMP(nullptr, &results));
    struct Case {
        uintptr_t parameter;
        int32_t reported;
        bool takeOver;
    } cases[] = {{2, 0, true}, {0, AVMP_LOGIN_REFUSED, false}};
    for (const Case& c : cases) {
        av->LogoutMultiAVMP();
        ASSERT_FALSE(av->LoginMultiAVMP(nullptr, &results));
        m_avmp->TakeCallLog();
        size_t before = results.Values().size();
        Post(MEETING_MSG_AVMP_NOTIFY, c.parameter);
        ASSERT_TRUE(results.WaitFor(before + 1));
        EXPECT_EQ(results.Values().back(), c.reported) << c.parameter;
        std::vector<std::string> calls = m_avmp->TakeCallLog();
        bool added = std::find(calls.begin(), calls.end(), "AddMediaSource 1 0 1") != calls.end();
        EXPECT_EQ(added, c.takeOver) << c.parameter;
    }
    // Once logged in, only a session-closed 2 is reported.
    av->LogoutMultiAVMP();
    ASSERT_FALSE(av->LoginMultiAVMP(nullptr, &results));
    size_t before = results.Values().size();
    Post(MEETING_MSG_AVMP_NOTIFY, 1);
    ASSERT_TRUE(results.WaitFor(before + 1));
    EXPECT_EQ(results.Values().back(), 0);
    before = results.Values().size();
    Post(MEETING_MSG_AVMP_NOTIFY, 2);
    ASSERT_TRUE(results.WaitFor(before + 1));
    EXPECT_EQ(results.Values().back(), -2);
}

// A media session the connection renewed by itself: what the component added is added again, so
// that its sending opens on the new session; the host hears nothing of it. Before a login stands,
// or after a logout, a renewal does nothing.
TEST_F(AVShareComponentTest, RenewedMediaSessionAddsTheSourcesAgain)
{
    ASSERT_TRUE(Login());
    auto added = [&] {
        std::vector<std::string> calls = m_avmp->TakeCallLog();
        return std::count(calls.begin(), calls.end(), "AddMediaSource 1 0 1");
    };
    added();
    const size_t reports = results.Values().size();
    Post(MEETING_MSG_AVMP_NOTIFY, avcore::kXvpMediaSessionRenewed);
    Drain();
    EXPECT_EQ(added(), 1);
    EXPECT_EQ(results.Values().size(), reports);
    av->LogoutMultiAVMP();
    added();
    Post(MEETING_MSG_AVMP_NOTIFY, avcore::kXvpMediaSessionRenewed);
    Drain();
    EXPECT_EQ(added(), 0);
}

TEST_F(AVShareComponentTest, RestartCaptureOnlyWhenLoggedIn)
{
    m_avd->TakeCallLog();
    Post(MEETING_MSG_RESTART_AUDIO_CAPTURE_NOTIFY, 0);
    Drain();
    auto restarted = [&] {
        std::vector<std::string> calls = m_avd->TakeCallLog();
        return std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("StartCapture", 0) == 0; });
    };
    EXPECT_FALSE(restarted());
    ASSERT_TRUE(Login());
    m_avd->TakeCallLog();
    Post(MEETING_MSG_RESTART_AUDIO_CAPTURE_NOTIFY, 0);
    Drain();
    EXPECT_TRUE(restarted());
}

TEST_F(AVShareComponentTest, RemoteAudioStartsOnceAndStops)
{
    ASSERT_TRUE(Login());
    vyntest::MediaPeer speaker;  // the remote user, speaking into a microphone of its own
    ASSERT_TRUE(speaker.Join(m_mediaRoom->Servers(), app->GetAppComponent()->GetComponentFactory(), kRemote));
    ASSERT_TRUE(speaker.SendMicrophone());
    RoomUserInfo remote = User(kRemote);
    int32_t source = av->RecvAudio(kRemote, &remote, 2, 0, true);
    ASSERT_GT(source, 0);
    remote = User(kRemote);
    EXPECT_EQ(remote.Audio.PlayoutSource, source);
    EXPECT_EQ(remote.Audio.State, 2);
    EXPECT_EQ(av->RecvAudio(kRemote, &remote, 2, 0, true), source);
    EXPECT_EQ(m_avmp->LiveStreams(), 1);
    auto level = [&] {
        int32_t value = -1;
        av->GetAudioDevice()->GetStreamLevel(source, &value, 0, 0);
        return value;
    };
    EXPECT_TRUE(vyntest::WaitUntil([&] { return level() > 10; })) << level();
    av->PauseAudio(kRemote, 0, true);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return level() == 0; }));
    av->PauseAudio(kRemote, 0, false);

    remote = User(kRemote);
    EXPECT_EQ(av->RecvAudio(kRemote, &remote, 1, 0, true), source);
    remote = User(kRemote);
    EXPECT_EQ(remote.Audio.PlayoutSource, 0);
    EXPECT_EQ(remote.Audio.State, 1);
    EXPECT_EQ(m_avmp->LiveStreams(), 0);

    // A stop never started: 0, but the record is written back.
    remote.Name = u"written back";
    EXPECT_EQ(av->RecvAudio(kRemote, &remote, 1, 3, true), 0);
    EXPECT_EQ(User(kRemote).Name, u"written back");
    // The local user is never received.
    RoomUserInfo local = User(kLocal);
    EXPECT_EQ(av->RecvAudio(kLocal, &local, 2, 0, true), 0);
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
}

TEST_F(AVShareComponentTest, LogoutRestoresASilencedSpeakerAndStopsEveryStream)
{
    struct Case {
        int32_t softMute;
        int32_t volume;
        int32_t softMuteAfter;
        int32_t volumeAfter;
    } cases[] = {{1, 60, 0, 80}, {0, 0, 0, 80}, {0, 35, 0, 35}};
    vyntest::MediaPeer speaker;  // the remote user, speaking into a microphone of its own
    ASSERT_TRUE(speaker.Join(m_mediaRoom->Servers(), app->GetAppComponent()->GetComponentFactory(), kRemote));
    ASSERT_TRUE(speaker.SendMicrophone());
    for (const Case& c : cases) {
        ASSERT_TRUE(Login());
        RoomUserInfo remote = User(kRemote);
        ASSERT_GT(av->RecvAudio(kRemote, &remote, 2, 0, true), 0);
        // Each login's reception plays what the remote user sends.
        EXPECT_TRUE(vyntest::WaitUntil([&] { return m_avmp->StreamCount(kRemote, AVMP_MEDIA_AUDIO, 0) > 0; })) << c.volume;
        IAudioDevice* device = av->GetAudioDevice();
        device->SetPlaySoftMute(c.softMute);
        device->SetPlayVolume(c.volume);
        av->LogoutMultiAVMP();
        int32_t softMute = -1, volume = -1;
        device->GetPlaySoftMute(&softMute);
        device->GetPlayVolume(&volume, 0, 0);
        EXPECT_EQ(softMute, c.softMuteAfter) << c.volume;
        EXPECT_EQ(volume, c.volumeAfter) << c.volume;
        EXPECT_EQ(m_avmp->LiveStreams(), 0);
    }
    // The record still names a source the logout destroyed: the next login's reception makes a
    // new one and plays into it.
    ASSERT_TRUE(Login());
    RoomUserInfo remote = User(kRemote);
    const int32_t stale = remote.Audio.PlayoutSources[0];
    ASSERT_GT(stale, 0);
    const int32_t fresh = av->RecvAudio(kRemote, &remote, 2, 0, true);
    ASSERT_GT(fresh, 0);
    EXPECT_NE(fresh, stale);
    EXPECT_EQ(User(kRemote).Audio.PlayoutSource, fresh);
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        int32_t value = -1;
        av->GetAudioDevice()->GetStreamLevel(fresh, &value, 0, 0);
        return value > 10;
    }));
}

TEST_F(AVShareComponentTest, AudioDeviceNamesAndRemoteDescription)
{
    m_avd->SetCapNames({u"Mic A", u"Mic B", u"Mic A"}, false);
    m_avd->SetPlayNames({}, false);
    m_appAudio->LoadAudioDevice();
    ASSERT_TRUE(Login());
    EXPECT_EQ(av->GetCapDeviceCount(), 3);
    EXPECT_EQ(av->GetPlayDeviceCount(), 0);
    EXPECT_EQ(av->GetAudioDeviceIndexByName(u"Mic A", true), 0);
    EXPECT_EQ(av->GetAudioDeviceIndexByName(u"Mic B", true), 1);
    EXPECT_EQ(av->GetAudioDeviceIndexByName(u"mic b", true), -1);
    EXPECT_EQ(av->GetAudioDeviceIndexByName(u"Mic A", false), -1);
    RemoteAudioParam remote;
    remote.PlayDevice.push_back(u"stale");
    av->BuildRemoteAudioParam(&remote);
    EXPECT_EQ(remote.CapDevice.size(), 3u);
    EXPECT_TRUE(remote.PlayDevice.empty());
    EXPECT_EQ(remote.Audio.CapVolume, StoredAudio().CapVolume);
}

} // namespace

// Media-login answers name their login: one of an earlier login still on the pump is not taken
// for the next login's, and after a logout no answer counts until a new login waits.
TEST_F(AVShareComponentTest, AnAnswerCountsOnlyForTheLoginItNames)
{
    ASSERT_TRUE(Login()); // login 1, answered
    av->LogoutMultiAVMP();
    auto answer = [&](uintptr_t parameter, uintptr_t login) {
        ASSERT_TRUE(client->Post(av->GetTargetKey(), MEETING_MSG_AVMP_NOTIFY, parameter, login, 0));
    };
    // No login waits: neither a numbered nor an unnumbered answer is taken.
    answer(1, 1);
    answer(1, 0);
    Drain();
    // Login 2 fails before it posts: it waits for its own answer only.
    ASSERT_FALSE(av->LoginMultiAVMP(nullptr, &results));
    answer(1, 1);
    Drain();
    const size_t before = results.Values().size();
    answer(0, 2);
    ASSERT_TRUE(results.WaitFor(before + 1));
    EXPECT_EQ(results.Values().back(), AVMP_LOGIN_REFUSED);
    Drain();
}
