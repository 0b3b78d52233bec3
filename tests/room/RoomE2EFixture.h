// The fixture of the room's end-to-end tests: the local servers, meetings of the application, and
// one client's way into the room (front login, room allocation, meeting login and start).
#pragma once

#include "MediaRoom.h"

#include "MeetingDriver.h"
#include "MeetingTestUtil.h"
#include "TestServers.h"
#include "XvpConnection.h"
#include "av/AVShareComponent.h"
#include "room/MeetingRoom.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <string>
#include <vector>

namespace roomtest {

using namespace meetingcore;

constexpr uint32_t kRoomId = 1001;

// The server action that sends `xml` to the client as it stands.
inline std::string SendXmlAction(const std::string& xml)
{
    rapidjson::StringBuffer quoted;
    rapidjson::Writer<rapidjson::StringBuffer> writer(quoted);
    writer.String(xml.c_str());
    return std::string(R"({"send": {"xml": )") + quoted.GetString() + "}}";
}

class RoomE2EBase : public meetingtest::AppFixture {
protected:
    // `script`: the servers' script (see testservers/vyntest/server.py).
    explicit RoomE2EBase(const std::string& script) : servers(script) {}
    // `meetingScript`: the meeting server's script; the front server logs in `frontUser` first.
    RoomE2EBase(uint32_t frontUser, const std::string& meetingScript)
        : servers(R"({"front": )" + FrontScript(frontUser) + R"(, "meeting": )" + meetingScript + "}")
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(servers.Started());
        AppFixture::SetUp();
    }

    MeetingApplication* NewMeeting()
    {
        IMeetingApplication* out = nullptr;
        if (!app->CreateMeeting(frontPump, nullptr, &out)) return nullptr;
        auto* meeting = dynamic_cast<MeetingApplication*>(out);
        if (meeting && !meeting->InitComponents()) return nullptr;
        return meeting;
    }

    static std::string FrontScript(uint32_t roomUserId)
    {
        return R"({"family": {"RoomUserID": )" + std::to_string(roomUserId) + R"(, "LocalUserID": 7}})";
    }

    // Front login, room allocation and meeting login of one client as `user`.
    bool EnterRoom(vyntest::MeetingDriver& driver, uint32_t user, const char16_t* name, bool waitStart = true)
    {
        if (!servers.SetScript("front", FrontScript(user))) return false;
        LoginParam login;
        login.user_name = name;
        return driver.LoginFront(servers.Link("front"), login) && driver.LoginFrontRoom(kRoomId, u"") &&
               driver.LoginRoom(waitStart);
    }

    // The same, with the local user given an audio channel and a camera before the start;
    // `atStart` runs then too.
    bool Enter(vyntest::MeetingDriver& driver, MeetingApplication* meeting, uint32_t user, const char16_t* name,
               bool waitStart = true, std::function<void()> atStart = nullptr)
    {
        driver.beforeStart = [meeting, atStart] {
            MeetingUserManager* users = meeting->GetDataContainer()->GetUserManager();
            RoomUserInfo local = *users->GetLocalUser();
            local.Audio.Valid = 1;
            local.Audio.Name = u"mic";
            VideoChannel camera;
            camera.ID = 1;
            camera.Name = u"cam";
            camera.Operation = 1; // announced as added
            local.Video[1] = camera;
            users->UpdateUser(local.UserID, local);
            if (atStart) atStart();
        };
        return EnterRoom(driver, user, name, waitStart);
    }

    // The XML of every record of that command id the meeting server received.
    std::vector<std::string> Received(int cmdId, int count) { return servers.ReceivedXml("meeting", cmdId, count); }

    vyntest::TestServers servers;
};

// Several clients in the room, each with its meeting, driver and a listener. `Client` has the
// members `meeting` and `driver`, and Listen (true) / Listen (false) for its listener.
template <typename Client>
class RoomClientsE2E : public RoomE2EBase {
protected:
    using RoomE2EBase::RoomE2EBase;

    void TearDown() override
    {
        LeaveAll();
        for (avcore::IXvpConnection* connection : connections) connection->Release();
        connections.clear();
        RoomE2EBase::TearDown();
    }

    // A connection of the test's own, released after every client left: for a client's media
    // login when more than one client logs in.
    avcore::IXvpConnection* NewConnection()
    {
        avcore::IXvpConnection* connection = vyntest::NewXvpConnection(app->GetAppComponent()->GetComponentFactory());
        if (connection) connections.push_back(connection);
        return connection;
    }

    void LeaveAll()
    {
        for (auto& entry : clients) {
            Client& client = *entry.second;
            client.Listen(false);
            // The room's logout ends the media session and its exit releases the media processor.
            client.driver->Leave();
        }
        for (auto& entry : clients) {
            MeetingApplication* meeting = entry.second->meeting;
            entry.second->driver.reset();
            app->DestoryMeeting(meeting);
        }
        clients.clear();
    }

    // `listenFromStart`: the listener hears the user list the start brings too.
    Client* Join(uint32_t user, bool listenFromStart = false)
    {
        auto client = std::make_unique<Client>();
        client->meeting = NewMeeting();
        if (!client->meeting) return nullptr;
        client->driver = std::make_unique<vyntest::MeetingDriver>(client->meeting);
        Client* raw = client.get();
        clients[user] = std::move(client);
        std::function<void()> atStart;
        if (listenFromStart) atStart = [raw] { raw->Listen(true); };
        if (!Enter(*raw->driver, raw->meeting, user, u"user", true, atStart)) {
            ADD_FAILURE() << raw->driver->Error();
            return nullptr;
        }
        if (!listenFromStart) raw->Listen(true);
        return raw;
    }

    bool AllIn()
    {
        for (auto& entry : clients)
            if (!entry.second->driver->WaitUsers(static_cast<int>(clients.size()))) return false;
        return true;
    }

    std::map<uint32_t, std::unique_ptr<Client>> clients;
    std::vector<avcore::IXvpConnection*> connections;
};

} // namespace roomtest
