// The meeting's AV share component with the application's audio devices given by the test: the
// local AV device of this build holds none for it to copy. And a meeting's own component logged
// into its media processor, with the application's devices enabled first.
#pragma once

#include "MediaRoom.h"
#include "AudioDevice.h"
#include "MultiAVMP.h"
#include "TestWait.h"
#include "ToneMeasure.h"
#include "VideoDevice.h"
#include "XvpConnection.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "app/QzApplication.h"
#include "av/AVShareComponent.h"
#include "av/AVShareRecordCopy.h"
#include "config/LoginRecords.h"
#include "config/MeetingConfig.h"
#include "config/RoomRecords.h"
#include "config/ServerParam.h"
#include "data/MeetingDataContainer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace avtest {

// Keeps the last 200 ms a speaker (the sound card's playout, 16 kHz) was given.
class SpeakerTap : public IAudioDataSink {
public:
    int32_t OnAudioData(const uint8_t* data, uint32_t length, int32_t) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto* samples = reinterpret_cast<const int16_t*>(data);
        m_samples.insert(m_samples.end(), samples, samples + length / 2);
        while (m_samples.size() > 3200) m_samples.pop_front();
        return 0;
    }
    std::vector<int16_t> Last()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::vector<int16_t>(m_samples.begin(), m_samples.end());
    }
    // The share of what was played at `hz`.
    double Share(int hz) { return vyntest::ToneShare(Last(), 16000, hz); }

private:
    std::mutex m_lock;
    std::deque<int16_t> m_samples;
};

class TestAVShare : public meetingcore::AVShareComponent {
public:
    explicit TestAVShare(meetingcore::LocalAudioDevice* audio) : m_audio(audio) {}

protected:
    meetingcore::LocalAudioDevice* AppLocalAudio() override { return m_audio; }

private:
    meetingcore::LocalAudioDevice* m_audio;
};

// Every media-processor login result in order; a closed session is -2.
class LoginResults : public meetingcore::IAVShareComponentNotify {
public:
    void OnMultiAVMPLogined(int32_t result) override { Add(result); }
    void OnMultiAVMPSessionClosed() override { Add(-2); }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_wake.wait_for(guard, vyntest::kWaitTimeout, [&] { return m_values.size() >= count; });
    }
    std::vector<int32_t> Values()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_values;
    }

private:
    void Add(int32_t value)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_values.push_back(value);
        m_wake.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<int32_t> m_values;
};

// The local media server for a meeting made without a room login: the user joins the test
// servers' room over the connection, and the meeting holds the AV entry and the room user as the
// room login reply would give them, so that the media login can succeed.
class TestMediaRoom {
public:
    TestMediaRoom() = default;
    ~TestMediaRoom()
    {
        if (m_connection) {
            if (m_session) m_connection->CloseSession(m_session);
            m_connection->Release();
        }
    }
    TestMediaRoom(const TestMediaRoom&) = delete;
    TestMediaRoom& operator=(const TestMediaRoom&) = delete;

    bool Name(meetingcore::MeetingDataContainer* container, avcore::IXvpConnection* connection, uint32_t user)
    {
        if (!m_servers.Started() || !container || !connection || m_connection) return false;
        m_connection = connection;
        m_connection->AddRef();
        m_session = vyntest::JoinTestRoom(connection, m_servers, user);
        if (!m_session) return false;
        const avcore::XvpMediaServer media = vyntest::TestMediaServer(m_servers, user);
        meetingcore::ServerParam av;
        av.Kind = 3;
        av.AppID = static_cast<int32_t>(media.appId);
        av.CheckCode = static_cast<int32_t>(media.checkCode);
        av.Guid = media.guid;
        meetingcore::ServerAddress address;
        for (const char* c = media.address; *c; ++c) address.Host.push_back(static_cast<char16_t>(*c));
        av.Addresses.push_back(address);
        meetingcore::IMeetingConfig* config = container->GetMeetingConfig();
        config->SetServerParam(3, &av);
        meetingcore::RoomInfo* current = config->GetRoomInfo();
        meetingcore::RoomInfo room = current ? *current : meetingcore::RoomInfo();
        room.RoomUserID = user;
        config->SetRoomInfo(&room);
        return true;
    }

    // The servers of the room, for other participants to join it.
    vyntest::TestServers& Servers() { return m_servers; }

private:
    vyntest::TestServers m_servers{vyntest::kMediaRoomScript};
    avcore::IXvpConnection* m_connection = nullptr;
    uint16_t m_session = 0;
};

// The component's media-processor login on `connection`; true once its result came and was 0.
inline bool LoginAndWait(meetingcore::AVShareComponent* av, avcore::IXvpConnection* connection, LoginResults* results)
{
    size_t before = results->Values().size();
    return av && av->LoginMultiAVMP(connection, results) && results->WaitFor(before + 1) &&
           results->Values().back() == 0;
}

// The application's audio devices, which each meeting's AV component copies when it is made: call
// before the meetings. The devices' feature rules set the configuration anew.
inline bool EnableAppDevices(meetingcore::QzApplication* app)
{
    meetingcore::IAppComponent* component = app->GetAppComponent();
    meetingcore::EnableDeviceParam record;
    record.DeviceName = u"Test PC";
    return component->InitDeviceFeature() == 1 && component->EnableDevice(&record) == 1;
}

// The meeting's own AV component logged into its media processor, the room's audio switched on;
// true once the login succeeded and the component holds an audio device. The component's
// Release ends the session; `login` must outlive it.
// A connection holds one media login: clients that all send or receive each log in on a
// connection of their own (`connection`), else the application's is used.
inline bool LoginMeetingMedia(meetingcore::QzApplication* app, meetingcore::MeetingApplication* meeting,
                              LoginResults* login, avcore::IXvpConnection* connection = nullptr)
{
    meetingcore::MeetingDataContainer* container = meeting->GetDataContainer();
    meetingcore::RoomConfig* current = container->GetMeetingConfig()->GetRoomConfig();
    meetingcore::RoomConfig room = current ? *current : meetingcore::RoomConfig();
    room.EnableAudio = 1;
    container->GetMeetingConfig()->SetRoomConfig(&room);
    meetingcore::AVShareComponent* av = container->GetAVShareComponent();
    if (!connection) connection = app->GetAppComponent()->GetConnection();
    return LoginAndWait(av, connection, login) && av->GetAudioDevice() != nullptr;
}

// A copy of a user of the meeting, an empty record for an unknown one.
inline meetingcore::RoomUserInfo UserOf(meetingcore::MeetingDataContainer* container, uint32_t id)
{
    meetingcore::avshare::UserCopy user(container->GetUserManager(), id);
    return user.record ? *user.record : meetingcore::RoomUserInfo();
}

// Waits until everything posted to `client`'s pump so far has run.
inline bool DrainPump(MsgPumpClient* client)
{
    struct Marker : commonutil::IMsgHandler {
        std::atomic<bool> done{false};
        MsgPumpClient* client = nullptr;
        bool HandleProcess(commonutil::Message* m) override
        {
            client->FreeMessage(m);
            done = true;
            return true;
        }
    } marker;
    marker.client = client;
    threadpump::IMsgPump* pump = client->GetMsgPump();
    constexpr uint32_t kMarkerId = 4242;
    bool ran = pump && pump->AddMsgHandler(&marker) && pump->AddMsgHandlerForId(kMarkerId, &marker) &&
               client->Post(marker.GetTargetKey(), kMarkerId, 0, 0, 0) && vyntest::WaitUntil([&] { return marker.done.load(); });
    if (pump) pump->RemoveMsgHandler(&marker);
    return ran;
}


// The meeting server's room for two clients, users 100 and 101, both speakers.
constexpr const char* kTwoSpeakersRoom = R"({"room": {"name": "Demo room",
    "users": {"100": {"Role": "speaker"}, "101": {"Role": "speaker"}},
    "roles": [{"code": "speaker", "tree": [["AudioCanBeBroadcasted", 1, []]]}]}})";

// One client's media side in an end-to-end test: the machine's audio devices as its application
// holds them, and the meeting's component logged into its media processor.
struct MediaClient {
    meetingcore::MeetingApplication* meeting = nullptr;
    std::unique_ptr<meetingcore::LocalAudioDevice> audio;
    std::unique_ptr<TestAVShare> av;
    LoginResults login;
    // A connection of its own: one connection holds one media login, and each client is a user.
    avcore::IXvpConnection* connection = nullptr;
    std::vector<IVideoDevice*> cameras;  // the cameras it sends

    // Turns the room's audio (and with `video` its video) on and logs in; false on any failure.
    bool Start(meetingcore::QzApplication* app, bool video)
    {
        IComponentFactory* factory = app->GetAppComponent()->GetComponentFactory();
        connection = vyntest::NewXvpConnection(factory);
        if (!connection) return false;
        audio = std::make_unique<meetingcore::LocalAudioDevice>(app->GetAppConfig());
        if (audio->Init(factory) != S_OK) return false;
        av = std::make_unique<TestAVShare>(audio.get());
        meetingcore::MeetingDataContainer* container = meeting->GetDataContainer();
        if (av->Init(meeting->GetMsgPumpClient(), container) != S_OK) return false;
        meetingcore::RoomConfig* current = container->GetMeetingConfig()->GetRoomConfig();
        meetingcore::RoomConfig room = current ? *current : meetingcore::RoomConfig();
        room.EnableAudio = 1;
        if (video) room.EnableVideo = 1;
        container->GetMeetingConfig()->SetRoomConfig(&room);
        return LoginAndWait(av.get(), connection, &login);
    }
    // The participant publishes its microphone (type 1) or camera `mediaId` (type 2), as its SDK
    // does once the room granted it: the room's state, then the processor sends it.
    bool Publish(vyntest::TestServers& servers, int32_t mediaType, uint8_t mediaId)
    {
        const uint32_t self = meeting->GetDataContainer()->GetUserManager()->GetLocalUserID();
        if (!av || !vyntest::PublishAsMember(servers, self, mediaType, mediaId)) return false;
        av->PublishLocalMedia(mediaType, mediaId, true);
        return true;
    }
    // Sends the synthetic camera `device` (its strip carries that id) as media id `mediaId`.
    bool SendCamera(meetingcore::QzApplication* app, uint8_t mediaId, int device, int width, int height)
    {
        IVideoDevice* camera = vyntest::SendSyntheticCamera(app->GetAppComponent()->GetComponentFactory(),
                                                            av ? av->GetMediaProcessor() : nullptr, mediaId, device,
                                                            width, height);
        if (camera) cameras.push_back(camera);
        return camera != nullptr;
    }
    void Stop()
    {
        if (av) av->Release();
        av.reset();
        for (IVideoDevice* camera : cameras) {
            camera->StopCapture();
            camera->Release();
        }
        cameras.clear();
        if (audio && audio->GetDevice()) audio->GetDevice()->Terminate();
        audio.reset();
        if (connection) connection->Release();
        connection = nullptr;
    }
};

} // namespace avtest
