// A host program that ends its process in ways a real host does, for test_sdk_exit_e2e: it
// returns from main (or calls exit on a thread of its own) with the SDK still up, or it asks for
// releaseSdk from inside one of its handlers and quits once the SDK has gone, or it ends while
// a thread of its own keeps calling the SDK. Public headers and
// libVynSdk.so only. One line per step on standard output; the exit status is --code, or 90 and
// up for a step that failed.
//
//   sdk_exit_host --server HOST:PORT --room ROOM --name NAME --client-id ID --work DIR
//                 --end init|entering|meeting|logout|thread-exit|calling-thread|release-in EVENT
//                 [--code N]
//                 [--init-again]
//
// Secret: VYN_CLIENT_SECRET.
#include "SdkEventHandler.h"
#include "SdkInterface.h"
#include "SdkTestHandlers.h"

#include <dirent.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace XV_SDK;

namespace {

void Print(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

int ThreadCount()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

// Every family in one object, as a host that keeps its handlers for the whole run (a global: its
// destructor runs among the exit handlers). The event named by --end release-in asks for
// releaseSdk from inside its handler, once.
class Handlers : public ISdkManagerEventHandler,
                 public ILoginEventHandler,
                 public IAudioEventHandler,
                 public IVideoEventHandler,
                 public IMeetingEventHandler,
                 public IChatEventHandler,
                 public IUserEventHandler,
                 public IScreenShareEventHandler {
public:
    ~Handlers() override { m_gone = true; }

    void onServerError() override { Seen("onServerError"); }
    void onReconnectStart() override { Seen("onReconnectStart"); }
    void onReconnectSuccess() override { Seen("onReconnectSuccess"); }
    void onLoginAccount(int) override { Seen("onLoginAccount"); }
    void onOffline(int) override { Seen("onOffline"); }
    void onLoginRoom(int result) override { Seen("onLoginRoom", result); }
    void onEnterRoom(int result) override { Seen("onEnterRoom", result); }
    void onLoginPaas(int) override { Seen("onLoginPaas"); }
    void onInitCompleted() override { Seen("onInitCompleted"); }
    void onExitRoom() override { Seen("onExitRoom"); }
    void onAudioCapDeviceChange() override { Seen("onAudioCapDeviceChange"); }
    void onAudioPlayDeviceChange() override { Seen("onAudioPlayDeviceChange"); }
    void onRemotePubAudio(int, int) override { Seen("onRemotePubAudio"); }
    void onApplyAudio(const AvApplyInfo*) override { Seen("onApplyAudio"); }
    void onLocalAudioData(const void*, int) override { Seen("onLocalAudioData"); }
    void onVideoCapDeviceChange() override { Seen("onVideoCapDeviceChange"); }
    void onRemotePubVideo(int, int, int) override { Seen("onRemotePubVideo"); }
    void onApplyVideo(const AvApplyInfo*) override { Seen("onApplyVideo"); }
    void onVideoFrameData(int, int, const void*, int) override { Seen("onVideoFrameData"); }
    void onAddRtspDevice(uint8_t, int) override { Seen("onAddRtspDevice"); }
    void onLocalDeviceRecordFailed(int) override { Seen("onLocalDeviceRecordFailed"); }
    void onApplyManagerFailed(int) override { Seen("onApplyManagerFailed"); }
    void onUserManagerState(int, int) override { Seen("onUserManagerState"); }
    void onUserHostState(int, int) override { Seen("onUserHostState"); }
    void onUserKicked(int) override { Seen("onUserKicked"); }
    void onMeetingClosed() override { Seen("onMeetingClosed"); }
    void onChatMessage(const ChatMessage*) override { Seen("onChatMessage"); }
    void onUserEnter(int) override { Seen("onUserEnter"); }
    void onUserLeave(int) override { Seen("onUserLeave"); }
    void onUserInfoUpdate(int) override { Seen("onUserInfoUpdate"); }
    void onScreenShareFailed(int) override { Seen("onScreenShareFailed"); }
    void onRemoteScreenShare(int, uint8_t, uint8_t) override { Seen("onRemoteScreenShare"); }
    void onVncControlRequest(int, int) override { Seen("onVncControlRequest"); }
    void onVncControlState(int) override { Seen("onVncControlState"); }

    ISdkManager* sdk = nullptr;
    std::string releaseIn;

    // Whether `event` came (with `result` when >= 0) within `seconds`.
    bool WaitFor(const std::string& event, int result = -1, int seconds = 30)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        const std::string key = result >= 0 ? event + " " + std::to_string(result) : event;
        return m_changed.wait_for(guard, std::chrono::seconds(seconds), [&] { return m_seen.count(key) != 0; });
    }
    bool ReleaseAsked()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_releaseAsked; });
    }

private:
    void Seen(const char* event, int result = -1)
    {
        // Nothing may reach a handler object the exit handlers have destroyed.
        if (m_gone) std::abort();
        bool release = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_seen.insert(event);
            if (result >= 0) m_seen.insert(std::string(event) + " " + std::to_string(result));
            release = !m_releaseAsked && releaseIn == event;
            m_releaseAsked = m_releaseAsked || release;
        }
        if (release) {
            Print(std::string("releaseSdk in ") + event);
            sdk->releaseSdk();
        }
        m_changed.notify_all();
    }

    std::atomic<bool> m_gone{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<std::string> m_seen;
    bool m_releaseAsked = false;
};

Handlers g_handlers;

int InitSdk(ISdkManager* sdk, const std::string& work)
{
    SdkInitParam param{};
    const std::u16string wide = Utf16(work);
    param.workDir.assign(wide.c_str());
    param.autoOpenRemoteAudio = true;
    return sdk->initSdk(&param);
}

} // namespace

int main(int argc, char** argv)
{
    std::string server, name = "exit_host", clientId, work, end, event;
    int room = 0, code = 0;
    bool initAgain = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--init-again") {
            initAgain = true;
            continue;
        }
        ++i;
        if (option == "--server") server = value;
        else if (option == "--room") room = std::atoi(value);
        else if (option == "--name") name = value;
        else if (option == "--client-id") clientId = value;
        else if (option == "--work") work = value;
        else if (option == "--code") code = std::atoi(value);
        else if (option == "--end") {
            end = value;
            if (end == "release-in" && i + 1 < argc) event = argv[++i];
        } else {
            std::fprintf(stderr, "sdk_exit_host: unknown option %s\n", option.c_str());
            return 99;
        }
    }
    const size_t colon = server.rfind(':');
    if (work.empty() || end.empty() || (end != "init" && colon == std::string::npos)) return 99;

    // A sanitizer's own thread starts with the process's first thread: it is counted before.
    std::thread([] {}).join();
    const int threadsBefore = ThreadCount();
    ISdkManager* sdk = getSdkManager();
    g_handlers.sdk = sdk;
    g_handlers.releaseIn = event;
    sdktest::SetEveryHandler(sdk, &g_handlers);
    if (InitSdk(sdk, work) != ERR_SUCCESS) return 90;
    Print("initialised");
    if (end == "init") return code;

    ILoginManager* login = sdk->getLoginManager();
    const char* secret = std::getenv("VYN_CLIENT_SECRET");
    login->setClientInfo(Utf16(clientId).c_str(), Utf16(secret ? secret : "").c_str());
    login->setServerAddr(Utf16(server.substr(0, colon)).c_str(), std::atoi(server.c_str() + colon + 1));
    if (login->loginRoom(Utf16(name).c_str(), room, u"") != ERR_SUCCESS) return 91;
    if (end == "entering") {
        // Somewhere in the entry's steps.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return code;
    }

    if (end == "release-in") {
        // The rest of the room's life is the test's: it brings whatever raises the event.
        if (event != "onLoginRoom" && event != "onInitCompleted" && !g_handlers.WaitFor("onInitCompleted")) return 92;
        if (event != "onLoginRoom") {
            const int me = sdk->getUserManager()->getMyUserId();
            sdk->getAudioManager()->broadcastAudio(me, true);
            sdk->getVideoManager()->broadcastVideo(me, 0, true);
            Print("entered");
        }
        // Events the host's own calls bring.
        if (event == "onExitRoom") sdk->getMeetingManager()->exitMeeting();
        if (event == "onApplyManagerFailed") sdk->getMeetingManager()->applyManager(u"not the password");
        if (event == "onAddRtspDevice") sdk->getVideoManager()->addRtspDevice(u"lobby", u"rtsp://127.0.0.1:1/camera", 2);
        if (!g_handlers.ReleaseAsked()) return 93;
        // Released: the managers answer 2 and the SDK's threads are gone.
        int level = 0;
        bool released = false;
        for (int tries = 0; tries < 600 && !released; ++tries) {
            released = sdk->getAudioManager()->getUserAudioLevel(0, &level) == ERR_UNINIT_SDK &&
                       ThreadCount() == threadsBefore;
            if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!released) return 94;
        Print("released");
        if (initAgain) {
            // A start right after the handler: it follows the release asked there.
            if (InitSdk(sdk, work) != ERR_SUCCESS) return 95;
            Print("initialised again");
            sdk->releaseSdk();
        }
        sdktest::SetEveryHandler<Handlers>(sdk, nullptr);
        return code;
    }

    if (!g_handlers.WaitFor("onLoginRoom", 0) || !g_handlers.WaitFor("onInitCompleted")) return 92;
    // With media: the own camera and microphone go out, the others' come in.
    const int me = sdk->getUserManager()->getMyUserId();
    Print("broadcastAudio " + std::to_string(sdk->getAudioManager()->broadcastAudio(me, true)));
    Print("broadcastVideo " + std::to_string(sdk->getVideoManager()->broadcastVideo(me, 0, true)));
    Print("entered");
    if (end == "logout") {
        login->logout();
        if (!g_handlers.WaitFor("onExitRoom")) return 97;
        Print("logged out");
        return code;
    }
    // A while in the room, so that media flows on every thread it uses.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (end == "calling-thread") {
        // A thread of the host's goes on calling the managers, from the root object on, while
        // main returns and the exit handlers run.
        // Static: the thread outlives main's frame.
        static std::atomic<bool> calling{false};
        std::thread([] {
            for (;;) {
                ISdkManager* root = getSdkManager();
                int level = 0;
                root->getAudioManager()->getUserAudioLevel(0, &level);
                root->getUserManager()->getUserCount();
                root->getVideoManager()->isLocalDeviceRecording(0);
                root->getChatManager()->sendChatMessage(0, nullptr);
                root->getLoginManager()->cancelEnterRoom();
                root->getMeetingManager()->getMeetingInfo();
                root->getScreenShareManager()->isScreenSharing();
                root->getPermissionManager()->checkPermission(0, 0);
                calling = true;
            }
        }).detach();
        while (!calling) std::this_thread::yield();
        Print("calling");
        return code;
    }
    if (end == "thread-exit") {
        std::thread([code] { std::exit(code); }).detach();
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return code;
}
