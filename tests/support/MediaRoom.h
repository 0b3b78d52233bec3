// Media logins against the local test servers: the media server grants only users who are in the
// meeting server's room, so a test first logs its user into the room over a session of the
// connection component, then names the media server as the room login reply does.
#pragma once

#include "TestServers.h"
#include "TestWait.h"
#include "XvpConnection.h"

#include <cstdio>
#include <string>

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

}  // namespace vyntest
