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
// What the meeting server's AV entry gives every user; the check code is each user's own.
constexpr uint32_t kTestMediaAppId = 3;
constexpr GUID kTestMediaGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};

// The check code the room login reply gave `userId` for the media server; 0 when it gave none.
inline uint32_t RoomCheckCode(TestServers& servers, uint32_t userId)
{
    rapidjson::Document code =
        servers.Control(R"({"op": "media", "action": "code", "user": )" + std::to_string(userId) + "}");
    return code.HasMember("code") && code["code"].IsUint() ? code["code"].GetUint() : 0;
}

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

// Sets the broadcast state of the user's own stream (media type 1 audio, 2 video) at the meeting
// server over its room session, as its client does; the media server forwards and grants a stream
// only while it is 2. True once the room answered.
inline bool PublishTestMedia(avcore::IXvpConnection* connection, uint16_t session, uint32_t userId, int mediaType,
                             uint8_t mediaId, int state = 2)
{
    constexpr uint8_t kMediaShareId = 240;  // a shared file: the user's media share state
    char request[256];
    const char* kind = mediaType == AVMP_MEDIA_AUDIO ? "Audio" : "Video";
    const int n = mediaId == kMediaShareId
                      ? std::snprintf(request, sizeof(request),
                                      "%c<cmd id=\"6509\" ver=\"4.0\"><UserID val=\"%u\" />"
                                      "<MediaShareState val=\"%d\" /></cmd>",
                                      '\0', userId, state)
                      : std::snprintf(request, sizeof(request),
                                      "%c<cmd id=\"6509\" ver=\"4.0\"><UserID val=\"%u\" /><%s><ID val=\"%u\" />"
                                      "<State val=\"%d\" /></%s></cmd>",
                                      '\0', userId, kind, unsigned(mediaId), state, kind);
    if (!WaitUntil([&] { return connection->Send(session, request, static_cast<uint32_t>(n)) == 0; })) return false;
    // Its 6609 comes back to the session as to every member.
    return WaitUntil([&] {
        while (const avcore::SessionPacket* packet = connection->Receive(session)) {
            const std::string body(reinterpret_cast<const char*>(packet->data), packet->data ? packet->length : 0);
            if (packet->type == avcore::XVP_PACKET_DATA && body.find("id=\"6609\"") != std::string::npos) return true;
        }
        return false;
    });
}

// Sets the broadcast state of room member `userId`'s stream (media type 1 audio, 2 video) at the
// meeting server as if the member's own session had asked (its 6609 reaches every member); true
// once the server handled it.
inline bool PublishAsMember(TestServers& servers, uint32_t userId, int mediaType, uint8_t mediaId, int state = 2)
{
    const std::string kind = mediaType == AVMP_MEDIA_AUDIO ? "Audio" : "Video";
    rapidjson::Document reply = servers.Control(
        R"({"op": "inject", "server": "meeting", "user": )" + std::to_string(userId) +
        R"(, "cmd": {"id": 6509, "fields": [["UserID", )" + std::to_string(userId) + R"(], {"name": ")" + kind +
        R"(", "fields": [["ID", )" + std::to_string(mediaId) + R"(], ["State", )" + std::to_string(state) + "]]}]}}");
    return reply.HasMember("ok") && reply["ok"].IsBool() && reply["ok"].GetBool();
}

// The media server as the room login reply names it, for `userId` with `checkCode` (0: the code
// the reply gave that user).
inline avcore::XvpMediaServer TestMediaServer(TestServers& servers, uint32_t userId, uint32_t checkCode = 0)
{
    avcore::XvpMediaServer server{};
    rapidjson::Document ports = servers.Control(R"({"op": "media", "action": "ports"})");
    if (ports.HasMember("control") && ports["control"].IsInt())
        std::snprintf(server.address, sizeof(server.address), "127.0.0.1:%d", ports["control"].GetInt());
    server.roomUserId = userId;
    server.appId = kTestMediaAppId;
    server.checkCode = checkCode != 0 ? checkCode : RoomCheckCode(servers, userId);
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

// Replaces what the media server does to the packets it forwards to `user`: `fields` are the
// impair action's ("\"loss\": 0.05, \"jitter_ms\": 30", ...; empty: nothing). True once it took them.
inline bool ImpairMedia(TestServers& servers, uint32_t user, const std::string& fields)
{
    rapidjson::Document reply = servers.Control(R"({"op": "media", "action": "impair", "user": )" +
                                                std::to_string(user) + (fields.empty() ? "" : ", " + fields) + "}");
    return reply.HasMember("ok") && reply["ok"].IsBool() && reply["ok"].GetBool();
}

// The VP8 key frames `user` has sent of its stream `stream` ("2/0": media type 2, id 0) as the
// media server counted them; -1 while the user has no session.
inline int64_t MediaServerKeyFrames(TestServers& servers, uint32_t user, const char* stream)
{
    rapidjson::Document state = servers.Control(R"({"op": "media", "action": "state"})");
    if (!state.HasMember("sessions") || !state["sessions"].IsArray()) return -1;
    for (const auto& s : state["sessions"].GetArray()) {
        if (s["user"].GetInt64() != user) continue;
        if (!s.HasMember("key_frames") || !s["key_frames"].IsObject()) return -1;
        return s["key_frames"].HasMember(stream) ? s["key_frames"][stream].GetInt64() : 0;
    }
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

// Whether the participant publishes the processor's camera or microphone `mediaId`: it is sent only
// while published.
inline bool PublishSource(IMultiAVMP* processor, int32_t mediaType, uint8_t mediaId, bool published = true)
{
    void* object = nullptr;
    if (!processor || processor->QueryInterface(IID_IMediaSourcePublish, &object) < 0 || !object) return false;
    auto* publish = static_cast<IMediaSourcePublish*>(object);
    const bool done = publish->SetMediaSourcePublished(mediaType, std::to_string(mediaId).c_str(), published) >= 0;
    publish->Release();
    return done;
}

// The synthetic camera `device` (its strip carries that id) sent by `processor` as media id
// `mediaId`, published: the camera (a new reference), or null when it could not be made or sent.
inline IVideoDevice* SendSyntheticCamera(IComponentFactory* factory, IMultiAVMP* processor, uint8_t mediaId,
                                         int device, int width, int height)
{
    IVideoDevice* camera = processor ? NewSyntheticCamera(factory, device, width, height, 15) : nullptr;
    if (!camera || (PublishSource(processor, AVMP_MEDIA_VIDEO, mediaId) &&
                    processor->AddMediaSource(AVMP_MEDIA_VIDEO, std::to_string(mediaId).c_str(), camera, 1) >= 0))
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
        m_user = user;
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
               PublishTestMedia(m_connection, m_room, m_user, AVMP_MEDIA_AUDIO, 0) &&
               PublishSource(m_processor, AVMP_MEDIA_AUDIO, 0) &&
               m_processor->AddMediaSource(AVMP_MEDIA_AUDIO, "0", m_microphone, 1) >= 0;
    }
    // Sends a camera of its own as media id `mediaId`, published: the synthetic camera `device`,
    // whose strip carries that id.
    bool SendCamera(uint8_t mediaId, int device = 0, int width = 320, int height = 240)
    {
        if (!m_processor || !PublishTestMedia(m_connection, m_room, m_user, AVMP_MEDIA_VIDEO, mediaId)) return false;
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
    uint32_t m_user = 0;
    avcore::IXvpConnection* m_connection = nullptr;
    uint16_t m_room = 0;
    IMultiAVMP* m_processor = nullptr;
    IAudioDevice* m_microphone = nullptr;
    std::vector<IVideoDevice*> m_cameras;
};

}  // namespace vyntest
