// Command-line driver of the README's run command, until the desktop program drives the SDK: it
// starts the local test servers, starts the application object in a temporary work folder, has
// one client log in to the demo room and a second one join, both start the meeting, shows what
// each sees, has both log out and tears everything down. The login steps are not wired to the
// start-up yet, so this driver plays their part.
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "DemoSharing.h"
#include "MeetingDriver.h"
#include "TestServers.h"
#include "room/MeetingRoom.h"

#include <dirent.h>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <string>

using namespace meetingcore;

namespace {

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
    {6517, "start meeting"},
    {6602, "user list"},
    {6605, "user logout"},
};

std::string Cmd(uint16_t id)
{
    for (const CommandName& entry : kCommandNames)
        if (entry.id == id) return std::to_string(id) + " " + entry.name;
    return std::to_string(id);
}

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

std::string FrontScript(uint32_t roomUserId)
{
    return R"({"family": {"RoomUserID": )" + std::to_string(roomUserId) + R"(, "LocalUserID": 7}})";
}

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
    }

private:
    const char* m_who;
};

// One client's walk from the front server into the room.
bool Enter(const char* who, vyntest::MeetingDriver& driver, vyntest::TestServers& servers, const LoginParam& login,
           MeetingApplication* meeting, RoomPrinter* printer)
{
    std::printf("[%s] front server: %s\n", who, Cmd(30000).c_str());
    if (!driver.LoginFront(servers.Link("front"), login)) return false;
    IMeetingConfig* config = meeting->GetDataContainer()->GetMeetingConfig();
    std::printf("[%s]   logged in, LocalUserID %d\n", who, config->GetLocalDoMainInfo()->LocalUserID);
    std::printf("[%s] front server: %s, room %u\n", who, Cmd(30004).c_str(), kDemoRoom);
    if (!driver.LoginFrontRoom(kDemoRoom, u"")) return false;
    RoomInfo* room = config->GetRoomInfo();
    std::printf("[%s]   room %u allocated, RoomUserID %u, token %s, meeting server %s\n", who, room->RoomID,
                room->RoomUserID, kSecretMask, room->Servers.empty() ? "-" : room->Servers.front().SrvAddr.c_str());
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

int Fail(const char* step, const std::string& why)
{
    std::printf("[demo] FAILED at %s: %s\n", step, why.c_str());
    return 1;
}

// Everything from the application's start to its release; the servers run around it.
int RunMeeting(vyntest::TestServers& servers, const std::string& work)
{
    QzApplication* app = QzApplication::Instance();
    IAppConfig* config = app->GetAppConfig();
    std::u16string wide = commonutil::ToUtf16(work);
    std::printf("[app] PreInit in %s\n", work.c_str());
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
    int result = 0;
    if (!pumps || !pumps->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &frontPump)) {
        result = Fail("application start", "PreInit, Init or the pump factory failed");
    }

    RoomPrinter alicePrinter("client 1"), bobPrinter("client 2");
    IMeetingApplication* first = nullptr;
    IMeetingApplication* second = nullptr;
    if (result == 0) {
        std::printf("[app] creating the meeting of client 1\n");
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
            servers.SetScript("front", FrontScript(101));
            if (!app->CreateMeeting(frontPump, nullptr, &second) || !second->InitComponents())
                result = Fail("second meeting", "CreateMeeting or InitComponents failed");
        }
        if (result == 0) {
            auto* bob = static_cast<MeetingApplication*>(second);
            vyntest::MeetingDriver other(bob);
            LoginParam anonymous;
            anonymous.user_name = u"bob";
            if (!Enter("client 2", other, servers, anonymous, bob, &bobPrinter)) result = Fail("client 2", other.Error());
            if (result == 0 && !(driver.WaitUsers(2) && other.WaitUsers(2)))
                result = Fail("user lists", driver.Error() + " / " + other.Error());
            if (result == 0) {
                std::printf("[demo] both clients are in the room (%s):\n", Cmd(6602).c_str());
                PrintUsers("client 1", alice);
                PrintUsers("client 2", bob);
                if (!ShowSharing(alice, bob, work)) result = Fail("sharing", "see above");
                std::printf("[client 2] logging out of the meeting (%s); the others get %s\n", Cmd(6505).c_str(),
                            Cmd(6605).c_str());
                other.Logout();
                if (!driver.WaitUsers(1)) result = Fail("leave", driver.Error());
                else PrintUsers("client 1", alice);
            }
        }
        if (result == 0) std::printf("[client 1] logging out of the meeting (%s)\n", Cmd(6505).c_str());
        driver.Logout();
        driver.Leave();
    }

    std::printf("[app] destroying the meetings\n");
    if (second) app->DestoryMeeting(second);
    if (first) app->DestoryMeeting(first);
    if (pumps && frontPump) pumps->DestroyMsgPump(&frontPump);
    std::printf("[app] UnInit, OnObjectDestroy\n");
    app->UnInit();
    app->OnObjectDestroy();
    commonutil::SingleObject<QzApplication>::Release();
    return result;
}

} // namespace

int main()
{
    const int threadsAtStart = ThreadCount();
    std::printf("[servers] starting the local entrance, front and meeting servers (python3 -m vyntest)\n");
    int result = 0;
    {
        vyntest::TestServers servers(R"({"entrance": {"family": {}}, "front": )" + FrontScript(100) +
                                     R"(, "meeting": {"room": {"name": "Demo room"}}})");
        if (!servers.Started()) return Fail("servers", "the local test servers did not start (python3?)");
        std::printf("[servers] entrance :%u, front :%u, meeting :%u on 127.0.0.1\n", servers.Port("entrance"),
                    servers.Port("front"), servers.Port("meeting"));

        char pattern[] = "/tmp/vyn_demo_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) return Fail("work folder", "mkdtemp failed");
        std::string work = made;
        result = RunMeeting(servers, work);
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
        std::printf("[servers] stopping\n");
    }
    const int threadsAtEnd = ThreadCount();
    std::printf("[demo] threads: %d at start, %d at the end\n", threadsAtStart, threadsAtEnd);
    if (result == 0 && threadsAtEnd != threadsAtStart) result = Fail("shutdown", "threads were left running");
    std::printf("[demo] %s\n", result == 0 ? "done" : "failed");
    return result;
}
