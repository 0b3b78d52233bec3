// The remote-control handshake as sharer and as viewer, with answers forged by a third user; the
// room and the host's settings are a recording port.
#include "MeetingInside/VncControlHandshake.h"
#include "SdkManager/SdkNotify.h"
#include "SdkTestHandlers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLocal = 100;
constexpr uint32_t kOther = 200;
constexpr uint32_t kThird = 300;

class RecordingPort : public VncControlHandshake::Port {
public:
    uint32_t LocalUserId() override { return kLocal; }
    bool IsRoomUser(uint32_t userId) override { return userId != 0 && userId != departed; }
    void SendQueryVncControl(uint32_t src, uint32_t dst, uint8_t type) override
    {
        calls.push_back("query " + std::to_string(src) + " " + std::to_string(dst) + " " + std::to_string(type));
    }
    void SendAllowVncControl(uint32_t user, uint8_t allow) override
    {
        calls.push_back("allow " + std::to_string(user) + " " + std::to_string(allow));
    }
    void ApplyViewControl(bool on) override { calls.push_back(on ? "view on" : "view off"); }
    void ApplyHostControlMode(int mode) override { calls.push_back("host " + std::to_string(mode)); }
    meetinginside::MeetingToken ServedMeeting() override { return meetinginside::MeetingToken::Current(); }

    uint32_t departed = 0;
    std::vector<std::string> calls;
};

struct RecordingShareEvents : sdktest::ScreenShareHandler {
    void onRemoteScreenShare(int user, uint8_t state, uint8_t audio) override
    {
        events.push_back("share " + std::to_string(user) + " " + std::to_string(state) + " " + std::to_string(audio));
    }
    void onVncControlRequest(int user, int request) override
    {
        events.push_back("request " + std::to_string(user) + " " + std::to_string(request));
    }
    void onVncControlState(int state) override { events.push_back("state " + std::to_string(state)); }
    std::vector<std::string> events;
};

using Texts = std::vector<std::string>;

class VncControlHandshakeTest : public ::testing::Test {
protected:
    void SetUp() override { XV_SDK::SdkNotify::Instance()->SetScreenShareEventHandler(&m_events); }
    void TearDown() override { XV_SDK::SdkNotify::Instance()->SetScreenShareEventHandler(nullptr); }
    Texts TakeEvents() { return std::exchange(m_events.events, {}); }
    Texts TakeCalls() { return std::exchange(m_port.calls, {}); }

    RecordingPort m_port;
    RecordingShareEvents m_events;
    VncControlHandshake m_handshake{&m_port};
};

// As viewer of kOther's share: only the sharer's answers addressed to this user count.
TEST_F(VncControlHandshakeTest, ViewerTakesAnswersOnlyFromTheSharer)
{
    m_handshake.OnUserVncStarted(kOther, 1, 253);
    EXPECT_EQ(TakeEvents(), (Texts{"share 200 1 253"}));
    EXPECT_TRUE(m_handshake.QueryVncControl(true));
    EXPECT_EQ(TakeCalls(), (Texts{"query 100 200 1"}));
    struct Row {
        const char* what;
        uint32_t src, dst;
        uint8_t type;
        Texts events;
        Texts calls;
        uint32_t holder;
    } rows[] = {
        {"a third user forges a grant", kThird, kLocal, 2, {}, {}, 0},
        {"a grant for someone else", kOther, kThird, 2, {}, {}, 0},
        {"the sharer grants", kOther, kLocal, 2, {"state 0"}, {"view on"}, kOther},
        {"a third user forges a recovery", kThird, kLocal, 0, {}, {}, kOther},
        {"the sharer takes control back", kOther, kLocal, 0, {"state 2"}, {"view off"}, 0},
        {"the sharer refuses", kOther, kLocal, 1, {"state 1"}, {"view off"}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_handshake.OnVncControl(row.src, row.dst, row.type);
        EXPECT_EQ(TakeEvents(), row.events);
        EXPECT_EQ(TakeCalls(), row.calls);
        EXPECT_EQ(m_handshake.Holder(), row.holder);
    }
}

TEST_F(VncControlHandshakeTest, ViewerReleasesAndTheSharerStopsWhileHeld)
{
    // Nobody shares: nothing to ask for.
    EXPECT_FALSE(m_handshake.QueryVncControl(true));
    m_handshake.OnUserVncStarted(kOther, 1, 0);
    EXPECT_FALSE(m_handshake.QueryVncControl(false));  // not holding
    m_handshake.OnVncControl(kOther, kLocal, 2);
    EXPECT_FALSE(m_handshake.QueryVncControl(true));   // holding already
    TakeEvents();
    TakeCalls();
    // Giving back: the host hears "released", the sharer is told.
    EXPECT_TRUE(m_handshake.QueryVncControl(false));
    EXPECT_EQ(TakeEvents(), (Texts{"state 3"}));
    EXPECT_EQ(TakeCalls(), (Texts{"view off", "query 100 200 0"}));

    // Granted again, then the sharer stops sharing: control is recovered.
    m_handshake.OnVncControl(kOther, kLocal, 2);
    TakeEvents();
    TakeCalls();
    m_handshake.OnUserVncStopped(kOther);
    EXPECT_EQ(TakeEvents(), (Texts{"share 200 0 0", "state 2"}));
    // The view's switches go off with the grant.
    EXPECT_EQ(TakeCalls(), (Texts{"view off"}));
    EXPECT_EQ(m_handshake.Holder(), 0u);
    EXPECT_EQ(m_handshake.Sharer(), 0u);
    // A late grant from the former sharer is dropped.
    m_handshake.OnVncControl(kOther, kLocal, 2);
    EXPECT_TRUE(TakeEvents().empty());
}

// As sharer: one pending request at a time; releases only from the holder or the requester.
TEST_F(VncControlHandshakeTest, SharerTable)
{
    m_handshake.OnUserVncStarted(kLocal, 1, 0);
    TakeEvents();
    EXPECT_FALSE(m_handshake.QueryVncControl(true));  // the sharer itself asks nothing
    EXPECT_FALSE(m_handshake.AllowVncControl(true));  // nothing asked
    EXPECT_TRUE(TakeCalls().empty());
    struct Row {
        const char* what;
        uint32_t src, dst;
        uint8_t type;
        Texts events;
        Texts calls;
    } rows[] = {
        {"a request for another sharer", kOther, kThird, 1, {}, {}},
        {"kOther asks", kOther, kLocal, 1, {"request 200 1"}, {}},
        {"a second request while pending", kThird, kLocal, 1, {}, {}},
        {"a third user forges a release", kThird, kLocal, 0, {}, {}},
        {"kOther withdraws", kOther, kLocal, 0, {"request 200 0"}, {"host 0"}},
        {"kThird may ask now", kThird, kLocal, 1, {"request 300 1"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_handshake.OnVncControl(row.src, row.dst, row.type);
        EXPECT_EQ(TakeEvents(), row.events);
        EXPECT_EQ(TakeCalls(), row.calls);
    }
    // Granted: kThird holds; another request is ignored; kOther cannot release for it.
    EXPECT_TRUE(m_handshake.AllowVncControl(true));
    EXPECT_EQ(TakeCalls(), (Texts{"allow 300 2", "host 2"}));
    EXPECT_EQ(m_handshake.Holder(), kThird);
    m_handshake.OnVncControl(kOther, kLocal, 1);
    m_handshake.OnVncControl(kOther, kLocal, 0);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(m_handshake.Holder(), kThird);
    // Taken back.
    EXPECT_TRUE(m_handshake.RecoverVncControl());
    EXPECT_EQ(TakeCalls(), (Texts{"query 100 300 0", "host 0"}));
    EXPECT_EQ(m_handshake.Holder(), 0u);

    // A refusal, and a requester that left before the answer.
    m_handshake.OnVncControl(kOther, kLocal, 1);
    EXPECT_TRUE(m_handshake.AllowVncControl(false));
    EXPECT_EQ(TakeCalls(), (Texts{"allow 200 0", "host 0"}));
    m_handshake.OnVncControl(kThird, kLocal, 1);
    m_port.departed = kThird;
    EXPECT_TRUE(m_handshake.AllowVncControl(true));
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(m_handshake.Holder(), 0u);
    EXPECT_EQ(m_handshake.Requester(), 0u);
}

// Each share's end is told once, and only of a share told started: a report of an end that a drop
// told already (taken by the caller, or forgotten with the handshake's state), a repeated one, or
// one of a share never told started tells nothing and leaves another user's share as it was.
TEST_F(VncControlHandshakeTest, EachShareEndIsToldOnce)
{
    struct Row {
        const char* what;
        std::function<void(VncControlHandshake&)> before; // after kLocal's start was told
        Texts endsTold;
    } rows[] = {
        {"the end reported once", [](VncControlHandshake&) {}, {"share 100 0 0"}},
        {"the end reported twice", [](VncControlHandshake& h) { h.OnUserVncStopped(kLocal); }, {"share 100 0 0"}},
        {"a drop took the end", [](VncControlHandshake& h) { EXPECT_TRUE(h.TakeShareEnd(kLocal)); }, {}},
        {"a drop forgot the state", [](VncControlHandshake& h) { h.Clear(); }, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_handshake.Clear();
        m_handshake.OnUserVncStarted(kLocal, 2, 0);
        EXPECT_EQ(TakeEvents(), (Texts{"share 100 2 0"}));
        row.before(m_handshake);
        m_handshake.OnUserVncStopped(kLocal);
        EXPECT_EQ(TakeEvents(), row.endsTold);
        EXPECT_FALSE(m_handshake.TakeShareEnd(kLocal));
    }
    // kOther shares and holds nobody's control; an end of kThird's share, never told started,
    // leaves him the sharer.
    m_handshake.OnUserVncStarted(kOther, 2, 0);
    m_handshake.OnVncControl(kOther, kLocal, 2);
    TakeEvents();
    TakeCalls();
    m_handshake.OnUserVncStopped(kThird);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(m_handshake.Sharer(), kOther);
    EXPECT_EQ(m_handshake.Holder(), kOther);
    m_handshake.OnUserVncStopped(kOther);
    EXPECT_EQ(TakeEvents(), (Texts{"share 200 0 0", "state 2"}));
}

} // namespace
