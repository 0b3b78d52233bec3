// vyn_host: a command-line host of the SDK. It uses only the SDK's public headers and links only
// libVynSdk.so: it starts the SDK in a work folder, logs into a room (a room code, or an account
// and then the room), prints every event as a line, publishes its synthetic camera and microphone
// and sends a chat line when asked, shows the others' cameras and prints what arrived from them
// (each one's camera strip and voice level) when there is a display, shares its screen and plays
// its part of the remote-control handshake when asked, stays a while, leaves (or closes the meeting) and releases the SDK: a
// synthetic participant for other clients' tests.
//
// Secrets never go on the command line (other users can read it): the room password, the
// account password and the client secret come from the environment.
//
// Exit status: 0 a clean run (the SDK started, the room was reached and left, the SDK released);
// 1 the login did not reach the room; 2 initSdk failed; 3 bad options; 4 the room was reached
// but leaving it brought no onExitRoom.
#include "HostEventPrinter.h"
#include "HostVideoView.h"
#include "SdkInterface.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace XV_SDK;

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_stopShare{false};
std::atomic<bool> g_startShare{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnSignal(int) { g_stop.store(true); }
void OnStopShareSignal(int) { g_stopShare.store(true); }
void OnStartShareSignal(int) { g_startShare.store(true); }

const char kUsage[] =
    "usage: vyn_host --server HOST:PORT --room ROOM [options]\n"
    "  --server HOST:PORT   entrance server of the deployment\n"
    "  --room ROOM          room number to enter\n"
    "  --name NAME          name shown in the room (room-code login; default \"vyn_host\")\n"
    "  --account ACCOUNT    log into this account, then enter the room (password: VYN_ACCOUNT_PASSWORD)\n"
    "  --client-id ID       client id of this program at the deployment (secret: VYN_CLIENT_SECRET)\n"
    "  --chat TEXT          chat line sent to everybody in the room once entered (once another user is there)\n"
    "  --chat-repeat N      send the chat line N times, each after its number and a blank (\"1 TEXT\", ...)\n"
    "  --chat-every-ms MS   pause between repeated chat lines (default 0)\n"
    "  --camera             publish the own synthetic camera (channel 0) once in the room\n"
    "  --mic                publish the own synthetic microphone once in the room\n"
    "  --open-others-audio  as a host, broadcast the microphone of each member there once in the room\n"
    "  --close              close the meeting for everybody when leaving (default: leave it alone)\n"
    "  --share              share the own screen once in the room (SIGUSR1 stops the share, SIGUSR2 starts\n"
    "                       it at any time, with or without this option)\n"
    "  --answer-control A   as sharer, answer each request for remote control: allow or refuse\n"
    "  --ask-control        view the first screen share seen and ask its sharer for remote control\n"
    "  --no-views           open no windows of the others' cameras, even with a display (a sharer whose\n"
    "                       screen must stay as it is)\n"
    "  --work DIR           work folder of the SDK (default: a new folder under $TMPDIR or /tmp)\n"
    "  --stay-ms MS         time to stay in the room before leaving (default 3000; SIGINT/SIGTERM leave early)\n"
    "  --wait-ms MS         longest wait for each login result (default 30000)\n"
    "environment: VYN_ROOM_PASSWORD (the room's password, if it has one), VYN_ACCOUNT_PASSWORD, VYN_CLIENT_SECRET\n"
    "exit status: 0 in the room and out again; 1 the login did not reach the room; 2 initSdk failed;\n"
    "  3 bad options; 4 leaving the room brought no onExitRoom\n";

struct Options {
    std::string host;
    int port = 0;
    int room = 0;
    std::string name = "vyn_host";
    std::string account;
    std::string clientId;
    std::string work;
    std::string chat;
    long chatRepeat = 1;
    long chatEveryMs = 0;
    bool camera = false;
    bool mic = false;
    bool openOthersAudio = false;
    bool close = false;
    bool share = false;
    bool askControl = false;
    bool noViews = false;
    std::string answerControl; // "allow", "refuse" or empty: requests go unanswered
    long stayMs = 3000;
    long waitMs = 30000;
};

bool ReadNumber(const char* text, long low, long high, long* value)
{
    if (!text || !*text) return false;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (*end != '\0' || number < low || number > high) return false;
    *value = number;
    return true;
}

bool ParseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") return false;
        if (option == "--camera" || option == "--mic" || option == "--close" || option == "--share" ||
            option == "--ask-control" || option == "--open-others-audio" || option == "--no-views") {
            (option == "--camera"              ? options->camera
             : option == "--mic"               ? options->mic
             : option == "--close"             ? options->close
             : option == "--share"             ? options->share
             : option == "--open-others-audio" ? options->openOthersAudio
             : option == "--no-views"          ? options->noViews
                                               : options->askControl) = true;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) {
            std::fprintf(stderr, "vyn_host: %s needs a value\n", option.c_str());
            return false;
        }
        ++i;
        long number = 0;
        if (option == "--server") {
            const std::string text = value;
            const size_t colon = text.rfind(':');
            if (colon == std::string::npos || colon == 0 || !ReadNumber(text.c_str() + colon + 1, 1, 65535, &number)) {
                std::fprintf(stderr, "vyn_host: --server wants HOST:PORT\n");
                return false;
            }
            options->host = text.substr(0, colon);
            options->port = static_cast<int>(number);
        } else if (option == "--room") {
            if (!ReadNumber(value, 1, 0x7FFFFFFF, &number)) {
                std::fprintf(stderr, "vyn_host: --room wants a room number\n");
                return false;
            }
            options->room = static_cast<int>(number);
        } else if (option == "--name") {
            options->name = value;
        } else if (option == "--account") {
            options->account = value;
        } else if (option == "--answer-control") {
            options->answerControl = value;
            if (options->answerControl != "allow" && options->answerControl != "refuse") {
                std::fprintf(stderr, "vyn_host: --answer-control wants allow or refuse\n");
                return false;
            }
        } else if (option == "--chat") {
            options->chat = value;
        } else if (option == "--client-id") {
            options->clientId = value;
        } else if (option == "--work") {
            options->work = value;
        } else if (option == "--stay-ms" || option == "--wait-ms") {
            if (!ReadNumber(value, 0, 24L * 3600 * 1000, &number)) {
                std::fprintf(stderr, "vyn_host: %s wants milliseconds\n", option.c_str());
                return false;
            }
            (option == "--stay-ms" ? options->stayMs : options->waitMs) = number;
        } else if (option == "--chat-repeat") {
            if (!ReadNumber(value, 1, 1000000, &options->chatRepeat)) {
                std::fprintf(stderr, "vyn_host: --chat-repeat wants a count\n");
                return false;
            }
        } else if (option == "--chat-every-ms") {
            if (!ReadNumber(value, 0, 3600 * 1000, &options->chatEveryMs)) {
                std::fprintf(stderr, "vyn_host: --chat-every-ms wants milliseconds\n");
                return false;
            }
        } else {
            std::fprintf(stderr, "vyn_host: unknown option %s\n", option.c_str());
            return false;
        }
    }
    if (options->host.empty() || options->room == 0) {
        std::fprintf(stderr, "vyn_host: --server and --room are needed\n");
        return false;
    }
    return true;
}

// UTF-8 to UTF-16 for the SDK's texts (the host has no converter of the SDK's).
std::u16string Utf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t extra = 0;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            code = c & 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            code = c & 0x07, extra = 3;
        }
        size_t used = 1;
        for (; used <= extra && i + used < text.size(); ++used) {
            const unsigned char next = static_cast<unsigned char>(text[i + used]);
            if ((next & 0xC0) != 0x80) break;
            code = (code << 6) | (next & 0x3F);
        }
        if (used != extra + 1 || code > 0x10FFFF) code = 0xFFFD;
        i += used;
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::u16string FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? Utf16(value) : std::u16string();
}

void Print(const std::string& line) { HostEventPrinter::PrintLine(line); }

void PrintResult(const char* call, int result) { Print(std::string("call ") + call + " " + std::to_string(result)); }

// What the SDK knows of the machine and the room today.
void PrintDevices(ISdkManager* sdk)
{
    auto audio = [](const char* kind, SdkArray<AudioDeviceInfo> list) {
        Print(std::string(kind) + " " + std::to_string(list.count));
        for (int32_t i = 0; i < list.count && list.data; ++i)
            Print(std::string("  ") + std::to_string(list.data[i].index) + " " + HostEventPrinter::Utf8(list.data[i].name));
        list.release();
    };
    audio("microphones", sdk->getAudioManager()->getMicrophoneDeviceList());
    audio("speakers", sdk->getAudioManager()->getSpeakerDeviceList());
    SdkArray<VideoChannelInfo> cameras = sdk->getVideoManager()->getVideoDeviceList();
    Print("cameras " + std::to_string(cameras.count));
    for (int32_t i = 0; i < cameras.count && cameras.data; ++i)
        Print("  " + std::to_string(cameras.data[i].id) + " " + HostEventPrinter::Utf8(cameras.data[i].name));
    cameras.release();
}

void PrintRoom(ISdkManager* sdk)
{
    const MeetingInfo info = sdk->getMeetingManager()->getMeetingInfo();
    Print("room " + std::to_string(info.roomId) + " \"" +
          HostEventPrinter::Utf8(info.name.c_str(), static_cast<size_t>(info.name.length())) + "\" users " +
          std::to_string(info.curUserCount) + " of " + std::to_string(info.maxUserCount));
    IUserManager* users = sdk->getUserManager();
    Print("me " + std::to_string(users->getMyUserId()));
    SdkArray<UserInfo> list = users->getUserList();
    Print("users " + std::to_string(list.count));
    for (int32_t i = 0; i < list.count && list.data; ++i)
        Print("  " + std::to_string(list.data[i].userId) + " " + HostEventPrinter::Utf8(list.data[i].name));
    list.release();
}

// The own synthetic camera and microphone, as a participant that talks and shows itself.
void Publish(ISdkManager* sdk, const Options& options)
{
    const int me = sdk->getUserManager()->getMyUserId();
    if (options.camera) PrintResult("broadcastVideo", sdk->getVideoManager()->broadcastVideo(me, 0, true));
    if (options.mic) PrintResult("broadcastAudio", sdk->getAudioManager()->broadcastAudio(me, true));
}

// As a host, the microphones of the members already in the room.
void OpenOthersAudio(ISdkManager* sdk)
{
    const int me = sdk->getUserManager()->getMyUserId();
    SdkArray<UserInfo> list = sdk->getUserManager()->getUserList();
    for (int32_t i = 0; i < list.count && list.data; ++i) {
        const int other = list.data[i].userId;
        if (other == me) continue;
        Print("call broadcastAudio " + std::to_string(other) + " " +
              std::to_string(sdk->getAudioManager()->broadcastAudio(other, true)));
    }
    list.release();
}

// The own screen, shared as the desktop program shares it: 1280x720 from its top left corner (the
// rectangle names the last column and row shared).
void StartShare(ISdkManager* sdk)
{
    ScreenShareParam param{};
    param.right = 1279;
    param.bottom = 719;
    param.mode = 1;
    PrintResult("startScreenShare", sdk->getScreenShareManager()->startScreenShare(&param));
}

// One slice of the stay: the screen share's part of the events that came, and a start asked for
// by SIGUSR2 or a stop by SIGUSR1.
void PlayShareRole(ISdkManager* sdk, HostEventPrinter& events, const Options& options, bool* asked)
{
    IScreenShareManager* share = sdk->getScreenShareManager();
    std::vector<long long> arguments;
    const std::chrono::milliseconds now(0);
    if (options.askControl && !*asked && events.WaitForArguments("onRemoteScreenShare", now, &arguments, nullptr) &&
        arguments.size() == 3 && arguments[1] != 0) {
        *asked = true;
        const int sharer = static_cast<int>(arguments[0]);
        PrintResult("startRemoteScreenShareView", share->startRemoteScreenShareView(sharer, 0, 0));
        PrintResult("queryVncControl", share->queryVncControl(true));
    }
    if (!options.answerControl.empty() && events.WaitForArguments("onVncControlRequest", now, &arguments, nullptr) &&
        arguments.size() == 2 && arguments[1] == 1)
        PrintResult("allowVncControl", share->allowVncControl(options.answerControl == "allow"));
    if (g_startShare.exchange(false)) StartShare(sdk);
    if (g_stopShare.exchange(false)) PrintResult("stopScreenShare", share->stopScreenShare());
}

std::string DefaultWorkFolder()
{
    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/vyn_host-XXXXXX";
    if (!mkdtemp(&pattern[0])) return std::string();
    return pattern;
}

// Logs in and waits for the room; the room's login result (0: in the room), -1 for no answer.
int Login(ISdkManager* sdk, HostEventPrinter& events, const Options& options)
{
    ILoginManager* login = sdk->getLoginManager();
    const std::chrono::milliseconds wait(options.waitMs);
    const std::u16string roomPassword = FromEnvironment("VYN_ROOM_PASSWORD");
    int result = -1;
    if (options.account.empty()) {
        const int called = login->loginRoom(Utf16(options.name).c_str(), options.room, roomPassword.c_str());
        PrintResult("loginRoom", called);
        if (called != ERR_SUCCESS) return called;
        if (!events.WaitFor("onLoginRoom", wait, &result, &g_stop)) Print("no onLoginRoom");
        return result;
    }
    const std::u16string password = FromEnvironment("VYN_ACCOUNT_PASSWORD");
    const int called = login->loginAccount(Utf16(options.account).c_str(), password.c_str(), false);
    PrintResult("loginAccount", called);
    if (called != ERR_SUCCESS) return called;
    if (!events.WaitFor("onLoginAccount", wait, &result, &g_stop)) Print("no onLoginAccount");
    if (result != 0) return result;
    const int entered = login->enterRoom(false, options.room, roomPassword.c_str());
    PrintResult("enterRoom", entered);
    if (entered != ERR_SUCCESS) return entered;
    result = -1;
    if (!events.WaitFor("onEnterRoom", wait, &result, &g_stop)) Print("no onEnterRoom");
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 3;
    }
    struct sigaction action{};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction stopShare{};
    stopShare.sa_handler = &OnStopShareSignal;
    sigemptyset(&stopShare.sa_mask);
    sigaction(SIGUSR1, &stopShare, nullptr);
    struct sigaction startShare{};
    startShare.sa_handler = &OnStartShareSignal;
    sigemptyset(&startShare.sa_mask);
    sigaction(SIGUSR2, &startShare, nullptr);

    if (options.work.empty()) options.work = DefaultWorkFolder();
    if (options.work.empty()) {
        std::fprintf(stderr, "vyn_host: can not make a work folder\n");
        return 2;
    }
    Print("work " + options.work);

    HostEventPrinter events;
    ISdkManager* sdk = getSdkManager();
    // One object handles every family; each manager is given its own interface of it.
    sdk->setEventHandler(static_cast<ISdkManagerEventHandler*>(&events));
    sdk->getLoginManager()->setEventHandler(static_cast<ILoginEventHandler*>(&events));
    sdk->getAudioManager()->setEventHandler(static_cast<IAudioEventHandler*>(&events));
    sdk->getVideoManager()->setEventHandler(static_cast<IVideoEventHandler*>(&events));
    sdk->getMeetingManager()->setEventHandler(static_cast<IMeetingEventHandler*>(&events));
    sdk->getChatManager()->setEventHandler(static_cast<IChatEventHandler*>(&events));
    sdk->getUserManager()->setEventHandler(static_cast<IUserEventHandler*>(&events));
    sdk->getScreenShareManager()->setEventHandler(static_cast<IScreenShareEventHandler*>(&events));

    SdkInitParam param{};
    param.workDir.assign(Utf16(options.work).c_str());
    param.enableScreenVideoStream = false;
    param.autoOpenRemoteAudio = true;
    const int init = sdk->initSdk(&param);
    PrintResult("initSdk", init);
    if (init != ERR_SUCCESS) {
        sdk->releaseSdk();
        PrintResult("releaseSdk", 0);
        return 2;
    }
    PrintDevices(sdk);

    ILoginManager* login = sdk->getLoginManager();
    if (!options.clientId.empty()) {
        const std::u16string secret = FromEnvironment("VYN_CLIENT_SECRET");
        PrintResult("setClientInfo", login->setClientInfo(Utf16(options.clientId).c_str(), secret.c_str()));
    }
    int status = 1;
    const int address = login->setServerAddr(Utf16(options.host).c_str(), options.port);
    PrintResult("setServerAddr", address);
    const int entered = address == ERR_SUCCESS ? Login(sdk, events, options) : address;
    Print("login " + std::to_string(entered));
    if (entered == 0) {
        // The room is ours once the meeting has started (6517 sent); leaving earlier would cut it off.
        if (!events.WaitFor("onInitCompleted", std::chrono::milliseconds(options.waitMs), nullptr, &g_stop))
            Print("no onInitCompleted");
        PrintRoom(sdk);
        Publish(sdk, options);
        if (options.share) StartShare(sdk);
        const auto stayEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.stayMs);
        auto stayLeft = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(stayEnd - std::chrono::steady_clock::now());
        };
        // Lines from the others print as onChatMessage events. Alone in the room, the line waits
        // (within the stay) for somebody to read it.
        if (!options.chat.empty()) {
            while (sdk->getUserManager()->getUserCount() < 2 && stayLeft().count() > 0 &&
                   events.WaitFor("onUserEnter", stayLeft(), nullptr, &g_stop)) {
            }
            if (options.chatRepeat == 1) {
                PrintResult("sendChatMessage", sdk->getChatManager()->sendChatMessage(0, Utf16(options.chat).c_str()));
            } else {
                // Numbered, so that the receiver can tell each line arrived, and in order.
                long failed = 0;
                for (long line = 1; line <= options.chatRepeat && !g_stop.load(); ++line) {
                    const std::string text = std::to_string(line) + " " + options.chat;
                    if (sdk->getChatManager()->sendChatMessage(0, Utf16(text).c_str()) != ERR_SUCCESS) ++failed;
                    if (options.chatEveryMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.chatEveryMs));
                }
                Print("chat lines sent " + std::to_string(options.chatRepeat) + " failed " + std::to_string(failed));
            }
        }
        if (options.openOthersAudio) {
            while (sdk->getUserManager()->getUserCount() < 2 && stayLeft().count() > 0 &&
                   events.WaitFor("onUserEnter", stayLeft(), nullptr, &g_stop)) {
            }
            OpenOthersAudio(sdk);
        }
        HostVideoView videoView(sdk); // what the others send, when there is a display
        events.SetFrameReader(&videoView);
        if (!options.noViews) videoView.Start();
        // Stays until the time is up or a signal asks to leave; events print meanwhile.
        bool asked = false;
        while (stayLeft().count() > 0 && !g_stop.load()) {
            PlayShareRole(sdk, events, options, &asked);
            events.WaitFor("(leave)", std::min(stayLeft(), std::chrono::milliseconds(50)), nullptr, &g_stop);
        }
        videoView.Stop();
        events.SetFrameReader(nullptr);
        if (options.close)
            PrintResult("closeMeeting", sdk->getMeetingManager()->closeMeeting());
        else
            PrintResult("exitMeeting", sdk->getMeetingManager()->exitMeeting());
        const bool left = events.WaitFor("onExitRoom", std::chrono::milliseconds(options.waitMs), nullptr, &g_stop);
        if (!left) Print("no onExitRoom");
        status = left ? 0 : 4;
    }
    PrintResult("logout", login->logout());
    sdk->releaseSdk();
    PrintResult("releaseSdk", 0);
    // The handlers stay registered with the static managers: switch them off before they go.
    sdk->setEventHandler(nullptr);
    sdk->getLoginManager()->setEventHandler(nullptr);
    sdk->getAudioManager()->setEventHandler(nullptr);
    sdk->getVideoManager()->setEventHandler(nullptr);
    sdk->getMeetingManager()->setEventHandler(nullptr);
    sdk->getChatManager()->setEventHandler(nullptr);
    sdk->getUserManager()->setEventHandler(nullptr);
    sdk->getScreenShareManager()->setEventHandler(nullptr);
    Print("exit " + std::to_string(status));
    return status;
}
