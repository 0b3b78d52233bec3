// A user list (6602) of 1,000 and 10,000 users: decoding it into the user store the way the room
// does, and looking users up afterwards, beside a bare TinyXML parse of the same text; and the
// same text read and handled by a started room beside the bare reader, in the same run.
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CommonUtil/XmlUtil.h"
#include "StartedRoomHost.h"
#include "protocol/MeetingServerProtocol.h"
#include "data/MeetingUserManager.h"

using namespace meetingcore;

namespace {

// A list as a busy room sends it: every user with contact keys, an audio channel, two cameras
// and a few permissions.
const std::string& UserListText(int users)
{
    static std::string texts[2];
    std::string& text = texts[users > 1000 ? 1 : 0];
    if (!text.empty()) return text;
    text = "<cmd id=\"6602\">";
    for (int i = 0; i < users; ++i) {
        std::string id = std::to_string(10000 + i);
        text += "<User><UserID val=\"" + id + "\" /><UserLevel val=\"1\" /><DisplayName val=\"User " + id +
                "\" /><DataState val=\"0\" /><VNCState val=\"0\" /><RecordState val=\"0\" /><SpeakerState val=\"0\" />"
                "<Name val=\"acc" + id + "\" /><Role val=\"attendee\" /><ManagerState val=\"0\" />"
                "<UserNodeID val=\"n1\" /><DeptID val=\"d1\" /><UserIP val=\"10.0.0.1\" /><Tel val=\"555\" />"
                "<Mobile val=\"13900000000\" /><EMail val=\"u" + id + "@example.org\" /><Sex val=\"1\" />"
                "<SeatList val=\"1000\" /><UserType val=\"1\" /><LanCode val=\"936\" /><Language val=\"zh\" />"
                "<Audio><ID val=\"0\" /><State val=\"2\" /><Name val=\"mic\" /></Audio><DefVideoDevID val=\"0\" />"
                "<Video><ID val=\"0\" /><Name val=\"cam0\" /><State val=\"2\" /><Type val=\"0\" /></Video>"
                "<Video><ID val=\"1\" /><Name val=\"cam1\" /><State val=\"0\" /><Type val=\"0\" /></Video>"
                "<TerminalType val=\"" + std::string(i % 50 == 0 ? "16" : "1") + "\" />"
                "<UserPermission><Chat val=\"1\" /><ShareScreen val=\"0\" /></UserPermission></User>";
    }
    text += "</cmd>";
    return text;
}

// The room's handling of a user list.
void ApplyUserList(MeetingUserManager& store, const std::shared_ptr<SessionMsg>& message)
{
    DispatchSessionMsg<std::list<RoomUserInfo>, std::list<RoomUserInfo>, UserPermissionMap>(
        message, [&](std::list<RoomUserInfo>& users, std::list<RoomUserInfo>& terminals, UserPermissionMap&) {
            for (auto* list : {&users, &terminals}) {
                for (RoomUserInfo& u : *list) {
                    if (store.FindUser(u.UserID)) {
                        store.UpdateUser(u.UserID, u);
                    } else if (IsTerminalType(u.TerminalType)) {
                        store.AddTerminalUser(u);
                    } else {
                        store.AddUser(u);
                    }
                }
            }
        });
}

void SetBytes(benchmark::State& state, const std::string& text)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["users"] = static_cast<double>(state.range(0));
}

void BM_BareTinyXmlParse(benchmark::State& state)
{
    const std::string& text = UserListText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TiXmlDocument doc;
        doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        benchmark::DoNotOptimize(doc.RootElement());
    }
    SetBytes(state, text);
}

void BM_ParseCmd(benchmark::State& state)
{
    const std::string& text = UserListText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TiXmlElement cmd("cmd");
        benchmark::DoNotOptimize(XmlParseCmd(&cmd, text.c_str(), text.size()));
    }
    SetBytes(state, text);
}

// The reader alone, on an element parsed once.
void BM_ReadUserList(benchmark::State& state)
{
    const std::string& text = UserListText(static_cast<int>(state.range(0)));
    TiXmlElement cmd("cmd");
    XmlParseCmd(&cmd, text.c_str(), text.size());
    for (auto _ : state) benchmark::DoNotOptimize(ReadRoomUserListRsp(&cmd));
    SetBytes(state, text);
}

// Text to store: parse, read, and add every user to a fresh store.
void BM_DecodeUserListIntoStore(benchmark::State& state)
{
    const std::string& text = UserListText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TiXmlElement cmd("cmd");
        XmlParseCmd(&cmd, text.c_str(), text.size());
        MeetingUserManager store;
        ApplyUserList(store, ReadRoomUserListRsp(&cmd));
        benchmark::DoNotOptimize(store.GetUserCount());
    }
    SetBytes(state, text);
}

// The same list again into a store that already holds every user: each one is replaced.
void BM_UpdateUserListInStore(benchmark::State& state)
{
    const std::string& text = UserListText(static_cast<int>(state.range(0)));
    TiXmlElement cmd("cmd");
    XmlParseCmd(&cmd, text.c_str(), text.size());
    auto message = ReadRoomUserListRsp(&cmd);
    MeetingUserManager store;
    ApplyUserList(store, message);
    for (auto _ : state) ApplyUserList(store, message);
    SetBytes(state, text);
}

// Lookups by id, as the room and the SDK facade make them (FindUser, GetUserCopy).
void BM_LookupUsers(benchmark::State& state)
{
    const int users = static_cast<int>(state.range(0));
    const std::string& text = UserListText(users);
    TiXmlElement cmd("cmd");
    XmlParseCmd(&cmd, text.c_str(), text.size());
    MeetingUserManager store;
    ApplyUserList(store, ReadRoomUserListRsp(&cmd));
    std::mt19937 random(7);
    std::vector<uint32_t> ids(4096);
    for (uint32_t& id : ids) id = 10000 + random() % static_cast<uint32_t>(users + users / 10); // some misses
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.FindUser(ids[i++ & 4095]));
    }
    state.counters["users"] = users;
}

void BM_CopyUser(benchmark::State& state)
{
    const int users = static_cast<int>(state.range(0));
    const std::string& text = UserListText(users);
    TiXmlElement cmd("cmd");
    XmlParseCmd(&cmd, text.c_str(), text.size());
    MeetingUserManager store;
    ApplyUserList(store, ReadRoomUserListRsp(&cmd));
    uint32_t id = 10001;
    for (auto _ : state) {
        RoomUserInfo* copy = nullptr;
        if (store.GetUserCopy(id, &copy)) store.FreeUserCopy(copy);
        id = id + 1 < 10000u + static_cast<uint32_t>(users) ? id + 1 : 10001;
    }
    state.counters["users"] = users;
}

// The bare reader: the text parsed and read into the list message, nothing stored.
void BM_ReadUserListText(benchmark::State& state)
{
    const std::string& text = UserListText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TiXmlElement cmd("cmd");
        XmlParseCmd(&cmd, text.c_str(), text.size());
        benchmark::DoNotOptimize(ReadRoomUserListRsp(&cmd));
    }
    SetBytes(state, text);
}

// The same text read and handed to a started room's router: the room's 6602 handler filters the
// channels by role, stores every user and announces the active ones. From the second run on,
// every user is already stored and is replaced, as when the server sends the list again.
void BM_RoomHandlesUserList(benchmark::State& state)
{
    static vyntest::StartedRoomHost host(1);
    const std::string& text = UserListText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TiXmlElement cmd("cmd");
        XmlParseCmd(&cmd, text.c_str(), text.size());
        host.Route(6602, ReadRoomUserListRsp(&cmd));
    }
    SetBytes(state, text);
    // The room stored the list: the users plus the local one.
    state.counters["stored"] = host.container->GetUserManager()->GetUserCount();
}

// A run over a list of 10,000 users takes up to a second, so the time-based count gives it one or
// two runs: it runs a fixed number of times instead, enough for a figure that holds still.
constexpr int kLargeListRuns = 10;

// The cases that parse or decode the whole list, for 1,000 users and for 10,000.
int RegisterWholeListCases()
{
    const std::pair<const char*, void (*)(benchmark::State&)> cases[] = {
        {"BM_BareTinyXmlParse", BM_BareTinyXmlParse},
        {"BM_ParseCmd", BM_ParseCmd},
        {"BM_ReadUserList", BM_ReadUserList},
        {"BM_DecodeUserListIntoStore", BM_DecodeUserListIntoStore},
        {"BM_ReadUserListText", BM_ReadUserListText},
        {"BM_RoomHandlesUserList", BM_RoomHandlesUserList},
    };
    for (const auto& c : cases) {
        benchmark::RegisterBenchmark(c.first, c.second)->Arg(1000)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(c.first, c.second)
            ->Arg(10000)
            ->Iterations(kLargeListRuns)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int g_wholeListCases = RegisterWholeListCases();

} // namespace

BENCHMARK(BM_UpdateUserListInStore)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupUsers)->Arg(1000)->Arg(10000);
BENCHMARK(BM_CopyUser)->Arg(1000)->Arg(10000);
