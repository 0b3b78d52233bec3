// The front-server commands on a real session against the local front server: login, room list
// and room login round trips, the three one-way commands as the server receives them, and a log
// of the whole sequence that holds no secret.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "CommonUtil/TextConvert.h"
#include "EntranceTestEnv.h"
#include "protocol/FrontServerProtocol.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionEventProcess.h"
#include "TestServers.h"

using namespace meetingcore;

namespace {

// A copy of what the handler was given. Sharing the message keeps its content alive after the
// handler has returned, so the test can unpack it later.
struct Event {
    int type;
    uint32_t cmdId;
    std::shared_ptr<SessionMsg> message;
};

// Passes session events from the handler to the waiting test. The lock guards the list, since the
// handler may be called on another thread. Handler() captures this, so the object must stay at its
// address while events can still arrive.
class Events {
public:
    SessionHandler Handler()
    {
        return [this](int type, SessionData* data) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back(Event{type, data->cmdId, data->message});
            m_changed.notify_all();
        };
    }
    // The first event of that type (and command) not taken yet.
    bool Take(int type, uint32_t cmdId, Event& out)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The condition is checked before the first wait, so an event that arrived before Take was
        // called is found at once.
        bool found = m_changed.wait_for(lock, vyntest::kWaitTimeout, [&] {
            for (auto it = m_events.begin(); it != m_events.end(); ++it)
                if (it->type == type && it->cmdId == cmdId) {
                    out = *it;
                    // Erasing invalidates the iterator, so the event is copied out first and the
                    // loop is left straight away.
                    m_events.erase(it);
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// The record of the one received command of that id, as the server read it.
std::string ReceivedXml(vyntest::TestServers& servers, int cmdId)
{
    rapidjson::Document records;
    if (!servers.Wait("front", "recv", 1, cmdId, vyntest::kWaitSeconds, &records)) return "(not received)";
    return records["records"][0]["xml"].GetString();
}

// The account password is given in UTF-8, with \xc3\xa9 for the accented letter, and matches the
// UTF-16 password of the login once that is converted. The second room has no password and no
// counts.
const char* kFrontScript =
    "{\"front\": {\"family\": {\"accounts\": {\"alice\": \"S3cr\xc3\xa9t-pw\"}, \"LocalNodeID\": \"N7\","
    " \"LocalUserID\": 4242, \"RoomNodeID\": \"R1\", \"IsTopNode\": 1, \"Token\": \"room-t0ken-XYZ\","
    " \"rooms\": [{\"RoomID\": 1234, \"Name\": \"Board\", \"RoomAppID\": 2, \"MaxUserCount\": 16,"
    " \"CurUserCount\": 3, \"Password\": \"r00m-pass\"}, {\"RoomID\": 99, \"Name\": \"Other\"}]}}}";

} // namespace

TEST(FrontServerE2E, LoginRoomListRoomLoginAndLogoutCommands)
{
    entrancetest::Env env;
    ASSERT_TRUE(env.Ready());
    vyntest::TestServers servers(kFrontScript);
    ASSERT_TRUE(servers.Started());

    AppConfigParam config;
    config.ClientType = 3;
    config.CurTerminalType = 21;
    config.RoomAppID = 2;
    config.ProductID = u"VynPC";
    LoginParam login;
    login.account_type = 1;
    login.user_name = u"alice";
    login.password = u"S3cr\u00e9t-pw";
    login.token = u"user-t0ken-ABC";

    // Drops what the setup has logged, so that the log read at the end covers this sequence.
    env.TakeLog();
    Events events;  // outlives the processor that delivers to it
    ServerMsgProcessor processor(new FrontServerEventProcess());
    ASSERT_TRUE(processor.Init(&env.owner, env.connection, env.pumps));
    const uint16_t session =
        processor.Create1(commonutil::ToUtf16(servers.Link("front")).c_str(), 2, events.Handler());
    ASSERT_NE(session, 0);
    Event event;
    // The test waits for the session to be created before it sends anything. This event belongs to
    // no command, hence the command id 0.
    ASSERT_TRUE(events.Take(SESSION_EVENT_CREATED, 0, event));

    // User login.
    ASSERT_TRUE(processor.SendCmd(WriteFrontUserLoginReq, session, &login, &config, env.connection));
    ASSERT_TRUE(events.Take(SESSION_EVENT_DATA, 30001, event));
    EXPECT_TRUE((DispatchSessionMsg<int32_t, LocalDoMainInfo>(event.message, [](int32_t& result, LocalDoMainInfo& info) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(info.LocalUserID, 4242);
        EXPECT_EQ(info.LocalNodeID, "N7");
        EXPECT_EQ(info.Version, "2.0");
    })));
    // The expected address is put together at run time because the port comes from the running
    // server. It must equal the one the writer got from the real connection.
    const std::string front = "127.0.0.1:" + std::to_string(servers.Port("front"));
    EXPECT_EQ(ReceivedXml(servers, 30000),
              "<cmd id=\"30000\" ver=\"2.0\"><ClientType val=\"3\" /><TerminalType val=\"21\" /><AppType val=\"2\" />"
              "<ProductName val=\"VynPC\" /><UserType val=\"1\" /><UserLoginType val=\"1\" /><UserName val=\"alice\" />"
              "<UserPassword val=\"S3cr\xc3\xa9t-pw\" /><Token val=\"user-t0ken-ABC\" /><LoginServerAddr val=\"" +
                  front + "\" /></cmd>");

    // Room list.
    ASSERT_TRUE(processor.SendCmd(WriteQueryUserRoomListReq, 1));
    ASSERT_TRUE(events.Take(SESSION_EVENT_DATA, 30003, event));
    EXPECT_TRUE((DispatchSessionMsg<int32_t, std::list<RoomInfo>, int32_t>(
        event.message, [](int32_t& result, std::list<RoomInfo>& rooms, int32_t& top) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(top, 1);
            ASSERT_EQ(rooms.size(), 2u);
            EXPECT_EQ(rooms.front().RealRoomID, 1234u);
            EXPECT_EQ(rooms.front().Name, u"Board");
            EXPECT_EQ(rooms.front().RoomAppID, 2);
            EXPECT_EQ(rooms.front().MaxUserCount, 16);
            EXPECT_EQ(rooms.front().CurUserCount, 3);
            EXPECT_EQ(rooms.front().RoomNodeID, "R1");
            EXPECT_EQ(rooms.back().RealRoomID, 99u);
        })));
    EXPECT_EQ(ReceivedXml(servers, 30002),
              "<cmd id=\"30002\" ver=\"2.0\"><IsGetAllList val=\"1\" /><IsGetRoomDesc val=\"0\" /></cmd>");

    // Room login.
    const char16_t* roomPassword = u"r00m-pass";
    const char* nodeId = "R1";
    ASSERT_TRUE(processor.SendCmd(WriteLoginFrontRoomReq, 1234u, roomPassword, nodeId, 2));
    ASSERT_TRUE(events.Take(SESSION_EVENT_DATA, 30005, event));
    std::string roomToken;
    EXPECT_TRUE((DispatchSessionMsg<int32_t, RoomInfo>(event.message, [&](int32_t& result, RoomInfo& room) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(room.RoomID, 1234u);
        EXPECT_EQ(room.RealRoomID, 1234u);
        EXPECT_EQ(room.RoomNodeID, "R1");
        EXPECT_EQ(room.RoomSrvNodeID, "S1");
        // The token is copied out, since it is needed for the free-room command after the message
        // has been dealt with.
        roomToken = room.Token;
        ASSERT_EQ(room.Servers.size(), 1u);
        EXPECT_EQ(room.Servers[0].SrvAddr, "tcp:127.0.0.1:" + std::to_string(servers.Port("meeting")));
        EXPECT_EQ(room.Servers[0].SrvName, u"meeting");
    })));
    EXPECT_EQ(roomToken, "room-t0ken-XYZ");
    EXPECT_EQ(ReceivedXml(servers, 30004),
              "<cmd id=\"30004\" ver=\"2.0\"><RoomID val=\"1234\" /><RoomPassword val=\"r00m-pass\" />"
              "<RoomNodeID val=\"R1\" /><RoomAppID val=\"2\" /><PreferServer val=\"\" /></cmd>");

    // The one-way commands, as the server receives them.
    const char* token = roomToken.c_str();
    ASSERT_TRUE(processor.SendCmd(WriteFreeFrontRoomReq, 1234u, nodeId, token));
    ASSERT_TRUE(processor.SendCmd(WriteLogoutFrontRoomReq, 1234u, nodeId));
    ASSERT_TRUE(processor.SendCmd(WriteExitFrontServerReq));
    // These commands have no reply to wait for, so the server's own records show that they
    // arrived.
    EXPECT_EQ(ReceivedXml(servers, 30006),
              "<cmd id=\"30006\" ver=\"2.0\"><RoomID val=\"1234\" /><RoomNodeID val=\"R1\" />"
              "<Token val=\"room-t0ken-XYZ\" /></cmd>");
    EXPECT_EQ(ReceivedXml(servers, 30008), "<cmd id=\"30008\" ver=\"2.0\"><RoomID val=\"1234\" /><RoomNodeID val=\"R1\" /></cmd>");
    EXPECT_EQ(ReceivedXml(servers, 30010), "<cmd id=\"30010\" />");
    // Counted after the exit command has been received, so an answer to one of the earlier one-way
    // commands would have had time to show up as a fourth.
    EXPECT_EQ(servers.Count("front", "sent"), 3);  // only the three replies

    processor.Closed();
    processor.UnInit();

    // The whole sequence was logged, every secret as the fixed mask.
    const std::string log = env.TakeLog();
    EXPECT_NE(log.find("PrintXml:<cmd id=\"30000\""), std::string::npos) << log;
    // The mask has a fixed length and does not give away how long the secret was.
    EXPECT_NE(log.find("<UserPassword val=\"******\" /><Token val=\"******\" />"), std::string::npos) << log;
    EXPECT_NE(log.find("<RoomPassword val=\"******\" />"), std::string::npos) << log;
    EXPECT_NE(log.find("PrintXml:<cmd id=\"30005\""), std::string::npos) << log;
    // Searches for fragments instead of whole values. "S3cr" stops before the accented letter, so
    // a leak would be found however that letter was encoded. The room token matters for incoming
    // text as well, as the server sends it in reply 30005.
    for (const char* secret : {"S3cr", "user-t0ken", "r00m-pass", "room-t0ken"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

TEST(FrontServerE2E, RefusedLoginAndUnknownRoom)
{
    entrancetest::Env env;
    ASSERT_TRUE(env.Ready());
    vyntest::TestServers servers(kFrontScript);
    ASSERT_TRUE(servers.Started());
    AppConfigParam config;
    LoginParam login;
    login.user_name = u"alice";
    login.password = u"wrong";

    Events events;
    ServerMsgProcessor processor(new FrontServerEventProcess());
    ASSERT_TRUE(processor.Init(&env.owner, env.connection, env.pumps));
    const uint16_t session =
        processor.Create1(commonutil::ToUtf16(servers.Link("front")).c_str(), 2, events.Handler());
    Event event;
    ASSERT_TRUE(events.Take(SESSION_EVENT_CREATED, 0, event));
    ASSERT_TRUE(processor.SendCmd(WriteFrontUserLoginReq, session, &login, &config, env.connection));
    ASSERT_TRUE(events.Take(SESSION_EVENT_DATA, 30001, event));
    EXPECT_TRUE((DispatchSessionMsg<int32_t, LocalDoMainInfo>(event.message, [](int32_t& result, LocalDoMainInfo& info) {
        // The server's refusal arrives as an ordinary reply with a nonzero result, so the node id
        // is not filled in. The session stays open and is used again below.
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(info.LocalNodeID.empty());
    })));

    // A password too long for the login is refused before anything is sent.
    login.password = std::u16string(300, u'p');
    EXPECT_FALSE(processor.SendCmd(WriteFrontUserLoginReq, session, &login, &config, env.connection));

    const char16_t* noPassword = nullptr;
    const char* nodeId = "R1";
    // Room 5 is not in the script. The typed null pointer is sent as an empty RoomPassword.
    ASSERT_TRUE(processor.SendCmd(WriteLoginFrontRoomReq, 5u, noPassword, nodeId, 0));
    ASSERT_TRUE(events.Take(SESSION_EVENT_DATA, 30005, event));
    EXPECT_TRUE((DispatchSessionMsg<int32_t, RoomInfo>(event.message, [](int32_t& result, RoomInfo& room) {
        EXPECT_EQ(result, 8450); // the unknown room's code
        EXPECT_TRUE(room.Token.empty());
    })));
    // A later command has been answered by now, so a second login sent before it would have been
    // counted. One record means that the refused call put nothing on the wire.
    EXPECT_EQ(servers.Count("front", "recv", 30000), 1);

    processor.Closed();
    processor.UnInit();
}
