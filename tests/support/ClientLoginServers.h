// The local servers a real login of the desktop program needs: entrance, front and meeting
// servers, and the HTTPS web server (with a CA made for the run) that the entrance names as
// its configuration centre. The program finds the CA through VYN_WEBREQUEST_CA_BUNDLE. Each user
// name has its own room user id, so that two users (the program and vyn_host) can share the room.
#pragma once

#include "HostProcess.h"
#include "TestServers.h"
#include "TestSupport.h"

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vyntest {

class ClientLoginServers {
public:
    static constexpr int kRoomId = 1001;
    static constexpr const char* kClientId = "host-client";
    static constexpr const char* kClientSecret = "host-client-secret";
    static constexpr const char* kRoomPassword = "room-secret";

    // `members`: further user names that may enter the room by its code (synthetic participants).
    // With them each user name gets a room user id of its own and every role may publish its
    // camera and microphone, so the others see and hear it.
    explicit ClientLoginServers(const std::vector<std::string>& members = {})
    {
        if (!m_certs.Ok()) return;
        m_servers = std::make_unique<TestServers>(Script(members));
        if (!m_servers->Started()) return;
        const std::string script = m_certs.Path("web-script.json");
        std::ofstream(script) << "{}";
        if (!m_web.Start("meetingserver.py",
                         {"--cert", m_certs.Path("server.pem"), "--key", m_certs.Path("server.key"), "--client-id",
                          kClientId, "--client-secret", kClientSecret, "--front",
                          "127.0.0.1:" + std::to_string(m_servers->Port("front")), "--script", script,
                          // The demo room and the second room the launcher's requests may name.
                          "--rooms", "1001,1002"}))
            return;
        m_ok = m_servers->SetScript(
            "entrance", R"({"family": {"PlatformType": "private", "Version": "4.30.0.0", "ConfigCenterAddr": "https://127.0.0.1:)" +
                            std::to_string(m_web.Port()) + R"(/serveraddress"}})");
    }

    bool Ok() const { return m_ok; }
    TestServers& Servers() { return *m_servers; }
    uint16_t EntrancePort() const { return m_servers->Port("entrance"); }
    std::string CaFile() const { return m_certs.Path("ca.pem"); }
    // "VYN_WEBREQUEST_CA_BUNDLE=<ca.pem>", for the program's environment.
    std::string CaSetting() const { return "VYN_WEBREQUEST_CA_BUNDLE=" + CaFile(); }

    // The launch parameters (JSON) of an anonymous login as "bob" into the demo room of these
    // servers; `extra` adds members (", \"Key\": value").
    std::string LaunchJson(const std::string& extra = "") const
    {
        return std::string(R"({"ServerAddr": "127.0.0.1", "Port": ")") + std::to_string(EntrancePort()) +
               R"(", "LoginType": "2", "NickName": "bob", "MeetID": )" + std::to_string(kRoomId) +
               R"(, "MeetPwd": ")" + kRoomPassword + R"(", "ClientID": ")" + kClientId + R"(", "Secret": ")" +
               kClientSecret + "\"" + extra + "}";
    }

    // A vyn_host participant (one of the `members`) that enters the room by its code and opens
    // its synthetic camera; it stays until asked to leave and opens no window of its own. With a
    // `stripId`, its camera's strip codes that id in place of the camera's own 0.
    std::unique_ptr<sdktest::HostProcess> StartCameraParticipant(const std::string& name, int stripId = -1) const
    {
        return StartParticipant(name, {"--camera"}, stripId);
    }

    // As above, with vyn_host's `options` in place of the camera.
    std::unique_ptr<sdktest::HostProcess> StartParticipant(const std::string& name,
                                                           const std::vector<std::string>& options,
                                                           int stripId = -1) const
    {
        std::vector<std::string> args{"--server", "127.0.0.1:" + std::to_string(EntrancePort()), "--room",
                                      std::to_string(kRoomId), "--name", name, "--client-id", kClientId,
                                      "--stay-ms", "600000"};
        args.insert(args.end(), options.begin(), options.end());
        return std::make_unique<sdktest::HostProcess>(
            args, std::map<std::string, std::string>{{"VYN_WEBREQUEST_CA_BUNDLE", m_certs.Path("ca.pem")},
                                                     {"VYN_CLIENT_SECRET", kClientSecret},
                                                     {"VYN_ROOM_PASSWORD", kRoomPassword},
                                                     {"VYN_CAMERA_STRIP_ID", stripId >= 0 ? std::to_string(stripId) : ""},
                                                     {"DISPLAY", ""}});
    }

private:
    static std::string Script(const std::vector<std::string>& members)
    {
        const std::string rooms =
            R"("rooms": [{"RoomID": 1001, "Name": "Demo room", "Password": "room-secret", "PasswordResult": 8457}])";
        std::string accounts = R"("alice": "secret-1", "bob": "", "carol": "")";
        if (members.empty())
            return R"({"front": {"family": {"accounts": {)" + accounts + "}, " + rooms +
                   R"(, "RoomUserIDStart": 100}}, "meeting": {"room": {}}})";
        for (const std::string& name : members) accounts += R"(, ")" + name + R"(": "")";
        return R"({"front": {"family": {"accounts": {)" + accounts + "}, " + rooms +
               R"(, "RoomUserIDStart": 100}}, "meeting": {"room": {"roles": [{"code": "chairman", "tree": [)" +
               kPublishRights + R"(]}, {"code": "attendee", "tree": [)" + kPublishRights + "]}]}}}";
    }

    webtest::TestCerts m_certs;
    std::unique_ptr<TestServers> m_servers;
    webtest::PyServer m_web;
    bool m_ok = false;
};

} // namespace vyntest
