// Remote-control requests (relay 6701) against the room's sharing object with the VNC stand-in:
// which sender and which destination reach the listeners while this user shares its screen and
// while it views another user's.
#include "../room/RoomUnitFixture.h"

#include "VncRemoteTestControl.h"
#include "config/MeetingConfig.h"
#include "config/ServerParam.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/MeetingRightsProtocol.h"
#include "room/MeetingAppShare.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionMsg.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace meetingcore;

constexpr uint32_t kSharer = 100;  // this client
constexpr uint32_t kHost = 101;
constexpr uint32_t kManager = 102;
constexpr uint32_t kPermitted = 103;
constexpr uint32_t kAttendee = 104;
constexpr uint32_t kOtherSharer = 105;
constexpr uint32_t kStranger = 999;  // not in the room

class ControlHeard : public IMeetingAppShareNotify {
public:
    void OnVncControl(uint32_t src, uint32_t dst, uint8_t state) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(std::to_string(src) + ">" + std::to_string(dst) + ":" + std::to_string(state));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class AppShareControl : public roomtest::RoomUnitFixture {
protected:
    void SetUp() override
    {
        RoomUnitFixture::SetUp();
        if (HasFatalFailure()) return;
        vnc = GetVncRemoteTestControl();
        ASSERT_NE(vnc, nullptr) << "libVncRemote.so is not loaded";
        vnc->Reset();
        MeetingUserManager* users = container->GetUserManager();
        users->SetLocalUser(roomtest::RoomUser(kSharer, u"attendee"));
        users->AddUser(roomtest::RoomUser(kHost, u"attendee", 2, 0));
        users->AddUser(roomtest::RoomUser(kManager, u"attendee", 0, 2));
        users->AddUser(roomtest::RoomUser(kPermitted, u"controller"));
        users->AddUser(roomtest::RoomUser(kAttendee, u"attendee"));
        users->AddUser(roomtest::RoomUser(kOtherSharer, u"attendee"));
        auto roles = std::make_shared<RoleList>();
        roles->push_back(RoleInfo{u"controller", {u"ApplyAppshareControl"}});
        roles->push_back(RoleInfo{u"attendee", {u"Chat"}});
        container->InitRolePermission(roles, std::make_shared<RolePermissionMap>());
        ServerParam vncServer;
        vncServer.Kind = 4;
        vncServer.Addresses.resize(1);
        vncServer.Addresses.front().Host = u"127.0.0.1";
        container->GetMeetingConfig()->SetServerParam(4, &vncServer);
        share = dynamic_cast<MeetingRoom::MeetingAppShare*>(meeting->GetAction(MAT_APP_SHARE));
        ASSERT_NE(share, nullptr);
        share->AddNotify(&heard);
    }
    void TearDown() override
    {
        if (share) share->RemoveNotify(&heard);
        if (vnc) vnc->Reset();
        RoomUnitFixture::TearDown();
    }

    // A 6701 as the room's session hands it over, with the sender the server wrote.
    void Control(uint32_t src, uint32_t dst, uint8_t state)
    {
        auto inner = std::make_shared<SessionMsgSingleData<uint8_t>>();
        inner->data = state;
        auto relay = std::make_shared<RelayMsg>();
        relay->data = {6701u, src, dst, inner};
        SessionData* data = SessionData::Create(1);
        data->cmdId = kRelayCmdId;
        data->message = relay;
        room->OnMeetingServerMessage(data);
        data->Release();
    }

    struct Row {
        const char* name;
        uint32_t src;
        uint32_t dst;
        bool heard;
    };
    void Check(const std::vector<Row>& rows)
    {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            Control(row.src, row.dst, 1);
            std::vector<std::string> expected;
            if (row.heard) expected.push_back(std::to_string(row.src) + ">" + std::to_string(row.dst) + ":1");
            EXPECT_EQ(heard.Take(), expected);
        }
    }

    IVncRemoteTestControl* vnc = nullptr;
    MeetingRoom::MeetingAppShare* share = nullptr;
    ControlHeard heard;
};

// While sharing: the host, a manager and a user with the right may ask for control of this
// client's screen, and only when asking this client.
TEST_F(AppShareControl, WhileSharingFromTheHostAManagerOrAUserWithTheRight)
{
    vncremote::VncHostParam param;
    ASSERT_TRUE(share->StartVncHost(&param, nullptr));
    Check({
        {"host", kHost, kSharer, true},
        {"manager", kManager, kSharer, true},
        {"user with the right", kPermitted, kSharer, true},
        {"user without the right", kAttendee, kSharer, false},
        {"not in the room", kStranger, kSharer, false},
        {"no sender", 0, kSharer, false},
        {"host, meant for another user", kHost, kAttendee, false},
        {"manager, meant for all", kManager, 0, false},
        {"user with the right, meant for another user", kPermitted, kHost, false},
    });
    share->StopVncHost();
}

// While viewing: only the user whose screen is viewed answers, whatever the others' rights.
TEST_F(AppShareControl, WhileViewingFromTheViewedSharerOnly)
{
    RemoteScreenViewParam view;
    ASSERT_TRUE(share->StartVncView(kOtherSharer, 0, &view, nullptr));
    Check({
        {"viewed sharer", kOtherSharer, kSharer, true},
        {"host", kHost, kSharer, false},
        {"manager", kManager, kSharer, false},
        {"user with the right", kPermitted, kSharer, false},
        {"viewed sharer, meant for another user", kOtherSharer, kAttendee, false},
    });
    share->StopVncView(kOtherSharer);
}

} // namespace
