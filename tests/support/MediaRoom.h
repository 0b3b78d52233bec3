// Media logins against the local test servers: the media server grants only users who are in the
// meeting server's room, so a test first logs its user into the room over a session of the
// connection component, then names the media server as the room login reply does.
#pragma once

#include "AudioDevice.h"
#include "FrameWork.h"
#include "MultiAVMP.h"
#include "SyntheticCamera.h"
#include "TestServers.h"
#include "TestWait.h"
#include "VideoDevice.h"
#include "XvpConnection.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vyntest {

// The script that gives the meeting server a room.
constexpr const char* kMediaRoomScript = R"({"meeting": {"room": {}}})";
// What the meeting server's AV entry gives.
constexpr uint32_t kTestMediaAppId = 3;
constexpr uint32_t kTestMediaCheckCode = 7;
constexpr GUID kTestMediaGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};

// Logs `userId` into the room over a new session of `connection` and waits for the login reply
// and the role list that follows it. The session, and with it the user's place in the room,
// lasts until it is closed. 0 when the room did not take the user.
inline uint16_t JoinTestRoom(avcore::IXvpConnection* connection, TestServers& servers, uint32_t userId)
{
    uint16_t session = connection->CreateSession(servers.Link("meeting").c_str(), 0, 0, nullptr);
    if (session == 0) return 0;
    char login[256];
    // a plain body: the flag byte 0, then the command text
    int n = std::snprintf(login, sizeof(login),
                          "%c<cmd id=\"6501\" ver=\"4.0\"><UserName val=\"media%u\" /><UserType val=\"1\" />"
                          "<UserID val=\"%u\" /><TerminalType val=\"1\" /></cmd>",
                          '\0', userId, userId);
    const bool sent = WaitUntil([&] { return connection->Send(session, login, static_cast<uint32_t>(n)) == 0; });
    int replies = 0;
    const bool answered = sent && WaitUntil([&] {
        while (const avcore::SessionPacket* packet = connection->Receive(session)) {
            if (packet->type == avcore::XVP_PACKET_DATA) ++replies;
        }
        return replies >= 2;
    });
    if (!answered) {
        connection->CloseSession(session);
        return 0;
    }
    return session;
}

// The media server as the room login reply names it, for `userId` with `checkCode`.
inline avcore::XvpMediaServer TestMediaServer(TestServers& servers, uint32_t userId,
                                              uint32_t checkCode = kTestMediaCheckCode)
{
    avcore::XvpMediaServer server{};
    rapidjson::Document ports = servers.Control(R"({"op": "media", "action": "ports"})");
    if (ports.HasMember("control") && ports["control"].IsInt())
        std::snprintf(server.address, sizeof(server.address), "127.0.0.1:%d", ports["control"].GetInt());
    server.roomUserId = userId;
    server.appId = kTestMediaAppId;
    server.checkCode = checkCode;
    server.guid = kTestMediaGuid;
    return server;
}

// A figure of the media server's statistics of `user`'s session ("forwarded", "bytes", "lost",
// ...); -1 while the user has no session.
inline int64_t MediaServerStat(TestServers& servers, uint32_t user, const char* name)
{
    rapidjson::Document state = servers.Control(R"({"op": "media", "action": "state"})");
    if (!state.HasMember("sessions") || !state["sessions"].IsArray()) return -1;
    for (const auto& s : state["sessions"].GetArray())
        if (s["user"].GetInt64() == user && s["stats"].HasMember(name)) return s["stats"][name].GetInt64();
    return -1;
}

// A connection of its own from the component factory (a new reference); null when none is made.
// One connection holds one media login, so each media user of a process needs one.
inline avcore::IXvpConnection* NewXvpConnection(IComponentFactory* factory)
{
    void* object = nullptr;
    if (!factory || factory->CreateComponent(avcore::CLSID_SessionManager2, avcore::IID_IXvpConnection, nullptr,
                                             &object) < 0)
        return nullptr;
    return static_cast<avcore::IXvpConnection*>(object);
}

// Names the test servers' media server for `user` on `connection` and logs in, as the meeting's
// media login does; true once the media session stands.
inline bool LoginTestMedia(avcore::IXvpConnection* connection, TestServers& servers, uint32_t user)
{
    const avcore::XvpMediaServer server = TestMediaServer(servers, user);
    return connection->SetMediaServer(&server) == S_OK && connection->LoginMediaTransport() == S_OK &&
           connection->StartMediaTransport() == S_OK;
}

// The synthetic camera `device` (its strip carries that id) sent by `processor` as media id
// `mediaId`: the camera (a new reference), or null when it could not be made or sent.
inline IVideoDevice* SendSyntheticCamera(IComponentFactory* factory, IMultiAVMP* processor, uint8_t mediaId,
                                         int device, int width, int height)
{
    IVideoDevice* camera = processor ? NewSyntheticCamera(factory, device, width, height, 15) : nullptr;
    if (!camera || processor->AddMediaSource(AVMP_MEDIA_VIDEO, std::to_string(mediaId).c_str(), camera, 1) >= 0)
        return camera;
    camera->StopCapture();
    camera->Release();
    return nullptr;
}

// Another participant of the room: a connection of its own logged in to the media server as
// `user`, and a media processor on it sending the synthetic devices it is asked to. It must go
// before the servers do.
class MediaPeer {
public:
    MediaPeer() = default;
    ~MediaPeer() { Leave(); }
    MediaPeer(const MediaPeer&) = delete;
    MediaPeer& operator=(const MediaPeer&) = delete;

    bool Join(TestServers& servers, IComponentFactory* factory, uint32_t user)
    {
        if (!factory || m_connection) return false;
        m_factory = factory;
        m_connection = NewXvpConnection(factory);
        if (!m_connection) return false;
        m_room = JoinTestRoom(m_connection, servers, user);
        if (!m_room || !LoginTestMedia(m_connection, servers, user)) return false;
        void* object = nullptr;
        if (factory->CreateComponent(CLSID_MultiAVMP, IID_IMultiAVMP, nullptr, &object) < 0 || !object) return false;
        m_processor = static_cast<IMultiAVMP*>(object);
        return m_processor->Initialize(m_connection, nullptr, nullptr, nullptr, nullptr) >= 0;
    }
    // Sends a microphone of its own (the synthetic card's device at `position`, whose pitch names it).
    bool SendMicrophone(int position = 0)
    {
        void* object = nullptr;
        if (!m_processor || m_microphone ||
            m_factory->CreateComponent(CLSID_AudioDevice, IID_IAudioDevice, nullptr, &object) < 0 || !object)
            return false;
        m_microphone = static_cast<IAudioDevice*>(object);
        return m_microphone->StartCapture(position) >= 0 &&
               m_processor->AddMediaSource(AVMP_MEDIA_AUDIO, "0", m_microphone, 1) >= 0;
    }
    // Sends a camera of its own as media id `mediaId`: the synthetic camera `device`, whose strip
    // carries that id.
    bool SendCamera(uint8_t mediaId, int device = 0, int width = 320, int height = 240)
    {
        IVideoDevice* camera = SendSyntheticCamera(m_factory, m_processor, mediaId, device, width, height);
        if (camera) m_cameras.push_back(camera);
        return camera != nullptr;
    }
    HRESULT StopSending(int32_t mediaType, uint8_t mediaId)
    {
        return m_processor ? m_processor->RemoveMediaSource(mediaType, std::to_string(mediaId).c_str()) : E_FAIL;
    }
    void Leave()
    {
        if (m_processor) m_processor->Release();  // lets go of the devices' sinks first
        m_processor = nullptr;
        if (m_microphone) {
            m_microphone->StopCapture();
            m_microphone->Terminate();
            m_microphone->Release();
        }
        m_microphone = nullptr;
        for (IVideoDevice* camera : m_cameras) {
            camera->StopCapture();
            camera->Release();
        }
        m_cameras.clear();
        if (m_connection) {
            if (m_room) m_connection->CloseSession(m_room);
            m_connection->Release();
        }
        m_connection = nullptr;
        m_room = 0;
    }

private:
    IComponentFactory* m_factory = nullptr;
    avcore::IXvpConnection* m_connection = nullptr;
    uint16_t m_room = 0;
    IMultiAVMP* m_processor = nullptr;
    IAudioDevice* m_microphone = nullptr;
    std::vector<IVideoDevice*> m_cameras;
};

}  // namespace vyntest
