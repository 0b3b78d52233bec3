// Two clients in one room on the local meeting server: the host sets the room layout and a video
// polling, both clients receive what the server broadcasts; one client plays a web controller
// and exchanges the layout, polling and receive-list relays with the other.
#include "TestRoom.h"

#include "CommonUtil/XmlUtil.h"
#include "protocol/MeetingLayoutProtocol.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/MeetingVideoPollingProtocol.h"
#include "protocol/RoomStateRecords.h"
#include "session/SessionEventProcess.h"
#include "TestServers.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace meetingcore;
using sessiontest::SingleOf;

namespace {

// Sends layout, polling and relay commands through two joined processors and checks what arrives
// at the clients and at the server. The fixture joins a host and a web user, each with a session
// handler that files events in its own Inbox. A test then sends with SendCmd and blocks on an
// Inbox until the wanted message is there or the timeout passes. Server-side checks read the
// records the test server keeps of each command it received.
constexpr uint32_t kHost = 1001;
constexpr uint32_t kWeb = 1002;

// Holds a share of the message, so the message stays alive whatever happens to the SessionData the
// handler was given.
struct Received {
    uint32_t cmdId = 0;
    std::shared_ptr<SessionMsg> message;
};

// Events are appended and never removed. A wait therefore also finds a message that came in before
// the wait began, and asking twice for the same one gives it twice.
class Inbox {
public:
    // The returned handler captures this, so the Inbox must outlive whatever keeps the handler. It
    // takes the lock itself and may run on another thread than the test.
    SessionHandler Handler()
    {
        return [this](int type, SessionData* data) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (type == SESSION_EVENT_CREATED) m_created = true;
            if (type == SESSION_EVENT_DATA) m_received.push_back(Received{data->cmdId, data->message});
            m_changed.notify_all();
        };
    }

    bool WaitCreated() { return Wait([&] { return m_created; }); }

    // The nth (from 1) message of that command id, waiting for it.
    std::shared_ptr<SessionMsg> Nth(uint32_t cmdId, size_t nth = 1)
    {
        // Stays null when the wait times out, so a missing message shows up as a null pointer.
        std::shared_ptr<SessionMsg> found;
        Wait([&] {
            // Counted from zero on each wake, because the predicate scans the whole list again.
            // With 6613, 6633, 6613 received, the second 6613 is the third entry.
            size_t seen = 0;
            for (const Received& r : m_received)
                if (r.cmdId == cmdId && ++seen == nth) {
                    found = r.message;
                    return true;
                }
            return false;
        });
        return found;
    }

    // The inner message of the nth relay of that inner id.
    bool Relay(uint32_t innerId, uint32_t* src, std::shared_ptr<SessionMsg>* inner)
    {
        // Takes the first relay with that inner id. On a timeout it returns false and leaves src
        // and inner as they were, so a caller that reuses them must check the result first. A true
        // result can still come with a null inner.
        return Wait([&] {
            for (const Received& r : m_received) {
                if (r.cmdId != kCmdRelay) continue;
                bool match = false;
                // Unpacks the relay as id, source, destination and inner message; the destination
                // is not looked at.
                DispatchSessionMsg<uint32_t, uint32_t, uint32_t, std::shared_ptr<SessionMsg>>(
                    r.message, [&](uint32_t& id, uint32_t& s, uint32_t&, std::shared_ptr<SessionMsg>& in) {
                        if (id != innerId) return;
                        match = true;
                        *src = s;
                        *inner = in;
                    });
                if (match) return true;
            }
            return false;
        });
    }

private:
    // The predicate runs with m_mutex held, so it may read the fields directly but must not call
    // another method that locks. It is tested before sleeping, so an event already filed returns
    // at once, and on a timeout its last value is the result.
    template <typename Pred>
    bool Wait(Pred pred)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, vyntest::kWaitTimeout, pred);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_created = false;
    std::vector<Received> m_received;
};

// What a web controller sends: a layout (6754), pollings (6757), a receive list (6763).
bool WriteWebSetLayout(TiXmlElement* cmd, uint32_t src, uint32_t dst, MeetingLayoutInfo layout)
{
    // The layout is taken by value because WriteRoomLayoutV3 sorts the screen it is handed. The 1
    // passed with each screen goes with the ValidFullMode the host is later expected to read as
    // true.
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, 6754);
    for (auto& [id, screen] : layout.Screens) WriteRoomLayoutV3(screen, msg, 1);
    XmlAddValChildInt(msg, "followLayoutOnOff", 1);
    return true;
}

bool WriteWebSetPolling(TiXmlElement* cmd, uint32_t src, uint32_t dst)
{
    // The interval is sent as 15000 and the host is expected to read 15, so this form is a
    // thousand times the value in VideoPollingParam. The val of 4 becomes the key of the map the
    // host gets.
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, 6757);
    auto* polling = new TiXmlElement("VideoPolling");
    polling->SetAttribute("val", 4);
    // The parent owns the element from here on and deletes it with itself, so there is no delete
    // for the raw new.
    msg->LinkEndChild(polling);
    XmlAddValChildInt(polling, "Interval", 15000);
    XmlAddValChildInt(polling, "Operation", 2);
    return true;
}

bool WriteWebSetRecvList(TiXmlElement* cmd, uint32_t src, uint32_t dst)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, 6763);
    auto* item = new TiXmlElement("Item");
    msg->LinkEndChild(item);
    XmlAddValChildInt(item, "Recv", 1);
    XmlAddValChildInt(item, "UserID", static_cast<int32_t>(kHost));
    return true;
}

// Keeps the order of the list, so comparing the result checks the order of the blocks as well as
// their users.
std::vector<int> Users(const std::list<RoomWndState::DataBlock>& blocks)
{
    std::vector<int> out;
    for (const auto& b : blocks) out.push_back(b.Data);
    return out;
}

class LayoutE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here skips the test body, but TearDown still runs, with host and web
        // not yet set.
        ASSERT_TRUE(servers.Started());
        ASSERT_TRUE(env.Ready());
        host = Join(kHost, hostInbox, 1);
        web = Join(kWeb, webInbox, 2);
    }

    void TearDown() override
    {
        for (auto* p : {host.get(), web.get()}) {
            // Null when SetUp stopped before the join.
            if (!p) continue;
            p->Closed();
            p->UnInit();
        }
    }

    std::unique_ptr<ServerMsgProcessor> Join(uint32_t user, Inbox& inbox, int nth)
    {
        auto processor =
            sessiontest::JoinTestRoom(env, servers, user, inbox.Handler(), [&] { return inbox.WaitCreated(); }, nth);
        return processor;
    }

    // Members are destroyed in reverse order: the processors go first, then the inboxes their
    // handlers point to, then the environment and the servers. Keep this order when adding a
    // member.
    vyntest::TestServers servers{R"({"meeting": {"room": {}}})"};
    sessiontest::SessionEnv env;
    Inbox hostInbox;
    Inbox webInbox;
    std::unique_ptr<ServerMsgProcessor> host;
    std::unique_ptr<ServerMsgProcessor> web;
};

TEST_F(LayoutE2E, HostLayoutReachesEveryMember)
{
    MeetingLayoutInfo layout;
    layout.User = kHost;
    RoomWndState screen0;
    screen0.LayoutMode = 2;
    // Blocks go in by position 2, 0, 1 as users 202, 200, 201. The receivers must see 200, 201,
    // 202, so the sorting happens on the way.
    for (int pos : {2, 0, 1})
        screen0.Areas[RoomWndState::kVideoArea].Blocks.push_back(
            RoomWndState::DataBlock{static_cast<uint8_t>(pos), 6, 200 + pos, 1});
    RoomWndState screen1;
    screen1.ScreenID = 1;
    screen1.Areas[RoomWndState::kVideoArea].Blocks.push_back(RoomWndState::DataBlock{0, 6, 300, 2});
    layout.Screens[0] = screen0;
    layout.Screens[1] = screen1;
    ASSERT_TRUE(host->SendCmd(WriteSetRoomLayoutReq, layout));
    // SendCmd handed the writer a copy: the caller's blocks keep their order.
    EXPECT_EQ(Users(layout.Screens.at(0).Areas[RoomWndState::kVideoArea].Blocks), (std::vector<int>{202, 200, 201}));

    // The host gets the broadcast of its own change too, so both inboxes are checked.
    for (Inbox* inbox : {&hostInbox, &webInbox}) {
        MeetingLayoutInfo got = SingleOf<MeetingLayoutInfo>(inbox->Nth(6613));
        EXPECT_EQ(got.Version, 2);
        EXPECT_EQ(got.User, kHost);
        ASSERT_EQ(got.Screens.size(), 2u);
        EXPECT_EQ(got.Screens.at(0).LayoutMode, 2);
        EXPECT_EQ(Users(got.Screens.at(0).Areas[RoomWndState::kVideoArea].Blocks), (std::vector<int>{200, 201, 202}));
        EXPECT_EQ(Users(got.Screens.at(1).Areas[RoomWndState::kVideoArea].Blocks), (std::vector<int>{300}));
    }
    // What the server received: Rand within its range, V2 merged over both screens.
    rapidjson::Document records;
    // Looks at the request itself (6513) in the server's records, not at the 6613 the clients were
    // sent.
    ASSERT_TRUE(servers.Wait("meeting", "recv", 1, 6513, vyntest::kWaitSeconds, &records));
    TiXmlElement sent("cmd");
    const std::string xml = records["records"][0]["xml"].GetString();
    ASSERT_TRUE(XmlParseCmd(&sent, xml.c_str(), xml.size()));
    int32_t rand = 0, mode = 0;
    XmlGetChildValInt(&sent, "Rand", &rand);
    XmlGetChildValInt(&sent, "Mode", &mode);
    EXPECT_GE(rand, 1000);
    EXPECT_LE(rand, 9998);
    // Screen 0 was set to mode 2, but the V2 keys describe the merged screens, and a merge is
    // written as mode 1.
    EXPECT_EQ(mode, 1);
    int videos = 0;
    for (TiXmlElement* v = sent.FirstChildElement("Video"); v; v = v->NextSiblingElement("Video")) ++videos;
    // Three videos from screen 0 and one from screen 1.
    EXPECT_EQ(videos, 4);
}

TEST_F(LayoutE2E, PollingStateReachesEveryMember)
{
    VideoPollingParam polling;
    polling.ID = 3;
    polling.Name = u"\u8F6E\u64AD";
    polling.Interval = 10;
    polling.UserList = {kHost, kWeb};
    ASSERT_TRUE(host->SendCmd(WriteOperateVideoPollingReq, int32_t{1}, polling));
    for (Inbox* inbox : {&hostInbox, &webInbox}) {
        VideoPollingState state = SingleOf<VideoPollingState>(inbox->Nth(6633));
        EXPECT_EQ(state.ID, 3);
        EXPECT_EQ(state.Operation, 1);
        EXPECT_EQ(state.Interval, 10u);
        // Current and next are the first two entries of UserList, in the order the host gave them.
        EXPECT_EQ(state.CurrentUserID, kHost);
        EXPECT_EQ(state.NextUserID, kWeb);
    }
    // The room's polling list, as item 1 of the property reply.
    ASSERT_TRUE(web->SendCmd(WriteQueryVideoPollingListReq));
    auto items = SingleOf<std::map<uint32_t, std::shared_ptr<SessionMsg>>>(webInbox.Nth(6634));
    ASSERT_EQ(items.count(RPI_VIDEO_POLLING), 1u);
    std::list<VideoPollingParam> listed;
    int32_t end = 0;
    // The extra parentheses keep the macro from splitting its argument at the commas of the
    // template list.
    EXPECT_TRUE((DispatchSessionMsg<int32_t, std::list<VideoPollingParam>>(
        items.at(RPI_VIDEO_POLLING), [&](int32_t& e, std::list<VideoPollingParam>& l) {
            end = e;
            listed = l;
        })));
    EXPECT_EQ(end, 1);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().ID, 3);
    EXPECT_EQ(listed.front().Name, polling.Name);
    EXPECT_EQ(listed.front().Interval, 10u);
    EXPECT_EQ(listed.front().UserList, polling.UserList);

    // Oversized: refused before anything is sent.
    polling.Interval = 3000000;
    // At the factor of 1000 seen in the web controller's polling, 3000000 becomes 3000000000, more
    // than an int32_t can hold (2147483647).
    EXPECT_FALSE(host->SendCmd(WriteOperateVideoPollingReq, int32_t{1}, polling));
    // The one request counted is the accepted one from the start of the test.
    EXPECT_EQ(servers.Count("meeting", "recv", 6533), 1);
}

TEST_F(LayoutE2E, WebControllerRelaysBothWays)
{
    // Questions and settings from the web controller.
    MeetingLayoutInfo layout;
    layout.Screens[0].LayoutMode = 3;
    ASSERT_TRUE(web->SendCmd(WriteWebSetLayout, kWeb, kHost, layout));
    ASSERT_TRUE(web->SendCmd(WriteWebSetPolling, kWeb, kHost));
    ASSERT_TRUE(web->SendCmd(WriteWebSetRecvList, kWeb, kHost));

    uint32_t src = 0;
    std::shared_ptr<SessionMsg> inner;
    // Relays are looked up by inner id, so the order in which the three arrive does not matter.
    ASSERT_TRUE(hostInbox.Relay(6754, &src, &inner));
    EXPECT_EQ(src, kWeb);
    bool follow = false;
    EXPECT_TRUE((DispatchSessionMsg<MeetingLayoutInfo, int32_t, int32_t>(
        inner, [&](MeetingLayoutInfo& l, int32_t&, int32_t& f) {
            EXPECT_EQ(l.Screens.at(0).LayoutMode, 3);
            EXPECT_TRUE(l.ValidFullMode);
            follow = f == 1;
        })));
    EXPECT_TRUE(follow);
    ASSERT_TRUE(hostInbox.Relay(6757, &src, &inner));
    auto pollings = SingleOf<std::map<uint8_t, VideoPollingParam>>(inner);
    ASSERT_EQ(pollings.count(4), 1u);
    EXPECT_EQ(pollings.at(4).Interval, 15u);
    EXPECT_EQ(pollings.at(4).Operation, 2);
    ASSERT_TRUE(hostInbox.Relay(6763, &src, &inner));
    auto recv = SingleOf<std::list<RecvVideo>>(inner);
    ASSERT_EQ(recv.size(), 1u);
    EXPECT_TRUE(recv.front().Recv);
    EXPECT_EQ(recv.front().UserID, kHost);

    // The answers go back to the controller; the follow switch goes to every other member.
    MeetingLayoutInfo mine;
    mine.User = kHost;
    // The subscript alone creates a default screen 0. A layout without screens is not written at
    // all, and the send below would have nothing to carry.
    mine.Screens[0];
    // This writer takes only the destination; the source is the layout's User, which is why
    // mine.User is set above. The polling and receive-list writers take both.
    ASSERT_TRUE(host->SendCmd(WriteSendRoomLayoutInfoMsg, kWeb, mine, int32_t{0}, int32_t{1}, int32_t{1}));
    ASSERT_TRUE(host->SendCmd(WriteSendVideoPollingInfoMsg, kHost, kWeb, pollings));
    ASSERT_TRUE(host->SendCmd(WriteSendRecvVideoListMsg, kHost, kWeb, recv));
    ASSERT_TRUE(host->SendCmd(WriteSetFollowLayoutStateMsg, kHost, 0u, true));
    for (uint32_t id : {6753u, 6756u, 6762u, 6760u}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(webInbox.Relay(id, &src, &inner));
        // src still holds kWeb from the earlier relays, so kHost here proves that this relay
        // filled it.
        EXPECT_EQ(src, kHost);
        EXPECT_FALSE(inner);  // answers this client never reads
    }
}

} // namespace
