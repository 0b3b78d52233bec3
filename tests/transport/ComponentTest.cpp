// The connection component as the framework reaches it: the library entry, the class table and
// the IXvpConnection object, with its notify record, against the local test servers.
#include "ClosedPort.h"
#include "SilentListener.h"
#include "ComponentModule.h"
#include "MediaRoom.h"
#include "TestServers.h"
#include "WBaseNotify.h"
#include "XvpConnection.h"
#include "XvpTransportLibrary.h"
#include "XvpConnectionTestControl.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace avcore;

namespace {

using Library = vyntest::XvpTransportLibrary;

// The module-wide test control (media logins refused or sent elsewhere) is in the test builds'
// library alone; the shipped one makes connections as well and has no such export to read.
TEST(XvpComponentEntry, ModuleTestControlOnlyInTheTestBuild) {
    Library tested;
    Library shipped("libXvpTransportShipped.so");
    ASSERT_TRUE(tested.loaded);
    ASSERT_TRUE(shipped.loaded) << dlerror();
    EXPECT_NE(tested.Symbol("XvpModuleTestControl"), nullptr);
    EXPECT_EQ(shipped.Symbol("XvpModuleTestControl"), nullptr);
    IXvpConnection* connection = shipped.Create();
    ASSERT_NE(connection, nullptr);
    XvpMediaServer server{};
    std::snprintf(server.address, sizeof(server.address), "127.0.0.1:1");
    EXPECT_EQ(connection->SetMediaServer(&server), S_OK);
    EXPECT_EQ(connection->LoginMediaTransport(), E_FAIL);  // nothing listens there
    connection->Release();
}

TEST(XvpComponentEntry, ModuleAndClassTable) {
    Library lib;
    ASSERT_TRUE(lib.loaded) << dlerror();
    EXPECT_EQ(lib.entry(nullptr), E_POINTER);
    ComponentModuleTable wrong{};
    wrong.size = sizeof(wrong) + 4;
    EXPECT_EQ(lib.entry(&wrong), E_FAIL);
    EXPECT_EQ(wrong.WDllGetClassObject, nullptr);

    const ComponentClassEntry* classes = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(lib.table.WDllGetClassTable(&classes, &count), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(*classes[0].clsid, CLSID_SessionManager2);
    uint32_t version = 0, second = 0, third = 7;
    EXPECT_EQ(lib.table.WDllGetVersion(&version, &second, &third), S_OK);
    EXPECT_EQ(version, 0x01000001u);
    EXPECT_EQ(third, 0u);

    void* object = nullptr;
    GUID other = CLSID_SessionManager2;
    other.Data1 ^= 1;
    EXPECT_EQ(lib.table.WDllGetClassObject(other, IID_IXvpConnection, nullptr, nullptr, &object), E_FAIL);
    EXPECT_EQ(lib.table.WDllGetClassObject(CLSID_SessionManager2, other, nullptr, nullptr, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(lib.table.WDllCanUnloadNow(), S_OK);

    IXvpConnection* connection = lib.Create();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(lib.table.WDllCanUnloadNow(), S_FALSE);
    IXvpTestControl* control = nullptr;
    ASSERT_EQ(connection->QueryInterface(IID_IXvpTestControl, reinterpret_cast<void**>(&control)), S_OK);
    EXPECT_EQ(control->Release(), 1u);
    // With no media server named, the media transport has nothing to log in to.
    EXPECT_EQ(connection->LoginMediaTransport(), E_FAIL);
    EXPECT_EQ(connection->StartMediaTransport(), E_FAIL);
    EXPECT_EQ(connection->SetMediaServer(nullptr), E_INVALIDARG);
    XvpMediaServer unterminated{};
    std::memset(unterminated.address, 'a', sizeof(unterminated.address));
    EXPECT_EQ(connection->SetMediaServer(&unterminated), E_INVALIDARG);
    EXPECT_EQ(connection->Release(), 0u);
    EXPECT_EQ(lib.table.WDllCanUnloadNow(), S_OK);
}

// What the notify record reported.
struct Reports {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::array<uintptr_t, 4>> calls;  // message id, value 1, value 2, value 3

    static int32_t Callback(uint32_t msgId, uintptr_t v1, uintptr_t v2, uintptr_t v3, void* user) {
        auto* self = static_cast<Reports*>(user);
        std::lock_guard<std::mutex> lk(self->mu);
        self->calls.push_back({msgId, v1, v2, v3});
        self->cv.notify_all();
        return 1;
    }
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, vyntest::kWaitTimeout, [&] { return calls.size() >= n; });
    }
};

class XvpComponentSessions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.loaded);
        ASSERT_TRUE(servers.Started());
        connection = lib.Create();
        ASSERT_NE(connection, nullptr);
        notify = {WBASE_NOTIFY_MODE_CALLBACK, &Reports::Callback, 10000, &reports};
    }
    void TearDown() override {
        if (connection) connection->Release();
    }
    std::vector<uint32_t> Drain(uint16_t session) {
        std::vector<uint32_t> types;
        while (const SessionPacket* p = connection->Receive(session)) types.push_back(p->type);
        return types;
    }

    Library lib;
    vyntest::TestServers servers;
    IXvpConnection* connection = nullptr;
    Reports reports;
    WBASE_NOTIFY notify{};
};

TEST_F(XvpComponentSessions, NotifyCarriesTheSessionAndPacketsFollow) {
    uint16_t s = connection->CreateSession(servers.Link("meeting").c_str(), 0, 7, &notify);
    ASSERT_NE(s, 0);
    notify.msgId = 1;  // the record was copied at creation
    ASSERT_TRUE(reports.WaitFor(1));
    {
        std::lock_guard<std::mutex> lk(reports.mu);
        EXPECT_EQ(reports.calls[0][0], 10000u);
        EXPECT_EQ(reports.calls[0][2], s);
    }
    EXPECT_EQ(Drain(s), std::vector<uint32_t>{XVP_PACKET_CREATED});
    ASSERT_TRUE(servers.Wait("meeting", "connect"));

    XvpSessionAddress address{};
    EXPECT_EQ(connection->GetSessionAddress(s, &address), 1);
    EXPECT_EQ(address.port, servers.Port("meeting"));
    const char body[] = "\0<cmd id=\"6501\" ver=\"4.0\" />";
    EXPECT_EQ(connection->Send(s, body, sizeof(body) - 1), S_OK);
    EXPECT_TRUE(servers.Wait("meeting", "recv", 1, 6501));

    ASSERT_TRUE(servers.Push("meeting", R"([{"send": {"id": 6605}}, {"close": true}])"));
    std::vector<uint32_t> types;
    for (size_t n = 2; types.size() < 2 && reports.WaitFor(n); ++n) {
        auto more = Drain(s);
        types.insert(types.end(), more.begin(), more.end());
    }
    EXPECT_EQ(types, (std::vector<uint32_t>{XVP_PACKET_DATA, XVP_PACKET_CLOSED}));
    connection->CloseSession(s);
}

TEST_F(XvpComponentSessions, RefusedConnectionAndLostSession) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::string refused = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + ";";

    uint16_t s = connection->CreateSession(refused.c_str(), 0, 1, &notify);
    ASSERT_NE(s, 0);
    ASSERT_TRUE(reports.WaitFor(1));
    EXPECT_EQ(Drain(s), std::vector<uint32_t>{XVP_PACKET_CREATE_FAIL});
    close(fd);
    connection->CloseSession(s);

    IXvpTestControl* control = nullptr;
    ASSERT_EQ(connection->QueryInterface(IID_IXvpTestControl, reinterpret_cast<void**>(&control)), S_OK);
    uint16_t s2 = connection->CreateSession(servers.Link("front").c_str(), 0, 1, &notify);
    ASSERT_TRUE(reports.WaitFor(2));
    EXPECT_EQ(Drain(s2), std::vector<uint32_t>{XVP_PACKET_CREATED});
    EXPECT_EQ(control->DropSession(s2), S_OK);
    ASSERT_TRUE(reports.WaitFor(3));
    EXPECT_EQ(Drain(s2), std::vector<uint32_t>{XVP_PACKET_CLOSED});
    EXPECT_EQ(control->GetNotifyCount(s2), 2u);
    connection->CloseSession(s2);
    EXPECT_EQ(control->GetSessionCount(), 0u);
    control->Release();
}

TEST_F(XvpComponentSessions, ShutdownRefusesNewSessions) {
    EXPECT_EQ(connection->CreateSession(nullptr, 0, 1, &notify), 0);
    EXPECT_EQ(connection->CreateSession(servers.Link("front").c_str(), 1, 1, &notify), 0);
    uint16_t s = connection->CreateSession(servers.Link("front").c_str(), 0, 1, &notify);
    ASSERT_TRUE(reports.WaitFor(1));
    connection->Shutdown();
    EXPECT_TRUE(servers.Wait("front", "close"));
    EXPECT_EQ(connection->Receive(s), nullptr);
    EXPECT_EQ(connection->CreateSession(servers.Link("front").c_str(), 0, 1, &notify), 0);
}

}  // namespace

namespace {

// The media transport logs in to the local media server as a room user, with the check code the
// AV entry gave that user; anything else is a failed media login.
class XvpMediaLogin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.loaded);
        ASSERT_TRUE(servers.Started());
        connection = lib.Create();
        ASSERT_NE(connection, nullptr);
        room = vyntest::JoinTestRoom(connection, servers, kUser);
        ASSERT_NE(room, 0) << "the room did not take the user";
        module = GetXvpModuleTestControl();
        ASSERT_NE(module, nullptr);
        module->Reset();
    }
    void TearDown() override {
        if (module) module->Reset();
        if (connection) {
            if (room) connection->CloseSession(room);
            connection->Release();
        }
    }
    // The media server's sessions: user id -> started.
    std::map<int, bool> MediaSessions() {
        std::map<int, bool> out;
        rapidjson::Document state = servers.Control(R"({"op": "media", "action": "state"})");
        if (!state.HasMember("sessions") || !state["sessions"].IsArray()) return out;
        for (const auto& s : state["sessions"].GetArray()) out[s["user"].GetInt()] = s["started"].GetBool();
        return out;
    }

    // Watched by `reports` (message 1004), logged in and started at the media server, or at
    // `redirect`, a server of the test's own.
    void LoginWatched(const std::string& redirect = "") {
        WBASE_NOTIFY notify{WBASE_NOTIFY_MODE_CALLBACK, &Reports::Callback, 1004, &reports};
        ASSERT_EQ(connection->WatchMediaTransport(&notify), S_OK);
        if (!redirect.empty()) module->RedirectMediaServer(redirect.c_str());
        XvpMediaServer server = vyntest::TestMediaServer(servers, kUser);
        ASSERT_EQ(connection->SetMediaServer(&server), S_OK);
        ASSERT_EQ(connection->LoginMediaTransport(), S_OK);
        ASSERT_EQ(connection->StartMediaTransport(), S_OK);
    }

    // The first report tells that the login was made again, on a session other than `before`.
    void ExpectRenewed(const XvpMediaSession& before) {
        ASSERT_TRUE(reports.WaitFor(1));
        {
            std::lock_guard<std::mutex> lk(reports.mu);
            EXPECT_EQ(reports.calls[0], (std::array<uintptr_t, 4>{1004, kXvpMediaSessionRenewed, 0, 0}));
        }
        XvpMediaSession renewed{};
        ASSERT_EQ(connection->GetMediaSession(&renewed), S_OK);
        EXPECT_NE(renewed.token, before.token);
    }

    static constexpr uint32_t kUser = 4321;
    Reports reports;
    Library lib;
    vyntest::TestServers servers{vyntest::kMediaRoomScript};
    IXvpConnection* connection = nullptr;
    IXvpModuleTestControl* module = nullptr;
    uint16_t room = 0;
};

TEST_F(XvpMediaLogin, RoomUserWithTheEntrysCheckCodeIsLoggedInAndStarted) {
    XvpMediaServer server = vyntest::TestMediaServer(servers, kUser);
    ASSERT_EQ(connection->SetMediaServer(&server), S_OK);
    EXPECT_EQ(connection->StartMediaTransport(), E_FAIL);  // no login yet
    ASSERT_EQ(connection->LoginMediaTransport(), S_OK);
    EXPECT_EQ(MediaSessions(), (std::map<int, bool>{{int(kUser), false}}));
    ASSERT_EQ(connection->StartMediaTransport(), S_OK);
    EXPECT_EQ(MediaSessions(), (std::map<int, bool>{{int(kUser), true}}));
    // A second login replaces the first: one session on the server.
    ASSERT_EQ(connection->LoginMediaTransport(), S_OK);
    EXPECT_EQ(connection->StartMediaTransport(), S_OK);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return MediaSessions().size() == 1; }));
    // Shutting the connection down ends the media session on the server.
    connection->Shutdown();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return MediaSessions().empty(); }));
    EXPECT_LT(connection->LoginMediaTransport(), 0);
    EXPECT_LT(connection->StartMediaTransport(), 0);
}

TEST_F(XvpMediaLogin, RefusedOrUnreachableServerFailsTheLogin) {
    vyntest::ClosedPort closed;
    struct Row {
        const char* name;
        uint32_t user;
        uint32_t checkCode;
        std::string address;  // empty: the media server's own
    } rows[] = {
        {"wrong check code", kUser, vyntest::RoomCheckCode(servers, kUser) + 1, ""},
        {"user not in the room", kUser + 1, vyntest::RoomCheckCode(servers, kUser), ""},
        {"nothing listens", kUser, 0, "127.0.0.1:" + std::to_string(closed.Port())},
        {"not host:port", kUser, 0, "127.0.0.1:99999"},
        {"the meeting server, which answers no media login", kUser, 0,
         "127.0.0.1:" + std::to_string(servers.Port("meeting"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XvpMediaServer server = vyntest::TestMediaServer(servers, row.user, row.checkCode);
        if (!row.address.empty()) std::snprintf(server.address, sizeof(server.address), "%s", row.address.c_str());
        ASSERT_EQ(connection->SetMediaServer(&server), S_OK);
        EXPECT_EQ(connection->LoginMediaTransport(), E_FAIL);
        EXPECT_EQ(connection->StartMediaTransport(), E_FAIL);
        EXPECT_TRUE(MediaSessions().empty());
    }
}

// The media processor reaches the started login's session and subscribes through it; without a
// started login there is no session and no subscription.
TEST_F(XvpMediaLogin, SessionOfAStartedLoginAndSubscriptionsOnItsConnection) {
    XvpMediaSession session{};
    EXPECT_EQ(connection->GetMediaSession(nullptr), E_POINTER);
    EXPECT_EQ(connection->GetMediaSession(&session), E_FAIL);  // nothing named yet
    EXPECT_EQ(connection->SubscribeMedia(7, 2, 0, 1), E_FAIL);
    XvpMediaServer server = vyntest::TestMediaServer(servers, kUser);
    ASSERT_EQ(connection->SetMediaServer(&server), S_OK);
    ASSERT_EQ(connection->LoginMediaTransport(), S_OK);
    EXPECT_EQ(connection->GetMediaSession(&session), E_FAIL);  // logged in, not started

    ASSERT_EQ(connection->StartMediaTransport(), S_OK);
    ASSERT_EQ(connection->GetMediaSession(&session), S_OK);
    rapidjson::Document ports = servers.Control(R"({"op": "media", "action": "ports"})");
    ASSERT_TRUE(ports.HasMember("media") && ports["media"].IsInt());
    EXPECT_STREQ(session.host, "127.0.0.1");
    EXPECT_EQ(session.udpPort, ports["media"].GetInt());
    EXPECT_NE(session.token, 0u);
    EXPECT_EQ(session.roomUserId, kUser);

    using Streams = std::vector<std::array<int64_t, 3>>;
    auto subscriptions = [&] {
        Streams out;
        rapidjson::Document state = servers.Control(R"({"op": "media", "action": "state"})");
        for (const auto& s : state["sessions"].GetArray()) {
            for (const auto& sub : s["subscriptions"].GetArray())
                out.push_back({sub[0].GetInt64(), sub[1].GetInt64(), sub[2].GetInt64()});
        }
        return out;
    };
    // The server grants a stream only of a room user who publishes it.
    ASSERT_TRUE(vyntest::PublishTestMedia(connection, room, kUser, 2, 255));
    EXPECT_EQ(connection->SubscribeMedia(kUser, 2, 255, 1), S_OK);
    EXPECT_EQ(connection->SubscribeMedia(kUser, 2, 0, 1), E_FAIL);                  // not published
    EXPECT_EQ(connection->SubscribeMedia(0xFFFFFFFFu, 255, 255, 1), E_FAIL);  // the widest names: no such user
    EXPECT_EQ(subscriptions(), (Streams{{kUser, 2, 255}}));
    EXPECT_EQ(connection->SubscribeMedia(0xFFFFFFFFu, 255, 255, 0), S_OK);
    EXPECT_EQ(subscriptions(), (Streams{{kUser, 2, 255}}));
    EXPECT_EQ(connection->SubscribeMedia(kUser, 2, 255, 0), S_OK);
    EXPECT_TRUE(subscriptions().empty());

    // A new login that is not started yet stands on no session; a shut-down connection has none.
    ASSERT_EQ(connection->LoginMediaTransport(), S_OK);
    EXPECT_EQ(connection->GetMediaSession(&session), E_FAIL);
    ASSERT_EQ(connection->StartMediaTransport(), S_OK);
    EXPECT_EQ(connection->GetMediaSession(&session), S_OK);
    connection->Shutdown();
    EXPECT_EQ(connection->GetMediaSession(&session), E_FAIL);
    EXPECT_EQ(connection->SubscribeMedia(7, 2, 0, 1), E_FAIL);
}

TEST_F(XvpMediaLogin, TestControlStillRefusesEitherStep) {
    XvpMediaServer server = vyntest::TestMediaServer(servers, kUser);
    ASSERT_EQ(connection->SetMediaServer(&server), S_OK);
    module->RefuseMediaTransport(kXvpLoginMediaTransport, true);
    EXPECT_EQ(connection->LoginMediaTransport(), E_FAIL);
    EXPECT_EQ(connection->StartMediaTransport(), E_FAIL);
    EXPECT_TRUE(MediaSessions().empty());
    module->Reset();
    module->RefuseMediaTransport(kXvpStartMediaTransport, true);
    EXPECT_EQ(connection->LoginMediaTransport(), S_OK);
    EXPECT_EQ(connection->StartMediaTransport(), E_FAIL);
    EXPECT_EQ(MediaSessions(), (std::map<int, bool>{{int(kUser), false}}));
}

}  // namespace

namespace {

// A started media login whose control connection the server cuts logs in again by itself and
// tells the watch record; a server that refuses the new login leaves no session and says so.
TEST_F(XvpMediaLogin, CutControlConnectionIsLoggedInAgainOrReportedClosed) {
    ASSERT_NO_FATAL_FAILURE(LoginWatched());
    XvpMediaSession first{};
    ASSERT_EQ(connection->GetMediaSession(&first), S_OK);
    const std::string drop = R"({"op": "media", "action": "drop", "user": )" + std::to_string(kUser) + "}";

    rapidjson::Document answer = servers.Control(drop);
    ASSERT_TRUE(answer.HasMember("ok") && answer["ok"].GetBool());
    ASSERT_NO_FATAL_FAILURE(ExpectRenewed(first));
    EXPECT_EQ(MediaSessions(), (std::map<int, bool>{{int(kUser), true}}));

    servers.Control(R"({"op": "media", "action": "refuse", "user": )" + std::to_string(kUser) + "}");
    answer = servers.Control(drop);
    ASSERT_TRUE(answer.HasMember("ok") && answer["ok"].GetBool());
    ASSERT_TRUE(reports.WaitFor(2));
    {
        std::lock_guard<std::mutex> lk(reports.mu);
        EXPECT_EQ(reports.calls[1], (std::array<uintptr_t, 4>{1004, kXvpMediaSessionClosed, 0, 0}));
    }
    XvpMediaSession none{};
    EXPECT_EQ(connection->GetMediaSession(&none), E_FAIL);
    EXPECT_TRUE(MediaSessions().empty());
    // The caller's own end of the login is no loss: nothing more is told.
    servers.Control(R"({"op": "media", "action": "refuse", "user": )" + std::to_string(kUser) + R"(, "on": false})");
    ASSERT_EQ(connection->LoginMediaTransport(), S_OK);
    ASSERT_EQ(connection->StartMediaTransport(), S_OK);
    connection->Shutdown();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return MediaSessions().empty(); }));
    std::lock_guard<std::mutex> lk(reports.mu);
    EXPECT_EQ(reports.calls.size(), 2u);
}

// A media server of the test's own on loopback: each request line of each connection (one
// connection at a time, counted from 0) is handed to `answer`, which gives what is sent back
// (nothing: silence).
class ScriptedMediaServer {
public:
    using AnswerFn = std::function<std::string(int connection, const std::string& line)>;
    explicit ScriptedMediaServer(AnswerFn answer) : m_answer(std::move(answer)) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listener, 4) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_address = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        m_thread = std::thread([this] { Serve(); });
    }
    // The client's connection ends first (its Shutdown), then the listener here.
    ~ScriptedMediaServer() {
        if (m_listener >= 0) shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) close(m_listener);
    }
    // Empty when the listener could not be made.
    const std::string& Address() const { return m_address; }

private:
    void Serve() {
        for (int connection = 0;; ++connection) {
            int fd = accept(m_listener, nullptr, nullptr);
            if (fd < 0) return;
            std::string line;
            char c = 0;
            while (recv(fd, &c, 1, 0) == 1) {
                if (c != '\n') {
                    line.push_back(c);
                    continue;
                }
                const std::string out = m_answer(connection, line);
                line.clear();
                if (!out.empty()) send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            }
            close(fd);
        }
    }

    AnswerFn m_answer;
    int m_listener = -1;
    std::string m_address;
    std::thread m_thread;
};

// A media server that stops answering while its connection stays open is found by the keep-alive.
TEST_F(XvpMediaLogin, SilentServerIsFoundByTheKeepAlive) {
    // Answers LOGIN and START of each connection, never a keep-alive; the second login is refused.
    std::atomic<int> pings{0};
    ScriptedMediaServer server([&](int connection, const std::string& line) -> std::string {
        if (line.rfind("LOGIN ", 0) == 0) return connection == 0 ? "OK 4000 77\n" : "ERR refused\n";
        if (line == "START") return "OK\n";
        if (line == "PING") ++pings;
        return "";
    });
    ASSERT_FALSE(server.Address().empty());
    module->SetMediaKeepAlive(100);
    ASSERT_NO_FATAL_FAILURE(LoginWatched(server.Address()));
    ASSERT_TRUE(reports.WaitFor(1));
    EXPECT_GE(pings.load(), 1);
    {
        std::lock_guard<std::mutex> lk(reports.mu);
        EXPECT_EQ(reports.calls[0][1], kXvpMediaSessionClosed);
    }
    XvpMediaSession session{};
    EXPECT_EQ(connection->GetMediaSession(&session), E_FAIL);
    connection->Shutdown();
}

// The time of the servers' last sign of life is the last answer that came: each keep-alive's
// answer moves it on, and a silence leaves it where the last answer put it.
TEST_F(XvpMediaLogin, TheLastReceiptIsTheLastAnswerThatCame) {
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    std::mutex mu;
    std::condition_variable changed;
    std::vector<int64_t> answered;  // when each answered keep-alive was answered
    int64_t silentAt = 0;           // when the first unanswered one came
    ScriptedMediaServer server([&](int, const std::string& line) -> std::string {
        if (line.rfind("LOGIN ", 0) == 0) return "OK 4000 77\n";
        if (line != "PING") return "OK\n";
        std::lock_guard<std::mutex> lk(mu);
        changed.notify_all();
        if (answered.size() == 3) {
            if (!silentAt) silentAt = now();
            return "";
        }
        answered.push_back(now());
        return "OK\n";
    });
    ASSERT_FALSE(server.Address().empty());
    int64_t at = -1;
    EXPECT_EQ(connection->GetLastReceiptTime(nullptr), E_POINTER);
    module->SetMediaKeepAlive(100);
    ASSERT_NO_FATAL_FAILURE(LoginWatched(server.Address()));
    std::unique_lock<std::mutex> lk(mu);
    ASSERT_TRUE(changed.wait_for(lk, vyntest::kWaitTimeout, [&] { return silentAt != 0; }))
        << "the keep-alive was never left unanswered";
    ASSERT_EQ(connection->GetLastReceiptTime(&at), S_OK);
    EXPECT_GE(at, answered.back());
    EXPECT_LE(at, silentAt);
}

// While a keep-alive waits for its answer, the calls on the login go on: a subscription is sent
// at once and reads the keep-alive's answer before its own (the server answers in order), and the
// end of the login does not wait for an answer that does not come.
TEST_F(XvpMediaLogin, KeepAliveWaitsForItsAnswerWithoutHoldingTheCalls) {
    std::mutex mu;
    std::condition_variable changed;
    int pings = 0, held = 0;
    ScriptedMediaServer server([&](int, const std::string& line) -> std::string {
        std::lock_guard<std::mutex> lk(mu);
        if (line.rfind("LOGIN ", 0) == 0) return "OK 4000 77\n";
        if (line == "PING") {
            ++pings;
            ++held;
            changed.notify_all();
            return "";
        }
        // Every keep-alive held back is answered, in order, before this request.
        std::string out;
        for (; held > 0; --held) out += "OK\n";
        return out + "OK\n";
    });
    ASSERT_FALSE(server.Address().empty());
    auto waitForPings = [&](int n) {
        std::unique_lock<std::mutex> lk(mu);
        return changed.wait_for(lk, vyntest::kWaitTimeout, [&] { return pings >= n; });
    };
    module->SetMediaKeepAlive(100);
    ASSERT_NO_FATAL_FAILURE(LoginWatched(server.Address()));

    ASSERT_TRUE(waitForPings(1));
    EXPECT_EQ(connection->SubscribeMedia(7, 2, 0, 1), S_OK);
    // The keep-alive goes on over the same connection; the next one is left unanswered.
    ASSERT_TRUE(waitForPings(2));
    XvpMediaSession session{};
    EXPECT_EQ(connection->GetMediaSession(&session), S_OK);
    const auto before = std::chrono::steady_clock::now();
    connection->Shutdown();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    // The keep-alive's answer would be waited for 2 s.
    EXPECT_LT(took.count(), 1000);
    EXPECT_EQ(connection->GetMediaSession(&session), E_FAIL);
    // The object's end stops its watching thread: whatever it told is told by then.
    connection->Release();
    connection = nullptr;
    std::lock_guard<std::mutex> lk(reports.mu);
    EXPECT_TRUE(reports.calls.empty()) << reports.calls.size();
}

// A connect that the server's address drops (a firewall, a dead host) is given up at once by a
// cancel, not at the end of its 5-s deadline.
TEST_F(XvpMediaLogin, CancelEndsAConnectTheAddressDrops) {
    vyntest::DroppingListener dropping;
    ASSERT_NE(dropping.Port(), 0) << "no connect could be made to wait";
    const std::string address = "127.0.0.1:" + std::to_string(dropping.Port());
    module->RedirectMediaServer(address.c_str());
    XvpMediaServer media = vyntest::TestMediaServer(servers, kUser);
    ASSERT_EQ(connection->SetMediaServer(&media), S_OK);
    std::atomic<HRESULT> result{S_OK};
    std::atomic<int64_t> returned{0};
    std::thread login([&] {
        result = connection->LoginMediaTransport();
        returned = std::chrono::steady_clock::now().time_since_epoch().count();
    });
    ASSERT_TRUE(vyntest::WaitUntil([&] { return dropping.Waiting() >= 1; }));
    const auto cancelled = std::chrono::steady_clock::now();
    connection->CancelMediaTransport(1);
    login.join();
    EXPECT_EQ(result.load(), E_ABORT);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::duration(returned.load()) - cancelled.time_since_epoch());
    EXPECT_LT(took.count(), 1000);
    // While cancelled, no connect is tried at all.
    EXPECT_EQ(connection->LoginMediaTransport(), E_ABORT);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return dropping.Waiting() == 0; }));
    connection->CancelMediaTransport(0);
}

// A subscription whose answer comes after the answer time ends the control connection (the late
// answer would be taken for the next request's): the login is made again as after a loss, and
// subscriptions work on the new session.
TEST_F(XvpMediaLogin, LateSubscriptionAnswerLogsInAgain) {
    ASSERT_NO_FATAL_FAILURE(LoginWatched());
    XvpMediaSession first{};
    ASSERT_EQ(connection->GetMediaSession(&first), S_OK);
    ASSERT_TRUE(vyntest::PublishTestMedia(connection, room, kUser, 2, 255));
    rapidjson::Document answer = servers.Control(R"({"op": "media", "action": "stall", "user": )" +
                                                 std::to_string(kUser) + R"(, "request": "SUB", "ms": 6500})");
    ASSERT_TRUE(answer.HasMember("ok") && answer["ok"].GetBool());
    EXPECT_EQ(connection->SubscribeMedia(kUser, 2, 255, 1), E_FAIL);
    ASSERT_NO_FATAL_FAILURE(ExpectRenewed(first));
    EXPECT_EQ(connection->SubscribeMedia(kUser, 2, 255, 1), S_OK);
    EXPECT_EQ(MediaSessions(), (std::map<int, bool>{{int(kUser), true}}));
}

}  // namespace
