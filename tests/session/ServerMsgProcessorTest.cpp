// Server sessions end to end: a processor on the connection component (loaded by the framework)
// against the local test servers, with its events delivered on an owner pump.
#include "ClosedPort.h"
#include "SessionTestEnv.h"

#include "CommonUtil/XmlUtil.h"
#include "session/SessionEventProcess.h"
#include "TestServers.h"
#include "WBaseNotify.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <atomic>
#include <deque>
#include <future>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>

using namespace meetingcore;
using sessiontest::Event;
using sessiontest::EventLog;
using sessiontest::SessionEnv;

namespace {

// Accepts the listed command ids and decodes the field "n" into the message.
class NumberProcess : public ISessionEventProcess {
public:
    explicit NumberProcess(std::set<uint16_t> ids) : m_ids(std::move(ids)) {}
    bool Process(TiXmlElement* element, SessionData* data) override
    {
        uint16_t id = 0;
        if (!element || !data || !XmlGetCmdId(element, &id)) return false;
        data->cmdId = id;
        if (!m_ids.count(id)) return false;
        auto message = std::make_shared<SessionMsgSingleData<int32_t>>();
        XmlGetChildValInt(element, "n", &message->data);
        data->message = message;
        return true;
    }

private:
    std::set<uint16_t> m_ids;
};

int NumberOf(const Event& event)
{
    int value = -1;
    DispatchSessionMsg<int32_t>(event.message, [&](int32_t& n) { value = n; });
    return value;
}

// A handler's place on a pump for as long as this lives. Declared after everything the handler
// uses (the handler's last member, or after the handler in a test), it is destroyed first on
// every way out, a failed assertion's early return included; off the pump's thread the removal
// waits until a message the handler is running has returned, so the pump never delivers to a
// destroyed handler.
class PumpRegistration {
public:
    PumpRegistration(threadpump::IMsgPump* pump, commonutil::IMsgHandler* handler, uint32_t id)
        : m_pump(pump), m_handler(handler)
    {
        m_added = m_pump->AddMsgHandler(m_handler) && m_pump->AddMsgHandlerForId(id, m_handler);
    }
    ~PumpRegistration() { m_pump->RemoveMsgHandler(m_handler); }
    PumpRegistration(const PumpRegistration&) = delete;
    PumpRegistration& operator=(const PumpRegistration&) = delete;
    bool Added() const { return m_added; }

private:
    threadpump::IMsgPump* m_pump;
    commonutil::IMsgHandler* m_handler;
    bool m_added = false;
};

// Holds the owner pump's thread until released, so that events queue up behind it.
//
// Each Block posts a numbered hold and returns once the pump's thread runs that very hold, so a
// hold still running when Release is called (the pump's thread not yet back from waking) can
// never be mistaken for the next one, and a hold that runs after its Block gave up passes
// straight through once released. Destroying the blocker ends every hold, so an assertion that
// fails while the pump is held leaves neither the pump nor the program hanging.
class PumpBlocker : public commonutil::IMsgHandler {
public:
    static constexpr uint32_t kId = 424242;
    PumpBlocker(threadpump::IMsgPump* pump, MsgPumpClient* client) : m_client(client), m_registration(pump, this, kId)
    {
    }
    ~PumpBlocker() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
        }
        m_changed.notify_all();
        // m_registration goes first and waits for a running hold to return.
    }
    // True once the pump's thread is held by this call's hold.
    bool Block()
    {
        if (!m_registration.Added()) return false;
        uint64_t ticket;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ticket = ++m_requested;
        }
        if (!m_client->Post(GetTargetKey(), kId, 0, static_cast<uintptr_t>(ticket), 0)) return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, vyntest::kWaitTimeout, [&] { return m_holding == ticket; });
    }
    // Ends the running hold and any hold still queued.
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = m_requested;
        }
        m_changed.notify_all();
    }
    bool HandleProcess(commonutil::Message* message) override
    {
        const uint64_t ticket = message->data1;
        m_client->FreeMessage(message);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_holding = ticket;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released >= ticket || m_closing; });
        m_holding = 0;
        return true;
    }

private:
    MsgPumpClient* m_client;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_requested = 0;  // the last hold posted
    uint64_t m_released = 0;   // every hold up to this one is released
    uint64_t m_holding = 0;    // the hold the pump's thread is in, 0 for none
    bool m_closing = false;
    PumpRegistration m_registration;
};

// Signals when a message posted to a pump after others has run, i.e. those others have run.
class PumpMarker : public commonutil::IMsgHandler {
public:
    static constexpr uint32_t kId = 434343;
    PumpMarker(threadpump::IMsgPump* pump, MsgPumpClient* client) : m_client(client), m_registration(pump, this, kId) {}
    // True once the marker posted by this call has run (one of an earlier call that gave up
    // does not count).
    bool Drain()
    {
        if (!m_registration.Added()) return false;
        uint64_t ticket;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ticket = ++m_posted;
        }
        if (!m_client->Post(GetTargetKey(), kId, 0, static_cast<uintptr_t>(ticket), 0)) return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, vyntest::kWaitTimeout, [&] { return m_ran >= ticket; });
    }
    bool HandleProcess(commonutil::Message* message) override
    {
        const uint64_t ticket = message->data1;
        m_client->FreeMessage(message);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (ticket > m_ran) m_ran = ticket;
        }
        m_changed.notify_all();
        return true;
    }

private:
    MsgPumpClient* m_client;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_posted = 0;
    uint64_t m_ran = 0;
    PumpRegistration m_registration;
};

// A connection that reports a new session at once: the notify call is made from inside
// CreateSession, which then gives the processor time to deliver the event before it returns. No
// connection can report earlier, so a processor that lets the event through before it has
// stored the new session id shows it here every time. Only the session calls do anything.
class EagerConnection : public avcore::IXvpConnection {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    void Shutdown() override {}
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT StartMediaTransport() override { return E_NOTIMPL; }
    HRESULT LoginMediaTransport() override { return E_NOTIMPL; }
    HRESULT SetMediaServer(const avcore::XvpMediaServer*) override { return E_NOTIMPL; }
    HRESULT GetMediaSession(avcore::XvpMediaSession*) override { return E_FAIL; }
    HRESULT SubscribeMedia(uint32_t, uint8_t, uint8_t, int32_t) override { return E_FAIL; }
    uint16_t CreateSession(const char*, int32_t, uint16_t, const WBASE_NOTIFY* notify) override
    {
        uint16_t session;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            session = ++m_lastSession;
            avcore::SessionPacket created{};
            created.type = SESSION_EVENT_CREATED;
            created.session = session;
            m_waiting.push_back(created);
            m_handled = false;
        }
        WBaseNotifyCall(notify, 0, session, 0);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return m_handled; });
        return session;
    }
    HRESULT Send(uint16_t, const void*, uint32_t) override { return E_FAIL; }
    int32_t GetSessionAddress(uint16_t, avcore::XvpSessionAddress*) override { return -1; }
    const avcore::SessionPacket* Receive(uint16_t session) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_waiting.empty() || m_waiting.front().session != session) return nullptr;
        m_current = m_waiting.front();
        m_waiting.pop_front();
        return &m_current;
    }
    void CloseSession(uint16_t) override {}

    // Told by the test's handler that an event reached it.
    void Handled()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handled = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint16_t m_lastSession = 0;
    std::deque<avcore::SessionPacket> m_waiting;
    avcore::SessionPacket m_current{};
    bool m_handled = false;
};

class SessionE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(servers.Started());
        ASSERT_TRUE(env.Ready());
    }

    // A processor bound to the environment; destroyed before the environment. What its handlers
    // use is declared before it, so that it stops delivering before that goes.
    std::unique_ptr<ServerMsgProcessor> NewProcessor(ISessionEventProcess* process)
    {
        auto processor = std::make_unique<ServerMsgProcessor>(process);
        EXPECT_TRUE(processor->Init(&env.owner, env.connection, env.pumps));
        return processor;
    }

    // Opens a session to `server` and waits for its 4097.
    uint16_t Open(ServerMsgProcessor& processor, const std::string& server, EventLog& log)
    {
        size_t before = log.Events().size();
        uint16_t session = processor.Create2(servers.Link(server).c_str(), 1, log.Handler());
        EXPECT_NE(session, 0);
        EXPECT_TRUE(log.WaitFor(before + 1));
        auto events = log.Events();
        if (events.size() > before) {
            EXPECT_EQ(events[before].type, SESSION_EVENT_CREATED);
            EXPECT_EQ(events[before].session, session);
        }
        EXPECT_TRUE(servers.Wait(server, "connect"));
        return session;
    }

    vyntest::TestServers servers;
    SessionEnv env;
};

TEST_F(SessionE2E, RefusedLinkGivesExactlyOneCreateFail)
{
    vyntest::ClosedPort a, b;
    for (const std::string& link : {a.Link(), a.Link() + b.Link()}) {
        SCOPED_TRACE(link);
        EventLog log;
        auto processor = NewProcessor(new NumberProcess({}));
        uint16_t session = processor->Create2(link.c_str(), 1, log.Handler());
        ASSERT_NE(session, 0);
        ASSERT_TRUE(log.WaitFor(1));
        // Nothing follows the failure; give a stray second event time to show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto events = log.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, SESSION_EVENT_CREATE_FAIL);
        EXPECT_EQ(events[0].session, session);
        EXPECT_EQ(events[0].cmdId, 0u);
        EXPECT_FALSE(events[0].message);
    }
}

TEST_F(SessionE2E, BurstArrivesAsEventsInOrderAndUnknownCommandsAreDropped)
{
    EventLog log;
    auto processor = NewProcessor(new NumberProcess({6617, 6650}));
    uint16_t session = Open(*processor, "meeting", log);
    // One write holding five packets: the unknown ids vanish, the rest keep their order.
    ASSERT_TRUE(servers.Push("meeting", R"([{"burst": [
        {"id": 6617, "fields": [["n", 1]]}, {"id": 6621, "fields": [["n", 99]]},
        {"id": 6650, "fields": [["n", 2]]}, {"xml": "<cmd><n val=\"98\" /></cmd>"},
        {"id": 6617, "fields": [["n", 3]]}]}])"));
    ASSERT_TRUE(log.WaitFor(4));
    ASSERT_TRUE(servers.Push("meeting", R"([{"send": {"id": 6650, "fields": [["n", 4]]}}])"));
    ASSERT_TRUE(log.WaitFor(5));
    auto events = log.Events();
    ASSERT_EQ(events.size(), 5u);
    const uint32_t ids[] = {6617, 6650, 6617, 6650};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i + 1].type, SESSION_EVENT_DATA);
        EXPECT_EQ(events[i + 1].session, session);
        EXPECT_EQ(events[i + 1].cmdId, ids[i]);
        EXPECT_EQ(NumberOf(events[i + 1]), i + 1);
    }
}

TEST_F(SessionE2E, MeetingTableDropsWhatItDoesNotHandle)
{
    EventLog log;
    auto processor = NewProcessor(new MeetingServerEventProcess);
    uint16_t session = Open(*processor, "meeting", log);
    // 6620 is refused, 6621 is not in the table, 6606 without KickID decodes no message, 1100
    // belongs to the entrance server; 6617 and 6650 are events without message.
    ASSERT_TRUE(servers.Push("meeting", R"([{"burst": [{"id": 6620}, {"id": 6617}, {"id": 6621},
        {"id": 6606}, {"id": 1100}, {"id": 6650}]}])"));
    ASSERT_TRUE(log.WaitFor(3));
    ASSERT_TRUE(servers.Push("meeting", R"([{"send": {"id": 6617}}])"));
    ASSERT_TRUE(log.WaitFor(4));
    auto events = log.Events();
    ASSERT_EQ(events.size(), 4u);
    const uint32_t ids[] = {6617, 6650, 6617};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i + 1].type, SESSION_EVENT_DATA);
        EXPECT_EQ(events[i + 1].session, session);
        EXPECT_EQ(events[i + 1].cmdId, ids[i]);
        EXPECT_FALSE(events[i + 1].message);
    }
}

TEST_F(SessionE2E, BadPacketsAreDroppedAndTheSessionGoesOn)
{
    EventLog log;
    auto processor = NewProcessor(new NumberProcess({6617}));
    uint16_t session = Open(*processor, "meeting", log);
    ASSERT_TRUE(servers.Push("meeting", R"([
        {"truncated": {"id": 6617, "fields": [["n", 90], ["pad", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"]]}},
        {"wrong_flag": {"id": 6617, "fields": [["n", 91]]}, "flag": 2},
        {"oversize": true},
        {"short": true},
        {"garbage": 300, "seed": 7},
        {"send": {"xml": "<CMD id=\"6617\"><n val=\"93\" /></CMD>"}},
        {"send": {"id": 6617, "fields": [["n", 1]]}}])"));
    ASSERT_TRUE(log.WaitFor(2));
    ASSERT_TRUE(servers.Push("meeting", R"([{"send": {"id": 6617, "fields": [["n", 2]]}, "flag": 1}])"));
    ASSERT_TRUE(log.WaitFor(3));
    auto events = log.Events();
    ASSERT_EQ(events.size(), 3u);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(events[i].type, SESSION_EVENT_DATA);
        EXPECT_EQ(events[i].session, session);
        EXPECT_EQ(NumberOf(events[i]), i);
    }
}

TEST_F(SessionE2E, ServerCloseGivesClosed)
{
    EventLog log;
    auto processor = NewProcessor(new NumberProcess({6617}));
    uint16_t session = Open(*processor, "front", log);
    ASSERT_TRUE(servers.Push("front", R"([{"send": {"id": 6617, "fields": [["n", 5]]}}, {"close": true}])"));
    ASSERT_TRUE(log.WaitFor(3));
    auto events = log.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].type, SESSION_EVENT_DATA);
    EXPECT_EQ(NumberOf(events[1]), 5);
    EXPECT_EQ(events[2].type, SESSION_EVENT_CLOSED);
    EXPECT_EQ(events[2].session, session);
    EXPECT_FALSE(events[2].message);
}

TEST_F(SessionE2E, EventsOfANewSessionFindItsIdStored)
{
    // Handlers drop events of other sessions by comparing with GetSessionId(), so the id must
    // be stored before the first event of the session reaches the handler: first with no
    // session open, then replacing one.
    EagerConnection connection;
    EventLog log;
    std::mutex seenMutex;
    std::vector<std::pair<uint32_t, uint16_t>> seen;  // (event's session, GetSessionId() then)
    ServerMsgProcessor processor(new NumberProcess({}));
    ASSERT_TRUE(processor.Init(&env.owner, &connection, env.pumps));
    for (size_t round = 1; round <= 2; ++round) {
        uint16_t session = processor.Create2("tcp:127.0.0.1:1;", 1, [&](int type, SessionData* data) {
            {
                std::lock_guard<std::mutex> lock(seenMutex);
                seen.emplace_back(data->session, processor.GetSessionId());
            }
            connection.Handled();
            log.Add(type, data);
        });
        ASSERT_NE(session, 0);
        ASSERT_TRUE(log.WaitFor(round));
        EXPECT_EQ(log.Events()[round - 1].type, SESSION_EVENT_CREATED);
        EXPECT_EQ(log.Events()[round - 1].session, session);
    }
    std::lock_guard<std::mutex> lock(seenMutex);
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& event : seen) EXPECT_EQ(event.first, event.second);
}

// Registers the processor for message 201888 on its own pump, as the meeting data does.
bool TakePackets(ServerMsgProcessor& processor)
{
    threadpump::IMsgPump* pump = processor.GetOwnPump();
    return pump && pump->AddMsgHandlerForId(MEETING_MSG_SESSION_PACKET, &processor);
}

// A packet handed straight to the processor's own pump (message 201888), for exact control of
// what is queued where.
void PostPacket(ServerMsgProcessor& processor, uint32_t type, uint16_t session)
{
    auto* packet = new avcore::SessionPacket{};
    packet->type = type;
    packet->session = session;
    ASSERT_TRUE(processor.GetOwnPumpClient()->Post(processor.GetTargetKey(), MEETING_MSG_SESSION_PACKET, 0,
                                                   0, reinterpret_cast<uintptr_t>(packet)));
}

TEST_F(SessionE2E, StaleEventsAfterClosedAreReleasedOrIgnored)
{
    EventLog first;
    EventLog second;
    std::vector<Event> accepted;
    std::mutex acceptedMutex;
    auto processor = NewProcessor(new NumberProcess({6617}));
    ASSERT_TRUE(TakePackets(*processor));
    uint16_t old = Open(*processor, "meeting", first);

    PumpBlocker blocker(env.OwnerPump(), &env.owner);
    PumpMarker marker(processor->GetOwnPump(), processor->GetOwnPumpClient());

    // An event of the old session waits on the owner's pump while the session is closed: it
    // is released without reaching any handler.
    ASSERT_TRUE(blocker.Block());
    PostPacket(*processor, SESSION_EVENT_CLOSED, old);
    ASSERT_TRUE(marker.Drain());
    processor->Closed();
    EXPECT_EQ(processor->GetSessionId(), 0);
    blocker.Release();

    // Another one is still queued when a new session installs its handler: it reaches that
    // handler, which sees that it belongs to another session and ignores it.
    ASSERT_TRUE(blocker.Block());
    PostPacket(*processor, SESSION_EVENT_CLOSED, old);
    ASSERT_TRUE(marker.Drain());
    uint16_t fresh = processor->Create2(servers.Link("meeting").c_str(), 1, [&](int type, SessionData* data) {
        if (data->session == processor->GetSessionId()) {
            std::lock_guard<std::mutex> lock(acceptedMutex);
            accepted.push_back(Event{type, data->session, data->cmdId, data->message});
        }
        second.Add(type, data);
    });
    ASSERT_NE(fresh, 0);
    ASSERT_NE(fresh, old);
    blocker.Release();
    ASSERT_TRUE(second.WaitFor(2));
    auto seen = second.Events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].session, old);
    EXPECT_EQ(seen[0].type, SESSION_EVENT_CLOSED);
    EXPECT_EQ(seen[1].session, fresh);
    EXPECT_EQ(seen[1].type, SESSION_EVENT_CREATED);
    std::lock_guard<std::mutex> lock(acceptedMutex);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].type, SESSION_EVENT_CREATED);
    EXPECT_EQ(first.Events().size(), 1u);  // the first handler saw only its 4097
}

// A framed body of a packet handed in by message 201888.
std::string Framed(const std::string& text)
{
    return std::string(1, '\0') + text;
}

TEST_F(SessionE2E, PacketMessageIsDecodedLikeAReceivedPacket)
{
    EventLog log;
    auto processor = NewProcessor(new NumberProcess({6617}));
    ASSERT_TRUE(TakePackets(*processor));
    uint16_t session = Open(*processor, "meeting", log);
    PumpMarker marker(processor->GetOwnPump(), processor->GetOwnPumpClient());

    const std::string good = Framed("<cmd id=\"6617\"><n val=\"5\" /></cmd>");
    const std::string bad = Framed("<cmd id=\"6617\"><n val=");
    for (const std::string* body : {&bad, &good}) {
        auto* packet = new avcore::SessionPacket{};
        packet->type = SESSION_EVENT_DATA;
        packet->session = session;
        packet->data = reinterpret_cast<const uint8_t*>(body->data());
        packet->length = static_cast<uint32_t>(body->size());
        ASSERT_TRUE(processor->GetOwnPumpClient()->Post(processor->GetTargetKey(), MEETING_MSG_SESSION_PACKET,
                                                        0, 0, reinterpret_cast<uintptr_t>(packet)));
    }
    // Without a packet the message does nothing.
    ASSERT_TRUE(processor->GetOwnPumpClient()->Post(processor->GetTargetKey(), MEETING_MSG_SESSION_PACKET, 0,
                                                    0, 0));
    ASSERT_TRUE(marker.Drain());
    ASSERT_TRUE(log.WaitFor(2));
    auto events = log.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, SESSION_EVENT_DATA);
    EXPECT_EQ(events[1].session, session);
    EXPECT_EQ(NumberOf(events[1]), 5);
}

// What a message weighs is its decoded text: a compressed packet of a few hundred bytes that
// inflates to 40 KB counts as 40 KB (what is kept of it before the room takes the session is
// bounded by this count), a plain one as its text.
TEST_F(SessionE2E, AMessageWeighsItsDecodedText)
{
    EventLog log;
    auto processor = NewProcessor(new NumberProcess({6617}));
    uint16_t session = Open(*processor, "meeting", log);
    const std::string padding(40000, 'a');
    ASSERT_TRUE(servers.Push("meeting", R"([{"send": {"id": 6617, "fields": [["n", 1], ["pad", ")" + padding +
                                            R"("]]}}, {"send": {"id": 6617, "fields": [["n", 2]]}}])"));
    ASSERT_TRUE(log.WaitFor(3));
    const auto events = log.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].session, session);
    EXPECT_EQ(NumberOf(events[1]), 1);
    EXPECT_GT(events[1].bytes, padding.size());
    EXPECT_LT(events[1].bytes, padding.size() + 200);
    const std::string plain = "<cmd id=\"6617\"><n val=\"2\" /></cmd>";
    EXPECT_GT(events[2].bytes, 0u);
    EXPECT_LT(events[2].bytes, plain.size() + 60);
}

TEST_F(SessionE2E, UnInitFreesEventsStillQueuedForTheOwner)
{
    EventLog log;
    auto processor = NewProcessor(new NumberProcess({6617}));
    ASSERT_TRUE(TakePackets(*processor));
    uint16_t session = Open(*processor, "meeting", log);
    PumpBlocker blocker(env.OwnerPump(), &env.owner);
    {
        PumpMarker marker(processor->GetOwnPump(), processor->GetOwnPumpClient());
        ASSERT_TRUE(blocker.Block());
        PostPacket(*processor, SESSION_EVENT_CLOSED, session);
        PostPacket(*processor, SESSION_EVENT_CLOSED, session);
        ASSERT_TRUE(marker.Drain());
    }
    // The two events wait behind the blocker; after UnInit the pump would drop them unseen, so
    // the processor frees them (the leak checker watches).
    processor->Closed();
    processor->UnInit();
    blocker.Release();
    PumpMarker ownerMarker(env.OwnerPump(), &env.owner);
    ASSERT_TRUE(ownerMarker.Drain());
    EXPECT_EQ(log.Events().size(), 1u);
    EXPECT_FALSE(processor->SendCmd([](TiXmlElement* cmd) { return XmlSetCmdId(cmd, 6617); }));
}

TEST_F(SessionE2E, HandlerThatClosesItsSessionKeepsRunning)
{
    std::promise<int> done;
    auto processor = NewProcessor(new NumberProcess({6617}));
    // The handler owns state that dies with it; it closes the session (emptying itself) and
    // then goes on using that state, as the entrance server's handler does.
    auto state = std::make_shared<std::vector<int>>(1000, 7);
    uint16_t session =
        processor->Create2(servers.Link("entrance").c_str(), 1, [&, state](int type, SessionData*) {
            if (type != SESSION_EVENT_CREATED) return;
            processor->Closed();
            processor->SetHandler([](int, SessionData*) {});
            int sum = 0;
            for (int v : *state) sum += v;
            done.set_value(sum);
        });
    ASSERT_NE(session, 0);
    state.reset();
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(vyntest::kWaitTimeout), std::future_status::ready);
    EXPECT_EQ(result.get(), 7000);
    EXPECT_EQ(processor->GetSessionId(), 0);
    EXPECT_TRUE(servers.Wait("entrance", "close"));
}

TEST_F(SessionE2E, UnInitOfOneProcessorLeavesOtherCallbacksAlone)
{
    EventLog logOne, logTwo;
    auto one = NewProcessor(new NumberProcess({6617}));
    auto two = NewProcessor(new NumberProcess({6617}));
    Open(*one, "front", logOne);
    uint16_t sessionTwo = Open(*two, "meeting", logTwo);

    // A callback record of an unrelated client.
    struct Sink : commonutil::IMsgHandler {
        bool HandleProcess(commonutil::Message* message) override
        {
            client->FreeMessage(message);
            got.set_value();
            return true;
        }
        MsgPumpClient* client = nullptr;
        std::promise<void> got;
    } sink;
    sink.client = &env.owner;
    PumpRegistration sinkOnPump(env.OwnerPump(), &sink, 454545);
    ASSERT_TRUE(sinkOnPump.Added());
    WBASE_NOTIFY notify{};
    env.owner.MakeNotify(454545, sink.GetTargetKey(), &notify);

    one->UnInit();

    EXPECT_EQ(WBaseNotifyCall(&notify, 0, 0, 0), 1);
    EXPECT_EQ(sink.got.get_future().wait_for(vyntest::kWaitTimeout), std::future_status::ready);
    ASSERT_TRUE(servers.Push("meeting", R"([{"send": {"id": 6617, "fields": [["n", 8]]}}])"));
    ASSERT_TRUE(logTwo.WaitFor(2));
    auto events = logTwo.Events();
    EXPECT_EQ(events[1].session, sessionTwo);
    EXPECT_EQ(NumberOf(events[1]), 8);
    EXPECT_EQ(logOne.Events().size(), 1u);
}

TEST_F(SessionE2E, ServerDecodesWhatSendCmdFramed)
{
    EventLog log;
    auto processor = NewProcessor(new NumberProcess({6617}));
    Open(*processor, "front", log);
    std::string longText(600, 'a');
    for (size_t i = 0; i < longText.size(); ++i) longText[i] = static_cast<char>('a' + (i * 7) % 26);
    auto writer = [](TiXmlElement* cmd, int32_t id, std::string text, std::u16string wide) {
        XmlSetCmdId(cmd, static_cast<uint16_t>(id));
        XmlSetCmdVer(cmd, "2.0");
        XmlAddValChild(cmd, "Text", text.c_str());
        XmlAddValChildW(cmd, "Name", wide.c_str());
        return true;
    };
    // Short bodies go plain, long ones compressed; the server decodes both with its own code.
    ASSERT_TRUE(processor->SendCmd(writer, 30000, std::string("a<b&\"c'"), std::u16string(u"会议 \u00e9")));
    ASSERT_TRUE(processor->SendCmd(writer, 30002, longText, std::u16string(u"x")));
    rapidjson::Document records;
    ASSERT_TRUE(servers.Wait("front", "recv", 2, -1, vyntest::kWaitSeconds, &records));
    EXPECT_EQ(servers.Count("front", "bad"), 0);
    const rapidjson::Value& r = records["records"];
    ASSERT_TRUE(r.IsArray());
    ASSERT_EQ(r.Size(), 2u);
    EXPECT_EQ(r[0]["id"].GetInt(), 30000);
    EXPECT_EQ(r[0]["flag"].GetInt(), 0);
    EXPECT_STREQ(r[0]["ver"].GetString(), "2.0");
    EXPECT_STREQ(r[0]["xml"].GetString(),
                 "<cmd id=\"30000\" ver=\"2.0\"><Text val='a&lt;b&amp;&quot;c&apos;' /><Name val=\"会议 é\" /></cmd>");
    EXPECT_EQ(r[1]["id"].GetInt(), 30002);
    EXPECT_EQ(r[1]["flag"].GetInt(), 1);
    EXPECT_NE(std::string(r[1]["xml"].GetString()).find(longText), std::string::npos);
}

TEST_F(SessionE2E, SendCmdRefusesWithoutSessionOrWhenTheWriterDeclines)
{
    EventLog log;
    auto processor = NewProcessor(new NumberProcess({6617}));
    int calls = 0;
    auto writer = [&](TiXmlElement* cmd, int32_t id) {
        ++calls;
        return id != 0 && XmlSetCmdId(cmd, static_cast<uint16_t>(id));
    };
    EXPECT_FALSE(processor->SendCmd(writer, 30010));
    EXPECT_EQ(calls, 0);

    Open(*processor, "front", log);
    EXPECT_FALSE(processor->SendCmd(writer, 0));  // the writer declines
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(processor->SendCmd([](TiXmlElement*) { return true; }));  // no id: not sent
    // Too long for the framing even compressed.
    std::string noise(70000, '\0');
    uint32_t seed = 12345;
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('!' + (seed >> 16) % 90);
    }
    EXPECT_FALSE(processor->SendCmd(
        [](TiXmlElement* cmd, const std::string& text) {
            XmlSetCmdId(cmd, 30010);
            return XmlAddValChild(cmd, "T", text.c_str());
        },
        noise));
    EXPECT_TRUE(processor->SendCmd(writer, 30010));
    EXPECT_TRUE(servers.Wait("front", "recv", 1, 30010));
    EXPECT_EQ(servers.Count("front", "recv"), 1);
    EXPECT_EQ(servers.Count("front", "bad"), 0);
}

TEST_F(SessionE2E, SendCmdHandsTheWriterItsOwnCopies)
{
    EventLog log;
    auto processor = NewProcessor(new NumberProcess({}));
    Open(*processor, "meeting", log);
    std::vector<int> blocks = {3, 1, 2};
    auto sortingWriter = [](TiXmlElement* cmd, std::vector<int>& values) {
        std::sort(values.begin(), values.end());
        XmlSetCmdId(cmd, 6513);
        for (int v : values) XmlAddValChildInt(cmd, "B", v);
        return true;
    };
    ASSERT_TRUE(processor->SendCmd(sortingWriter, blocks));
    EXPECT_EQ(blocks, (std::vector<int>{3, 1, 2}));
    rapidjson::Document records;
    ASSERT_TRUE(servers.Wait("meeting", "recv", 1, 6513, vyntest::kWaitSeconds, &records));
    ASSERT_TRUE(records["records"].IsArray() && records["records"].Size() == 1);
    EXPECT_STREQ(records["records"][0]["xml"].GetString(), "<cmd id=\"6513\"><B val=\"1\" /><B val=\"2\" /><B val=\"3\" /></cmd>");
}

TEST_F(SessionE2E, LongLinksArePassedOnEmpty)
{
    EventLog log;
    auto processor = NewProcessor(new NumberProcess({}));
    // 1022 UTF-8 bytes still fit; the link is then well formed but names a refused port.
    vyntest::ClosedPort refused;
    std::u16string fits = commonutil::ToUtf16(refused.Link());
    fits.append(1022 - refused.Link().size(), u';');
    ASSERT_NE(processor->Create1(fits.c_str(), 1, log.Handler()), 0);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(log.Events()[0].type, SESSION_EVENT_CREATE_FAIL);
    // One more byte and the connection sees an empty link, which names nothing to open.
    std::u16string tooLong = fits + u";";
    EXPECT_EQ(processor->Create1(tooLong.c_str(), 1, log.Handler()), 0);
}

} // namespace
