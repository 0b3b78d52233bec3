// A meeting through getSdkManager in a host linked to libVynSdk.so, against the local entrance,
// front and meeting servers and the HTTPS web server (a CA made for the run), with the stand-ins
// of the output folder; other participants are command-line host processes (vyn_host). The
// events the SDK raises are kept as short lines in the order they came.
#pragma once

#include "CallLog.h"
#include "FrameworkTestEnv.h"
#include "HostProcess.h"
#include "SdkInterface.h"
#include "SdkTestHandlers.h"
#include "TestServers.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "WorkLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sdktest {

constexpr int kRoomId = 1001;
constexpr const char* kClientId = "host-client";
constexpr const char* kClientSecret = "host-client-secret";

// Accounts of the front family; each user name gets its own room user id, in login order from 100.
inline const std::string kFrontFamily =
    R"("family": {"accounts": {"alice": "secret-1", "bob": "", "carol": "", "dave": ""}, "rooms": [{"RoomID": 1001, "Name": "Demo room"}], "RoomUserIDStart": 100})";
inline const std::string kFront = "{" + kFrontFamily + "}";
inline const std::string kRoom = R"({"room": {}})";

inline std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// Every event the tests look at, as "room 0", "enter 27", "paas 0", "started", "user enter 101",
// "chat 101 0 text", "apply video 100 101 0 2 0", "vnc state 0", ... in the order they came.
class EventLog : public SdkManagerHandler,
                 public LoginHandler,
                 public UserHandler,
                 public ChatHandler,
                 public MeetingHandler,
                 public AudioHandler,
                 public VideoHandler,
                 public ScreenShareHandler {
public:
    void onReconnectStart() override { Add("reconnect start"); }
    void onReconnectSuccess() override { Add("reconnect success"); }
    void onLoginAccount(int result) override { Add("account " + std::to_string(result)); }
    void onLoginRoom(int result) override { Add("room " + std::to_string(result)); }
    void onEnterRoom(int result) override { Add("enter " + std::to_string(result)); }
    void onLoginPaas(int result) override { Add("paas " + std::to_string(result)); }
    void onInitCompleted() override { Add("started"); }
    void onExitRoom() override { Add("exit"); }
    void onUserEnter(int id) override { Add("user enter " + std::to_string(id)); }
    void onUserLeave(int id) override { Add("user leave " + std::to_string(id)); }
    void onUserInfoUpdate(int id) override { Add("user info " + std::to_string(id)); }
    void onMeetingClosed() override { Add("closed"); }
    void onChatMessage(const ChatMessage* message) override
    {
        if (!message) return;
        Add("chat " + std::to_string(message->srcUserId) + " " + std::to_string(message->dstUserId) + " " +
            Narrow(message->text.c_str()));
        Add("chat from " + std::to_string(message->srcUserId) + " " + Narrow(message->srcLiveUserName.c_str()) +
            " colour " + std::to_string(message->color));
    }
    void onApplyManagerFailed(int code) override { Add("manager failed " + std::to_string(code)); }
    void onUserManagerState(int id, int state) override
    {
        Add("manager state " + std::to_string(id) + " " + std::to_string(state));
    }
    void onUserHostState(int id, int state) override
    {
        Add("host state " + std::to_string(id) + " " + std::to_string(state));
    }
    void onUserKicked(int id) override { Add("kicked " + std::to_string(id)); }
    void onRemotePubAudio(int id, int state) override
    {
        Add("pub audio " + std::to_string(id) + " " + std::to_string(state));
    }
    void onRemotePubVideo(int id, int channel, int state) override
    {
        Add("pub video " + std::to_string(id) + " " + std::to_string(channel) + " " + std::to_string(state));
    }
    // "apply audio|video <dst> <src> <audio channel> <video channel> <type>"
    void onApplyAudio(const AvApplyInfo* info) override { Add("apply audio " + Apply(info)); }
    void onApplyVideo(const AvApplyInfo* info) override { Add("apply video " + Apply(info)); }
    void onScreenShareFailed(int code) override { Add("share failed " + std::to_string(code)); }
    void onRemoteScreenShare(int id, uint8_t state, uint8_t extra) override
    {
        Add("share " + std::to_string(id) + " " + std::to_string(state) + " " + std::to_string(extra));
    }
    void onVncControlRequest(int id, int state) override
    {
        Add("vnc request " + std::to_string(id) + " " + std::to_string(state));
    }
    void onVncControlState(int state) override { Add("vnc state " + std::to_string(state)); }

    bool WaitFor(const std::string& event, int count = 1)
    {
        return vyntest::WaitUntil([&] { return Count(event) >= count; });
    }
    // The first event that starts with `kind` + " ", once one came; "" when none did.
    std::string WaitForResult(const std::string& kind)
    {
        std::string found;
        vyntest::WaitUntil([&] {
            for (const std::string& event : m_log.Calls())
                if (event.compare(0, kind.size() + 1, kind + " ") == 0) {
                    found = event;
                    return true;
                }
            return false;
        });
        return found;
    }
    int Count(const std::string& event)
    {
        const std::vector<std::string> events = m_log.Calls();
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
    // The events so far that start with `prefix`, in order.
    std::vector<std::string> Starting(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& event : m_log.Calls())
            if (event.compare(0, prefix.size(), prefix) == 0) out.push_back(event);
        return out;
    }
    void Clear() { m_log.Take(); }

private:
    static std::string Apply(const AvApplyInfo* info)
    {
        if (!info) return "(none)";
        return std::to_string(info->dstUserId) + " " + std::to_string(info->srcUserId) + " " +
               std::to_string(info->audioChannelId) + " " + std::to_string(info->videoChannelId) + " " +
               std::to_string(info->type);
    }
    void Add(const std::string& event) { m_log.Add(event); }

    vyntest::CallLog m_log;
};

// The work folders of this process's SDKs and hosts (SdkMeetingFixture::Work names them).
inline std::vector<std::string> ProcessWorkFolders()
{
    std::vector<std::string> folders;
    const std::string mark = "_" + std::to_string(getpid()) + "_";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(BinDir(), error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && name.rfind("sdk_meeting_", 0) == 0 && name.find(mark) != std::string::npos)
            folders.push_back(entry.path().string());
    }
    return folders;
}

// Ends the program at once, as a test must when the SDK is deadlocked (nothing can release it),
// with the end of its logs in the output first.
[[noreturn]] inline void ExitDeadlocked()
{
    for (const std::string& folder : ProcessWorkFolders()) vyntest::PrintLogTails(folder);
    std::_Exit(1);
}

// A step that may hang: run on a thread of its own and given `bound`. A hung step leaves the SDK
// in a state nothing can end, so the program stops there with the failure.
inline void WithinBound(const std::string& what, std::chrono::seconds bound, const std::function<void()>& step)
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread runner([&] {
        step();
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        changed.notify_all();
    });
    std::unique_lock<std::mutex> guard(lock);
    if (!changed.wait_for(guard, bound, [&] { return done; })) {
        std::fprintf(stderr, "%s did not end within %d s: the SDK is deadlocked\n", what.c_str(),
                     static_cast<int>(bound.count()));
        std::fflush(stderr);
        ExitDeadlocked();
    }
    guard.unlock();
    runner.join();
}

class SdkMeetingFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certs = webtest::InstallCaBundle(); }
    static void TearDownTestSuite() { webtest::RemoveCaBundle(certs); }
    void SetUp() override { ASSERT_TRUE(certs->Ok()); }
    void TearDown() override
    {
        Release();
        StopServers();
        vyntest::EndWorkFolders(works, HasFailure());
    }

    // `front` is the front port the address document names (0: the one of this run); `webScript`
    // replaces answers of the web server (as its --script file takes them).
    void StartServers(const std::string& front = kFront, const std::string& meeting = kRoom, uint16_t frontPort = 0,
                      const std::string& webScript = "")
    {
        servers = std::make_unique<vyntest::TestServers>(R"({"front": )" + front + R"(, "meeting": )" + meeting + "}");
        ASSERT_TRUE(servers->Started());
        ASSERT_NO_FATAL_FAILURE(StartWeb(web, "web-script.json", frontPort, webScript));
        ASSERT_TRUE(servers->SetScript("entrance", EntranceScript()));
    }
    // A web server (configuration centre, room checks, PaaS) for the front server of this run, or
    // `frontPort` when set; `script` (its file named `scriptName`) replaces some of its answers.
    void StartWeb(webtest::PyServer& server, const std::string& scriptName, uint16_t frontPort,
                  const std::string& script)
    {
        std::vector<std::string> webArgs{"--cert", certs->Path("server.pem"), "--key", certs->Path("server.key"),
                                         "--client-id", kClientId, "--client-secret", kClientSecret, "--front",
                                         "127.0.0.1:" + std::to_string(frontPort ? frontPort : servers->Port("front"))};
        webtest::AddWebScript(webArgs, certs->Path(scriptName.c_str()), script);
        ASSERT_TRUE(server.Start("meetingserver.py", webArgs));
    }
    // The entrance's answer: a private deployment whose configuration centre is the web server
    // (`webPort`, 0: the run's).
    std::string EntranceScript(uint16_t webPort = 0) const
    {
        return R"({"family": {"PlatformType": "private", "Version": "4.30.0.0", "ConfigCenterAddr": "https://127.0.0.1:)" +
               std::to_string(webPort ? webPort : web.Port()) + R"(/serveraddress"}})";
    }
    void StopServers()
    {
        web.Stop();
        servers.reset();
    }

    std::string Work(const std::string& name)
    {
        static int made = 0;
        const std::string folder =
            BinDir() + "/sdk_meeting_" + name + "_" + std::to_string(getpid()) + "_" + std::to_string(++made);
        std::filesystem::remove_all(folder);
        works.push_back(folder);
        return folder;
    }

    // initSdk in a work folder of its own, the handlers, the client and the entrance.
    void Init(const std::string& name)
    {
        threadsBefore = vyntest::ThreadIds();
        sdk = getSdkManager();
        SetEveryHandler(sdk, &events);
        const std::string work = Work(name);
        const std::u16string wide(work.begin(), work.end());
        SdkInitParam param{};
        param.workDir.assign(wide.c_str());
        param.autoOpenRemoteAudio = true;
        ASSERT_EQ(sdk->initSdk(&param), ERR_SUCCESS);
        initialised = true;
        const std::string id = kClientId, secret = kClientSecret;
        ASSERT_EQ(sdk->getLoginManager()->setClientInfo(std::u16string(id.begin(), id.end()).c_str(),
                                                        std::u16string(secret.begin(), secret.end()).c_str()),
                  ERR_SUCCESS);
        ASSERT_EQ(sdk->getLoginManager()->setServerAddr(u"127.0.0.1", servers->Port("entrance")), ERR_SUCCESS);
    }

    // A room-code login as "bob" that reaches the started room.
    void EnterRoom()
    {
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        ASSERT_EQ(events.WaitForResult("room"), "room 0");
        ASSERT_TRUE(events.WaitFor("started"));
    }

    // The member's first camera channel once the room lists it as published; -1 when that does
    // not come.
    int PublishedCamera(int userId)
    {
        int camera = -1;
        vyntest::WaitUntil([&] {
            const UserInfo* info = sdk->getUserManager()->getUserInfo(userId);
            if (!info || !info->videoChannels[0].valid || info->videoChannels[0].state == 0) return false;
            camera = info->videoChannels[0].id;
            return true;
        });
        return camera;
    }

    // Logout and releaseSdk; the handlers go after, and no thread of the SDK is left.
    void Release()
    {
        if (!initialised) return;
        initialised = false;
        sdk->getLoginManager()->logout();
        sdk->releaseSdk();
        SetEveryHandler<EventLog>(sdk, nullptr);
        EXPECT_EQ(vyntest::ThreadsSince(threadsBefore), std::vector<int>{});
    }

    // A command-line host as another participant; it stays until asked to leave. `env` adds to
    // (or replaces) its environment.
    std::unique_ptr<HostProcess> StartPeer(const std::string& name, std::vector<std::string> extra = {},
                                           std::map<std::string, std::string> env = {})
    {
        std::vector<std::string> args{"--server",    "127.0.0.1:" + std::to_string(servers->Port("entrance")),
                                      "--room",      std::to_string(kRoomId),
                                      "--name",      name,
                                      "--client-id", kClientId,
                                      "--work",      Work("peer_" + name),
                                      "--stay-ms",   std::to_string(vyntest::kWaitSeconds * 4 * 1000)};
        args.insert(args.end(), extra.begin(), extra.end());
        env["VYN_WEBREQUEST_CA_BUNDLE"] = certs->Path("ca.pem");
        env["VYN_CLIENT_SECRET"] = kClientSecret;
        return std::make_unique<HostProcess>(args, env);
    }

    inline static webtest::TestCerts* certs = nullptr;
    std::unique_ptr<vyntest::TestServers> servers;
    webtest::PyServer web;
    std::vector<std::string> works;
    EventLog events;
    ISdkManager* sdk = nullptr;
    bool initialised = false;
    // The threads there were at initSdk: none of the SDK's may be left after its release.
    std::vector<int> threadsBefore;
};

} // namespace sdktest
