// The command-line host (vyn_host) as separate processes against the local servers: the entrance,
// front and meeting servers and the HTTPS web server with a CA made for the run. Each row is a
// server script and what the host prints and how it ends; the servers' records show the real
// login. The host is linked to libVynSdk.so only and uses nothing of it but its exports.
#include "ClosedPort.h"
#include "HostProcess.h"
#include "SdkErrorCode.h"
#include "TestServers.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "WorkLog.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Last: X11's macros clash with names of the headers above.
#include "XvfbServer.h"
// Xlib's macro would rename HostProcess::Status below.
#undef Status

namespace {

constexpr int kRoomId = 1001;
constexpr const char* kClientId = "host-client";
constexpr const char* kClientSecret = "host-client-secret";

using sdktest::BinDir;
using sdktest::HostProcess;

std::string EntranceScript(const std::string& version, int webPort)
{
    return R"({"family": {"PlatformType": "private", "Version": ")" + version +
           R"(", "ConfigCenterAddr": "https://127.0.0.1:)" + std::to_string(webPort) + R"(/serveraddress"}})";
}

class VynHostE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certs = new webtest::TestCerts(); }
    static void TearDownTestSuite()
    {
        delete certs;
        certs = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(certs->Ok()); }
    void TearDown() override
    {
        StopServers();
        // A failed test keeps the hosts' folders: their logs tell where a host stopped.
        vyntest::EndWorkFolders(works, HasFailure());
    }

    // `front` is the front server the address document names (0: the one of this run);
    // `webScript` replaces answers of the web server (as its --script file takes them).
    void StartServers(const std::string& version, uint16_t front = 0, const std::string& webScript = "")
    {
        servers = std::make_unique<vyntest::TestServers>(
            R"({"front": {"family": {"accounts": {"alice": "secret-1", "first": "", "second": "", "rows": ""}, "rooms": [{"RoomID": 1001, "Name": "Demo room"}], "RoomUserIDStart": 100}},)"
            // Members may publish: the room keeps their camera channels only with this right.
            R"( "meeting": {"room": {"roles": [{"code": "chairman", "tree": [)"
            + std::string(vyntest::kPublishRights) + R"(]}, {"code": "attendee", "tree": [)" + vyntest::kPublishRights + R"(]}]}}})");
        ASSERT_TRUE(servers->Started());
        std::vector<std::string> webArgs{"--cert", certs->Path("server.pem"), "--key", certs->Path("server.key"),
                                         "--client-id", kClientId, "--client-secret", kClientSecret, "--front",
                                         "127.0.0.1:" + std::to_string(front ? front : servers->Port("front"))};
        webtest::AddWebScript(webArgs, certs->Path("web-script.json"), webScript);
        ASSERT_TRUE(web.Start("meetingserver.py", webArgs));
        ASSERT_TRUE(servers->SetScript("entrance", EntranceScript(version, web.Port())));
    }
    void StopServers()
    {
        web.Stop();
        servers.reset();
    }

    // `environment` adds to or replaces the host's environment (VYN_ROOM_PASSWORD, ...).
    std::unique_ptr<HostProcess> StartHost(const std::string& name, const std::string& account = "",
                                           const std::vector<std::string>& extra = {},
                                           const std::map<std::string, std::string>& environment = {})
    {
        const std::string work = BinDir() + "/vyn_host_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 "_" + name + "_" + std::to_string(getpid());
        works.push_back(work);
        std::vector<std::string> args{"--server", "127.0.0.1:" + std::to_string(servers->Port("entrance")),
                                      "--room",   std::to_string(kRoomId),
                                      "--name",   name,
                                      "--client-id", kClientId,
                                      "--work",   work,
                                      "--stay-ms", "0"};
        if (!account.empty()) {
            args.push_back("--account");
            args.push_back(account);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        std::map<std::string, std::string> env{{"VYN_WEBREQUEST_CA_BUNDLE", certs->Path("ca.pem")},
                                               {"VYN_CLIENT_SECRET", kClientSecret},
                                               {"VYN_ACCOUNT_PASSWORD", "secret-1"}};
        for (const auto& entry : environment) env[entry.first] = entry.second;
        return std::make_unique<HostProcess>(args, env);
    }

    std::vector<std::string> Order()
    {
        return vyntest::FoldHttps(servers->ArrivalOrder(vyntest::ReadHttpsRecord(web.Port(), certs->Path("ca.pem"))));
    }

    static webtest::TestCerts* certs;
    std::unique_ptr<vyntest::TestServers> servers;
    webtest::PyServer web;
    std::vector<std::string> works;
};

webtest::TestCerts* VynHostE2E::certs = nullptr;

// How a run that got past the login steps ends. The room is started by the meeting-inside layer:
// where it cannot start the room, the login fails with ERR_LOGIN_INIT_FAILED and the host ends
// with 1, the meeting server never sees the start (6517); where it can, the host is in the room
// (6517 sent) and ends with 0, or 4 when leaving brought no onExitRoom.
void ExpectRoomOutcome(const HostProcess& host, int result, int startsSent)
{
    if (result == 0) {
        EXPECT_GE(startsSent, 1);
        EXPECT_TRUE(host.Status() == 0 || host.Status() == 4) << host.Text();
        EXPECT_TRUE(host.HasLine("call exitMeeting 0")) << host.Text();
    } else {
        EXPECT_EQ(result, XV_SDK::ERR_LOGIN_INIT_FAILED) << host.Text();
        EXPECT_EQ(startsSent, 0);
        EXPECT_EQ(host.Status(), 1) << host.Text();
    }
}

// A row's login: refused with `expected` (the host ends with 1), or for 0 the room's outcome.
void ExpectLoginOutcome(const HostProcess& host, int result, int expected, int startsSent)
{
    if (expected != 0) {
        EXPECT_EQ(result, expected) << host.Text();
        EXPECT_EQ(host.Status(), 1) << host.Text();
    } else {
        ExpectRoomOutcome(host, result, startsSent);
    }
}

// Two hosts at once, through the real login into the demo room: every step on each, the
// servers' records in the login's order.
TEST_F(VynHostE2E, TwoHostsLogIntoTheDemoRoom)
{
    StartServers("4.30.0.0");
    std::unique_ptr<HostProcess> first = StartHost("first");
    std::unique_ptr<HostProcess> second = StartHost("second");
    ASSERT_TRUE(first->Finish()) << first->Text();
    ASSERT_TRUE(second->Finish()) << second->Text();
    for (const HostProcess* host : {first.get(), second.get()}) {
        for (const char* line : {"call initSdk 0", "call setClientInfo 0", "call setServerAddr 0", "call loginRoom 0",
                                 "call logout 0", "call releaseSdk 0"})
            EXPECT_TRUE(host->HasLine(line)) << line << "\n" << host->Text();
        const int result = host->NumberAfter("event onLoginRoom");
        EXPECT_EQ(host->NumberAfter("login"), result);
        ExpectRoomOutcome(*host, result, servers->Count("meeting", "recv", 6517));
    }
    EXPECT_EQ(servers->Count("meeting", "recv", 6501), 2);
    const std::vector<std::string> order = Order();
    // Both logins walk the same steps; their arrivals may interleave, the steps of each may not
    // come before their turn: every 30000 after an entrance answer and an HTTPS query, and so on.
    auto position = [&](const std::string& step, int nth) {
        int seen = 0;
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == step && seen++ == nth) return static_cast<int>(i);
        return -1;
    };
    for (int nth : {0, 1}) {
        SCOPED_TRACE(nth);
        EXPECT_LT(position("entrance 1000", nth), position("front 30000", nth));
        EXPECT_LT(position("front 30000", nth), position("front 30004", nth));
        EXPECT_LT(position("front 30004", nth), position("meeting 6501", nth));
    }
    EXPECT_LT(position("https", 0), position("front 30000", 0));
}

// One host at a time: the account road, and the failures the host hears as its login result.
TEST_F(VynHostE2E, LoginRowsByServerScript)
{
    struct Row {
        const char* name;
        const char* version;
        bool refusedFront; // the address document names a front port on which nothing listens
        bool account;
        int result;        // the room's login result; 0: the room's outcome decides
        std::vector<std::string> order; // the servers' record up to the meeting login
    };
    const Row rows[] = {
        {"room code", "4.30.0.0", false, false, 0,
         {"entrance 1000", "https", "front 30000", "front 30004", "meeting 6501"}},
        {"account, then the room", "4.30.0.0", false, true, 0,
         {"entrance 1000", "https", "front 30000", "front 30004", "meeting 6501"}},
        {"entrance below the supported version", "4.0.0.0", false, false, XV_SDK::ERR_SVR_VER_UNSUPPORT,
         {"entrance 1000"}},
        {"refused front port", "4.30.0.0", true, false, XV_SDK::ERR_SVR_CONNECT_ERR, {"entrance 1000", "https"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vyntest::ClosedPort closed;
        StartServers(row.version, row.refusedFront ? closed.Port() : 0);
        std::unique_ptr<HostProcess> host = StartHost("rows", row.account ? "alice" : "");
        ASSERT_TRUE(host->Finish()) << host->Text();
        int result = 0;
        if (row.account) {
            EXPECT_TRUE(host->HasLine("event onLoginAccount 0")) << host->Text();
            EXPECT_TRUE(host->HasLine("call enterRoom 0")) << host->Text();
            result = host->NumberAfter("event onEnterRoom");
        } else {
            result = host->NumberAfter("event onLoginRoom");
        }
        EXPECT_EQ(host->NumberAfter("login"), result);
        ExpectLoginOutcome(*host, result, row.result, servers->Count("meeting", "recv", 6517));
        std::vector<std::string> order = Order();
        auto end = std::find(order.begin(), order.end(), "meeting 6501");
        if (end != order.end()) order.erase(end + 1, order.end());
        EXPECT_EQ(order, row.order);
        EXPECT_TRUE(host->HasLine("call releaseSdk 0"));
        StopServers();
    }
}

// Refused logins reach the host as the code of their cause, from the servers' default answers:
// the room check and the front server for a room, the token grant for an account. A login that
// gets through reads the servers' feature rules without a parse error.
TEST_F(VynHostE2E, RefusedLoginsCarryTheirCause)
{
    const std::string frontWithPassword =
        R"({"family": {"accounts": {"alice": "secret-1", "rows": ""}, "rooms": [{"RoomID": 1001, "Name": "Demo room", "Password": "room-secret"}]}})";
    struct Row {
        const char* name;
        std::string webScript;   // "" for the defaults
        std::string frontScript; // "" for the run's
        int room;
        const char* account;     // "" for a room-code login
        std::map<std::string, std::string> environment;
        int result;              // 0: the room's outcome decides
        int roomLogins;          // 30004 the front server received
    };
    const Row rows[] = {
        {"unknown room, refused by the room check", "", "", 4242, "", {}, XV_SDK::ERR_ROOM_NOT_FOUND, 0},
        {"unknown room, refused by the front server",
         R"({"/open/rooms/getroominfo": {"status": 200, "body": {"companyId": 7, "roomWord": 4242}}})", "", 4242, "", {},
         XV_SDK::ERR_ROOM_NOT_FOUND, 1},
        {"wrong room password", "", frontWithPassword, kRoomId, "", {{"VYN_ROOM_PASSWORD", "wrong"}},
         XV_SDK::ERR_LOGIN_ROOM_PWD, 1},
        {"account, wrong password", "", "", kRoomId, "alice", {{"VYN_ACCOUNT_PASSWORD", "wrong"}},
         XV_SDK::ERR_LOGIN_ROOM_PWD, 0},
        {"unknown account", "", "", kRoomId, "nobody", {}, XV_SDK::ERR_LOGIN_ACCOUT_UNEXIST, 0},
        {"the demo room", "", "", kRoomId, "", {}, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartServers("4.30.0.0", 0, row.webScript);
        if (!row.frontScript.empty()) {
            ASSERT_TRUE(servers->SetScript("front", row.frontScript));
        }
        std::unique_ptr<HostProcess> host =
            StartHost("rows", row.account, {"--room", std::to_string(row.room)}, row.environment);
        ASSERT_TRUE(host->Finish()) << host->Text();
        const bool account = *row.account != 0;
        const int result = host->NumberAfter(account ? "event onLoginAccount" : "event onLoginRoom");
        ExpectLoginOutcome(*host, result, row.result, servers->Count("meeting", "recv", 6517));
        if (row.result == 0) {
            const std::string log = vyntest::WorkLogText(works.back());
            EXPECT_NE(log.find("ConfigChannel::LoadNetFeature"), std::string::npos);
            EXPECT_EQ(log.find("HasParseError"), std::string::npos);
            EXPECT_EQ(log.find("!objDoc.IsArray"), std::string::npos);
        }
        EXPECT_EQ(servers->Count("front", "recv", 30004), row.roomLogins);
        StopServers();
    }
}

// A first login whose address document cannot be had fails as the server update's own failure
// (46; a 500 once gave 50 from a later step), whatever the way the document fails. JSON nested
// 400000 deep once ran the host out of stack: so nested, the address document is an answer that
// does not parse. Net rules so nested are ignored and the login goes on.
TEST_F(VynHostE2E, FirstLoginWebAnswersThatFailOrAreIgnored)
{
    const std::string deep = std::string(400000, '[') + std::string(400000, ']');
    struct Row {
        const char* name;
        std::string webScript;
        int result;         // 0: the room's outcome decides
        const char* logged; // what the host's logs must show
    };
    const char* failedUpdate = "OnUpdateServerAllActionCompleted, failed";
    const Row rows[] = {
        {"address document answered with 500", R"({"/serveraddress": {"status": 500, "body": ""}})",
         XV_SDK::ERR_SVR_REQ_ADDR_ERR, failedUpdate},
        {"address document aborted", R"({"/serveraddress": {"abort": true}})", XV_SDK::ERR_SVR_REQ_ADDR_ERR,
         failedUpdate},
        {"address document not JSON", R"({"/serveraddress": {"bad_json": true}})", XV_SDK::ERR_SVR_REQ_ADDR_ERR,
         failedUpdate},
        {"address document nested 400000 deep", R"({"/serveraddress": {"status": 200, "body": ")" + deep + R"("}})",
         XV_SDK::ERR_SVR_REQ_ADDR_ERR, failedUpdate},
        {"net rules nested 400000 deep", R"({"/netfeatures": {"status": 200, "body": {"features": ")" + deep + R"("}}})", 0,
         "Rule text refused: nested deeper than 64 levels"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartServers("4.30.0.0", 0, row.webScript);
        std::unique_ptr<HostProcess> host = StartHost("rows");
        ASSERT_TRUE(host->Finish()) << host->Text();
        const int result = host->NumberAfter("event onLoginRoom");
        EXPECT_EQ(host->NumberAfter("login"), result);
        ExpectLoginOutcome(*host, result, row.result, servers->Count("meeting", "recv", 6517));
        if (row.result != 0) {
            // Nothing of the login ran past the failed update.
            EXPECT_EQ(servers->Count("front", "recv", 30000), 0);
        }
        const std::string logs = vyntest::WorkLogText(works.back());
        EXPECT_NE(logs.find(row.logged), std::string::npos);
        EXPECT_TRUE(host->HasLine("call releaseSdk 0")) << host->Text();
        StopServers();
    }
}

// Two synthetic participants: the second publishes its camera and microphone; each sends a chat
// line once the other is there; asked to leave, the first (the room's host) closes the meeting.
TEST_F(VynHostE2E, SyntheticParticipantsPublishChatAndClose)
{
    StartServers("4.30.0.0");
    const std::string stay = std::to_string(vyntest::kWaitSeconds * 4 * 1000);
    std::unique_ptr<HostProcess> first =
        StartHost("first", "", {"--stay-ms", stay, "--chat", "hello from first", "--close"});
    ASSERT_TRUE(first->WaitForLine("event onInitCompleted")) << first->Text();
    ASSERT_TRUE(first->WaitForPrefix("me ")) << first->Text();
    const int host = first->NumberAfter("me");
    std::unique_ptr<HostProcess> second =
        StartHost("second", "", {"--stay-ms", stay, "--camera", "--mic", "--chat", "hello from second"});
    ASSERT_TRUE(second->WaitForLine("call sendChatMessage 0")) << second->Text();
    const int other = second->NumberAfter("me");
    ASSERT_GT(other, 0) << second->Text();
    EXPECT_TRUE(second->HasLine("call broadcastAudio 0")) << second->Text();
    EXPECT_TRUE(first->WaitForLine("event onUserEnter " + std::to_string(other))) << first->Text();
    EXPECT_TRUE(first->WaitForLine("event onChatMessage " + std::to_string(other) + " 0 hello from second"))
        << first->Text();
    EXPECT_TRUE(second->WaitForLine("event onChatMessage " + std::to_string(host) + " 0 hello from first"))
        << second->Text();
    // The microphone and the own camera reach the other side as the sender's published audio and
    // video: the room lets members publish, so their requests are broadcast (2) at once.
    EXPECT_TRUE(first->WaitForLine("event onRemotePubAudio " + std::to_string(other) + " 2")) << first->Text();
    EXPECT_TRUE(second->HasLine("call broadcastVideo 0")) << second->Text();
    EXPECT_TRUE(first->WaitForLine("event onRemotePubVideo " + std::to_string(other) + " 0 2")) << first->Text();
    EXPECT_FALSE(first->HasLine("event onRemotePubVideo " + std::to_string(other) + " 0 1")) << first->Text();

    ASSERT_TRUE(first->Leave()) << first->Text();
    EXPECT_EQ(first->Status(), 0) << first->Text();
    EXPECT_TRUE(first->HasLine("call closeMeeting 0")) << first->Text();
    EXPECT_FALSE(first->HasLine("call exitMeeting 0"));
    // 6507 closes the room before the closer leaves it (6505).
    ASSERT_TRUE(servers->Wait("meeting", "recv", 1, 6505));
    std::vector<int> ids = servers->ReceivedIds("meeting");
    const auto closed = std::find(ids.begin(), ids.end(), 6507);
    ASSERT_NE(closed, ids.end());
    EXPECT_NE(std::find(closed, ids.end(), 6505), ids.end());
    EXPECT_TRUE(second->WaitForLine("event onMeetingClosed")) << second->Text();
    ASSERT_TRUE(second->Leave()) << second->Text();
}

// What a host prints of the others is what crossed the network: with a display, each reads the
// other's own camera strip after VP8, the media server and decoding (its device, frame numbers
// that advance) and the SDK's level of the other's voice; a host that publishes no microphone is
// heard by nobody. SIGUSR2 starts a host's screen share, which the other sees.
TEST_F(VynHostE2E, HostsReportWhatTheyReceiveFromEachOther)
{
    vyntest::XvfbServer xvfb("1280x480x24");
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb could not be started";
    StartServers("4.30.0.0");
    const std::string stay = std::to_string(vyntest::kWaitSeconds * 4 * 1000);
    const std::map<std::string, std::string> display{{"DISPLAY", xvfb.display()}};
    std::unique_ptr<HostProcess> first = StartHost("first", "", {"--stay-ms", stay, "--camera", "--mic"}, display);
    ASSERT_TRUE(first->WaitForLine("event onInitCompleted")) << first->Text();
    std::unique_ptr<HostProcess> second = StartHost("second", "", {"--stay-ms", stay, "--camera"}, display);
    ASSERT_TRUE(second->WaitForLine("event onInitCompleted")) << second->Text();
    ASSERT_TRUE(first->WaitForPrefix("me ")) << first->Text();
    ASSERT_TRUE(second->WaitForPrefix("me ")) << second->Text();
    const std::string firstId = std::to_string(first->NumberAfter("me"));
    const std::string secondId = std::to_string(second->NumberAfter("me"));

    // Pictures arrive on both sides before they leave.
    ASSERT_TRUE(first->WaitForPrefix("received so far from user " + secondId + ": camera 0")) << first->Text();
    ASSERT_TRUE(second->WaitForPrefix("received so far from user " + firstId + ": camera 0")) << second->Text();
    ASSERT_TRUE(second->Signal(SIGUSR2));
    EXPECT_TRUE(second->WaitForLine("call startScreenShare 0")) << second->Text();
    EXPECT_TRUE(first->WaitForPrefix("event onRemoteScreenShare " + secondId + " 2")) << first->Text();
    ASSERT_TRUE(second->Leave()) << second->Text();
    ASSERT_TRUE(first->Leave()) << first->Text();
    EXPECT_EQ(first->Status(), 0) << first->Text();
    EXPECT_EQ(second->Status(), 0) << second->Text();

    struct Received {
        int device = -1, firstFrame = -1, lastFrame = -1, pictures = 0, level = -1, heard = -1;
    };
    // "received in all from user N: camera D (its strip), frames A..B (P pictures of WxH); voice
    // level L (heard at H looks)"
    auto read = [](const HostProcess& host, const std::string& user) {
        Received out;
        std::istringstream in(host.Text());
        const std::string prefix = "received in all from user " + user + ": camera ";
        for (std::string line; std::getline(in, line);) {
            if (line.compare(0, prefix.size(), prefix) != 0) continue;
            std::sscanf(line.c_str() + prefix.size(), "%d (its strip), frames %d..%d (%d pictures", &out.device,
                        &out.firstFrame, &out.lastFrame, &out.pictures);
            const size_t voice = line.find("; voice level ");
            if (voice != std::string::npos)
                std::sscanf(line.c_str() + voice, "; voice level %d (heard at %d looks)", &out.level, &out.heard);
        }
        return out;
    };
    const Received atFirst = read(*first, secondId);
    const Received atSecond = read(*second, firstId);
    for (const Received& received : {atFirst, atSecond}) {
        EXPECT_EQ(received.device, 0);
        EXPECT_GT(received.pictures, 1);
        EXPECT_GT(received.lastFrame, received.firstFrame);
    }
    EXPECT_EQ(atFirst.heard, 0) << first->Text();   // the second publishes no microphone
    EXPECT_GT(atSecond.heard, 0) << second->Text();
    EXPECT_GT(atSecond.level, 0) << second->Text();
}

TEST_F(VynHostE2E, BadOptionsEndWithThree)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--room", "1001"},
        {"--server", "127.0.0.1", "--room", "1001"},
        {"--server", "127.0.0.1:99999", "--room", "1001"},
        {"--server", "127.0.0.1:1089", "--room", "x"},
        {"--server", "127.0.0.1:1089", "--room", "1001", "--stay-ms"},
        {"--server", "127.0.0.1:1089", "--room", "1001", "--colour", "red"},
    };
    for (const auto& args : cases) {
        HostProcess host(args, {});
        ASSERT_TRUE(host.Finish());
        EXPECT_EQ(host.Status(), 3) << host.Text();
        EXPECT_NE(host.Text().find("usage: vyn_host"), std::string::npos);
    }
}

// The host is linked to libVynSdk.so and takes from it only the SDK's three exports.
TEST(VynHostLink, TakesOnlyTheSdkExports)
{
    auto symbols = [](const std::string& command) {
        std::set<std::string> out;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return out;
        char line[1024];
        while (std::fgets(line, sizeof(line), pipe)) {
            std::istringstream in(line);
            std::string word, last;
            while (in >> word) last = word;
            if (!last.empty()) out.insert(last);
        }
        pclose(pipe);
        return out;
    };
    const std::set<std::string> needed = symbols("nm -D --undefined-only '" + BinDir() + "/vyn_host'");
    const std::set<std::string> sdk = symbols("nm -D --defined-only '" + BinDir() + "/libVynSdk.so'");
    ASSERT_FALSE(needed.empty());
    ASSERT_FALSE(sdk.empty());
    std::set<std::string> taken;
    for (const std::string& symbol : needed)
        if (sdk.count(symbol)) taken.insert(symbol);
    EXPECT_EQ(taken, (std::set<std::string>{"XvSdkFree", "XvSdkMalloc", "getSdkManager"}));

    std::set<std::string> libraries;
    FILE* pipe = popen(("readelf -d '" + BinDir() + "/vyn_host'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe)) {
        const std::string text = line;
        const size_t open = text.find("Shared library: [");
        if (open != std::string::npos) libraries.insert(text.substr(open + 17, text.find(']', open) - open - 17));
    }
    pclose(pipe);
    EXPECT_TRUE(libraries.count("libVynSdk.so"));
    for (const std::string& library : libraries)
        EXPECT_TRUE(library == "libVynSdk.so" || library.rfind("libstdc++", 0) == 0 || library.rfind("libc.", 0) == 0 ||
                    library.rfind("libm.", 0) == 0 || library.rfind("libgcc_s", 0) == 0 ||
                    library.rfind("libasan", 0) == 0 || library.rfind("libubsan", 0) == 0 ||
                    library.rfind("libtsan", 0) == 0)
            << library;
}

} // namespace
