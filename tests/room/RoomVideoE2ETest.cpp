// Video in the room between clients of the local servers: who may ask for and change another
// client's video settings (relays 6737 and 6705), the SVC rule for askers that cannot follow it,
// the askers kept for later camera changes, remote video states reaching the listeners, cameras
// coming and going on the camera stand-in, and a media file shared from one client to another.
#include "RoomE2EFixture.h"

#include "CallLog.h"

#include "../av/AVShareMeetingFixture.h"
#include "../av/AVShareTestUtil.h"
#include "MultiAVMPTestControl.h"
#include "ConfigCenter.h"
#include "VideoDeviceTestControl.h"
#include "app/AppComponent.h"
#include "av/AppAVDevice.h"
#include "av/LocalVideoDevice.h"
#include "config/IAppConfig.h"
#include "config/MeetingConfig.h"
#include "data/MeetingUserManager.h"
#include "protocol/RelayRecords.h"
#include "MediaGrabber.h"
#include "room/MeetingMediaShare.h"
#include "room/MeetingVideoShare.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace meetingcore;

constexpr uint32_t kHost = 100;      // DataState 2
constexpr uint32_t kPlain = 101;     // may broadcast video, nothing more
constexpr uint32_t kPermitted = 102; // holds ConfigOthersVideo
constexpr uint32_t kManager = 103;   // ManagerState 2

class VideoLog : public IMeetingVideoShareNotify, public vyntest::CallLog {
public:
    void OnRemoteVideoStarted(uint32_t userId, uint8_t channel) override { Add("started", userId, channel); }
    void OnRemoteVideoStopped(uint32_t userId, uint8_t channel) override { Add("stopped", userId, channel); }
    void OnRemoteVideoApplying(uint32_t userId, uint8_t channel) override { Add("applying", userId, channel); }
    void OnRemoteVideoParam(uint32_t src, RemoteVideoParam&) override { Add("param " + std::to_string(src)); }
    void OnRemoteConfigVideoParam(uint32_t src, RemoteConfigVideoParam& param) override
    {
        Add("config " + std::to_string(src));
        Add("config " + std::to_string(src) + " " + std::to_string(param.Video.Width) + "x" +
            std::to_string(param.Video.Heigth) + " " + std::to_string(param.Video.Bitrate));
    }
    void OnVideoDeviceChange(const std::vector<VideoDeviceRecord>& added,
                             const std::vector<VideoDeviceRecord>& removed) override
    {
        Add("cameras +" + std::to_string(added.size()) + " -" + std::to_string(removed.size()));
    }

private:
    void Add(const char* what, uint32_t userId, uint8_t channel)
    {
        Add(std::string(what) + " " + std::to_string(userId) + " " + std::to_string(channel));
    }
    using CallLog::Add;
};

std::string MeetingScript()
{
    return R"({"room": {"name": "Video room",
            "users": {"100": {"Role": "chairman", "DataState": 2},
                      "101": {"Role": "speaker"},
                      "102": {"Role": "admin"},
                      "103": {"Role": "speaker", "ManagerState": 2}},
            "roles": [{"code": "chairman", "tree": [["VideoCanBeBroadcasted", 1, []]]},
                      {"code": "speaker", "tree": [["VideoCanBeBroadcasted", 1, []]]},
                      {"code": "admin", "tree": [["VideoCanBeBroadcasted", 1, []], ["ConfigOthersVideo", 1, []]]}]}})";
}

class MediaLog : public IMeetingMediaShareNotify, public vyntest::CallLog {
public:
    void OnMediaShareStart(uint32_t userId, const MediaShareBlock& state) override { Add("start", userId, state); }
    void OnMediaSharePause(uint32_t userId, const MediaShareBlock& state) override { Add("pause", userId, state); }
    void OnMediaShareStop(uint32_t userId) override { Add("stop " + std::to_string(userId)); }

private:
    // "pause 101 2/1 240/0": state/resumed marker, audio/video ids.
    void Add(const char* what, uint32_t userId, const MediaShareBlock& state)
    {
        Add(std::string(what) + " " + std::to_string(userId) + " " + std::to_string(state.MediaShareState) + "/" +
            std::to_string(state.Resumed) + " " + std::to_string(state.AudioShareID) + "/" +
            std::to_string(state.VideoShareID));
    }
    using CallLog::Add;
};

struct VideoClient {
    MeetingApplication* meeting = nullptr;
    std::unique_ptr<vyntest::MeetingDriver> driver;
    VideoLog seen;
    MediaLog shares;
    avtest::LoginResults login; // outlives the component's session
    MeetingRoom::MeetingVideoShare* Video()
    {
        return dynamic_cast<MeetingRoom::MeetingVideoShare*>(meeting->GetAction(MAT_VIDEO_SHARE));
    }
    MeetingRoom::MeetingMediaShare* Media()
    {
        return dynamic_cast<MeetingRoom::MeetingMediaShare*>(meeting->GetAction(MAT_MEDIA_SHARE));
    }
    void Listen(bool on)
    {
        if (on) {
            Video()->AddNotify(&seen);
            Media()->AddNotify(&shares);
        } else {
            Video()->RemoveNotify(&seen);
            Media()->RemoveNotify(&shares);
        }
    }
};

class RoomVideoE2E : public roomtest::RoomClientsE2E<VideoClient> {
protected:
    RoomVideoE2E() : RoomClientsE2E(kHost, MeetingScript()) {}
    using Client = VideoClient;

    void TearDown() override
    {
        SetSvc(nullptr);
        RoomClientsE2E::TearDown();
        if (IVideoDeviceTestControl* cameras = GetVideoDeviceTestControl()) cameras->Reset();
    }

    // Multi-camera in every client's room (with its video switch) and in the client configuration,
    // whose flag decides how many cameras the application opens.
    void SetMultiCamera(bool on)
    {
        IAppConfig* appConfig = app->GetAppConfig();
        AppConfigParam* param = nullptr;
        ASSERT_TRUE(appConfig->GetAppConfigParamCopy(&param) && param);
        param->RoomConfig.EnableMultiVideo = on ? 1 : 0;
        appConfig->SetAppConfigParam(param);
        appConfig->FreeAppConfigParam(param, false);
        for (auto& entry : clients) {
            ASSERT_NO_FATAL_FAILURE(EditRoom(entry.second.get(), [on](RoomConfig& room) {
                room.EnableVideo = 1;
                room.EnableMultiVideo = on ? 1 : 0;
            }));
        }
    }

    // Changes `client`'s room configuration in place.
    static void EditRoom(Client* client, const std::function<void(RoomConfig&)>& edit)
    {
        IMeetingConfig* config = client->meeting->GetDataContainer()->GetMeetingConfig();
        RoomConfig* current = nullptr;
        ASSERT_TRUE(config->GetRoomConfigCopy(&current) && current);
        RoomConfig room = *current;
        config->FreeRoomConfig(current, false);
        edit(room);
        config->SetRoomConfig(&room);
    }

    // The channel ids of `user` in `client`'s store, "1,2"; empty for none.
    static std::string Channels(Client* client, uint32_t user)
    {
        std::string out;
        for (const auto& entry : avtest::UserOf(client->meeting->GetDataContainer(), user).Video)
            out += (out.empty() ? "" : ",") + std::to_string(entry.first);
        return out;
    }

    // The value of the first `<key val="...">` in `xml` from `from` on; empty when there is none.
    static std::string ValueOf(const std::string& xml, const std::string& key, size_t from = 0,
                               size_t to = std::string::npos)
    {
        const std::string open = "<" + key + " val=\"";
        const size_t at = xml.find(open, from);
        if (at == std::string::npos || (to != std::string::npos && at >= to)) return "";
        const size_t start = at + open.size();
        return xml.substr(start, xml.find('"', start) - start);
    }

    // The 6508s `user` sent so far, each as "remove 1", "add 2 default 2" or "default 4".
    std::vector<std::string> CameraAnnouncements(uint32_t user)
    {
        std::vector<std::string> out;
        for (const std::string& xml : Received(6508, servers.Count("meeting", "recv", 6508))) {
            if (ValueOf(xml, "UserID") != std::to_string(user)) continue;
            std::string text;
            for (size_t at = xml.find("<Video>"); at != std::string::npos; at = xml.find("<Video>", at + 1)) {
                const size_t end = xml.find("</Video>", at);
                const std::string id = ValueOf(xml, "ID", at, end);
                text += std::string(text.empty() ? "" : " ") + (ValueOf(xml, "Operation", at, end) == "3" ? "remove " : "add ") + id;
            }
            const std::string byDefault = ValueOf(xml, "DefVideoDevID");
            if (!byDefault.empty()) text += std::string(text.empty() ? "" : " ") + "default " + byDefault;
            out.push_back(text);
        }
        return out;
    }

    // "avcore.video.svc2.onoff" as a network rule of the configuration centre; null drops it.
    void SetSvc(const char* value)
    {
        IComponentFactory* factory = clients.empty() ? nullptr : clients.begin()->second->meeting->GetDataContainer()->GetComponentFactory();
        void* object = nullptr;
        if (!factory || factory->QueryInterface(IID_IConfigCenter, &object) < 0 || !object) return;
        auto* center = static_cast<IConfigCenter*>(object);
        if (value)
            center->Set("avcore.video.svc2.onoff", value);
        else
            center->ClearNet();
        center->Release();
    }
};

// Relays that act on this client are obeyed only when addressed to it and sent by the host, a
// manager or a user with ConfigOthersVideo; anything else is dropped. An asker is kept once,
// until its 6705.
TEST_F(RoomVideoE2E, VideoSettingsOnlyFromWhomTheyMayCome)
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
        {kPlain, kPermitted, false},
    };
    int relays = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE("sender " + std::to_string(row.sender) + " target " + std::to_string(row.target));
        Client* sender = clients[row.sender].get();
        Client* target = clients[row.target].get();
        const std::string answer = "param " + std::to_string(row.target);
        const std::string applied = "config " + std::to_string(row.sender);
        const int answersBefore = sender->seen.Count(answer);
        // Twice: the asker is kept once.
        sender->Video()->QueryVideoParam(row.sender, row.target);
        sender->Video()->QueryVideoParam(row.sender, row.target);
        VideoParam param;
        param.Width = 320;
        param.Heigth = 240;
        param.Bitrate = 100;
        sender->Video()->SetVideoParam(row.sender, row.target, param, 1);
        relays += 3;
        ASSERT_GE(Received(6700, relays).size(), static_cast<size_t>(relays));
        if (row.obeyed) {
            ASSERT_TRUE(target->seen.WaitFor(applied + " 320x240 100"));
            ASSERT_TRUE(vyntest::WaitUntil([&] { return sender->seen.Count(answer) == answersBefore + 2; }));
            relays += 2;
        } else {
            // A relay that is obeyed, sent after the refused ones on the same path, marks their end.
            const int markers = clients[kManager]->seen.Count(answer);
            clients[kManager]->Video()->QueryVideoParam(kManager, row.target);
            ASSERT_TRUE(clients[kManager]->seen.WaitFor(answer, markers + 1));
            relays += 2;
            EXPECT_EQ(target->seen.Count(applied + " 320x240 100"), 0);
            EXPECT_EQ(sender->seen.Count(answer), answersBefore);
            // The manager's own ask stays kept; forget it for the next rows.
            const int managerSets = target->seen.Count("config " + std::to_string(kManager));
            clients[kManager]->Video()->SetVideoParam(kManager, row.target, VideoParam(), 1);
            ASSERT_TRUE(target->seen.WaitFor("config " + std::to_string(kManager), managerSets + 1));
            relays += 1;
        }
        // Answered asks are forgotten by the 6705 that follows them.
        std::vector<uint32_t> askers = target->Video()->VideoParamAskers();
        EXPECT_EQ(std::count(askers.begin(), askers.end(), row.sender), 0);
    }
}

// A 6705 from an asker that did not announce SVC, while the key is on, tells it system message 6
// and is raised with the local size, bit rate, frame rate and denoise; otherwise as requested.
TEST_F(RoomVideoE2E, SvcRuleForAskersWithoutSvc)
{
    Client* host = Join(kHost);
    Client* local = Join(kPlain);
    ASSERT_TRUE(host && local);
    ASSERT_TRUE(AllIn());
    IMeetingConfig* config = local->meeting->GetDataContainer()->GetMeetingConfig();
    VideoParam stored;
    stored.CapDevId = 0;
    stored.Width = 1280;
    stored.Heigth = 720;
    stored.Bitrate = 1500;
    config->SetVideoParam(0, &stored);

    struct Row {
        const char* name;
        const char* key;
        bool askFirst; // this system's 6737 always announces SVC
        bool localValues;
    } rows[] = {
        {"key off, no ask", "0", false, false},
        {"key on, no ask", "1", false, true},
        {"key on, asked with SVC", "1", true, false},
    };
    int sysMsgs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetSvc(row.key);
        if (row.askFirst) {
            const int answers = host->seen.Count("param 101");
            host->Video()->QueryVideoParam(kHost, kPlain);
            ASSERT_TRUE(host->seen.WaitFor("param 101", answers + 1));
            EXPECT_TRUE(local->Video()->AskerAnnouncedSvc(kHost));
        }
        VideoParam param;
        param.CapDevId = 0;
        param.Width = 320;
        param.Heigth = 240;
        param.Bitrate = 100;
        const std::string expected = row.localValues ? "config 100 1280x720 1500" : "config 100 320x240 100";
        const int before = local->seen.Count(expected);
        host->Video()->SetVideoParam(kHost, kPlain, param, 1);
        ASSERT_TRUE(local->seen.WaitFor(expected, before + 1));
        if (row.localValues) ++sysMsgs;
    }
    // A last one sent by hand marks the end: only the rows with local values sent one before it.
    local->Video()->SendSysMsg(kManager);
    std::vector<std::string> sent = Received(6518, sysMsgs + 1);
    ASSERT_EQ(sent.size(), static_cast<size_t>(sysMsgs + 1));
    for (int i = 0; i < sysMsgs; ++i) {
        EXPECT_NE(sent[i].find("DstUserID"), std::string::npos) << sent[i];
        EXPECT_NE(sent[i].find("100"), std::string::npos) << sent[i];
        EXPECT_NE(sent[i].find("SysMsgID"), std::string::npos) << sent[i];
    }
    EXPECT_NE(sent.back().find("103"), std::string::npos) << sent.back();
}

// Broadcasting, applying and closing a user's channel reach every client's listeners.
TEST_F(RoomVideoE2E, RemoteVideoStatesReachListeners)
{
    Client* host = Join(kHost);
    Client* speaker = Join(kPlain);
    Client* viewer = Join(kPermitted);
    ASSERT_TRUE(host && speaker && viewer);
    ASSERT_TRUE(AllIn());
    struct Row {
        const char* name;
        int broadcast; // -1: stop
        std::string seen;
    } rows[] = {
        {"broadcast", 1, "started 101 1"},
        {"applying", 0, "applying 101 1"},
        {"stopped", -1, "stopped 101 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.broadcast < 0)
            host->Video()->StopBroadUserVideo(kPlain, 1);
        else
            host->Video()->BroadUserVideo(kPlain, 1, row.broadcast != 0);
        EXPECT_TRUE(viewer->seen.WaitFor(row.seen));
        EXPECT_TRUE(host->seen.WaitFor(row.seen));
    }
}

// Camera changes on one thread while asks and answers arrive on the pump: the askers stay one per
// user and within the cap, and every change answers the kept askers once more.
TEST_F(RoomVideoE2E, AskersBetweenPumpAndCameraThread)
{
    Client* host = Join(kHost);
    Client* permitted = Join(kPermitted);
    ASSERT_TRUE(host && permitted);
    ASSERT_TRUE(AllIn());
    MeetingRoom::MeetingVideoShare* video = host->Video();
    std::thread cameras([&] {
        for (int i = 0; i < 50; ++i) video->OnVideoDeviceChange({}, {});
    });
    for (int i = 0; i < 20; ++i) {
        permitted->Video()->QueryVideoParam(kPermitted, kHost);
        if (i % 2) permitted->Video()->SetVideoParam(kPermitted, kHost, VideoParam(), 1);
    }
    ASSERT_GE(Received(6700, 30).size(), 30u);
    ASSERT_TRUE(permitted->seen.WaitFor("param 100", 20));
    cameras.join();
    EXPECT_EQ(host->seen.Count("cameras +0 -0"), 50);
    EXPECT_LE(video->VideoParamAskers().size(), 1u);
    // One more change answers the one kept asker once.
    const std::vector<uint32_t> askers = video->VideoParamAskers();
    const int answers = permitted->seen.Count("param 100");
    video->OnVideoDeviceChange({}, {});
    if (!askers.empty()) {
        EXPECT_TRUE(permitted->seen.WaitFor("param 100", answers + 1));
    }
    // The cap holds however many ask.
    for (uint32_t id = 1; id <= kMaxParamAskers + 10; ++id) video->OnQueryVideoParamData(id, kHost, nullptr);
    EXPECT_EQ(video->VideoParamAskers().size(), kMaxParamAskers);
}

// A user's share state reaches the listeners as start, pause (also for a resumed share, whose
// marker comes first) or stop.
TEST_F(RoomVideoE2E, MediaShareStatesChooseTheNotification)
{
    Client* host = Join(kHost);
    ASSERT_NE(host, nullptr);
    struct Row {
        MediaShareBlock block;
        std::string seen;
    } rows[] = {
        {{2, 0, 240, 240}, "start 7 2/0 240/240"},
        {{1, 0, 240, 0}, "pause 7 1/0 240/0"},
        {{2, 1, 240, 0}, "pause 7 2/1 240/0"},
        {{0, 0, 0, 0}, "stop 7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seen);
        host->Media()->OnUserMediaShareState(7, row.block);
        EXPECT_EQ(host->shares.Calls().back(), row.seen);
    }
}

// A media file shared by one client to another through the room: the server records each 6509
// (state, audio and video id), the other client is told start, pause, resume (a pause with the
// resumed marker) and stop in that order, and receives what its switches allow (streams and view
// frames counted by the media processor and renderer stand-ins) until the stop. A client entering
// while the share is paused sees it started, then paused.
TEST_F(RoomVideoE2E, MediaShareAnnouncedToTheOthers)
{
    IVideoDeviceTestControl* cameras = GetVideoDeviceTestControl();
    IMultiAVMPTestControl* avmp = GetMultiAVMPTestControl();
    ASSERT_TRUE(cameras && avmp);
    cameras->Reset();
    cameras->UseRecordingRenderer(true);
    avmp->Reset();
    vyntest::TempDir files("roomshare");
    const std::string film = files.Path() + "/film.y4m", sound = files.Path() + "/sound.wav";
    avtest::WriteY4m(film, 900); // 30 s with its sound beside it
    avtest::WriteWav(files.Path() + "/film.wav", 30000);
    avtest::WriteWav(sound, 30000);
    ASSERT_TRUE(avtest::EnableAppDevices(app));
    Client* viewer = Join(kHost);
    Client* sharer = Join(kPlain);
    ASSERT_TRUE(viewer && sharer);
    ASSERT_TRUE(AllIn());
    for (Client* client : {viewer, sharer})
        ASSERT_TRUE(avtest::LoginMeetingMedia(app, client->meeting, &client->login, NewConnection()));
    // The sharer's room lets it send pictures.
    ASSERT_NO_FATAL_FAILURE(EditRoom(sharer, [](RoomConfig& room) { room.VideoBrdCount = 2; }));
    // The sharer's 6509s that carry its share, each "state audio video".
    auto Announced = [&] {
        std::vector<std::string> out;
        for (const std::string& xml : Received(6509, servers.Count("meeting", "recv", 6509))) {
            const std::string state = ValueOf(xml, "MediaShareState");
            if (ValueOf(xml, "UserID") != "101" || state.empty()) continue;
            out.push_back(state + " " + ValueOf(xml, "AudioShareID") + " " + ValueOf(xml, "VideoShareID"));
        }
        return out;
    };
    WBASE_NOTIFY owner{WBASE_NOTIFY_MODE_CALLBACK,
                       [](uint32_t, uintptr_t, uintptr_t, uintptr_t, void*) -> int32_t { return 1; }, 0, nullptr};

    struct Row {
        const char* name;
        const std::string* file;
        bool media, video, audio; // the viewer's switches
        const char* ids;          // "audio/video" as announced
        bool picturesReceived;
        bool soundReceived;
    } rows[] = {
        {"film with sound, every switch on", &film, true, true, true, "240/240", true, true},
        {"film with sound, the video switch off", &film, true, false, true, "240/240", false, true},
        {"film with sound, the audio switch off", &film, true, true, false, "240/240", true, false},
        {"film with sound, the media switch off", &film, false, true, true, "240/240", false, false},
        {"sound only", &sound, true, true, true, "240/0", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(EditRoom(viewer, [&](RoomConfig& room) {
            room.EnableMedia = row.media;
            room.EnableVideo = row.video;
            room.EnableAudio = row.audio;
        }));
        const size_t announcedBefore = Announced().size();
        const size_t heardBefore = viewer->shares.Calls().size();
        const std::string ids = std::string(row.ids).replace(3, 1, " ");
        const std::string started = "start 101 2/0 " + std::string(row.ids);

        // Each notification below is told once per row.
        auto Told = [&](const std::string& call) {
            std::vector<std::string> heard = viewer->shares.Calls();
            return std::count(heard.begin() + static_cast<std::ptrdiff_t>(heardBefore), heard.end(), call) == 1;
        };
        MediaGrabberInfo info;
        sharer->Media()->StartMediaShare(commonutil::ToUtf16(*row.file).c_str(), &info);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return Told(started); }));
        // The sharer's file reaches its own processor as media 240.
        EXPECT_TRUE(vyntest::WaitUntil([&] { return avmp->SourceCount(AVMP_MEDIA_AUDIO, 240) > 0; }));
        if (info.videoSource) {
            EXPECT_TRUE(vyntest::WaitUntil([&] { return avmp->SourceCount(AVMP_MEDIA_VIDEO, 240) > 0; }));
        }

        // The viewer opens what the sharer announced, as its listeners read it from the record.
        const RoomUserInfo shared = avtest::UserOf(viewer->meeting->GetDataContainer(), kPlain);
        VideoViewParam view;
        view.userId = static_cast<int32_t>(kPlain);
        view.channel = shared.VideoShareID;
        view.window = 0x700;
        view.show = 1;
        view.rect = VideoRect{0, 0, 320, 240};
        avmp->TakeCallLog();
        viewer->Media()->StartRecvMediaShare(&view, shared.AudioShareID, &owner);
        if (row.picturesReceived) {
            ASSERT_NE(view.renderId, 0);
            EXPECT_TRUE(vyntest::WaitUntil([&] {
                return avmp->StreamCount(kPlain, AVMP_MEDIA_VIDEO, 240) > 2 && cameras->ViewFrames(view.renderId) > 2;
            }));
        } else {
            EXPECT_EQ(view.renderId, 0);
            EXPECT_EQ(avmp->StreamCount(kPlain, AVMP_MEDIA_VIDEO, 240), -1);
        }
        if (row.soundReceived)
            EXPECT_TRUE(vyntest::WaitUntil([&] { return avmp->StreamCount(kPlain, AVMP_MEDIA_AUDIO, 240) > 2; }));
        else
            EXPECT_EQ(avmp->StreamCount(kPlain, AVMP_MEDIA_AUDIO, 240), -1);

        // Paused: told once the playback stands; the viewer pauses its view.
        const std::string paused = "pause 101 1/0 " + std::string(row.ids);
        EXPECT_EQ(sharer->Media()->PauseMediaShare(&info, 1), 1);
        EXPECT_EQ(info.playState, MEDIA_PAUSED);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return Told(paused); }));
        viewer->Media()->PauseRecvMediaShare(&view, shared.AudioShareID, 1);
        // Resumed: told before the playback goes on, as a pause with the resumed marker.
        const std::string resumed = "pause 101 2/1 " + std::string(row.ids);
        EXPECT_EQ(sharer->Media()->PauseMediaShare(&info, 0), 1);
        EXPECT_EQ(info.playState, MEDIA_PLAYING);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return Told(resumed); }));
        viewer->Media()->PauseRecvMediaShare(&view, shared.AudioShareID, 0);
        // The share's picture channel is paused and resumed, whether a view of it was opened or not.
        const std::vector<std::string> calls = avmp->TakeCallLog();
        const int shareChannel = view.channel >= kMediaShareChannel ? 1 : 0;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "PauseRecvMedia 101 2 240 1"), shareChannel);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "PauseRecvMedia 101 2 240 0"), shareChannel);

        // Stopped: the viewer ends its reception and nothing of the share runs on either side.
        sharer->Media()->StopMediaShare();
        ASSERT_TRUE(vyntest::WaitUntil([&] { return Told("stop 101"); }));
        viewer->Media()->StopRecvMediaShare(&view, shared.AudioShareID);
        EXPECT_EQ(avmp->StreamCount(kPlain, AVMP_MEDIA_VIDEO, 240), -1);
        EXPECT_EQ(avmp->StreamCount(kPlain, AVMP_MEDIA_AUDIO, 240), -1);
        EXPECT_EQ(avmp->SourceCount(AVMP_MEDIA_AUDIO, 240) + avmp->SourceCount(AVMP_MEDIA_VIDEO, 240), 0u);

        std::vector<std::string> sent = Announced();
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(announcedBefore));
        EXPECT_EQ(sent, (std::vector<std::string>{"2 " + ids, "1 " + ids, "2 " + ids, "0 0 0"}));
        std::vector<std::string> heard = viewer->shares.Calls();
        heard.erase(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(heardBefore));
        EXPECT_EQ(heard, (std::vector<std::string>{started, paused, resumed, "stop 101"}));
    }

    // A client entering while the share is paused gets the sharer in its user list at state 1:
    // its listeners see the share started, then paused.
    MediaGrabberInfo info;
    const int paused = viewer->shares.Count("pause 101 1/0 240/240");
    sharer->Media()->StartMediaShare(commonutil::ToUtf16(film).c_str(), &info);
    ASSERT_EQ(sharer->Media()->PauseMediaShare(&info, 1), 1);
    ASSERT_TRUE(viewer->shares.WaitFor("pause 101 1/0 240/240", paused + 1));
    Client* late = Join(kPermitted, true);
    ASSERT_NE(late, nullptr);
    ASSERT_TRUE(late->shares.WaitFor("pause 101 1/0 240/240"));
    EXPECT_EQ(late->shares.Calls(), (std::vector<std::string>{"start 101 2/0 240/240", "pause 101 1/0 240/240"}));
    sharer->Media()->StopMediaShare();
    EXPECT_TRUE(late->shares.WaitFor("stop 101"));
}

// Cameras plugged and unplugged on the camera stand-in and the application's default camera
// changed, with multi-camera off and on. Both clients' meetings follow the machine's cameras, so
// each row holds for both users: what the server receives from each (6508, summed up), the
// channels each client then holds for each user, the states the host sees of the other user's
// broadcast channel, and the host, kept as an asker, answered once more after each camera change
// (not after a default change alone).
TEST_F(RoomVideoE2E, CamerasAndTheDefaultCameraReachTheServerTheOtherClientAndAskers)
{
    IVideoDeviceTestControl* cameras = GetVideoDeviceTestControl();
    ASSERT_NE(cameras, nullptr);
    cameras->Reset();
    cameras->UseRecordingRenderer(true);
    // Camera 1 is the one the clients enter with (channel 1).
    auto Camera = [](int32_t id) {
        return SyntheticCamera{id, 0, u"cam-" + commonutil::ToUtf16(std::to_string(id)), u"Camera", 0};
    };
    cameras->SetCameras({Camera(1)}, false);
    ASSERT_TRUE(avtest::EnableAppDevices(app));
    Client* host = Join(kHost);
    Client* other = Join(kPlain);
    ASSERT_TRUE(host && other);
    ASSERT_TRUE(AllIn());
    AppAVDevice* device = app->GetAppComponent()->GetLocalAVDevice();
    ASSERT_NE(device, nullptr);
    host->Video()->QueryVideoParam(kHost, kPlain);
    ASSERT_TRUE(host->seen.WaitFor("param 101"));
    // The host's listener entries about the other user's channels, from `from` on.
    auto SeenOfOther = [&](size_t from) {
        std::vector<std::string> seen;
        const std::vector<std::string> calls = host->seen.Calls();
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i].find(" 101 ") != std::string::npos && calls[i].rfind("param", 0) != 0) seen.push_back(calls[i]);
        return seen;
    };

    struct Row {
        const char* name;
        bool multi;
        std::vector<int32_t> plugged; // the machine's cameras after the change
        int32_t newDefault;           // >= 0: the application's default camera then becomes this one
        int32_t broadcast;            // >= 0: the host broadcasts this channel of the other user first
        bool forgetChannels;          // each client's store drops its own user's channels first
        std::vector<std::string> announced;
        std::string channels;         // each user's channels at both clients
        std::vector<std::string> seen;
    } rows[] = {
        {"off: a second camera beside the one in use", false, {1, 2}, -1, -1, false, {}, "1", {}},
        {"off: the default becomes the second camera while the first broadcasts", false, {1, 2}, 2, 1, false,
         {"remove 1", "add 2 default 2"}, "2", {"stopped 101 1", "started 101 2"}},
        {"off: the broadcast camera unplugged", false, {1}, -1, -1, false, {"remove 2", "add 1 default 1"}, "1",
         {"stopped 101 2", "started 101 1"}},
        {"off: the last camera unplugged while it broadcasts", false, {}, -1, -1, false, {"remove 1"}, "",
         {"stopped 101 1"}},
        {"off: a camera plugged when none is left", false, {3}, -1, -1, false, {"add 3 default 3"}, "3", {}},
        {"on: a second camera", true, {3, 4}, -1, -1, false, {"add 4 default 3"}, "3,4", {}},
        {"on: the default becomes the second camera", true, {3, 4}, 4, -1, false, {"default 4"}, "3,4", {}},
        {"on: the default camera unplugged while it broadcasts", true, {3}, -1, 4, false, {"default 3", "remove 4"}, "3",
         {"stopped 101 4"}},
        {"on: two cameras at once", true, {3, 5, 6}, -1, -1, false, {"add 5 default 3", "add 6 default 3"}, "3,5,6", {}},
        {"on: every camera unplugged", true, {}, -1, -1, false, {"remove 3", "remove 5", "remove 6"}, "", {}},
        {"on: two cameras plugged when none is left", true, {7, 8}, -1, -1, false,
         {"add 7 default 7", "add 8 default 7"}, "7,8", {}},
        {"on: the default changes for a user holding no channel", true, {7, 8}, 8, -1, true, {"default 8"}, "", {}},
        {"off: the default changes for a user holding no channel", false, {7, 8}, 7, -1, true, {}, "", {}},
    };
    std::vector<int32_t> current{1};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(SetMultiCamera(row.multi));
        if (row.broadcast >= 0) {
            const std::string started = "started 101 " + std::to_string(row.broadcast);
            const int before = other->seen.Count(started), hostBefore = host->seen.Count(started);
            host->Video()->BroadUserVideo(kPlain, static_cast<uint8_t>(row.broadcast), true);
            ASSERT_TRUE(other->seen.WaitFor(started, before + 1));
            ASSERT_TRUE(host->seen.WaitFor(started, hostBefore + 1));
        }
        if (row.forgetChannels) {
            for (auto& entry : clients)
                entry.second->meeting->GetDataContainer()->GetUserManager()->ModifyUser(
                    entry.first, [](RoomUserInfo& user) { user.Video.clear(); });
        }
        const size_t seenFrom = host->seen.Calls().size();
        std::map<uint32_t, size_t> announcedBefore;
        for (uint32_t user : {kHost, kPlain}) announcedBefore[user] = CameraAnnouncements(user).size();
        const int answers = host->seen.Count("param 101");
        const int changed = row.plugged != current ? 1 : 0;
        if (changed) {
            std::vector<SyntheticCamera> plugged;
            for (int32_t id : row.plugged) plugged.push_back(Camera(id));
            const std::string told = "cameras +" + std::to_string(row.plugged.size() > current.size() ? row.plugged.size() - current.size() : 0) +
                                     " -" + std::to_string(current.size() > row.plugged.size() ? current.size() - row.plugged.size() : 0);
            const int toldHost = host->seen.Count(told), toldOther = other->seen.Count(told);
            cameras->SetCameras(plugged, false);
            ASSERT_TRUE(device->RefreshDeviceList(true, false));
            current = row.plugged;
            // Each room tells its listeners after its own announcements, then answers its askers.
            ASSERT_TRUE(host->seen.WaitFor(told, toldHost + 1));
            ASSERT_TRUE(other->seen.WaitFor(told, toldOther + 1));
            ASSERT_TRUE(host->seen.WaitFor("param 101", answers + 1));
        }
        if (row.newDefault >= 0) {
            ASSERT_TRUE(device->SetDefaultVideoDevice(row.newDefault));
            // Each meeting takes the change on its pump.
            for (auto& entry : clients) ASSERT_TRUE(avtest::DrainPump(entry.second->meeting->GetMsgPumpClient()));
        }
        // An ask answered after the change marks the end of what it sent: the server has every
        // announcement, and both clients have handled the other's.
        host->Video()->QueryVideoParam(kHost, kPlain);
        ASSERT_TRUE(host->seen.WaitFor("param 101", answers + changed + 1));
        EXPECT_EQ(host->seen.Count("param 101"), answers + changed + 1);
        for (uint32_t user : {kHost, kPlain}) {
            SCOPED_TRACE("user " + std::to_string(user));
            std::vector<std::string> sent = CameraAnnouncements(user);
            sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(announcedBefore[user]));
            EXPECT_EQ(sent, row.announced);
            EXPECT_EQ(Channels(clients[user].get(), user), row.channels);
            if (!row.forgetChannels) {
                EXPECT_EQ(Channels(clients[user == kHost ? kPlain : kHost].get(), user), row.channels);
            }
        }
        EXPECT_EQ(SeenOfOther(seenFrom), row.seen);
    }
}

} // namespace
