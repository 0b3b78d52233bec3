// The user, permission and meeting facades on a meeting of the application with scripted roles,
// without servers: permission types by role, the settable permissions, product functions, the
// user list and records, the local-recording words, and the operations that fail once the frame
// has let go of its objects.
#include "InsideFixture.h"

#include "MeetingInside/MeetingInsidePermissionUtil.h"
#include "SdkErrorCode.h"
#include "SdkInterface.h"
#include "XvSdkAllocator.h"
#include "VynAudioManager.h"
#include "VynChatManager.h"
#include "VynMeetingManager.h"
#include "VynPermissionManager.h"
#include "VynScreenShareManager.h"
#include "VynVideoManager.h"
#include "data/RolePermissionEngine.h"

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace insidetest {
namespace {

using meetingcore::RoomUserInfo;

constexpr uint32_t kGuest = 7;
constexpr uint32_t kUnknown = 9;

// Every permission a positive type tests, and the three the NOT types test.
const std::vector<uint32_t> kGranted = {1, 3, 4, 5, 11, 13, 14, 15, 16, 25, 38, 45, 46, 63, 64, 65, 66, 70, 71, 77};
const std::vector<uint32_t> kDenials = {93, 73, 67};

class InsideFacade : public InsideFixture {
protected:
    void SetUp() override
    {
        InsideFixture::SetUp();
        ASSERT_TRUE(frame->Init(app, meeting));
        frame->InitMeetingRoom();
        // Binds the room's data and starts the room, as the meeting's start does.
        Inside()->InitMeetingData();
        room->StartMeetingCompleted();
        // "host" holds every positive permission, "guest" only the three the NOT types deny.
        meetingcore::RolePermissionEngine* rights = container->GetRolePermissionEngine();
        auto roles = std::make_shared<meetingcore::RoleList>();
        roles->push_back(meetingcore::RoleInfo{u"host", Names(rights, kGranted)});
        roles->push_back(meetingcore::RoleInfo{u"guest", Names(rights, kDenials)});
        container->InitRolePermission(roles, std::make_shared<meetingcore::RolePermissionMap>());
        RoomUserInfo guest;
        guest.UserID = kGuest;
        guest.Role = u"guest";
        container->GetUserManager()->AddUser(guest);
    }

    static std::set<std::u16string> Names(meetingcore::RolePermissionEngine* rights, const std::vector<uint32_t>& ids)
    {
        std::set<std::u16string> names;
        for (uint32_t id : ids) names.insert(rights->GetPermissionName(id));
        return names;
    }

    void SetLocalRole(const char16_t* role)
    {
        RoomUserInfo local;
        local.UserID = kLocalUser;
        local.Role = role;
        container->GetUserManager()->SetLocalUser(local);
    }

    XV_SDK::IPermissionManager* permissions = XV_SDK::VynPermissionManager::Instance();
    XV_SDK::IUserManager* users = XV_SDK::VynUserManager::Instance();
    XV_SDK::IMeetingManager* meetings = XV_SDK::VynMeetingManager::Instance();
};

// The frame's UnInit lets go of the impl objects: an operation that reached one in the meeting
// fails with 71 from then on.
TEST_F(InsideFacade, OperationsNeedingAnImplObjectFailAfterUnInit)
{
    XV_SDK::VynAudioManager* audio = XV_SDK::VynAudioManager::Instance();
    XV_SDK::VynScreenShareManager* share = XV_SDK::VynScreenShareManager::Instance();
    XV_SDK::VynVideoManager* video = XV_SDK::VynVideoManager::Instance();
    struct Row {
        const char* what;  // and the object it needs
        std::function<int()> call;
    };
    const Row rows[] = {
        {"broadcastAudio (audio and video)", [&] { return audio->broadcastAudio(kGuest, false); }},
        {"stopRemoteAudio (audio and video)", [&] { return audio->stopRemoteAudio(kGuest); }},
        {"stopCheckVideoView (audio and video)", [&] { return video->stopCheckVideoView(kGuest, 0); }},
        {"stopScreenShare (application share)", [&] { return share->stopScreenShare(); }},
        {"recoverVncControl (application share)", [&] { return share->recoverVncControl(); }},
        {"startLocalRecord without a folder (meeting manager)", [&] { return meetings->startLocalRecord(nullptr, nullptr); }},
    };
    for (const Row& row : rows) EXPECT_NE(row.call(), XV_SDK::ERR_FAIL) << "in the meeting: " << row.what;
    frame->UnInit();
    for (const Row& row : rows) EXPECT_EQ(row.call(), XV_SDK::ERR_FAIL) << row.what;
}

// Host threads keep calling the facades that send through the room's feature objects while the
// meeting is left and entered again, which frees those objects and makes new ones: a call under
// way keeps what it uses until it returns (ASan, TSan).
TEST_F(InsideFacade, CallsThroughTheRoomsObjectsRaceALeaveAndANewEntry)
{
    XV_SDK::VynAudioManager* audio = XV_SDK::VynAudioManager::Instance();
    XV_SDK::VynVideoManager* video = XV_SDK::VynVideoManager::Instance();
    XV_SDK::IChatManager* chat = XV_SDK::VynChatManager::Instance();
    const int guest = static_cast<int>(kGuest);
    const std::vector<std::function<void()>> rows = {
        [&] { chat->sendChatMessage(guest, u"hello"); },
        [&] { audio->broadcastAudio(guest, true); },
        [&] { audio->stopRemoteAudio(guest); },
        [&] { video->broadcastVideo(guest, 0, true); },
        [&] { video->stopCheckVideoView(guest, 0); },
        [&] { video->setDisplayMode(guest, 0, 1); },
        [&] { meetings->kickUser(guest); },
        [&] { meetings->applyManager(u""); },
        [&] { permissions->setPermission(13, 1, guest); },
        [&] { permissions->setProductFunction(0, 1); },
    };
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (const std::function<void()>& call : rows) {
        threads.emplace_back([&, call] {
            while (!stop.load()) {
                call();
                ++calls;
            }
        });
    }
    for (int entry = 0; entry < 20; ++entry) {
        const int before = calls.load();
        ASSERT_TRUE(vyntest::WaitUntil([&] { return calls.load() > before + 20; }));
        frame->UnInit();
        ASSERT_TRUE(frame->Init(app, meeting));
        ASSERT_EQ(frame->InitMeetingRoom(), 0);
        Inside()->InitMeetingData();
        room->StartMeetingCompleted();
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
}

TEST_F(InsideFacade, PermissionTypesByRole)
{
    struct Row {
        int type;
        bool host;  // the local user, role "host"
        bool guest; // user 7, role "guest"
    };
    const Row rows[] = {
        {0, true, false},   {1, true, false},   {2, true, false},   {3, true, false},  {4, true, false},
        {5, true, false},   {6, true, false},   {7, true, false},   {8, true, false},  {9, true, false},
        {10, true, false},  {11, true, false},  {12, true, false},  {13, true, false}, {14, true, true},
        {15, true, false},  {16, true, true},   {17, true, false},  {18, true, false}, {19, true, false},
        {20, true, false},  {21, true, false},  {22, false, false}, {-1, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(permissions->checkPermission(row.type, 0), row.host);
        EXPECT_EQ(permissions->checkPermission(row.type, static_cast<int>(kLocalUser)), row.host);
        EXPECT_EQ(permissions->checkPermission(row.type, static_cast<int>(kGuest)), row.guest);
        // An unknown user is refused by every type, the NOT types included.
        EXPECT_FALSE(permissions->checkPermission(row.type, static_cast<int>(kUnknown)));
    }
}

TEST_F(InsideFacade, SettablePermissionsNeedTheLocalRight)
{
    EXPECT_EQ(permissions->setPermission(12, 1, static_cast<int>(kGuest)), XV_SDK::ERR_FAIL);
    for (int type : {11, 13, 15}) EXPECT_EQ(permissions->setPermission(type, 1, static_cast<int>(kGuest)), 0) << type;
    // A guest lacks 77 for type 11; types 13 and 15 only need a known local user.
    SetLocalRole(u"guest");
    EXPECT_EQ(permissions->setPermission(11, 1, static_cast<int>(kGuest)), XV_SDK::ERR_NO_PRIVILEGE);
    EXPECT_EQ(permissions->setPermission(13, 0, static_cast<int>(kGuest)), 0);
    EXPECT_EQ(permissions->setPermission(15, 0, static_cast<int>(kGuest)), 0);
}

// What the local user asks of another user names one in the room: a user who is not answers 5,
// for an attendee as for a host, and nothing is sent.
TEST_F(InsideFacade, HostActionsOnAUserNotInTheRoomAreRefused)
{
    struct Row {
        const char* what;
        std::function<int(int)> call;
    };
    const Row rows[] = {
        {"kickUser", [&](int user) { return meetings->kickUser(user); }},
        {"grantManager", [&](int user) { return meetings->grantManager(user, true); }},
        {"grantHost", [&](int user) { return meetings->grantHost(user, true); }},
        {"assignHost", [&](int user) { return meetings->assignHost(user, true); }},
    };
    for (const char16_t* role : {u"guest", u"host"}) {
        SetLocalRole(role);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            EXPECT_EQ(row.call(static_cast<int>(kUnknown)), XV_SDK::ERR_INVALID_PARAM);
            EXPECT_EQ(row.call(static_cast<int>(kGuest)), XV_SDK::ERR_SUCCESS);
        }
    }
}

TEST_F(InsideFacade, ProductFunctionsFollowTheRoleCodes)
{
    MeetingInsidePermissionUtil* util = frame->GetObjects().permissionUtil.get();
    util->SetCodes({"host"});
    for (int type = 0; type <= 5; ++type) EXPECT_TRUE(permissions->checkProductFunction(type)) << type;
    EXPECT_FALSE(permissions->checkProductFunction(6));
    EXPECT_FALSE(permissions->checkProductFunction(-1));
    util->SetCodes({"host", "guest"});
    EXPECT_FALSE(permissions->checkProductFunction(0));
    EXPECT_EQ(permissions->setProductFunction(6, 1), XV_SDK::ERR_FAIL);
    EXPECT_EQ(permissions->setProductFunction(-1, 1), XV_SDK::ERR_FAIL);
    EXPECT_EQ(permissions->setProductFunction(0, 1), 0);
}

TEST_F(InsideFacade, UsersAscendingAndOneRecordPerThread)
{
    meetingcore::MeetingUserManager* store = container->GetUserManager();
    for (uint32_t id : {12u, 3u}) {
        RoomUserInfo user;
        user.UserID = id;
        user.Role = u"host";
        user.DataState = id == 3 ? 2 : 0;
        user.ManagerState = id == 12 ? 2 : 0;
        store->AddUser(user);
    }
    XV_SDK::SdkArray<XV_SDK::UserInfo> list = users->getUserList();
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.data[0].userId, 3);
    EXPECT_EQ(list.data[1].userId, static_cast<int>(kGuest));
    EXPECT_EQ(list.data[2].userId, 12);
    XvSdkFree(list.data);
    EXPECT_EQ(users->getUserCount(), store->GetUserCount());
    EXPECT_EQ(users->getMyUserId(), static_cast<int>(kLocalUser));
    EXPECT_TRUE(users->isHost(3));
    EXPECT_FALSE(users->isHost(12));
    EXPECT_TRUE(users->isManager(12));
    EXPECT_FALSE(users->isManager(kUnknown));
    EXPECT_EQ(users->getUserInfo(kUnknown), nullptr);

    // Same thread: one record, holding the latest user.
    const XV_SDK::UserInfo* first = users->getUserInfo(3);
    const XV_SDK::UserInfo* second = users->getUserInfo(12);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->userId, 12);
    // Another thread's calls leave this thread's record alone.
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) ASSERT_NE(users->getUserInfo(static_cast<int>(kGuest)), nullptr);
    });
    other.join();
    EXPECT_EQ(second->userId, 12);
}

TEST_F(InsideFacade, LocalRecordWordsRoundTrip)
{
    meetingcore::IMeetingConfig* config = container->GetMeetingConfig();
    meetingcore::LocalRecordConfig* stored = nullptr;
    ASSERT_TRUE(config->GetLocalRecordConfigCopy(&stored));
    const int32_t untouched = stored->Values[2];
    config->FreeLocalRecordConfig(stored, false);
    XV_SDK::LocalRecordParam param{};
    for (int i = 0; i < 8; ++i) param.words[i] = 10 + i;
    EXPECT_EQ(meetings->setLocalRecordParam(&param), 0);
    const XV_SDK::LocalRecordParam back = meetings->getLocalRecordParam();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(back.words[i], i == 3 ? 0 : 10 + i) << i;
    // Host word 3 is the configuration's word 4; its word 3 keeps its value.
    ASSERT_TRUE(config->GetLocalRecordConfigCopy(&stored));
    EXPECT_EQ(stored->Values[3], 12);
    EXPECT_EQ(stored->Values[2], untouched);
    config->FreeLocalRecordConfig(stored, false);
    // No settings: refused, and the stored ones stay.
    EXPECT_EQ(meetings->setLocalRecordParam(nullptr), 5);
    EXPECT_EQ(meetings->getLocalRecordParam().words[0], 10);
}

} // namespace
} // namespace insidetest
