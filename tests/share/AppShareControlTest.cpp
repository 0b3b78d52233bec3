// Remote-control requests (relay 6701) against the room's sharing object with the VNC component:
// which sender and which destination reach the listeners while this user shares its screen and
// while it views another user's. And a view whose sharer sends what cannot be shown ends, logged,
// without harm to the process.
#include "../room/RoomUnitFixture.h"

#include "FakeRfbSharer.h"
#include "XvfbServer.h"
#include "TestWait.h"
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

#include <zlib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
        sharer = std::make_unique<vyntest::FakeRfbSharer>(Script());
        ASSERT_NE(sharer->port(), 0);
        ServerParam vncServer;
        vncServer.Kind = 4;
        vncServer.Addresses.resize(1);
        const std::string address = sharer->address();
        vncServer.Addresses.front().Host = std::u16string(address.begin(), address.end());
        container->GetMeetingConfig()->SetServerParam(4, &vncServer);
        share = dynamic_cast<MeetingRoom::MeetingAppShare*>(meeting->GetAction(MAT_APP_SHARE));
        ASSERT_NE(share, nullptr);
        share->AddNotify(&heard);
    }
    void TearDown() override
    {
        if (share) share->RemoveNotify(&heard);
        if (vnc) vnc->Reset();
        sharer.reset();
        RoomUnitFixture::TearDown();
    }

    // What the sharer behind the VNC server does once a viewer comes.
    virtual vyntest::FakeRfbSharer::Script Script() { return {}; }

    // A 6701 as the room's session hands it over, with the sender the server wrote.
    void Control(uint32_t src, uint32_t dst, uint8_t state)
    {
        auto inner = std::make_shared<SessionMsgSingleData<uint8_t>>();
        inner->data = state;
        auto relay = std::make_shared<RelayMsg>();
        relay->data = {6701u, src, dst, inner};
        SessionData* data = SessionData::Create(1);
        data->cmdId = kCmdRelay;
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

    // Starts the own share's host on a small screen of its own (a host starts only with a screen
    // to capture), which lives as long as the test.
    void StartHost()
    {
        screen = std::make_unique<vyntest::XvfbServer>("64x32x24", std::vector<std::string>{}, false);
        ASSERT_FALSE(screen->display().empty()) << "Xvfb did not start";
        vnc->SetCaptureDisplay(screen->display());
        vncremote::VncHostParam param;
        ASSERT_TRUE(share->StartVncHost(&param, nullptr));
    }

    IVncRemoteTestControl* vnc = nullptr;
    MeetingRoom::MeetingAppShare* share = nullptr;
    std::unique_ptr<vyntest::XvfbServer> screen;
    ControlHeard heard;
    std::unique_ptr<vyntest::FakeRfbSharer> sharer;
};

// While sharing: the host, a manager and a user with the right may ask for control of this
// client's screen, and only when asking this client.
TEST_F(AppShareControl, WhileSharingFromTheHostAManagerOrAUserWithTheRight)
{
    ASSERT_NO_FATAL_FAILURE(StartHost());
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
    // The host lets go of the screen before it goes.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kHost) == 0; }));
}

// The own share stopped by the user and by a reconnection's detach at the same moment: one stop
// lets the host go, the other finds none.
TEST_F(AppShareControl, TwoStopsAtOnceLetTheHostGoOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartHost());
    std::atomic<int> ready{0};
    auto stop = [&] {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        share->StopVncHost();
    };
    std::thread other(stop);
    stop();
    other.join();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kHost) == 0; }));
}

// While viewing: only the user whose screen is viewed answers, whatever the others' rights.
TEST_F(AppShareControl, WhileViewingFromTheViewedSharerOnly)
{
    RemoteScreenViewParam view;
    ASSERT_TRUE(share->StartVncView(kOtherSharer, 0, &view, nullptr));
    // The viewer asks the VNC server for the sharer it views.
    EXPECT_EQ(sharer->request().compare(0, 5, "VIEW "), 0) << sharer->request();
    EXPECT_NE(sharer->request().find(" 105 "), std::string::npos) << sharer->request();
    Check({
        {"viewed sharer", kOtherSharer, kSharer, true},
        {"host", kHost, kSharer, false},
        {"manager", kManager, kSharer, false},
        {"user with the right", kPermitted, kSharer, false},
        {"viewed sharer, meant for another user", kOtherSharer, kAttendee, false},
    });
    share->StopVncView(kOtherSharer);
}

// A sharer that sends what no screen can be: the view ends with a logged error, from the
// viewer's own thread, and the process goes on. One that stops halfway is ended by the stop.
struct BadInputCase {
    const char* name;
    vyntest::FakeRfbSharer::Script script;
    bool startFails;       // refused while the view is set up
    bool stalls = false;   // stops halfway through a message and keeps its link: the stop ends it
};

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A zlib rectangle of 16x16 pixels as a sharer that was not asked for zlib would send it.
std::vector<uint8_t> ZlibRectangle()
{
    const std::vector<uint8_t> pixels(16 * 16 * 4, 0x55);
    uLongf size = compressBound(pixels.size());
    std::vector<uint8_t> packed(size);
    compress2(packed.data(), &size, pixels.data(), pixels.size(), 6);
    packed.resize(size);
    std::vector<uint8_t> out = vyntest::FakeRfbSharer::UpdateHeader(0, 0, 16, 16, 6);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

std::vector<BadInputCase> BadInputCases()
{
    using Sharer = vyntest::FakeRfbSharer;
    const std::vector<uint8_t> rawPixels(16 * 16 * 4, 0x55);
    std::vector<BadInputCase> cases;
    // Only hextile, copyrect and raw were asked for: anything else ends the view undecoded.
    cases.push_back({"zlib rectangle", {"OK", 64, 32, ZlibRectangle(), false}, false});
    cases.push_back({"tight rectangle",
                     {"OK", 64, 32, Join(Sharer::UpdateHeader(0, 0, 16, 16, 7), {0x80, 0, 0, 0}), false}, false});
    cases.push_back({"ZRLE rectangle",
                     {"OK", 64, 32, Join(Sharer::UpdateHeader(0, 0, 16, 16, 16), {0, 0, 0, 0}), false}, false});
    // A size change is refused too: the view ends rather than grow.
    cases.push_back({"new screen size", {"OK", 64, 32, Sharer::UpdateHeader(0, 0, 32, 16, -223), false}, false});
    cases.push_back({"a screen of 4097 x 16", {"OK", 4097, 16, {}, false}, true});
    {
        Sharer::Script silent{"OK", 64, 32, {}, false};
        silent.greet = false;
        cases.push_back({"never greets", silent, true});
    }
    // The library reads 256 bytes past a message type it does not know before it gives up.
    cases.push_back({"unknown message type", {"OK", 64, 32, Join({0xFF}, std::vector<uint8_t>(256, 0)), false}, false});
    cases.push_back({"rectangle beyond the screen",
                     {"OK", 64, 32, Join(Sharer::UpdateHeader(56, 24, 16, 16, 0), rawPixels), false}, false});
    cases.push_back({"rectangle of 65535 x 65535",
                     {"OK", 64, 32, Sharer::UpdateHeader(0, 0, 0xFFFF, 0xFFFF, 0), false}, false});
    cases.push_back({"closed in the middle of an update",
                     {"OK", 64, 32, Join(Sharer::UpdateHeader(0, 0, 64, 32, 0), std::vector<uint8_t>(100, 1)), true},
                     false});
    // Half a rectangle's pixels, and the rest never comes.
    cases.push_back({"stalls in the middle of an update",
                     {"OK", 64, 32, Join(Sharer::UpdateHeader(0, 0, 64, 32, 0), std::vector<uint8_t>(100, 1)), false},
                     false, true});
    cases.push_back({"a screen of 65535 x 65535", {"OK", 0xFFFF, 0xFFFF, {}, false}, true});
    cases.push_back({"a screen of 0 x 0", {"OK", 0, 0, {}, false}, true});
    cases.push_back({"the VNC server refuses", {"ERR not sharing", 64, 32, {}, false}, true});
    return cases;
}

class ViewerBadInput : public AppShareControl, public ::testing::WithParamInterface<BadInputCase> {
protected:
    vyntest::FakeRfbSharer::Script Script() override { return GetParam().script; }

    static int32_t OnEvent(uint32_t, uintptr_t, uintptr_t, uintptr_t code, void* self)
    {
        if (code == kVncViewEventEnded) ++static_cast<ViewerBadInput*>(self)->ended;
        return 0;
    }
    std::atomic<int> ended{0};
};

TEST_P(ViewerBadInput, EndsTheViewOnly)
{
    RemoteScreenViewParam view;
    WBASE_NOTIFY record{WBASE_NOTIFY_MODE_CALLBACK, &ViewerBadInput::OnEvent, 1011, this};
    const auto before = std::chrono::steady_clock::now();
    const bool started = share->StartVncView(kOtherSharer, 0, &view, &record);
    // The caller (a host's GUI thread) is never held for long: 2 s for the set-up, and a margin.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(3500));
    if (GetParam().startFails) {
        EXPECT_FALSE(started);
    } else if (GetParam().stalls) {
        ASSERT_TRUE(started);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return sharer->sent(); }));
        // The stop below returns although the viewer waits inside a message.
        EXPECT_EQ(ended.load(), 0);
    } else {
        ASSERT_TRUE(started);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return ended.load() == 1; }));
    }
    share->StopVncView(kOtherSharer);
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewerBadInput, ::testing::ValuesIn(BadInputCases()),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

} // namespace
