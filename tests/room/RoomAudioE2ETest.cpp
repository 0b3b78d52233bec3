// Audio in the room between clients of the local servers: who may ask for and change another
// client's audio settings (relays 6718 and 6735), the askers kept for later device changes, when
// a remote user's audio is received (the receiver's media processor records it) and when that
// ends, and what leaving the room leaves of the media session and the sound card.
#include "RoomE2EFixture.h"

#include "CallLog.h"

#include "../av/AVShareTestUtil.h"
#include "AVDeviceTestControl.h"
#include "MultiAVMPTestControl.h"
#include "av/AppAVDevice.h"
#include "app/AppComponent.h"
#include "config/IAppConfig.h"
#include "config/MeetingConfig.h"
#include "data/TranslateEngine.h"
#include "data/MeetingUserManager.h"
#include "protocol/RelayRecords.h"
#include "room/MeetingAudioShare.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace meetingcore;

constexpr uint32_t kHost = 100;      // DataState 2
constexpr uint32_t kPlain = 101;     // may broadcast audio, nothing more
constexpr uint32_t kPermitted = 102; // holds ConfigOthersAudio
constexpr uint32_t kManager = 103;   // ManagerState 2

class AudioLog : public IMeetingAudioShareNotify, public vyntest::CallLog {
public:
    void OnRemoteAudioStarted(uint32_t userId) override { Add("started " + std::to_string(userId)); }
    void OnRemoteAudioStopped(uint32_t userId) override { Add("stopped " + std::to_string(userId)); }
    void OnRemoteAudioApplying(uint32_t userId) override { Add("applying " + std::to_string(userId)); }
    void OnRemoteAudioParam(uint32_t src, RemoteAudioParam&) override { Add("param " + std::to_string(src)); }
    void OnAudioParam(uint32_t src, AudioParam& param) override
    {
        Add("apply " + std::to_string(src) + " " + std::to_string(param.CapVolume));
    }
    void OnAudioCapDeviceChange(const std::vector<std::u16string>& added,
                                const std::vector<std::u16string>& removed) override
    {
        Add("capture +" + std::to_string(added.size()) + " -" + std::to_string(removed.size()));
    }
    void OnAudioPlayDeviceChange(const std::vector<std::u16string>& added,
                                 const std::vector<std::u16string>& removed) override
    {
        Add("playback +" + std::to_string(added.size()) + " -" + std::to_string(removed.size()));
    }
};

// The meeting server's room; the host logs in first.
std::string MeetingScript()
{
    return R"({"room": {"name": "Audio room",
            "users": {"100": {"Role": "chairman", "DataState": 2, "Language": "zh"},
                      "101": {"Role": "speaker", "Language": "zh"},
                      "102": {"Role": "admin", "Language": "en"},
                      "103": {"Role": "speaker", "ManagerState": 2, "Language": "EN"}},
            "translate": [{"UserID": 100, "SrcCode": "zh", "SrcDesc": "Chinese", "DstCode": "En", "DstDesc": "English"}],
            "roles": [{"code": "chairman", "tree": [["AudioCanBeBroadcasted", 1, []]]},
                      {"code": "speaker", "tree": [["AudioCanBeBroadcasted", 1, []]]},
                      {"code": "admin", "tree": [["AudioCanBeBroadcasted", 1, []], ["ConfigOthersAudio", 1, []]]}]}})";
}

struct AudioClient {
    MeetingApplication* meeting = nullptr;
    std::unique_ptr<vyntest::MeetingDriver> driver;
    AudioLog heard;
    avtest::LoginResults login;
    MeetingRoom::MeetingAudioShare* Audio()
    {
        return dynamic_cast<MeetingRoom::MeetingAudioShare*>(meeting->GetAction(MAT_AUDIO_SHARE));
    }
    void Listen(bool on)
    {
        MeetingRoom::MeetingAudioShare* audio = Audio();
        if (!audio) return; // released by the room's exit
        if (on)
            audio->AddNotify(&heard);
        else
            audio->RemoveNotify(&heard);
    }
};

class RoomAudioE2E : public roomtest::RoomClientsE2E<AudioClient> {
protected:
    RoomAudioE2E() : RoomClientsE2E(kHost, MeetingScript()) {}
    using Client = AudioClient;

    void TearDown() override
    {
        LeaveAll();
        if (avmp) avmp->Reset();
        RoomE2EBase::TearDown();
    }

    void SetAutoOpen(bool on)
    {
        IAppConfig* config = app->GetAppConfig();
        AppConfigParam* param = nullptr;
        ASSERT_TRUE(config->GetAppConfigParamCopy(&param) && param);
        param->AutoOpen = on;
        config->SetAppConfigParam(param);
        config->FreeAppConfigParam(param, false);
    }

    static size_t CountCalls(const std::vector<std::string>& log, const std::string& prefix)
    {
        return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
            return line.compare(0, prefix.size(), prefix) == 0;
        }));
    }

    // The host and the permitted user in the room, the sound card with one microphone and one
    // speaker, the permitted user's media logged in and the host on its list of askers.
    void JoinAskedWithOneMicAndSpeaker(IAVDeviceTestControl* avd, Client** host, Client** local)
    {
        avd->Reset();
        avd->SetCapNames({u"Mic A"}, false);
        avd->SetPlayNames({u"Speaker A"}, false);
        ASSERT_TRUE(avtest::EnableAppDevices(app));
        *host = Join(kHost);
        *local = Join(kPermitted);
        ASSERT_TRUE(*host && *local);
        ASSERT_TRUE(AllIn());
        ASSERT_TRUE(avtest::LoginMeetingMedia(app, (*local)->meeting, &(*local)->login));
        (*host)->Audio()->QueryUserAudioParam(kHost, kPermitted);
    }

    // The commands `cmdId` the permitted user sent so far.
    std::vector<std::string> SentByPermitted(int cmdId)
    {
        std::vector<std::string> own;
        for (const std::string& xml : Received(cmdId, servers.Count("meeting", "recv", cmdId)))
            if (xml.find("<UserID val=\"" + std::to_string(kPermitted) + "\" />") != std::string::npos)
                own.push_back(xml);
        return own;
    }

    IMultiAVMPTestControl* avmp = nullptr;
};

// Relays that act on this client are obeyed only when addressed to it and sent by the host, a
// manager or a user with ConfigOthersAudio; anything else is dropped. An asker is kept once,
// until its 6735.
TEST_F(RoomAudioE2E, AudioSettingsOnlyFromWhomTheyMayCome)
{
    for (uint32_t user : {kHost, kPlain, kPermitted, kManager}) ASSERT_NE(Join(user), nullptr);
    ASSERT_TRUE(AllIn());

    struct Row {
        uint32_t sender;
        uint32_t target;
        bool obeyed;
    } rows[] = {
        {kHost, kPlain, true},
        {kManager, kPlain, true},
        {kPermitted, kPlain, true},
        {kPlain, kHost, false},
    };
    int relays = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE("sender " + std::to_string(row.sender) + " target " + std::to_string(row.target));
        Client* sender = clients[row.sender].get();
        Client* target = clients[row.target].get();
        const std::string answer = "param " + std::to_string(row.target);
        // Twice: the asker is kept once.
        sender->Audio()->QueryUserAudioParam(row.sender, row.target);
        sender->Audio()->QueryUserAudioParam(row.sender, row.target);
        AudioParam param;
        param.CapVolume = 42;
        sender->Audio()->SetAudioParam(row.sender, row.target, param);
        relays += 3;
        // The server has them (with the answers so far) before anything else is sent.
        ASSERT_GE(Received(6700, relays).size(), static_cast<size_t>(relays));
        const std::string applied = "apply " + std::to_string(row.sender) + " 42";
        if (row.obeyed) {
            ASSERT_TRUE(target->heard.WaitFor(applied));
            ASSERT_TRUE(vyntest::WaitUntil([&] { return sender->heard.Count(answer) == 2; }));
            relays += 2;
        } else {
            // A relay that is obeyed, sent after the refused ones on the same path, marks their end.
            clients[kManager]->Audio()->QueryUserAudioParam(kManager, row.target);
            ASSERT_TRUE(clients[kManager]->heard.WaitFor(answer));
            relays += 2;
            EXPECT_EQ(target->heard.Count(applied), 0);
            EXPECT_EQ(sender->heard.Count(answer), 0);
        }
        // Answered asks are forgotten by the 6735 that follows them.
        std::vector<uint32_t> askers = target->Audio()->AudioParamAskers();
        EXPECT_EQ(std::count(askers.begin(), askers.end(), row.sender), 0);
    }
    // An asker that does not set anything stays, once, until it leaves.
    clients[kHost]->Audio()->QueryUserAudioParam(kHost, kPermitted);
    clients[kHost]->Audio()->QueryUserAudioParam(kHost, kPermitted);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return clients[kHost]->heard.Count("param 102") == 2; }));
    EXPECT_EQ(clients[kPermitted]->Audio()->AudioParamAskers(), std::vector<uint32_t>{kHost});
}

// When a broadcast user is heard: with AutoOpenRemoteAudio at once; without it only after
// MuteRemoteAudio (user, false); never while the listener is in a private talk.
TEST_F(RoomAudioE2E, RemoteAudioReception)
{
    ASSERT_TRUE(avtest::EnableAppDevices(app));
    Client* host = Join(kHost);
    Client* speaker = Join(kPlain);
    Client* listener = Join(kPermitted);
    ASSERT_TRUE(host && speaker && listener);
    ASSERT_TRUE(AllIn());
    avmp = GetMultiAVMPTestControl();
    ASSERT_NE(avmp, nullptr);
    ASSERT_TRUE(avtest::LoginMeetingMedia(app, listener->meeting, &listener->login));

    struct Row {
        const char* name;
        bool autoOpen;
        bool privateTalk;
        int mute; // -1: no MuteRemoteAudio; 0 or 1: MuteRemoteAudio(speaker, mute) after the broadcast
        bool received;
    } rows[] = {
        {"auto open", true, false, -1, true},
        {"auto open, mute ignored", true, false, 1, true},
        {"closed", false, false, -1, false},
        {"closed, then opened", false, false, 0, true},
        {"private talk", true, true, -1, false},
        {"private talk, opened", false, true, 0, false},
    };
    const std::string start = "StartRecvMedia2 " + std::to_string(kPlain) + " 1 0 ";
    const std::string stop = "StopRecvMedia " + std::to_string(kPlain) + " 1 0";
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++round;
        ASSERT_NO_FATAL_FAILURE(SetAutoOpen(row.autoOpen));
        MeetingUserManager* users = listener->meeting->GetDataContainer()->GetUserManager();
        ASSERT_TRUE(users->ModifyUser(kPermitted, [&](RoomUserInfo& local) { local.PrivateTalk.State = row.privateTalk ? 2 : 0; }));
        avmp->TakeCallLog();
        host->Audio()->BroadUserAudio(kPlain, true);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return listener->heard.Count("started 101") == round; }));
        if (row.mute >= 0) listener->Audio()->MuteRemoteAudio(kPlain, row.mute != 0);
        std::vector<std::string> calls = avmp->TakeCallLog();
        EXPECT_EQ(CountCalls(calls, start), row.received ? 1u : 0u);
        EXPECT_EQ(avmp->StreamCount(kPlain, AVMP_MEDIA_AUDIO, 0) >= 0, row.received);
        // Closing always stops what runs (outside a private talk).
        ASSERT_TRUE(users->ModifyUser(kPermitted, [](RoomUserInfo& local) { local.PrivateTalk.State = 0; }));
        host->Audio()->StopBroadUserAudio(kPlain);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return listener->heard.Count("stopped 101") == round; }));
        EXPECT_EQ(avmp->StreamCount(kPlain, AVMP_MEDIA_AUDIO, 0), -1);
    }
    SetAutoOpen(true);
}

// A broadcast user whose microphone is announced anew (6608 audio Operation 1) or removed
// (Operation 3) is no longer received through the old one. No host is in the room: the server
// takes nobody's word but the speaker's own for its audio, so only the listener's own stop counts.
TEST_F(RoomAudioE2E, MicrophoneAddedOrRemovedEndsItsReception)
{
    ASSERT_TRUE(avtest::EnableAppDevices(app));
    Client* speaker = Join(kPlain);
    Client* listener = Join(kPermitted);
    ASSERT_TRUE(speaker && listener);
    ASSERT_TRUE(AllIn());
    ASSERT_NO_FATAL_FAILURE(SetAutoOpen(true));
    avmp = GetMultiAVMPTestControl();
    ASSERT_NE(avmp, nullptr);
    ASSERT_TRUE(avtest::LoginMeetingMedia(app, listener->meeting, &listener->login));
    MeetingDataContainer* container = listener->meeting->GetDataContainer();

    struct Row {
        const char* name;
        uint8_t operation;
    } rows[] = {
        {"microphone added anew", 1},
        {"microphone removed", 3},
    };
    const std::u16string micName = u"second mic";
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++round;
        speaker->Audio()->BroadUserAudio(kPlain, true);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return listener->heard.Count("started 101") == round; }));
        ASSERT_GE(avmp->StreamCount(kPlain, AVMP_MEDIA_AUDIO, 0), 0);
        AudioChannel mic;
        mic.ID = 0;
        mic.Name = micName;
        mic.Operation = row.operation;
        mic.Valid = 1;
        const VideoChannelMap noVideo;
        speaker->meeting->GetMeetingRoom()->SetUserAVInfo(kPlain, &mic, &noVideo, -1);
        // The listener's store shows the change once its 6608 handler has run.
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            const AudioChannel stored = avtest::UserOf(container, kPlain).Audio;
            return row.operation == 1 ? stored.Name == micName : stored.Valid == 0;
        }));
        EXPECT_EQ(avmp->StreamCount(kPlain, AVMP_MEDIA_AUDIO, 0), -1);
        EXPECT_EQ(avtest::UserOf(container, kPlain).Audio.State, 0);
    }
}

// LogoutMeeting ends the media session: no stream is received any more and the sound card stops
// capturing and playing. ExitMeeting releases the media processor, and a second exit finds
// nothing left to release.
TEST_F(RoomAudioE2E, LeavingEndsTheMediaSessionAndReleasesTheProcessor)
{
    IAVDeviceTestControl* avd = GetAVDeviceTestControl();
    ASSERT_NE(avd, nullptr);
    avd->Reset();
    ASSERT_TRUE(avtest::EnableAppDevices(app));
    Client* host = Join(kHost);
    Client* speaker = Join(kPlain);
    Client* listener = Join(kPermitted);
    ASSERT_TRUE(host && speaker && listener);
    ASSERT_TRUE(AllIn());
    ASSERT_NO_FATAL_FAILURE(SetAutoOpen(true));
    avmp = GetMultiAVMPTestControl();
    ASSERT_NE(avmp, nullptr);
    ASSERT_TRUE(avtest::LoginMeetingMedia(app, listener->meeting, &listener->login));
    host->Audio()->BroadUserAudio(kPlain, true);
    ASSERT_TRUE(listener->heard.WaitFor("started 101"));
    ASSERT_GE(avmp->StreamCount(kPlain, AVMP_MEDIA_AUDIO, 0), 0);
    AVShareComponent* av = listener->meeting->GetDataContainer()->GetAVShareComponent();
    ASSERT_NE(av->GetMediaProcessor(), nullptr);
    avd->TakeCallLog();

    MeetingRoom* room = listener->meeting->GetMeetingRoom();
    room->LogoutMeeting();
    EXPECT_EQ(avmp->LiveStreams(), 0);
    const std::vector<std::string> calls = avd->TakeCallLog();
    for (const char* call : {"StopCapture", "StopPlay", "DestroyAudioSource"})
        EXPECT_GE(CountCalls(calls, call), 1u) << call;
    // The processor itself stays until the exit.
    EXPECT_NE(av->GetMediaProcessor(), nullptr);
    EXPECT_EQ(avmp->LiveProcessors(), 1);

    listener->driver->Logout(); // the driver's own logout and exit
    EXPECT_EQ(av->GetMediaProcessor(), nullptr);
    EXPECT_EQ(avmp->LiveProcessors(), 0);
    room->ExitMeeting();
    EXPECT_EQ(av->GetMediaProcessor(), nullptr);
    avd->Reset();
}

// In a multi-language room a listener hears an interpreter whose target language is its own and
// speakers of its own language (case-insensitive); the others stay paused.
TEST_F(RoomAudioE2E, MultiLanguageReception)
{
    ASSERT_TRUE(avtest::EnableAppDevices(app));
    for (uint32_t user : {kHost, kPlain, kPermitted, kManager}) ASSERT_NE(Join(user), nullptr);
    ASSERT_TRUE(AllIn());
    Client* listener = clients[kPermitted].get();
    MeetingDataContainer* container = listener->meeting->GetDataContainer();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return container->GetTranslateEngine()->HasTranslateInfo(kHost); }));
    RoomInfo* current = nullptr;
    ASSERT_TRUE(container->GetMeetingConfig()->GetRoomInfoCopy(&current) && current);
    RoomInfo room = *current;
    container->GetMeetingConfig()->FreeRoomInfo(current, false);
    room.EnableMultiLanguage = 1;
    container->GetMeetingConfig()->SetRoomInfo(&room);
    avmp = GetMultiAVMPTestControl();
    ASSERT_NE(avmp, nullptr);
    ASSERT_TRUE(avtest::LoginMeetingMedia(app, listener->meeting, &listener->login));

    struct Row {
        uint32_t speaker;
        const char* who;
        bool heard;
    } rows[] = {
        {kHost, "interpreter into En", true},
        {kPlain, "speaker of zh", false},
        {kManager, "speaker of EN", true},
    };
    Client* host = clients[kHost].get();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.who);
        host->Audio()->BroadUserAudio(row.speaker, true);
        ASSERT_TRUE(listener->heard.WaitFor("started " + std::to_string(row.speaker)));
        EXPECT_EQ(avmp->StreamCount(row.speaker, AVMP_MEDIA_AUDIO, 0) >= 0, row.heard);
    }
    // A closed speaker is no longer received.
    host->Audio()->StopBroadUserAudio(kManager);
    ASSERT_TRUE(listener->heard.WaitFor("stopped " + std::to_string(kManager)));
    EXPECT_EQ(avmp->StreamCount(kManager, AVMP_MEDIA_AUDIO, 0), -1);
    EXPECT_GE(avmp->StreamCount(kHost, AVMP_MEDIA_AUDIO, 0), 0);
}

// A device change is told to the listeners and answers every kept asker once more; a local user
// of terminal type 16 ignores device changes altogether.
TEST_F(RoomAudioE2E, DeviceChangesReachListenersAndAskers)
{
    Client* host = Join(kHost);
    Client* local = Join(kPermitted);
    ASSERT_TRUE(host && local);
    ASSERT_TRUE(AllIn());
    host->Audio()->QueryUserAudioParam(kHost, kPermitted);
    ASSERT_TRUE(host->heard.WaitFor("param 102"));
    const std::vector<std::u16string> none, speaker{u"usb speaker"};

    struct Row {
        const char* name;
        int32_t terminalType;
        bool told;
    } rows[] = {{"terminal type 16", 16, false}, {"ordinary terminal", 1, true}};
    MeetingUserManager* users = local->meeting->GetDataContainer()->GetUserManager();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(users->ModifyUser(kPermitted, [&](RoomUserInfo& user) { user.TerminalType = row.terminalType; }));
        const int answers = host->heard.Count("param 102");
        local->Audio()->OnAudioDeviceChange(none, none, speaker, none);
        EXPECT_EQ(local->heard.Count("playback +1 -0"), row.told ? 1 : 0);
        EXPECT_EQ(local->heard.Count("capture +0 -0"), row.told ? 1 : 0);
        if (row.told) {
            ASSERT_TRUE(vyntest::WaitUntil([&] { return host->heard.Count("param 102") == answers + 1; }));
        } else {
            // The next ask's answer comes after anything the change would have sent.
            host->Audio()->QueryUserAudioParam(kHost, kPermitted);
            ASSERT_TRUE(vyntest::WaitUntil([&] { return host->heard.Count("param 102") >= answers + 1; }));
            EXPECT_EQ(host->heard.Count("param 102"), answers + 1);
        }
    }
}

// Microphones and speakers plugged and unplugged on the sound-card stand-in, through the
// application's device list, the meeting's component and the room: what 6508 announces, whether
// the capture starts, what the listeners hear, and the parameters sent again to the one asker.
TEST_F(RoomAudioE2E, PluggedDevicesReachTheServerListenersAndAskers)
{
    IAVDeviceTestControl* avd = GetAVDeviceTestControl();
    ASSERT_NE(avd, nullptr);
    Client* host = nullptr;
    Client* local = nullptr;
    ASSERT_NO_FATAL_FAILURE(JoinAskedWithOneMicAndSpeaker(avd, &host, &local));
    // Asked twice, the host is kept once: each change sends it the parameters once more.
    host->Audio()->QueryUserAudioParam(kHost, kPermitted);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return host->heard.Count("param 102") == 2; }));
    AppAVDevice* device = app->GetAppComponent()->GetLocalAVDevice();
    ASSERT_NE(device, nullptr);
    MeetingUserManager* users = local->meeting->GetDataContainer()->GetUserManager();
    auto LocalAnnouncements = [&] { return SentByPermitted(6508); };

    struct Row {
        const char* name;
        std::vector<std::u16string> mics;
        std::vector<std::u16string> speakers;
        int32_t terminalType;
        uint8_t audioState;    // the local audio channel's state before the change
        const char* announced; // what 6508 carries: "<Operation>/<Name>"; null: no 6508
        int captureStarted;    // 1 or 0; -1: not told apart from the application's own device, which
                               // opens a microphone that comes back on its own
        const char* heard;     // the listener's capture entry; null: nothing heard
    } rows[] = {
        {"a second microphone beside the one in use", {u"Mic A", u"Mic B"}, {u"Speaker A"}, 1, 0, "2/mic", 0,
         "capture +1 -0"},
        {"the microphone in use unplugged", {u"Mic B"}, {u"Speaker A"}, 1, 0, "2/Mic B", 1, "capture +0 -1"},
        {"the last microphone unplugged", {}, {u"Speaker A"}, 1, 0, "3/Mic B", 0, "capture +0 -1"},
        {"a microphone plugged while broadcasting", {u"Mic C"}, {u"Speaker A"}, 1, 2, nullptr, -1,
         "capture +1 -0"},
        {"a microphone plugged while closed", {u"Mic C", u"Mic D"}, {u"Speaker A"}, 1, 0, "1/Mic D", 1,
         "capture +1 -0"},
        {"several speakers plugged", {u"Mic C", u"Mic D"}, {u"Speaker A", u"Speaker B", u"Speaker C"}, 1, 0, nullptr, 0,
         "capture +0 -0"},
        {"terminal type 16", {u"Mic C"}, {u"Speaker B"}, 16, 0, nullptr, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(users->ModifyUser(kPermitted, [&](RoomUserInfo& user) {
            user.TerminalType = row.terminalType;
            user.Audio.State = row.audioState;
        }));
        const size_t announced = LocalAnnouncements().size();
        const int answers = host->heard.Count("param 102");
        const int heard = row.heard ? local->heard.Count(row.heard) : 0;
        avd->TakeCallLog();
        avd->SetCapNames(row.mics, false);
        avd->SetPlayNames(row.speakers, false);
        ASSERT_TRUE(device->RefreshDeviceList(false, false));
        if (row.heard) {
            ASSERT_TRUE(vyntest::WaitUntil([&] { return local->heard.Count(row.heard) == heard + 1; }));
            ASSERT_TRUE(vyntest::WaitUntil([&] { return host->heard.Count("param 102") == answers + 1; }));
        } else {
            // The next ask's answer comes after anything the change would have sent.
            host->Audio()->QueryUserAudioParam(kHost, kPermitted);
            ASSERT_TRUE(vyntest::WaitUntil([&] { return host->heard.Count("param 102") >= answers + 1; }));
            EXPECT_EQ(host->heard.Count("param 102"), answers + 1);
        }
        // The host's meeting shares the machine's devices and announces its own change too.
        const std::vector<std::string> sent = LocalAnnouncements();
        ASSERT_EQ(sent.size(), announced + (row.announced ? 1 : 0));
        if (row.announced) {
            const std::string operation(row.announced, std::strchr(row.announced, '/'));
            const std::string name(std::strchr(row.announced, '/') + 1);
            EXPECT_NE(sent.back().find("<Operation val=\"" + operation + "\" />"), std::string::npos) << sent.back();
            EXPECT_NE(sent.back().find("<Name val=\"" + name + "\" />"), std::string::npos) << sent.back();
        }
        const std::vector<std::string> calls = avd->TakeCallLog();
        if (row.captureStarted >= 0) {
            EXPECT_EQ(std::any_of(calls.begin(), calls.end(),
                                  [](const std::string& call) { return call.rfind("StartCapture", 0) == 0; }),
                      row.captureStarted == 1);
        }
    }
    avd->Reset();
}

// A microphone plugged while the sound card cannot start capturing: 6508 announces no microphone,
// a host's audio is not broadcast, and the local channel stays absent, so the next plug tries the
// capture again and, working now, announces and broadcasts it.
TEST_F(RoomAudioE2E, MicrophoneThatCannotCaptureIsNotAnnounced)
{
    IAVDeviceTestControl* avd = GetAVDeviceTestControl();
    ASSERT_NE(avd, nullptr);
    Client* host = nullptr;
    Client* local = nullptr;
    ASSERT_NO_FATAL_FAILURE(JoinAskedWithOneMicAndSpeaker(avd, &host, &local));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return host->heard.Count("param 102") == 1; }));
    AppAVDevice* device = app->GetAppComponent()->GetLocalAVDevice();
    ASSERT_NE(device, nullptr);
    MeetingUserManager* users = local->meeting->GetDataContainer()->GetUserManager();
    auto broadcasts = [&] {
        int count = 0;
        for (const std::string& xml : SentByPermitted(6509))
            if (xml.find("<Audio><ID val=\"0\" /><State val=\"2\" /></Audio>") != std::string::npos) ++count;
        return count;
    };
    // The local user chairs the room and has no working microphone yet.
    ASSERT_TRUE(users->ModifyUser(kPermitted, [](RoomUserInfo& user) {
        user.DataState = 2;
        user.Audio.State = 0;
        user.Audio.Valid = 0;
    }));

    struct Row {
        const char* name;
        bool captureFails;
        std::vector<std::u16string> mics;
        const char* announced; // "<Operation>/<Name>" of the local 6508
        bool broadcast;
        uint8_t present; // the stored channel's present flag afterwards
    } rows[] = {
        {"capture refused", true, {u"Mic A", u"Mic B"}, "3/", false, 0},
        {"the next plug, capture working", false, {u"Mic A", u"Mic B", u"Mic C"}, "1/Mic C", true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        avd->Fail(IAVDeviceTestControl::kStartCapture, row.captureFails);
        const size_t announced = SentByPermitted(6508).size();
        const int broadcast = broadcasts();
        const int answers = host->heard.Count("param 102");
        avd->TakeCallLog();
        avd->SetCapNames(row.mics, false);
        ASSERT_TRUE(device->RefreshDeviceList(false, false));
        // The parameters sent to the asker come after the change's 6508 and broadcast.
        ASSERT_TRUE(vyntest::WaitUntil([&] { return host->heard.Count("param 102") == answers + 1; }));
        const std::vector<std::string> sent = SentByPermitted(6508);
        ASSERT_EQ(sent.size(), announced + 1);
        const std::string operation(row.announced, std::strchr(row.announced, '/'));
        const std::string name(std::strchr(row.announced, '/') + 1);
        EXPECT_NE(sent.back().find("<Operation val=\"" + operation + "\" />"), std::string::npos) << sent.back();
        if (!name.empty()) {
            EXPECT_NE(sent.back().find("<Name val=\"" + name + "\" />"), std::string::npos) << sent.back();
        }
        EXPECT_EQ(broadcasts(), broadcast + (row.broadcast ? 1 : 0));
        EXPECT_EQ(avtest::UserOf(local->meeting->GetDataContainer(), kPermitted).Audio.Valid, row.present);
        const std::vector<std::string> calls = avd->TakeCallLog();
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                                [](const std::string& call) { return call.rfind("StartCapture", 0) == 0; }));
    }
    avd->Reset();
}

// Device changes on one thread while asks and answers arrive on the pump: the askers stay one per
// user and within the cap.
TEST_F(RoomAudioE2E, AskersBetweenPumpAndDeviceThread)
{
    Client* host = Join(kHost);
    Client* permitted = Join(kPermitted);
    ASSERT_TRUE(host && permitted);
    ASSERT_TRUE(AllIn());
    MeetingRoom::MeetingAudioShare* audio = host->Audio();
    // Each change answers every kept asker again (6719), so the thread makes a bounded number.
    std::thread devices([&] {
        const std::vector<std::u16string> none, mic{u"usb mic"};
        for (int i = 0; i < 50; ++i) audio->OnAudioDeviceChange(mic, none, none, none);
    });
    for (int i = 0; i < 20; ++i) {
        permitted->Audio()->QueryUserAudioParam(kPermitted, kHost);
        if (i % 2) permitted->Audio()->SetAudioParam(kPermitted, kHost, AudioParam());
    }
    ASSERT_GE(Received(6700, 30).size(), 30u);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return permitted->heard.Count("param 100") >= 20; }));
    devices.join();
    std::vector<uint32_t> askers = audio->AudioParamAskers();
    EXPECT_LE(askers.size(), 1u);
    // The cap holds however many ask.
    for (uint32_t id = 1; id <= kMaxParamAskers + 10; ++id) audio->OnQueryUserAudioParam(id, kHost);
    EXPECT_EQ(audio->AudioParamAskers().size(), kMaxParamAskers);
}

} // namespace
