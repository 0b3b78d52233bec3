// Two clients in one room on the local meeting server exchange relays of every family through
// their meeting sessions: the server forwards each relay to its receivers with the sender's id
// taken from the sending session, and the receiving session decodes it by inner id.
#include "TestRoom.h"

#include "CommonUtil/XmlUtil.h"
#include "protocol/MeetingDeviceRelayProtocol.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/MeetingVoteProtocol.h"
#include "session/SessionEventProcess.h"
#include "TestServers.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace meetingcore;
using sessiontest::SingleOf;

namespace {

// Runs real client sessions against local test servers. The fixture joins user 1001 and then user
// 1002, and gives each an Inbox that collects what its session reports. A test passes a writer and
// its arguments to SendCmd, waits on the receiving Inbox until the expected total is in, and then
// checks a copy of the relays by position. Session events and test code meet in the Inbox under
// its mutex. Inbox counts run from the join to the end of the test, so a later wait must name the
// sum so far, not the number of new relays.
constexpr uint32_t kUserA = 1001;
constexpr uint32_t kUserB = 1002;
// Belongs to neither client. If it turned up as the src of a delivered relay, the sender named by
// the writer would have been passed on.
constexpr uint32_t kForged = 4242;

// One relay as unpacked from the session's message. The inner pointer is null when the inner id
// has no reader, so check it before dispatching on it.
struct Received {
    uint32_t id = 0;
    uint32_t src = 0;
    uint32_t dst = 0;
    std::shared_ptr<SessionMsg> inner;
};

// Keeps the relays and web-vote announcements a client's session delivers, in order.
class Inbox {
public:
    // The returned handler captures this, so the Inbox must outlive the session that holds the
    // handler. It keeps m_mutex locked for the whole call, and code run from inside it must not
    // call the Inbox's own methods.
    SessionHandler Handler()
    {
        return [this](int type, SessionData* data) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (type == SESSION_EVENT_CREATED) m_created = true;
            // The created event carries no command to look at, so it leaves here, after m_created
            // is set. Each path out of the handler notifies, because the waits re-check their
            // condition only when woken or at the timeout.
            if (type != SESSION_EVENT_DATA) return m_changed.notify_all();
            if (data->cmdId == 6602) ++m_userLists;
            if (data->cmdId == 6661) m_webVotes.push_back(data->message);
            if (data->cmdId != kCmdRelay) return m_changed.notify_all();
            // If the message does not hold these four types, the expectation fails but a default
            // Received with id 0 is still stored. A waiting test then goes on to its own checks
            // instead of running into the timeout.
            Received r;
            // The extra parentheses keep the commas of the template argument list from being read
            // as macro argument separators.
            EXPECT_TRUE((DispatchSessionMsg<uint32_t, uint32_t, uint32_t, std::shared_ptr<SessionMsg>>(
                data->message, [&](uint32_t& id, uint32_t& src, uint32_t& dst, std::shared_ptr<SessionMsg>& inner) {
                    r = Received{id, src, dst, inner};
                })));
            m_relays.push_back(r);
            m_changed.notify_all();
        };
    }

    bool WaitCreated() { return Wait([&] { return m_created; }); }
    bool WaitUserLists(int count) { return Wait([&] { return m_userLists >= count; }); }
    // Counts are totals and the test is "at least": after WaitRelays(3), four more relays are
    // awaited with WaitRelays(7). Check the exact size afterwards to notice a surplus.
    bool WaitRelays(size_t count) { return Wait([&] { return m_relays.size() >= count; }); }
    bool WaitWebVotes(size_t count) { return Wait([&] { return m_webVotes.size() >= count; }); }

    // Returns a copy taken under the lock, so a test can index it while further relays arrive. The
    // inner messages themselves are shared, not copied.
    std::vector<Received> Relays()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_relays;
    }
    std::vector<std::shared_ptr<SessionMsg>> WebVotes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_webVotes;
    }

private:
    // The predicate is run with m_mutex held and may read the members directly. It is checked
    // before sleeping, so an event that came before the call is not missed; on timeout the result
    // is the predicate's last value, normally false.
    template <typename Pred>
    bool Wait(Pred pred)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, vyntest::kWaitTimeout, pred);
    }

    // Guards the flag, the counter and both vectors below, which the handler writes and the tests
    // read.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_created = false;
    int m_userLists = 0;
    std::vector<Received> m_relays;
    std::vector<std::shared_ptr<SessionMsg>> m_webVotes;
};

// A relay of an inner id that no reader knows, and a 6701 whose inner message lacks its state.
bool WriteRawRelay(TiXmlElement* cmd, uint32_t src, uint32_t dst, uint32_t innerId)
{
    // Turns the envelope pointer into the bool that the other writers passed to SendCmd also
    // return. Nothing is added to the inner message, so it carries its id alone.
    return WriteRelayEnvelope(cmd, src, dst, innerId) != nullptr;
}

class RelayE2E : public ::testing::Test {
protected:
    // The servers and the environment are asserted before anyone joins, as a fatal failure here
    // skips the test body. A joins first, which makes B's session the latest one, and the web vote
    // test relies on that when it pushes.
    void SetUp() override
    {
        ASSERT_TRUE(servers.Started());
        ASSERT_TRUE(env.Ready());
        a = Join(kUserA, inboxA, 1);
        b = Join(kUserB, inboxB, 2);
    }

    void TearDown() override
    {
        for (auto* p : {a.get(), b.get()}) {
            // TearDown also runs after a failed SetUp, when one or both clients may not exist.
            if (!p) continue;
            // Both clients are closed and uninitialised before either is destroyed, while the
            // inboxes their handlers point to are still alive.
            p->Closed();
            p->UnInit();
        }
        a.reset();
        b.reset();
    }

    std::unique_ptr<ServerMsgProcessor> Join(uint32_t user, Inbox& inbox, int nth)
    {
        auto processor =
            sessiontest::JoinTestRoom(env, servers, user, inbox.Handler(), [&] { return inbox.WaitCreated(); }, nth);
        // The room sends the newcomer its user list once it has it as a member: from then on
        // relays reach it. (The login's record alone comes before that.)
        EXPECT_TRUE(inbox.WaitUserLists(1));
        return processor;
    }

    // The meeting server keeps a room: its user list says which session is which user.
    // These clients never start the meeting (6517): the user list comes with the login.
    vyntest::TestServers servers{R"({"meeting": {"room": {"early_list": true}}})"};
    sessiontest::SessionEnv env;
    // Members are destroyed in reverse order, so the inboxes must stay declared above the
    // processors whose handlers write into them.
    Inbox inboxA;
    Inbox inboxB;
    std::unique_ptr<ServerMsgProcessor> a;
    std::unique_ptr<ServerMsgProcessor> b;
};

// Sends one relay of each kind from A to B, in ascending order of inner id, and checks first the
// envelopes and then selected contents by index. Adding a send means adding its id to the expected
// list at the same place and shifting the indexes after it.
TEST_F(RelayE2E, DeviceAndMediaRelays)
{
    RemotePTZCameraParam camera;
    // The character outside ASCII makes the later name comparison cover text conversion in both
    // directions.
    camera.Name = u"PTZ \u4E00";
    camera.MediaID = 3;
    RemoteAudioParam audio;
    audio.PlayDevice = {u"Speakers"};
    audio.Audio.CapVolume = 70;
    RemoteVideoParam video;
    RemoteVideoParamItem device;
    device.CapDevice = u"cam";
    device.VideoInputList = {u"hdmi"};
    device.Video.Width = 1280;
    video.Devices.push_back(device);
    VideoParam imposed;
    imposed.Bitrate = 900;
    TransferUserParam transfer{kForged, kUserB, 77, 123456, 1};
    const GUID file = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};

    // Every writer claims another sender; the server puts the session's user in.
    ASSERT_TRUE(a->SendCmd(WriteVncControlMsg, kForged, kUserB, uint8_t{1}));
    ASSERT_TRUE(a->SendCmd(WriteControlCameraMsg, kForged, kUserB, uint8_t{9}, uint8_t{2}));
    ASSERT_TRUE(a->SendCmd(WriteSetVideoParamMsg, kForged, kUserB, imposed, int32_t{1}));
    ASSERT_TRUE(a->SendCmd(WriteFileStatusMsg, kForged, kUserB, file, uint8_t{2}));
    ASSERT_TRUE(a->SendCmd(WriteSetVirtualVideoDevMsg, kForged, kUserB, int32_t{5}));
    ASSERT_TRUE(a->SendCmd(WriteQueryCameraParamMsg, kForged, kUserB));
    ASSERT_TRUE(a->SendCmd(WriteSendCameraParamMsg, kForged, kUserB, std::list<RemotePTZCameraParam>{camera}));
    ASSERT_TRUE(a->SendCmd(WriteSetCameraParamMsg, kForged, kUserB, camera));
    ASSERT_TRUE(a->SendCmd(WriteQueryUserAudioParamMsg, kForged, kUserB));
    ASSERT_TRUE(a->SendCmd(WriteSendAudioParamMsg, kForged, kUserB, audio));
    ASSERT_TRUE(a->SendCmd(WriteSendVideoParamMsg, kForged, kUserB, video));
    ASSERT_TRUE(a->SendCmd(WriteSetAudioParamMsg, kForged, kUserB, audio.Audio));
    ASSERT_TRUE(a->SendCmd(WriteQueryVideoParamMsg, kForged, kUserB));
    // Takes no receiver argument, and its relay 6748 is expected with receiver 0 instead of
    // kUserB.
    ASSERT_TRUE(a->SendCmd(WriteQueryWaterMarkAbilityMsg, kForged));
    ASSERT_TRUE(a->SendCmd(WriteWaterMarkAbilityAckMsg, kForged, kUserB));
    ASSERT_TRUE(a->SendCmd(WriteTransferUserMsg, transfer));
    ASSERT_TRUE(a->SendCmd(WriteTransferUserResultMsg, kForged, kUserB, 0u));

    const uint32_t expected[] = {6701, 6702, 6705, 6706, 6707, 6708, 6709, 6710,
                                 6718, 6719, 6720, 6735, 6737, 6748, 6749, 6758, 6759};
    const size_t n = sizeof(expected) / sizeof(expected[0]);
    ASSERT_TRUE(inboxB.WaitRelays(n));
    auto relays = inboxB.Relays();
    // The wait is satisfied by n or more relays, so the exact size is asserted before the loop
    // indexes the copy.
    ASSERT_EQ(relays.size(), n);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(relays[i].id, expected[i]);
        EXPECT_EQ(relays[i].src, kUserA);
        EXPECT_EQ(relays[i].dst, expected[i] == 6748 ? 0u : kUserB);
        // The lookup table decides whether an inner message is expected. For example 6708 and 6718
        // have no entry and arrive with a null inner, while 6701 arrives with its state.
        bool withReader = FindRelayInner(expected[i]) != nullptr;
        EXPECT_EQ(static_cast<bool>(relays[i].inner), withReader);
    }
    EXPECT_EQ(SingleOf<uint8_t>(relays[0].inner), 1);
    std::tuple<GUID, uint8_t> status;
    EXPECT_TRUE((DispatchSessionMsg<GUID, uint8_t>(relays[3].inner, [&](GUID& g, uint8_t& s) { status = {g, s}; })));
    EXPECT_EQ(std::get<0>(status), file);
    EXPECT_EQ(SingleOf<std::list<RemotePTZCameraParam>>(relays[6].inner).front().Name, camera.Name);
    EXPECT_EQ(SingleOf<RemoteAudioParam>(relays[9].inner).PlayDevice, audio.PlayDevice);
    EXPECT_EQ(SingleOf<RemoteVideoParam>(relays[10].inner).Devices.front().VideoInputList, device.VideoInputList);
    EXPECT_EQ(SingleOf<RemoteConfigVideoParam>(relays[2].inner).Video.Bitrate, 900);
    // The 6737 writer was given no value beyond sender and receiver, yet its reader yields a bool
    // that is true.
    EXPECT_TRUE(SingleOf<bool>(relays[12].inner));
    TransferUserParam moved = SingleOf<TransferUserParam>(relays[15].inner);
    EXPECT_EQ(moved.UserID, kUserB);
    EXPECT_EQ(moved.RoomID, 77u);
    // The record's own SrcUserID is the writer's business; only the envelope is set by the server.
    EXPECT_EQ(moved.SrcUserID, kForged);
    std::tuple<uint32_t, uint32_t> answer;
    EXPECT_TRUE((DispatchSessionMsg<uint32_t, uint32_t>(relays[16].inner,
                                                        [&](uint32_t& user, uint32_t& code) { answer = {user, code}; })));
    // The user inside the answer is the sender given to the writer, so it is still 4242 here
    // although the envelope says 1001.
    EXPECT_EQ(answer, std::make_tuple(kForged, 0u));

    // Nothing came back to the sender (6748 goes to every other member only).
    EXPECT_TRUE(inboxA.Relays().empty());
    // The server received 17 relay commands for 17 sends, so no writer produced a second command
    // or none.
    EXPECT_EQ(servers.Count("meeting", "recv", kCmdRelay), static_cast<int>(n));
}

// Plays a roll call and a vote as a dialogue. Waiting for the other side's relays between the
// stages ensures that a question has arrived before its answer is sent.
TEST_F(RelayE2E, RollCallsAndVotesBothWays)
{
    const GUID call = {0xCAFE0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    ASSERT_TRUE(a->SendCmd(WriteStartQuickRollCallMsg, kForged, std::list<uint32_t>{kUserB}, call, 30u));
    ASSERT_TRUE(a->SendCmd(WriteStartManualRollCallMsg, kForged, kUserB, call, static_cast<ManualRollCallType>(1)));
    VoteInfo vote;
    vote.ID = 5;
    vote.Creator = kUserA;
    vote.Name = u"Q";
    VoteItem item;
    item.Type = 1;
    item.Cont = u"Which";
    item.Options = {VoteOption{0, 0, u"x"}, VoteOption{0, 0, u"y"}};
    vote.Items.push_back(item);
    ASSERT_TRUE(a->SendCmd(WriteStartVoteMsg, kForged, std::list<uint32_t>{kUserB}, vote));
    ASSERT_TRUE(inboxB.WaitRelays(3));

    // B answers to A.
    ASSERT_TRUE(b->SendCmd(WriteQuickRollCallAckMsg, kForged, kUserA, call));
    // Answers vote 5 with a single item result whose Sel is {1}; the checks at the end look for
    // that list.
    ASSERT_TRUE(b->SendCmd(WriteSendVoteResultMsg, kForged, kUserA, 5u, int32_t{0},
                           std::list<VoteItemResult>{VoteItemResult{0, {1}}}));
    ASSERT_TRUE(inboxA.WaitRelays(2));

    // A stops the roll call (receiver list) and stops and closes the vote (receiver 0).
    ASSERT_TRUE(a->SendCmd(WriteStopQuickRollCallMsg, kForged, std::list<uint32_t>{kUserB}, call));
    ASSERT_TRUE(a->SendCmd(WriteStopVoteMsg, kForged, 5u));
    // Changed after the vote was started, so the result relay can be told from the start relay,
    // which used the same object.
    vote.Voted = 1;
    ASSERT_TRUE(a->SendCmd(WriteBroadVoteResultMsg, kForged, std::list<uint32_t>{kUserB}, vote));
    ASSERT_TRUE(a->SendCmd(WriteCloseVoteMsg, kForged, 5u));
    // Seven is the three relays of the opening stage plus the four just sent.
    ASSERT_TRUE(inboxB.WaitRelays(7));

    auto atB = inboxB.Relays();
    const uint32_t idsB[] = {6721, 6724, 6739, 6722, 6740, 6742, 6741};
    ASSERT_EQ(atB.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(idsB[i]);
        EXPECT_EQ(atB[i].id, idsB[i]);
        EXPECT_EQ(atB[i].src, kUserA);
        EXPECT_TRUE(atB[i].inner);
    }
    EXPECT_EQ(atB[0].dst, kRelayNoDstUser); // a receiver list
    EXPECT_EQ(atB[4].dst, 0u);
    EXPECT_EQ(SingleOf<VoteInfo>(atB[2].inner).Items.at(0).Options.size(), 2u);
    EXPECT_EQ(SingleOf<VoteInfo>(atB[5].inner).Voted, 1);
    EXPECT_EQ(SingleOf<uint32_t>(atB[6].inner), 5u);

    auto atA = inboxA.Relays();
    ASSERT_EQ(atA.size(), 2u);
    EXPECT_EQ(atA[0].id, 6723u);
    EXPECT_EQ(atA[0].src, kUserB);
    EXPECT_EQ(SingleOf<GUID>(atA[0].inner), call);
    EXPECT_EQ(atA[1].id, 6743u);
    EXPECT_EQ(atA[1].src, kUserB);
    std::list<VoteItemResult> results;
    EXPECT_TRUE((DispatchSessionMsg<uint32_t, int32_t, std::list<VoteItemResult>>(
        atA[1].inner, [&](uint32_t&, int32_t&, std::list<VoteItemResult>& r) { results = r; })));
    // Asserted because front() on an empty list is undefined.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.front().Sel, std::list<uint32_t>{1});

    // An empty receiver list starts nothing.
    EXPECT_FALSE(a->SendCmd(WriteStartQuickRollCallMsg, kForged, std::list<uint32_t>{}, call, 30u));
}

// Sends four relays of which two are delivered. Unknown ids and refused content differ: 6799
// reaches the handler with a null inner, while the incomplete 6701 does not reach it.
TEST_F(RelayE2E, UnknownInnerIdsArriveEmptyAndRefusedOnesNotAtAll)
{
    ASSERT_TRUE(a->SendCmd(WriteRawRelay, kForged, kUserB, 6799u)); // no reader: delivered empty
    ASSERT_TRUE(a->SendCmd(WriteRawRelay, kForged, kUserB, 6701u)); // 6701 without state: refused
    ASSERT_TRUE(a->SendCmd(WriteRawRelay, kForged, kUserB, 6738u)); // dropped by its id
    ASSERT_TRUE(a->SendCmd(WriteVncControlMsg, kForged, kUserB, uint8_t{0}));
    // The server has relayed all four, so the two that are absent from B's inbox were dropped on
    // the receiving side and not by the server.
    ASSERT_TRUE(servers.Wait("meeting", "relay", 4));
    ASSERT_TRUE(inboxB.WaitRelays(2));
    // The last relay is in, so the two refused ones before it were decoded and dropped.
    auto relays = inboxB.Relays();
    ASSERT_EQ(relays.size(), 2u);
    EXPECT_EQ(relays[0].id, 6799u);
    EXPECT_EQ(relays[0].src, kUserA);
    EXPECT_FALSE(relays[0].inner);
    EXPECT_EQ(relays[1].id, 6701u);
    // State 0 is a valid value and is delivered; it is the absent state that gets a 6701 refused.
    EXPECT_EQ(SingleOf<uint8_t>(relays[1].inner), 0);
}

// Web votes travel as commands of their own, 6561 out and 6661 back, and not inside a relay. The
// Inbox therefore keeps them apart from the relays.
TEST_F(RelayE2E, WebVoteGoesToTheServerAndItsAnnouncementComesBack)
{
    H5VoteInfo vote;
    vote.ID = 31;
    vote.State = 1;
    vote.Name = u"Web";
    vote.UserList = {kUserA, kUserB};
    ASSERT_TRUE(b->SendCmd(WriteSendH5VoteReq, vote));
    rapidjson::Document records;
    ASSERT_TRUE(servers.Wait("meeting", "recv", 1, 6561, vyntest::kWaitSeconds, &records));
    // The shape is checked first because rapidjson's operator[] asserts on a missing member or a
    // bad index.
    ASSERT_TRUE(records.HasMember("records") && records["records"].IsArray() && records["records"].Size() == 1);
    // Compared as exact text, so element order counts. Fields left unset are written as 0, and no
    // Creator is sent.
    EXPECT_STREQ(records["records"][0]["xml"].GetString(),
                 R"(<cmd id="6561"><ID val="31" /><State val="1" /><Name val="Web" /><StartupTime val="0" />)"
                 R"(<Dura val="0" /><UserList><UserID val="1001" /><UserID val="1002" /></UserList></cmd>)");

    // The latest session is B's.
    ASSERT_TRUE(servers.Push("meeting", R"([{"send": {"id": 6661, "fields": [["ID", 31], ["Creator", 1002],
        ["Name", "Web"], ["State", 1], ["StartupTime", 100], ["Dura", 60]]}}])"));
    ASSERT_TRUE(inboxB.WaitWebVotes(1));
    H5VoteInfo read = SingleOf<H5VoteInfo>(inboxB.WebVotes().front());
    EXPECT_EQ(read.ID, 31u);
    // Creator 1002 and duration 60 come from the pushed announcement; the request had no Creator
    // and a duration of 0.
    EXPECT_EQ(read.Creator, kUserB);
    EXPECT_EQ(read.Name, u"Web");
    EXPECT_EQ(read.Dura, 60);
}

} // namespace
