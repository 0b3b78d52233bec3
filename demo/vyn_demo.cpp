// Command-line driver of the README's run command, until the desktop program drives the SDK: it
// starts the local test servers, starts the application object in a temporary work folder, has
// one client log in to the demo room and a second one join, both start the meeting, shows what
// each sees, lets them chat and the host lock and unlock the room, has both log out and tears
// everything down. The login steps are not wired to the start-up yet, so this driver plays their
// part.
#include "HearEachOther.h"
#include "av/AppAVDevice.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "DemoSharing.h"
#include "config/LoginRecords.h"
#include "MeetingDriver.h"
#include "RecordCamera.h"
#include "SeeEachOther.h"
#include "room/LockMeetingRoom.h"
#include "room/MeetingMessage.h"
#include "room/MeetingRoom.h"
#include "RtspCamera.h"
#include "TestServers.h"
#include "TestWait.h"

#include <atomic>
#include <dirent.h>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using namespace meetingcore;

namespace {

// Both clients ask the front server for this number, which is how they end up in the same room.
constexpr uint32_t kDemoRoom = 1001;

// How the story names the commands it shows: "30000 user login".
struct CommandName {
    uint16_t id;
    const char* name;
};
constexpr CommandName kCommandNames[] = {
    {30000, "user login"},
    {30004, "front room login"},
    {6501, "room login"},
    {6505, "room logout"},
    {6510, "room switches"},
    {6512, "chat"},
    {6513, "set room layout"},
    {6517, "start meeting"},
    {6602, "user list"},
    {6605, "user logout"},
    {6610, "room state"},
    {6612, "chat message"},
    {6613, "room layout"},
};

// Puts the name after the number, so 6512 becomes "6512 chat". An id that is not in the table
// comes out as the bare number.
std::string Cmd(uint16_t id)
{
    for (const CommandName& entry : kCommandNames)
        if (entry.id == id) return std::to_string(id) + " " + entry.name;
    return std::to_string(id);
}

// Linux keeps one directory per thread of the process in this folder, so counting the entries,
// less "." and "..", counts the threads. The result is 0 when the folder cannot be opened.
int ThreadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

// Builds the front server's part of the script as JSON: 101 gives {"family": {"RoomUserID": 101,
// "LocalUserID": 7}}. main passes 100 for the first client, and RunMeeting puts 101 in place
// before the second one logs in, so that their room user ids differ.
std::string FrontScript(uint32_t roomUserId)
{
    return R"({"family": {"RoomUserID": )" + std::to_string(roomUserId) + R"(, "LocalUserID": 7}})";
}

// To be called once the client is in the room, since the local user is read without a null test.
// The user objects stay the manager's and are not freed here.
void PrintUsers(const char* who, MeetingApplication* meeting)
{
    MeetingUserManager* users = meeting->GetDataContainer()->GetUserManager();
    RoomUserInfo* local = users->GetLocalUser();
    std::printf("[%s] user list (%d):\n", who, users->GetUserCount());
    std::printf("    %u %s (me, UserType %d)\n", local->UserID, commonutil::ToUtf8(local->Name).c_str(),
                local->UserType);
    RoomUserMap* map = users->GetUserMap();
    for (const auto& entry : *map)
        std::printf("    %u %s\n", entry.first, commonutil::ToUtf8(entry.second.Name).c_str());
}

// What the room tells a client, printed as it arrives (on the meeting's pump thread).
class RoomPrinter : public IMeetingStateNotify {
public:
    // Keeps the pointer and not a copy, so the text must outlive the printer; the callers pass
    // string literals.
    explicit RoomPrinter(const char* who) : m_who(who) {}
    void OnUserEnter(const std::list<RoomUserInfo>* users) override
    {
        for (const RoomUserInfo& user : *users)
            std::printf("[%s]   room: user %u %s entered\n", m_who, user.UserID, commonutil::ToUtf8(user.Name).c_str());
    }
    void OnUserLeave(uint32_t userId) override { std::printf("[%s]   room: user %u left\n", m_who, userId); }
    void OnRoomUserStateChanged(uint32_t mask, const RoomUserInfo* user) override
    {
        std::printf("[%s]   room: user %u state changed, mask 0x%x\n", m_who, user->UserID, mask);
    }
    void OnRoomLayout(const MeetingLayoutInfo* layout) override
    {
        std::printf("[%s]   room: layout of %zu screen(s) from user %u\n", m_who, layout->Screens.size(), layout->User);
        for (const auto& [id, screen] : layout->Screens) {
            // Each id brings its own leading blank: blocks holding 100 and 101 give " 100 101",
            // which follows "users" directly. An empty list is printed as (none).
            std::string videos;
            for (const auto& block : screen.Areas[RoomWndState::kVideoArea].Blocks)
                videos += " " + std::to_string(block.Data);
            std::printf("[%s]     screen %u: mode %d, videos of users%s\n", m_who, id, screen.LayoutMode,
                        videos.empty() ? " (none)" : videos.c_str());
        }
        // Counted after the printing, so the lines above are already out when the waiting thread
        // sees the new value.
        ++layouts;
    }
    void OnRoomInfoChanged(uint32_t srcUserId, uint32_t, const RoomInfo* room) override
    {
        std::printf("[%s]   room: user %u made the room %s\n", m_who, srcUserId, room->Lock ? "locked" : "unlocked");
        // Each notice moves exactly one of the two counters, by the lock state it carries. They
        // only grow, so a waiter can test for at least 1 even if the state has changed again
        // since.
        locks += room->Lock ? 1 : 0;
        unlocks += room->Lock ? 0 : 1;
    }
    // Atomic because the pump thread adds to them while the thread that runs the story polls them.
    std::atomic<int> locks{0}, unlocks{0};

    std::atomic<int> layouts{0};

private:
    const char* m_who;
};

// The chat a client receives, printed as it arrives.
class ChatPrinter : public IMeetingMessageNotify {
public:
    explicit ChatPrinter(const char* who) : m_who(who) {}
    void OnChatMsg(const ChatMsgInfo& message) override
    {
        std::printf("[%s]   chat from user %u: %s\n", m_who, message.SrcUserID, commonutil::ToUtf8(message.Text).c_str());
        ++received;
    }
    // ChatAndLock polls this to learn that the other client's line has arrived.
    std::atomic<int> received{0};

private:
    const char* m_who;
};

// Two clients in the room chat, then the host (the first in the room) locks and unlocks it.
bool ChatAndLock(MeetingApplication* host, RoomPrinter& hostRoom, MeetingApplication* guest, RoomPrinter& guestRoom)
{
    // These live on this stack frame while the message actions hold their addresses, so both are
    // removed again before the function returns.
    ChatPrinter hostChat("client 1"), guestChat("client 2");
    // The casts give null for an action that is absent or of another type. The test below then
    // fails the step before any printer has been registered.
    auto* hostMessages = dynamic_cast<MeetingRoom::MeetingMessage*>(host->GetAction(MAT_MESSAGE));
    auto* guestMessages = dynamic_cast<MeetingRoom::MeetingMessage*>(guest->GetAction(MAT_MESSAGE));
    auto* lock = dynamic_cast<MeetingRoom::LockMeetingRoom*>(host->GetAction(MAT_LOCK_ROOM));
    if (!hostMessages || !guestMessages || !lock) return false;
    hostMessages->AddNotify(&hostChat);
    guestMessages->AddNotify(&guestChat);
    // The line is printed before the message is sent, so it stands above the receiver's own line
    // in the output.
    auto say = [](const char* who, MeetingRoom::MeetingMessage* messages, MeetingApplication* meeting, const char16_t* text) {
        ChatMsgInfo chat;
        chat.SrcUserID = meeting->GetDataContainer()->GetUserManager()->GetLocalUserID();
        chat.Text = text; // to everybody (DstUserID 0)
        std::printf("[%s] says \"%s\" (%s; the others get %s)\n", who, commonutil::ToUtf8(chat.Text).c_str(),
                    Cmd(6512).c_str(), Cmd(6612).c_str());
        messages->SendChatMsg(chat);
    };
    say("client 1", hostMessages, host, u"Hello bob, welcome to the demo room.");
    bool ok = vyntest::WaitUntil([&] { return guestChat.received >= 1; });
    say("client 2", guestMessages, guest, u"Hi alice, glad to be here.");
    // After a wait has failed, the later waits are skipped, but the messages and the lock and
    // unlock calls still go out. That way the function still asks for the unlock and reaches the
    // RemoveNotify calls.
    ok = ok && vyntest::WaitUntil([&] { return hostChat.received >= 1; });
    std::printf("[client 1] locks the room (%s; everybody gets %s)\n", Cmd(6510).c_str(), Cmd(6610).c_str());
    lock->LockRoom();
    // Both counters are awaited, the host's too: the client that locks the room hears of it
    // through the same notice as the guest.
    ok = ok && vyntest::WaitUntil([&] { return hostRoom.locks >= 1 && guestRoom.locks >= 1; });
    std::printf("[client 1] unlocks the room (%s)\n", Cmd(6510).c_str());
    lock->UnlockRoom();
    ok = ok && vyntest::WaitUntil([&] { return hostRoom.unlocks >= 1 && guestRoom.unlocks >= 1; });
    hostMessages->RemoveNotify(&hostChat);
    guestMessages->RemoveNotify(&guestChat);
    return ok;
}

// One client's walk from the front server into the room.
bool Enter(const char* who, vyntest::MeetingDriver& driver, vyntest::TestServers& servers, const LoginParam& login,
           MeetingApplication* meeting, RoomPrinter* printer)
{
    std::printf("[%s] front server: %s\n", who, Cmd(30000).c_str());
    // The walk stops at the first step that fails and returns false; the caller then takes the
    // reason from the driver's Error().
    if (!driver.LoginFront(servers.Link("front"), login)) return false;
    IMeetingConfig* config = meeting->GetDataContainer()->GetMeetingConfig();
    std::printf("[%s]   logged in, LocalUserID %d\n", who, config->GetLocalDoMainInfo()->LocalUserID);
    std::printf("[%s] front server: %s, room %u\n", who, Cmd(30004).c_str(), kDemoRoom);
    if (!driver.LoginFrontRoom(kDemoRoom, u"")) return false;
    RoomInfo* room = config->GetRoomInfo();
    // A mask is printed in the token's place, so the token itself never reaches the output. A room
    // without servers shows a dash instead of reading the front of an empty list.
    std::printf("[%s]   room %u allocated, RoomUserID %u, token %s, meeting server %s\n", who, room->RoomID,
                room->RoomUserID, kSecretMask, room->Servers.empty() ? "-" : room->Servers.front().SrvAddr.c_str());
    // Registered before the room login, so that notices which arrive during the login are printed
    // too. It is not removed here, so the printer has to outlive the meeting.
    meeting->GetMeetingRoom()->AddNotify(printer);
    std::printf("[%s] meeting server: %s; the room takes the session and starts the meeting (%s)\n", who,
                Cmd(6501).c_str(), Cmd(6517).c_str());
    if (!driver.LoginRoom()) return false;
    std::printf("[%s]   meeting started: %s\n", who, meeting->GetMeetingRoom()->IsStarted() ? "yes" : "no");
    RoomConfig* roomConfig = config->GetRoomConfig();
    std::printf("[%s]   in \"%s\": %d video broadcasts, picture %dx%d, media share %d fps / %d bps\n", who,
                commonutil::ToUtf8(room->Name).c_str(), roomConfig->VideoBrdCount, roomConfig->VideoWidth,
                roomConfig->VideoHeight, config->GetMediaShareParam()->FrameRate, config->GetMediaShareParam()->Bitrate);
    return true;
}

// Where the run command leaves what it shows (screenshots): next to the program, kept after the run.
std::string DemoOutputDir()
{
    // The link leads to the running program: /opt/build/vyn_demo gives /opt/build/../demo-output,
    // which is normalised to /opt/demo-output. With the error argument a failed read does not
    // throw, and the current folder is used.
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(".") : exe.parent_path() / ".." / "demo-output").lexically_normal().string();
}

// Always returns 1, so a caller can report a failure and set or return its result in one
// statement.
int Fail(const char* step, const std::string& why)
{
    std::printf("[demo] FAILED at %s: %s\n", step, why.c_str());
    return 1;
}

void PrintDevices(AppAVDevice* device)
{
    for (int32_t i = 0; i < device->GetCapDeviceCount(); ++i) {
        // Zeroed anew for each device, so a call that writes nothing prints an empty name and not
        // the previous one. The 64 passed below is the length in characters, not in bytes.
        char16_t name[64] = {};
        device->GetCapDeviceInfo(i, name, 64);
        std::printf("[devices]   microphone %d: %s\n", i, commonutil::ToUtf8(name).c_str());
    }
    for (int32_t i = 0; i < device->GetPlayDeviceCount(); ++i) {
        char16_t name[64] = {};
        device->GetPlayDeviceInfo(i, name, 64);
        std::printf("[devices]   speaker %d: %s\n", i, commonutil::ToUtf8(name).c_str());
    }
    std::vector<VideoCapDeviceInfo> cameras(64);
    // Starts at 0, so a call that leaves it alone lists no cameras. The vector above has room for
    // 64.
    int32_t count = 0;
    device->GetLocalVideoDevice(cameras.data(), &count);
    for (int32_t i = 0; i < count; ++i)
        std::printf("[devices]   camera %d: %s%s\n", cameras[i].id, commonutil::ToUtf8(cameras[i].name).c_str(),
                    cameras[i].flag == 2 ? " (RTSP)" : "");
}

// The application's local devices, then a network camera added from the local network camera
// server (GStreamer's RTSP server): its H.264 stream is received and decoded.
int ShowLocalDevices(QzApplication* app)
{
    AppComponent* component = app->GetAppComponentImpl();
    // The feature is set up and a device enabled before the AV device is asked for; a null answer
    // after that ends the step.
    component->InitDeviceFeature();
    EnableDeviceParam record;
    record.DeviceName = u"demo";
    component->EnableDevice(&record);
    AppAVDevice* device = component->GetLocalAVDevice();
    if (!device) return Fail("local devices", "no local AV device");
    std::printf("[devices] the application's devices:\n");
    PrintDevices(device);

    // Declared in this function so that the camera server is still there when the device reading
    // from it is removed at the end.
    vyntest::RtspCamera camera;
    if (camera.Port() == 0) return Fail("RTSP camera", "the network camera server did not start");
    // Guards the id below, which the callback writes and the wait further down reads. It starts at
    // -1, and the wait is only entered for an id of 0 or more, so the start value cannot pass for
    // a connected camera.
    std::mutex lock;
    int32_t connected = -1;
    // The second argument is an address carried as an integer. It is read as an RTSP status only
    // after the message has been matched and the pointer found not null.
    component->SetRtspDeviceCallback([&](unsigned message, uintptr_t address) {
        const auto* status = reinterpret_cast<const avcore::RtspStatus*>(address);
        std::lock_guard<std::mutex> guard(lock);
        if (message == avcore::AVDEV_NOTIFY_RTSP_RESULT && status && status->urlState == avcore::RTSP_URL_CONNECTED)
            connected = status->deviceId;
    });
    std::string url = camera.Url("/camera");
    std::printf("[devices] adding the RTSP camera %s\n", url.c_str());
    int32_t id = device->AddRtspDevice("Demo RTSP camera", url.c_str(), 2);
    // The result may be reported before AddRtspDevice has returned the id, so the callback stores
    // whichever device connected and the comparison is made here. A negative id skips the wait.
    bool added = id >= 0 && vyntest::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return connected == id;
    });
    // Cleared on success and on failure alike: the callback refers to the lock and the id on this
    // stack frame, which are gone after the return.
    component->SetRtspDeviceCallback({});
    if (!added) return Fail("RTSP camera", "the camera was not reported connected");
    component->CheckDeviceChange(true, true);
    std::printf("[devices] with the RTSP camera (its picture is the camera's own):\n");
    PrintDevices(device);
    device->RemoveRtspDevice(id);
    return 0;
}

// Everything from the application's start to its release; the servers run around it.
int RunMeeting(vyntest::TestServers& servers, const std::string& work)
{
    QzApplication* app = QzApplication::Instance();
    IAppConfig* config = app->GetAppConfig();
    std::u16string wide = commonutil::ToUtf16(work);
    std::printf("[app] PreInit in %s\n", work.c_str());
    // The callback points the data, temporary and document paths into the work folder, so that
    // main's removal of that folder takes them along. It holds its own copy of the path.
    bool started = app->PreInit(commonutil::GetModuleDirectory(), nullptr, [config, wide] {
        config->SetDataPath(wide.c_str());
        std::u16string tmp, doc;
        commonutil::JoinPath(tmp, wide, u"tmp");
        commonutil::JoinPath(doc, wide, u"doc");
        config->SetTempPath(tmp.c_str());
        config->SetDocPath(doc.c_str());
    });
    std::printf("[app] Init\n");
    started = started && app->Init();
    threadpump::IMsgPumpFactory* pumps = started ? app->GetAppComponent()->GetMsgPumpFactory() : nullptr;
    threadpump::IMsgPump* frontPump = nullptr;
    // The first failure sets this to 1 and the later steps are skipped, but control still runs
    // down to the teardown at the end of the function.
    int result = 0;
    if (!pumps || !pumps->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &frontPump)) {
        result = Fail("application start", "PreInit, Init or the pump factory failed");
    }
    if (result == 0) result = ShowLocalDevices(app);

    // Declared outside the blocks below because the meetings keep their addresses: they have to
    // last until both meetings are destroyed.
    RoomPrinter alicePrinter("client 1"), bobPrinter("client 2");
    // Both stay null until their meeting is created, and the teardown tests for that.
    IMeetingApplication* first = nullptr;
    IMeetingApplication* second = nullptr;
    if (result == 0) {
        std::printf("[app] creating the meeting of client 1\n");
        // When only InitComponents fails, the meeting exists already; its pointer is set, so the
        // teardown destroys it.
        if (!app->CreateMeeting(frontPump, nullptr, &first) || !first->InitComponents())
            result = Fail("meeting creation", "CreateMeeting or InitComponents failed");
    }
    if (result == 0) {
        auto* alice = static_cast<MeetingApplication*>(first);
        vyntest::MeetingDriver driver(alice);
        LoginParam login;
        login.account_type = LAT_ACCOUNT;
        login.user_name = u"alice";
        login.password = u"alice-secret";
        if (!Enter("client 1", driver, servers, login, alice, &alicePrinter)) result = Fail("client 1", driver.Error());

        if (result == 0) {
            PrintUsers("client 1", alice);
            std::printf("[app] creating the meeting of client 2 (anonymous)\n");
            // Has to come before client 2 logs in and after client 1 has its answer: from here on
            // the front server hands out 101.
            servers.SetScript("front", FrontScript(101));
            if (!app->CreateMeeting(frontPump, nullptr, &second) || !second->InitComponents())
                result = Fail("second meeting", "CreateMeeting or InitComponents failed");
        }
        if (result == 0) {
            auto* bob = static_cast<MeetingApplication*>(second);
            vyntest::MeetingDriver other(bob);
            // Only the name is filled in; the account type keeps its default and there is no
            // password, unlike client 1's account login.
            LoginParam anonymous;
            anonymous.user_name = u"bob";
            if (!Enter("client 2", other, servers, anonymous, bob, &bobPrinter)) result = Fail("client 2", other.Error());
            // Both sides are awaited, since one client may list two users before the other does.
            if (result == 0 && !(driver.WaitUsers(2) && other.WaitUsers(2)))
                result = Fail("user lists", driver.Error() + " / " + other.Error());
            if (result == 0) {
                std::printf("[demo] both clients are in the room (%s):\n", Cmd(6602).c_str());
                PrintUsers("client 1", alice);
                PrintUsers("client 2", bob);
                // Client 1 lays the room out with both users' videos; the server hands the layout
                // to everybody, and each room stores and reports what it received.
                std::printf("[client 1] setting the room layout (%s); the server hands it to everybody (%s)\n",
                            Cmd(6513).c_str(), Cmd(6613).c_str());
                MeetingLayoutInfo layout;
                RoomWndState& screen = layout.Screens[0];
                screen.LayoutMode = 4;
                // Numbers the blocks from 0 in the order of the loop: client 1's video at 0,
                // client 2's at 1. The user id goes into the field that OnRoomLayout prints.
                uint8_t pos = 0;
                for (MeetingApplication* member : {alice, bob}) {
                    const uint32_t user = member->GetDataContainer()->GetUserManager()->GetLocalUserID();
                    screen.Areas[RoomWndState::kVideoArea].Blocks.push_back(
                        RoomWndState::DataBlock{pos++, 6, static_cast<int32_t>(user), 0});
                }
                // SetRoomLayout is not given the layout, so it is stored in the meeting's config
                // first.
                alice->GetDataContainer()->GetMeetingConfig()->SetMeetingLayoutInfo(&layout);
                alice->GetMeetingRoom()->SetRoomLayout(false);
                // The sender is awaited too, because the server returns the layout to it as well
                // as to the other client.
                if (!vyntest::WaitUntil([&] { return alicePrinter.layouts > 0 && bobPrinter.layouts > 0; }))
                    result = Fail("layout", "a client never received the room layout");
                if (result == 0 && !ChatAndLock(alice, alicePrinter, bob, bobPrinter))
                    result = Fail("chat and lock", "a message did not arrive");
                // Mind the two conventions in this chain: HearEachOther and SeeEachOther return 0
                // for success, while ChatAndLock and ShowSharing return true.
                if (result == 0 && HearEachOther(alice, bob) != 0)
                    result = Fail("media session", "a client did not hear the other");
                if (result == 0 && SeeEachOther(alice, bob, DemoOutputDir()) != 0)
                    result = Fail("video", "a client did not show the other's video");
                if (result == 0 && !ShowSharing(alice, bob, work)) result = Fail("sharing", "see above");
            }
            if (result == 0) {
                std::printf("[client 2] logging out of the meeting (%s); the others get %s\n", Cmd(6505).c_str(),
                            Cmd(6605).c_str());
                // Client 2 goes first, while client 1 is still there to see it leave. The count of
                // 1 awaited next is client 1 itself.
                other.Logout();
                if (!driver.WaitUsers(1)) result = Fail("leave", driver.Error());
                else PrintUsers("client 1", alice);
            }
        }
        if (result == 0) std::printf("[client 1] logging out of the meeting (%s)\n", Cmd(6505).c_str());
        // Reached after a failure as well, even when client 1 never got into the room.
        driver.Logout();
        driver.Leave();
    }

    // Runs after the logouts and needs no meeting. Three seconds fit into the first one-minute
    // segment, and the files lie in the work folder, so they are gone once main has removed it.
    if (result == 0) result = RecordCamera(app->GetAppComponent()->GetComponentFactory(), config, work, 3);

    std::printf("[app] destroying the meetings\n");
    // Torn down in reverse: the meetings go before the pump they were created with, and the pump
    // before the application whose factory made it. The null tests let this run after a failure at
    // any earlier step.
    if (second) app->DestoryMeeting(second);
    if (first) app->DestoryMeeting(first);
    if (pumps && frontPump) pumps->DestroyMsgPump(&frontPump);
    std::printf("[app] UnInit, OnObjectDestroy\n");
    app->UnInit();
    app->OnObjectDestroy();
    // The application pointer must not be used after this.
    commonutil::SingleObject<QzApplication>::Release();
    return result;
}

} // namespace

int main()
{
    // Taken before the servers and the application start, as the number to get back to at the end.
    const int threadsAtStart = ThreadCount();
    std::printf("[servers] starting the local entrance, front and meeting servers (python3 -m vyntest)\n");
    int result = 0;
    {
        // The servers belong to this inner block, so they are destroyed before the threads are
        // counted again. The script is joined from three pieces, with client 1's front answer in
        // the middle.
        vyntest::TestServers servers(R"({"entrance": {"family": {}}, "front": )" + FrontScript(100) +
                                     R"(, "meeting": {"room": {"name": "Demo room"}}})");
        if (!servers.Started()) return Fail("servers", "the local test servers did not start (python3?)");
        std::printf("[servers] entrance :%u, front :%u, meeting :%u on 127.0.0.1\n", servers.Port("entrance"),
                    servers.Port("front"), servers.Port("meeting"));

        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/vyn_demo_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) return Fail("work folder", "mkdtemp failed");
        std::string work = made;
        result = RunMeeting(servers, work);
        // With an error code the removal does not throw, and a folder that cannot be removed
        // leaves the result as it is.
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
        std::printf("[servers] stopping\n");
    }
    const int threadsAtEnd = ThreadCount();
    std::printf("[demo] threads: %d at start, %d at the end\n", threadsAtStart, threadsAtEnd);
    // Only a run that went well so far is turned into a failure here; an earlier failure keeps its
    // own message. The counts must be equal, so fewer threads than at the start fail too.
    if (result == 0 && threadsAtEnd != threadsAtStart) result = Fail("shutdown", "threads were left running");
    std::printf("[demo] %s\n", result == 0 ? "done" : "failed");
    return result;
}
