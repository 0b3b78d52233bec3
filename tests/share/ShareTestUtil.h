// Clients in one room of the local servers, each a meeting application of its own with the VNC
// and file-manager stand-ins loaded, and listeners that keep what the sharing objects report.
#pragma once

#include "MediaRoom.h"

#include "CommonUtil/MsgPumpClient.h"
#include "MeetingDriver.h"
#include "MeetingTestUtil.h"
#include "TestServers.h"
#include "TestWait.h"
#include "XvpConnection.h"
#include "app/MeetingApplication.h"
#include "room/MeetingAppShare.h"
#include "room/MeetingFile.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sharetest {

using namespace meetingcore;

constexpr uint32_t kRoomId = 1001;

// Everything a listener heard, one line each ("started 100 2 253", "control 101 100 1", ...).
class Heard {
public:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    int Count(const std::string& prefix)
    {
        int n = 0;
        for (const std::string& line : Lines()) n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    bool WaitFor(const std::string& prefix, int count = 1)
    {
        return vyntest::WaitUntil([&] { return Count(prefix) >= count; });
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class AppShareListener : public IMeetingAppShareNotify {
public:
    void OnUserVncStarted(uint32_t userId, const uint8_t* vnc) override
    {
        heard.Add("started " + std::to_string(userId) + " " + std::to_string(vnc[0]) + " " + std::to_string(vnc[1]));
    }
    void OnUserVncStopped(uint32_t userId) override { heard.Add("stopped " + std::to_string(userId)); }
    void OnVncControl(uint32_t src, uint32_t dst, uint8_t state) override
    {
        heard.Add("control " + std::to_string(src) + " " + std::to_string(dst) + " " + std::to_string(state));
    }
    Heard heard;
};

class Client {
public:
    Client(MeetingApplication* meeting, uint32_t user) : meeting(meeting), user(user), driver(meeting) {}
    MeetingApplication* meeting;
    uint32_t user;
    vyntest::MeetingDriver driver;

    MeetingRoom::MeetingAppShare* AppShare()
    {
        return dynamic_cast<MeetingRoom::MeetingAppShare*>(meeting->GetAction(MAT_APP_SHARE));
    }
    MeetingRoom::MeetingFile* File() { return dynamic_cast<MeetingRoom::MeetingFile*>(meeting->GetAction(MAT_FILE)); }
};

inline size_t CountCalls(const std::vector<std::string>& log, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.compare(0, prefix.size(), prefix) == 0;
    }));
}

// Runs once everything posted to a meeting's pump before it has run.
class PumpProbe : public commonutil::IMsgHandler {
public:
    explicit PumpProbe(MsgPumpClient* client) : m_client(client)
    {
        m_client->GetMsgPump()->AddMsgHandler(this);
        m_client->GetMsgPump()->AddMsgHandlerForId(kProbe, this);
    }
    ~PumpProbe() override { m_client->GetMsgPump()->RemoveMsgHandler(this); }
    bool Flush()
    {
        int before = m_seen.load();
        return m_client->Post(GetTargetKey(), kProbe, 0, 0, 0) &&
               vyntest::WaitUntil([&] { return m_seen.load() > before; });
    }
    bool HandleProcess(commonutil::Message* message) override
    {
        m_client->FreeMessage(message);
        ++m_seen;
        return true;
    }

private:
    static constexpr uint32_t kProbe = 4242;
    MsgPumpClient* m_client;
    std::atomic<int> m_seen{0};
};

// Users 100 (speaker, the sharer), 101 (listener, may ask for remote control) and 102 (guest,
// may not).
inline std::string RoomScript()
{
    return R"({"front": {"family": {"RoomUserID": 100, "LocalUserID": 7}},
        "meeting": {"room": {"name": "Share room",
            "users": {"100": {"Role": "speaker"}, "101": {"Role": "listener"}, "102": {"Role": "guest"}},
            "roles": [{"code": "speaker", "tree": [["Appshare", 1, []], ["CreateAppshare", 1, []]]},
                      {"code": "listener", "tree": [["ApplyAppshareControl", 1, []]]},
                      {"code": "guest", "tree": [["Chat", 1, []]]}]}}})";
}

class ShareFixture : public meetingtest::AppFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(servers.Started());
        AppFixture::SetUp();
    }
    void TearDown() override
    {
        std::vector<MeetingApplication*> meetings;
        for (auto& client : clients) {
            client->driver.Leave();
            meetings.push_back(client->meeting);
        }
        // The drivers go while their meetings still exist.
        clients.clear();
        for (MeetingApplication* meeting : meetings) app->DestoryMeeting(meeting);
        for (avcore::IXvpConnection* connection : connections) connection->Release();
        connections.clear();
        AppFixture::TearDown();
    }

    // A connection of the test's own, released after every client left: for a second client's
    // media login, since the clients of one process share the application's connection.
    avcore::IXvpConnection* NewConnection()
    {
        avcore::IXvpConnection* connection = vyntest::NewXvpConnection(app->GetAppComponent()->GetComponentFactory());
        if (connection) connections.push_back(connection);
        return connection;
    }

    // A client of `user` logged in to the room and started.
    Client* Join(uint32_t user, const char16_t* name)
    {
        IMeetingApplication* out = nullptr;
        if (!app->CreateMeeting(frontPump, nullptr, &out)) return nullptr;
        auto* meeting = dynamic_cast<MeetingApplication*>(out);
        if (!meeting || !meeting->InitComponents()) return nullptr;
        clients.push_back(std::make_unique<Client>(meeting, user));
        Client* client = clients.back().get();
        std::string front = R"({"family": {"RoomUserID": )" + std::to_string(user) + R"(, "LocalUserID": 7}})";
        LoginParam login;
        login.user_name = name;
        bool ok = servers.SetScript("front", front) && client->driver.LoginFront(servers.Link("front"), login) &&
                  client->driver.LoginFrontRoom(kRoomId, u"") && client->driver.LoginRoom(true);
        EXPECT_TRUE(ok) << client->driver.Error();
        return ok ? client : nullptr;
    }

    // The XML of every record of `cmdId` the meeting server received, once there are `count`.
    std::vector<std::string> Received(int cmdId, int count) { return servers.ReceivedXml("meeting", cmdId, count); }

    vyntest::TestServers servers{RoomScript()};
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<avcore::IXvpConnection*> connections;
};

} // namespace sharetest
