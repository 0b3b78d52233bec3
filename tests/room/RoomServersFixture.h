// The application fixture with the local servers running for the room's end-to-end tests: new
// meetings, a client's way into the room, and what the meeting server received.
#pragma once

#include "MeetingDriver.h"
#include "MeetingTestUtil.h"
#include "TestServers.h"
#include "app/MeetingApplication.h"

#include <cstdint>
#include <string>
#include <vector>

namespace roomtest {

constexpr uint32_t kRoomId = 1001;

class RoomServersFixture : public meetingtest::AppFixture {
protected:
    // `meetingScript`: the meeting server's script; the front server logs in `frontUser` first.
    RoomServersFixture(uint32_t frontUser, const std::string& meetingScript)
        : servers(R"({"front": )" + FrontScript(frontUser) + R"(, "meeting": )" + meetingScript + "}")
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(servers.Started());
        AppFixture::SetUp();
    }

    meetingcore::MeetingApplication* NewMeeting()
    {
        meetingcore::IMeetingApplication* out = nullptr;
        if (!app->CreateMeeting(frontPump, nullptr, &out)) return nullptr;
        auto* meeting = dynamic_cast<meetingcore::MeetingApplication*>(out);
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
        meetingcore::LoginParam login;
        login.user_name = name;
        return driver.LoginFront(servers.Link("front"), login) && driver.LoginFrontRoom(kRoomId, u"") &&
               driver.LoginRoom(waitStart);
    }

    // The XML of every record of that command id the meeting server received.
    std::vector<std::string> Received(int cmdId, int count)
    {
        std::vector<std::string> xml;
        rapidjson::Document records;
        if (!servers.Wait("meeting", "recv", count, cmdId, vyntest::kWaitSeconds, &records)) return xml;
        for (const auto& record : records["records"].GetArray()) xml.push_back(record["xml"].GetString());
        return xml;
    }

    vyntest::TestServers servers;
};

} // namespace roomtest
