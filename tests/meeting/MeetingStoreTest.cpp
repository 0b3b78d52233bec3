// The meeting configuration store and the data container's room-login merge, over the client
// store of the application object (no framework needed: the container's sessions stay unbound).
#include "config/AppConfig.h"
#include "CommonUtil/MsgPumpClient.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "app/QzApplication.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace meetingcore;

namespace {

// Gives each test a client store filled from the default configuration document and releases the
// application singleton afterwards, so that what one test writes does not reach the next. The
// tests build a meeting store or a data container on top of it and compare the two levels: meeting
// stores take their starting values from the client store, and some of their setters write back
// into it.
class ClientStoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = QzApplication::Instance()->GetAppConfig();
        ASSERT_TRUE(client->LoadClientConfig(DefaultClientConfigDocument()));
    }
    void TearDown() override { commonutil::SingleObject<QzApplication>::Release(); }

    // Borrowed from the application object, which SetUp obtains and TearDown releases; the tests
    // never free it.
    IAppConfig* client = nullptr;
};

using MeetingConfigTest = ClientStoreFixture;

TEST_F(MeetingConfigTest, StartsFromTheClientDefaults)
{
    MeetingConfig store;
    // Channels run from 0 to 63. 63 is the last one filled from the client's defaults, and 64
    // gives null here and false from the copying getter.
    VideoParam* channel63 = store.GetVideoParam(63);
    ASSERT_NE(channel63, nullptr);
    VideoParam expected = client->GetDefaultVideoParam(63);
    EXPECT_EQ(channel63->CapDevId, expected.CapDevId);
    EXPECT_EQ(channel63->Width, expected.Width);
    EXPECT_EQ(channel63->Bitrate, expected.Bitrate);
    EXPECT_EQ(store.GetVideoParam(64), nullptr);
    VideoParam* copy = nullptr;
    EXPECT_FALSE(store.GetVideoParamCopy(64, &copy));
    // A null output pointer is refused with false instead of being written through.
    EXPECT_FALSE(store.GetVideoParamCopy(1, nullptr));
    EXPECT_FALSE(store.GetRoomInfoCopy(nullptr));

    EXPECT_EQ(store.GetAudioParam()->AEC, client->GetDefaultAudioParam()->AEC);
    EXPECT_EQ(store.GetMediaShareParam()->FrameRate, 20);
    EXPECT_EQ(store.GetMediaShareParam()->Bitrate, 1024000);

    RoomConfig* room = store.GetRoomConfig();
    EXPECT_EQ(room->EnableAudio, 1);
    EXPECT_EQ(room->EnableVideo, 1);
    EXPECT_EQ(room->VideoWidth, 1920);
    EXPECT_EQ(room->VideoHeight, 1080);
    EXPECT_EQ(room->VideoBitrate, 3000);
    EXPECT_EQ(room->VideoFrameRate, 30);
    // The picture defaults are filled in, but the broadcast count stays 0 until a room
    // configuration is set.
    EXPECT_EQ(room->VideoBrdCount, 0);

    const RoomDefaultAVConfig* av = store.GetRoomDefaultAVConfig();
    // These fields start at zero, unlike the room configuration above; SetLoginRoomInfo brings in
    // the room's values.
    EXPECT_EQ(av->UseSetting, 0);
    EXPECT_EQ(av->VideoCodec, 0);
    EXPECT_EQ(av->VideoBitrate, 0);
    EXPECT_EQ(av->VideoWidth, 0);
    EXPECT_EQ(av->VideoHeight, 0);
    EXPECT_EQ(av->Reserved4[3], 0);
    EXPECT_TRUE(store.GetMeetingLayoutInfo()->Screens.empty());
    EXPECT_EQ(store.GetServerParam(1), nullptr);
}

// Setters come in pairs: the plain one changes the meeting store and the client store, the one
// ending in Local changes the meeting store alone. Each pair is told apart by giving it different
// values and reading both stores.
TEST_F(MeetingConfigTest, WriteThroughSettersChangeTheClientStoreToo)
{
    MeetingConfig store;
    AudioParam audio = *store.GetAudioParam();
    audio.CapVolume = 77;
    store.SetAudioParam(&audio);
    EXPECT_EQ(store.GetAudioParam()->CapVolume, 77);
    EXPECT_EQ(client->GetAudioParam()->CapVolume, 77);

    audio.CapVolume = 33;
    // 77 went to both stores; 33 goes to the meeting store only, so the client store must still
    // say 77.
    store.SetAudioParamLocal(&audio);
    EXPECT_EQ(store.GetAudioParam()->CapVolume, 33);
    EXPECT_EQ(client->GetAudioParam()->CapVolume, 77);

    VideoParam video = *store.GetVideoParam(2);
    video.Bitrate = 4321;
    store.SetVideoParam(2, &video);
    ASSERT_NE(client->GetVideoParam(2), nullptr);
    EXPECT_EQ(client->GetVideoParam(2)->Bitrate, 4321);

    // Removing a channel the meeting does not hold leaves the client's entry alone.
    store.RemoveVideoParamLocal(5);
    ASSERT_NE(client->GetVideoParam(5), nullptr);
    store.RemoveVideoParam(5);
    EXPECT_NE(client->GetVideoParam(5), nullptr);
    // Channel 2 is still held by the meeting, so its removal does reach the client store, unlike
    // that of channel 5.
    store.RemoveVideoParam(2);
    EXPECT_EQ(store.GetVideoParam(2), nullptr);
    EXPECT_EQ(client->GetVideoParam(2), nullptr);

    DefaultDeviceInfo devices;
    devices.CapDeviceName = u"Mic A";
    store.SetDefaultDeviceInfoLocal(&devices);
    // The client must not know the name yet. Were the plain setter called first, this check could
    // not tell the two apart.
    EXPECT_NE(client->GetDefaultDeviceInfo()->CapDeviceName, u"Mic A");
    store.SetDefaultDeviceInfo(&devices);
    EXPECT_EQ(client->GetDefaultDeviceInfo()->CapDeviceName, u"Mic A");

    VideoOSDParam osd;
    osd.UserName.Size = 19;
    store.SetVideoOSDParam(&osd);
    EXPECT_EQ(static_cast<AppConfig*>(client)->GetVideoOSDParam()->UserName.Size, 19);

    // A store's own entry handed back to its setter stays intact.
    store.SetVideoParam(3, store.GetVideoParam(3));
    EXPECT_EQ(store.GetVideoParam(3)->CapDevId, 3);

    // Clearing writes through as well: channel 0, which this test never touched, disappears from
    // the client store too.
    store.ClearVideoParam();
    EXPECT_EQ(store.GetVideoParam(0), nullptr);
    EXPECT_EQ(client->GetVideoParam(0), nullptr);

    // A null record changes neither store.
    store.SetAudioParam(nullptr);
    // Still the 77 of the first write: the 33 was local, and the null record was ignored.
    EXPECT_EQ(client->GetAudioParam()->CapVolume, 77);
}

// The write-through takes the meeting store's lock, then the client store's; the client store
// never calls back. Client-side writers run alongside meeting-side ones here: should a client
// store call ever take the meeting store's lock, the two orders meet, the threads deadlock (the
// wait below fails the test) and ThreadSanitizer reports the inversion. Rounds of meeting-side
// writers started together must leave both stores on the same record, since each write changes
// them under one lock.
TEST_F(MeetingConfigTest, WriteThroughFromManyThreadsTakesTheLocksInOneOrder)
{
    MeetingConfig store;
    constexpr int kThreads = 4;
    // Runs one burst of writers. The threads wait for the go flag so that their writes overlap,
    // and the caller goes on only once all of them are joined, which lets it read the stores
    // without locking.
    auto round = [&](int writes, bool clientWriters) {
        std::atomic<bool> go{false};
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < writes; ++i) {
                    AudioParam audio;
                    // Unique within a round while a thread writes no more than 1000 times: thread
                    // 2's sixth write is 2005. Two stores left on different writes therefore show
                    // different volumes.
                    audio.CapVolume = t * 1000 + i;
                    // With client writers on, threads 0 and 2 use the client store alone while 1
                    // and 3 write through the meeting store, so both ways of taking the client's
                    // lock run side by side.
                    if (clientWriters && t % 2 == 0) {
                        client->SetAudioParam(&audio); // the client store alone, as its own users do
                        AudioParam* copy = nullptr;
                        // The copy belongs to the caller and is handed back to the store that made
                        // it, only when one was made.
                        if (client->GetAudioParamCopy(&copy)) client->FreeAudioParam(copy, false);
                    } else {
                        store.SetAudioParam(&audio);
                    }
                }
                // Counted as the thread's last step, so a full count means that no thread can
                // still be waiting for a store lock and the joins below will end.
                ++finished;
            });
        }
        go = true;
        if (!vyntest::WaitUntil([&] { return finished.load() == kThreads; })) {
            ADD_FAILURE() << "the store threads deadlocked";
            // Returning is no way out either: destroying a std::thread that is still joinable ends
            // the process.
            std::abort(); // they cannot be joined
        }
        for (auto& thread : threads) thread.join();
    };
    // The stores are not compared after this round, since writes to the client store alone may
    // rightly leave them different.
    round(200, true);
    // Each round makes 12 write-through writes, and the last one decides both stores. If the two
    // were changed under separate locks, one thread's value could end up in the meeting store and
    // another's in the client store. Short rounds give many endings to compare.
    for (int r = 0; r < 100; ++r) {
        round(3, false);
        ASSERT_EQ(store.GetAudioParam()->CapVolume, client->GetAudioParam()->CapVolume) << "round " << r;
    }
}

// The limits start at frame rate 20 and bitrate 1024000. A count of 2 lowers them to 10 and 384000
// even for a large picture. With a count of 0 or 1 the picture decides, and one small side is not
// enough: 640x480 and 720x576 give 15 and 512000, while 1280x480 and 640x720 change nothing. Count
// 24 with a large picture, and 25 and -1 with a small one, leave the limits alone.
TEST_F(MeetingConfigTest, LimitMediaShareOnlyLowers)
{
    struct Case {
        int32_t count, width, height, frameRate, bitrate;
    } cases[] = {
        {2, 1920, 1080, 10, 384000}, {0, 640, 480, 15, 512000},  {0, 1280, 480, 20, 1024000},
        {0, 640, 720, 20, 1024000},  {1, 720, 576, 15, 512000},  {24, 1920, 1080, 20, 1024000},
        {25, 320, 240, 20, 1024000}, {-1, 320, 240, 20, 1024000},
    };
    for (const Case& c : cases) {
        // A new store for each case, because limits are never raised: after the first case a
        // reused store would stay at 10 and 384000.
        MeetingConfig store;
        RoomConfig room;
        room.VideoBrdCount = c.count;
        room.VideoWidth = c.width;
        room.VideoHeight = c.height;
        store.LimitMediaShareParam(room);
        EXPECT_EQ(store.GetMediaShareParam()->FrameRate, c.frameRate) << c.count << " " << c.width;
        EXPECT_EQ(store.GetMediaShareParam()->Bitrate, c.bitrate) << c.count << " " << c.width;
    }
    MeetingConfig store;
    RoomConfig room;
    room.VideoWidth = 640;
    room.VideoHeight = 480;
    store.LimitMediaShareParam(room);
    // A count of 30 lowers nothing by itself, and it must not bring back 20 and 1024000 after the
    // small picture has set 15 and 512000.
    room.VideoBrdCount = 30;
    store.LimitMediaShareParam(room);
    EXPECT_EQ(store.GetMediaShareParam()->FrameRate, 15);
    EXPECT_EQ(store.GetMediaShareParam()->Bitrate, 512000);
}

TEST_F(MeetingConfigTest, ScreenLayoutFitsTheRoomAndTheScreen)
{
    MeetingConfig store;
    RoomConfig room;
    room.VideoBrdCount = 9;
    room.LayoutCodes = {"WFA", "WDFS", "W1", "W2", "WV4", "WV9"};
    // The room configuration has to be stored before the layouts, as SetScreenLayout fills each
    // screen's page size and layout list from it.
    store.SetRoomConfig(&room);

    RoomWndState layout;
    layout.LayoutMode = 7;
    store.SetScreenLayout(0, layout);
    store.SetScreenLayout(1, layout);
    MeetingLayoutInfo* info = store.GetMeetingLayoutInfo();
    ASSERT_EQ(info->Screens.size(), 2u);
    const RoomWndState& first = info->Screens[0];
    EXPECT_EQ(first.LayoutMode, 7);
    // Taken from the room's broadcast count of 9; the layout passed in did not set it.
    EXPECT_EQ(first.MaxPageVideoCount, 9);
    EXPECT_EQ(first.LayoutList, room.LayoutCodes);
    EXPECT_FALSE(first.DataVideoLayoutList.empty());
    const RoomWndState& second = info->Screens[1];
    // Of the room's six codes the second screen keeps only WV4 and WV9, while the first screen
    // keeps all six. The data and video layouts are also the first screen's alone.
    EXPECT_EQ(second.LayoutList, (std::set<std::string>{"WV4", "WV9"}));
    EXPECT_TRUE(second.DataVideoLayoutList.empty());

    store.ClearScreenLayouts();
    EXPECT_TRUE(store.GetMeetingLayoutInfo()->Screens.empty());
}

// ---- the data container's merge ----

class ContainerTest : public ClientStoreFixture {
protected:
    void SetUp() override
    {
        // The client store is loaded first, because the container's Init builds a meeting store
        // that starts from the client's values.
        ClientStoreFixture::SetUp();
        // A null second argument makes this a main meeting's container; a sub-meeting's is given
        // the main container there.
        ASSERT_TRUE(container.Init(&pumpClient, nullptr));
    }
    // Declared before the container so that it is destroyed after it: members go in reverse order,
    // and the container was given this object's address.
    MsgPumpClient pumpClient;
    MeetingDataContainer container;
};

// Two records of the same room meet here. Identity comes from the stored front record: ids, token
// and H323VideoMode. Name, lock, company, start time and Type3Flag come from the reply. The front
// record must therefore be in the store before SetLoginRoomInfo runs.
TEST_F(ContainerTest, RoomLoginKeepsTheFrontServersRecordAndTakesTheRoomsSwitches)
{
    IMeetingConfig* config = container.GetMeetingConfig();
    RoomInfo front;
    front.RoomID = 1001;
    front.RealRoomID = 5001;
    front.Token = "room-token";
    front.RoomUserID = 100;
    front.H323VideoMode = 3;
    front.Name = u"front name";
    config->SetRoomInfo(&front);

    RoomInfo reply;
    reply.Name = u"Demo room";
    reply.Type = 3;
    reply.Type3Flag = 1;
    reply.Lock = 1;
    reply.CompanyID = 9;
    reply.StartTime = 1700000000;
    // Differs from the front server's token on purpose, so that a merge taking the reply's token
    // would be noticed.
    reply.Token = "other";
    RoomSrvInfo servers;
    servers.Version = "4.0.1";
    // Filled in as 5 then 3, to be found by number below whatever the order.
    servers.Servers[5].AppID = 5;
    servers.Servers[3].AppID = 3;
    RoomConfig roomConfig;
    roomConfig.VideoBrdCount = 2;
    RoomDefaultAVConfig defaultAV;
    defaultAV.VideoBitrate = 800;
    container.SetLoginRoomInfo(servers, reply, roomConfig, defaultAV);

    RoomInfo* merged = config->GetRoomInfo();
    EXPECT_EQ(merged->Token, "room-token");
    EXPECT_EQ(merged->RoomUserID, 100u);
    EXPECT_EQ(merged->RoomID, 1001u);
    EXPECT_EQ(merged->RealRoomID, 5001u);
    EXPECT_EQ(merged->H323VideoMode, 3);
    EXPECT_EQ(merged->Name, u"Demo room");
    EXPECT_EQ(merged->Type3Flag, 1);
    EXPECT_EQ(merged->Lock, 1);
    EXPECT_EQ(merged->CompanyID, 9);
    EXPECT_EQ(merged->StartTime, 1700000000);

    // The reply gave no picture size, so it was completed to 640x480; the client's live parameters
    // receive the same size.
    EXPECT_EQ(config->GetRoomConfig()->VideoWidth, 640);
    EXPECT_EQ(config->GetRoomConfig()->VideoHeight, 480);
    EXPECT_EQ(client->GetAppConfigParam()->RoomConfig.VideoWidth, 640);
    // The merge also applies the media share limits: a count of 2 lowers the frame rate from 20 to
    // 10.
    EXPECT_EQ(config->GetMediaShareParam()->FrameRate, 10);
    EXPECT_EQ(config->GetRoomDefaultAVConfig()->VideoBitrate, 800);
    ASSERT_NE(config->GetServerParam(3), nullptr);
    EXPECT_EQ(config->GetServerParam(3)->AppID, 3);
    EXPECT_EQ(config->GetServerParam(5)->AppID, 5);
    EXPECT_EQ(config->GetRoomSrvInfo()->Version, "4.0.1");
}

// A missing size is completed before the picture is turned: with a vertical camera 0x0 becomes
// 640x480 and then 480x640. Only a picture wider than it is high is turned, so 1280x720 becomes
// 720x1280 while 480x640 stays as it is.
TEST_F(ContainerTest, RoomPictureSizeIsCompletedAndTurnedForAVerticalCamera)
{
    struct Case {
        int32_t vertical, width, height, wantWidth, wantHeight;
    } cases[] = {
        {0, 0, 0, 640, 480}, {1, 0, 0, 480, 640}, {1, 1280, 720, 720, 1280}, {1, 480, 640, 480, 640}, {0, 1280, 720, 1280, 720},
    };
    for (const Case& c : cases) {
        // A copy of the whole record, so that setting the camera mode does not reset the other
        // live parameters.
        AppConfigParam live = *client->GetAppConfigParam();
        live.CameraVerticalMode = c.vertical;
        client->SetAppConfigParam(&live);
        RoomConfig roomConfig;
        roomConfig.VideoWidth = c.width;
        roomConfig.VideoHeight = c.height;
        // The room configuration is corrected in place, which is why it is a named variable while
        // the other arguments can be temporaries. The checks read both the caller's object and the
        // stored copy.
        container.SetLoginRoomInfo(RoomSrvInfo(), RoomInfo(), roomConfig, RoomDefaultAVConfig());
        EXPECT_EQ(roomConfig.VideoWidth, c.wantWidth) << c.vertical << " " << c.width << "x" << c.height;
        EXPECT_EQ(roomConfig.VideoHeight, c.wantHeight) << c.vertical << " " << c.width << "x" << c.height;
        EXPECT_EQ(container.GetMeetingConfig()->GetRoomConfig()->VideoWidth, c.wantWidth);
    }
}

TEST_F(ContainerTest, LocalUserTakesTheLoginKindAndResetsItsStates)
{
    for (int32_t kind : {0, 1}) {
        ASSERT_TRUE(container.Init(&pumpClient, nullptr)); // fresh stores every time
        IMeetingConfig* config = container.GetMeetingConfig();
        LoginParam login;
        login.account_type = kind;
        login.user_name = u"alice";
        config->SetLoginParam(&login);
        RoomInfo room;
        room.RoomUserID = 100;
        // The login parameters and the room record have to be stored before InitLocalUser, which
        // takes the name and kind from the former and the user id from the latter.
        config->SetRoomInfo(&room);

        RoomUserInfo user;
        user.UserID = 7;
        user.UserLevel = 3;
        user.Contact.DisplayName = u"Alice";
        // The states are set to non-zero values so that their reset can be seen; level and
        // contact, set above, must survive it.
        user.DataState = 1;
        user.VNCState = 1;
        user.Audio.ID = 4;
        user.Audio.Valid = 1;
        user.PrivateTalk.State = 1;
        std::list<DeptNodeInfo> depts(1);
        UserPermissionList permissions{{u"Chat", PS_GRANTED}};
        // The same record is passed for both user arguments, so the method has to cope with its
        // input changing while it writes the result.
        container.InitLocalUser(user, user, &depts, permissions);

        // The 7 in the reply gives way to the room's user id, 100.
        EXPECT_EQ(user.UserID, 100u);
        EXPECT_EQ(user.UserType, kind ? 1 : 0);
        EXPECT_EQ(user.Name, u"alice");
        EXPECT_EQ(user.UserLevel, 3);
        EXPECT_EQ(user.Contact.DisplayName, u"Alice");
        EXPECT_EQ(user.DataState, 0);
        EXPECT_EQ(user.VNCState, 0);
        EXPECT_EQ(user.Audio.ID, 0);
        EXPECT_EQ(user.Audio.Valid, 0);
        // Not everything in the audio record goes to zero: Operation is 1 after the reset.
        EXPECT_EQ(user.Audio.Operation, 1);
        EXPECT_EQ(user.PrivateTalk.State, 0);
        MeetingUserManager* users = container.GetUserManager();
        EXPECT_EQ(users->GetLocalUserID(), 100u);
        EXPECT_EQ(users->GetLocalUser()->UserType, kind ? 1 : 0);
        EXPECT_EQ(users->GetUserCount(), 1);
        // The login reply's permissions are the local user's in the role-permission engine.
        RolePermissionEngine* engine = container.GetRolePermissionEngine();
        ASSERT_NE(engine, nullptr);
        // Looked up under 100, the final id: a grant filed under the reply's 7 would not be found.
        EXPECT_EQ(engine->GetUserPermissionState(RolePermissionEngine::GetPermissionIndex(u"Chat"), 100), 1);
    }
}

// A sub-meeting's container (and a re-initialised main one) builds its own role-permission
// engine; the names the server added at run time for the other meeting must stay where its
// indices point.
TEST_F(ContainerTest, TwoMeetingsKeepEachOthersRunTimePermissionNames)
{
    // Asking for an unknown name registers it. The new index lies at or above the built-in count,
    // so it cannot collide with a built-in permission.
    const uint32_t mainIndex = RolePermissionEngine::GetPermissionIndex(u"MainServerOnly");
    ASSERT_GE(mainIndex, kBuiltinPermissionCount);
    auto mainRoles = std::make_shared<RoleList>();
    mainRoles->push_back(RoleInfo{u"host", {u"MainServerOnly", u"Chat"}});
    container.InitRolePermission(mainRoles, std::make_shared<RolePermissionMap>());
    RolePermissionEngine* mainEngine = container.GetRolePermissionEngine();
    ASSERT_TRUE(mainEngine->HasRolePermission(mainIndex, u"host"));

    MeetingDataContainer sub;
    ASSERT_TRUE(sub.Init(&pumpClient, &container));
    const uint32_t subIndex = RolePermissionEngine::GetPermissionIndex(u"SubServerOnly");
    EXPECT_NE(subIndex, mainIndex);
    auto subRoles = std::make_shared<RoleList>();
    // Both meetings name their role host, so only separate engines can keep the two sets of
    // permissions apart.
    subRoles->push_back(RoleInfo{u"host", {u"SubServerOnly"}});
    sub.InitRolePermission(subRoles, std::make_shared<RolePermissionMap>());

    EXPECT_TRUE(mainEngine->HasRolePermission(mainIndex, u"host"));
    // The name's index is known to the whole process, but the grant is the sub-meeting's alone.
    EXPECT_FALSE(mainEngine->HasRolePermission(subIndex, u"host"));
    ASSERT_NE(mainEngine->GetPermissionName(mainIndex), nullptr);
    EXPECT_EQ(std::u16string(mainEngine->GetPermissionName(mainIndex)), u"MainServerOnly");
    EXPECT_TRUE(sub.GetRolePermissionEngine()->HasRolePermission(subIndex, u"host"));

    // The main meeting initialised again while the sub-meeting runs.
    ASSERT_TRUE(container.Init(&pumpClient, nullptr));
    // mainEngine is not read from here on, as Init starts the container's engine afresh. The
    // sub-meeting's engine and its index must be unaffected.
    EXPECT_TRUE(sub.GetRolePermissionEngine()->HasRolePermission(subIndex, u"host"));
    // Looking the name up again must give the old index, since the sub-meeting's grants are kept
    // by index.
    EXPECT_EQ(RolePermissionEngine::GetPermissionIndex(u"SubServerOnly"), subIndex);
}

TEST_F(ContainerTest, ForwardersFeedTheEnginesAndEachInitStartsThemAfresh)
{
    MeetingDataContainer* c = &container;
    ASSERT_NE(c->GetTranslateEngine(), nullptr);
    ASSERT_NE(c->GetProductFunctionsEngine(), nullptr);
    ASSERT_NE(c->GetCallInfoManager(), nullptr);
    // An empty map is enough: the flag marks the data as complete, not the number of entries.
    c->InitTranslateInfo(TranslateInfoMap(), true);
    c->InitProductFunctions(ProductFunctionMap(), true);
    c->InitRolePermission(std::make_shared<RoleList>(), std::make_shared<RolePermissionMap>());
    EXPECT_TRUE(c->GetTranslateEngine()->IsTranslateInfoComplete());
    EXPECT_TRUE(c->GetProductFunctionsEngine()->IsComplete());
    EXPECT_TRUE(c->GetRolePermissionEngine()->IsInit());

    ASSERT_TRUE(c->Init(&pumpClient, nullptr));
    // Init must not carry over the completed state, or the meeting would take the previous login's
    // data for its own.
    EXPECT_FALSE(c->GetTranslateEngine()->IsTranslateInfoComplete());
    EXPECT_FALSE(c->GetProductFunctionsEngine()->IsComplete());
    EXPECT_FALSE(c->GetRolePermissionEngine()->IsInit());
}

// Uses the plain client fixture because ContainerTest would already have initialised its
// container. Without Init there are no engines, so each forwarder has to check for its engine and
// drop the data; a null permission map must do no harm either.
TEST_F(ClientStoreFixture, ForwardersBeforeInitDropTheirData)
{
    MeetingDataContainer container;
    container.InitTranslateInfo(TranslateInfoMap(), true);
    container.InitProductFunctions(ProductFunctionMap(), true);
    container.InitRolePermission(std::make_shared<RoleList>(), nullptr);
    container.UpdateRolePermission(u"host", u"Chat", true);
    EXPECT_EQ(container.GetTranslateEngine(), nullptr);
    EXPECT_EQ(container.GetRolePermissionEngine(), nullptr);
}

TEST_F(ClientStoreFixture, ContainerWithoutTheApplicationsComponentsCreatesNoSharing)
{
    MeetingDataContainer container;
    EXPECT_EQ(container.GetMeetingConfig(), nullptr);
    EXPECT_EQ(container.GetUserManager(), nullptr);
    // With no session yet the id reads 0, the value that stands for not logged in.
    EXPECT_EQ(container.GetMeetingSessionId(), 0);
    // Hides the fixture's client store of the same name; from here on the name means the pump
    // client.
    MsgPumpClient client;
    // Refused before Init because the container has no stores yet; the second attempt below is
    // refused although it has them.
    EXPECT_FALSE(container.InitShareComponents(&client));
    ASSERT_TRUE(container.Init(&client, nullptr));
    MeetingConfig* first = container.GetMeetingConfigImpl();
    ASSERT_NE(first, nullptr);
    // No framework: no factory and no connection, so nothing to share with.
    EXPECT_FALSE(container.InitShareComponents(&client));
    EXPECT_EQ(container.GetAppShareComponent(), nullptr);
}

} // namespace
