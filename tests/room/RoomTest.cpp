// The meeting room on its own: the action table through InitMeeting and ExitMeeting, the
// listener rules, the relays the room answers itself, what LogoutMeeting leaves, the release
// of the feature objects while the audio-video component calls into them, and the start and the
// role list in every order.
#include "CommonUtil/TestPoint.h"
#include "MeetingTestUtil.h"
#include "app/MeetingApplication.h"
#include "TestWait.h"
#include "app/AppComponent.h"
#include "av/AVShareComponent.h"
#include "av/AudioTestImpl.h"
#include "config/LoginRecords.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/MeetingRightsProtocol.h"
#include "room/GroupMeeting.h"
#include "room/LockMeetingRoom.h"
#include "room/MeetingAVMixConfig.h"
#include "room/MeetingAppShare.h"
#include "room/MeetingAudioShare.h"
#include "room/MeetingControl.h"
#include "room/MeetingFile.h"
#include "room/MeetingLive.h"
#include "room/MeetingManualRollCall.h"
#include "room/MeetingMediaShare.h"
#include "room/MeetingMessage.h"
#include "room/MeetingPTZCameraControl.h"
#include "room/MeetingRecorder.h"
#include "room/MeetingRolePermission.h"
#include "room/MeetingRollCall.h"
#include "room/MeetingRoom.h"
#include "room/MeetingSubtitleControl.h"
#include "room/MeetingUserControl.h"
#include "room/MeetingVideoShare.h"
#include "room/MeetingVoteShare.h"
#include "room/MeetingWaterMark.h"
#include "room/TerminalInvite.h"
#include "room/TransferRoom.h"
#include "room/VirtualVideoDevice.h"
#include "session/ServerMsgProcessor.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace meetingcore;

// One listener of every feature's notify kind.
struct AllListeners : IRolePermissionNotify, IMeetingControlNotify, IMeetingUserControlNotify, ILockMeetingRoomNotify,
                      IMeetingSubtitleNotify, IMeetingWaterMarkNotify, IMeetingRollCallNotify,
                      IMeetingManualRollCallNotify, IMeetingMessageNotify, IMeetingFileNotify,
                      IMeetingMediaShareNotify, IMeetingAppShareNotify, IMeetingVoteShareNotify,
                      IMeetingAudioShareNotify, IMeetingVideoShareNotify, IMeetingRecorderNotify, IMeetingLiveNotify,
                      IMeetingPTZCameraControlNotify, IVirtualVideoDeviceNotify, IMeetingAVMixConfigNotify,
                      ITerminalInviteNotify, IGroupMeetingNotify, ITransferUserNotify {};

struct FeatureRow {
    uint32_t type;
    // True when the object is of the row's class.
    std::function<bool(IAction*)> isKind;
    // Adds the row's listener and returns the object's listener count afterwards.
    std::function<size_t(IAction*, AllListeners&)> addListener;
};

#define ROW(type, Cls, Notify)                                                                 \
    FeatureRow{type, [](IAction* a) { return dynamic_cast<MeetingRoom::Cls*>(a) != nullptr; }, \
               [](IAction* a, AllListeners& l) {                                               \
                   auto* f = dynamic_cast<MeetingRoom::Cls*>(a);                               \
                   f->AddNotify(static_cast<Notify*>(&l));                                     \
                   return f->GetNotifyCount();                                                 \
               }}

const std::vector<FeatureRow>& Features()
{
    static const std::vector<FeatureRow> rows = {
        ROW(MAT_ROLE_PERMISSION, MeetingRolePermission, IRolePermissionNotify),
        ROW(MAT_CONTROL, MeetingControl, IMeetingControlNotify),
        ROW(MAT_USER_CONTROL, MeetingUserControl, IMeetingUserControlNotify),
        ROW(MAT_LOCK_ROOM, LockMeetingRoom, ILockMeetingRoomNotify),
        ROW(MAT_SUBTITLE_CONTROL, MeetingSubtitleControl, IMeetingSubtitleNotify),
        ROW(MAT_WATER_MARK, MeetingWaterMark, IMeetingWaterMarkNotify),
        ROW(MAT_ROLL_CALL, MeetingRollCall, IMeetingRollCallNotify),
        ROW(MAT_MANUAL_ROLL_CALL, MeetingManualRollCall, IMeetingManualRollCallNotify),
        ROW(MAT_MESSAGE, MeetingMessage, IMeetingMessageNotify),
        ROW(MAT_FILE, MeetingFile, IMeetingFileNotify),
        ROW(MAT_MEDIA_SHARE, MeetingMediaShare, IMeetingMediaShareNotify),
        ROW(MAT_APP_SHARE, MeetingAppShare, IMeetingAppShareNotify),
        ROW(MAT_VOTE_SHARE, MeetingVoteShare, IMeetingVoteShareNotify),
        ROW(MAT_AUDIO_SHARE, MeetingAudioShare, IMeetingAudioShareNotify),
        ROW(MAT_VIDEO_SHARE, MeetingVideoShare, IMeetingVideoShareNotify),
        ROW(MAT_PTZ_CAMERA_CONTROL, MeetingPTZCameraControl, IMeetingPTZCameraControlNotify),
        ROW(MAT_VIRTUAL_VIDEO_DEVICE, VirtualVideoDevice, IVirtualVideoDeviceNotify),
        ROW(MAT_AV_MIX_CONFIG, MeetingAVMixConfig, IMeetingAVMixConfigNotify),
        ROW(MAT_TERMINAL_INVITE, TerminalInvite, ITerminalInviteNotify),
        ROW(MAT_GROUP_MEETING, GroupMeeting, IGroupMeetingNotify),
        ROW(MAT_RECORDER, MeetingRecorder, IMeetingRecorderNotify),
        ROW(MAT_LIVE, MeetingLive, IMeetingLiveNotify),
        ROW(MAT_TRANSFER_ROOM, TransferRoom, ITransferUserNotify),
    };
    return rows;
}
#undef ROW

class StateListener : public IMeetingStateNotify {
public:
    void OnWebQueryLayout(uint32_t src) override { layoutQueries.push_back(src); }
    void OnWebQueryVideoPolling(uint32_t src) override { pollingQueries.push_back(src); }
    void OnWebQueryRecvVideoList(uint32_t src) override { recvListQueries.push_back(src); }
    std::vector<uint32_t> layoutQueries, pollingQueries, recvListQueries;
};

// A decoded meeting-server message as the processor hands it over.
struct Message {
    explicit Message(uint32_t cmdId, std::shared_ptr<SessionMsg> payload = nullptr) : data(SessionData::Create(1))
    {
        data->cmdId = cmdId;
        data->message = std::move(payload);
    }
    ~Message() { data->Release(); }
    SessionData* data;
};

std::shared_ptr<SessionMsg> Relay(uint32_t msgId, uint32_t src, uint32_t dst = 0xFFFFFFFFu)
{
    auto relay = std::make_shared<RelayMsg>();
    std::get<0>(relay->data) = msgId;
    std::get<1>(relay->data) = src;
    std::get<2>(relay->data) = dst;
    return relay;
}

class StartCounter : public IMeetingStateNotify {
public:
    void OnStartMeeting(int value) override
    {
        if (value == 1) ++starts;
    }
    int starts = 0;
};

// Run at the room's test point between the start's role-list check and its wait.
std::function<void()> g_atStartCheck;

void RunAtStartCheck(const char* point)
{
    if (g_atStartCheck && std::string(point) == "MeetingRoom::StartMeeting: no role list") g_atStartCheck();
}

class RoomTest : public meetingtest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        IMeetingApplication* out = nullptr;
        ASSERT_TRUE(app->CreateMeeting(frontPump, nullptr, &out));
        meeting = dynamic_cast<MeetingApplication*>(out);
        ASSERT_NE(meeting, nullptr);
        ASSERT_TRUE(meeting->InitComponents());
        room = meeting->GetMeetingRoom();
        av = meeting->GetDataContainer()->GetAVShareComponent();
        ASSERT_NE(av, nullptr);
    }

    void TearDown() override
    {
        if (meeting) app->DestoryMeeting(meeting);
        AppFixture::TearDown();
    }

    // Users in the room, for the relays that need their sender there.
    void AddUsers(std::initializer_list<uint32_t> ids)
    {
        for (uint32_t id : ids) {
            RoomUserInfo user;
            user.UserID = id;
            meeting->GetDataContainer()->GetUserManager()->AddUser(user);
        }
    }

    AVShareRoomNotifies Notifies()
    {
        AVShareRoomNotifies copy;
        av->WithRoomNotifies([&](AVShareRoomNotifies& n) { copy = n; });
        return copy;
    }

    // Every index 1 to 24 empty, the room at 0, nothing above 24.
    void ExpectNoFeatures(const char* when)
    {
        EXPECT_EQ(meeting->GetAction(MAT_ROOM), room) << when;
        for (uint32_t type = 1; type <= 25; ++type) EXPECT_EQ(meeting->GetAction(type), nullptr) << when << " " << type;
    }

    // Each feature of its class; returns the listener counts after adding one listener to each.
    std::vector<size_t> ExpectFeatures(const char* when, AllListeners& listeners)
    {
        std::vector<size_t> counts;
        for (const FeatureRow& row : Features()) {
            IAction* action = meeting->GetAction(row.type);
            EXPECT_TRUE(action && row.isKind(action)) << when << " " << row.type;
            counts.push_back(action ? row.addListener(action, listeners) : 0);
        }
        EXPECT_EQ(meeting->GetAction(MAT_NONE), nullptr) << when;
        EXPECT_EQ(meeting->GetAction(25), nullptr) << when;
        return counts;
    }

    MeetingApplication* meeting = nullptr;
    MeetingRoom* room = nullptr;
    AVShareComponent* av = nullptr;
};

TEST_F(RoomTest, ActionTableThroughInitAndExit)
{
    AllListeners listeners;
    ExpectNoFeatures("before InitMeeting");
    ASSERT_TRUE(room->InitMeeting());
    for (size_t count : ExpectFeatures("after InitMeeting", listeners)) EXPECT_EQ(count, 1u);
    // The audio-video component reaches the new objects through the room's five receivers.
    AVShareRoomNotifies wired = Notifies();
    EXPECT_EQ(wired.audioDeviceChangeNotify, dynamic_cast<IAudioDeviceChangeNotify*>(meeting->GetAction(MAT_AUDIO_SHARE)));
    EXPECT_EQ(wired.videoDeviceChangeNotify, dynamic_cast<IVideoDeviceChangeNotify*>(meeting->GetAction(MAT_VIDEO_SHARE)));
    EXPECT_EQ(wired.defaultVideoDeviceChangeNotify,
              dynamic_cast<IDefaultVideoDeviceChangeNotify*>(meeting->GetAction(MAT_VIDEO_SHARE)));
    EXPECT_EQ(wired.audioPlayVolumeChangeNotify,
              dynamic_cast<IAudioPlayVolumeChangeNotify*>(meeting->GetAction(MAT_MEDIA_SHARE)));
    EXPECT_EQ(wired.vncDataSinkNotify, dynamic_cast<IVNCDataSinkNotify*>(meeting->GetAction(MAT_APP_SHARE)));

    // A second InitMeeting: new objects whose lists hold only what is added now.
    ASSERT_TRUE(room->InitMeeting());
    for (size_t count : ExpectFeatures("after a second InitMeeting", listeners)) EXPECT_EQ(count, 1u);
    EXPECT_EQ(Notifies().audioDeviceChangeNotify,
              dynamic_cast<IAudioDeviceChangeNotify*>(meeting->GetAction(MAT_AUDIO_SHARE)));

    room->ExitMeeting();
    ExpectNoFeatures("after ExitMeeting");
    AVShareRoomNotifies cleared = Notifies();
    EXPECT_EQ(cleared.audioDeviceChangeNotify, nullptr);
    EXPECT_EQ(cleared.videoDeviceChangeNotify, nullptr);
    EXPECT_EQ(cleared.defaultVideoDeviceChangeNotify, nullptr);
    EXPECT_EQ(cleared.audioPlayVolumeChangeNotify, nullptr);
    EXPECT_EQ(cleared.vncDataSinkNotify, nullptr);

    ASSERT_TRUE(room->InitMeeting());
    ExpectFeatures("after InitMeeting again", listeners);
    EXPECT_NE(Notifies().vncDataSinkNotify, nullptr);
}

TEST_F(RoomTest, ListenerRules)
{
    ASSERT_TRUE(room->InitMeeting());
    AddUsers({42});
    struct Case {
        const char* name;
        std::function<void(StateListener*)> arrange;
        size_t notified;
    };
    const std::vector<Case> cases = {
        {"added once", [&](StateListener* l) { room->AddNotify(l); }, 1},
        {"added twice, notified once", [&](StateListener* l) { room->AddNotify(l); room->AddNotify(l); }, 1},
        {"removed", [&](StateListener* l) { room->AddNotify(l); room->RemoveNotify(l); }, 0},
        {"removed, then added again", [&](StateListener* l) {
             room->AddNotify(l);
             room->RemoveNotify(l);
             room->AddNotify(l);
         }, 1},
        {"cleared", [&](StateListener* l) { room->AddNotify(l); room->ClearNotify(); }, 0},
        {"null and foreign listeners ignored", [&](StateListener*) {
             AllListeners foreign;
             room->AddNotify(nullptr);
             room->AddNotify(static_cast<IMeetingControlNotify*>(&foreign));
         }, 0},
    };
    for (const Case& c : cases) {
        room->ClearNotify();
        StateListener listener;
        c.arrange(&listener);
        Message relay(kCmdRelay, Relay(6752, 42));
        room->OnMeetingServerMessage(relay.data);
        EXPECT_EQ(listener.layoutQueries.size(), c.notified) << c.name;
        room->ClearNotify();
    }

    // The room's ClearNotify leaves the feature objects' listeners.
    AllListeners listeners;
    auto* control = dynamic_cast<MeetingRoom::MeetingControl*>(meeting->GetAction(MAT_CONTROL));
    ASSERT_NE(control, nullptr);
    control->AddNotify(static_cast<IMeetingControlNotify*>(&listeners));
    StateListener listener;
    room->AddNotify(&listener);
    room->ClearNotify();
    EXPECT_EQ(room->GetNotifyCount(), 0u);
    EXPECT_EQ(control->GetNotifyCount(), 1u);
}

TEST_F(RoomTest, RoutesTheWebQueriesAndIgnoresTheRest)
{
    ASSERT_TRUE(room->InitMeeting());
    AddUsers({7, 8, 9, 12});
    StateListener listener;
    room->AddNotify(&listener);
    const std::vector<std::pair<uint32_t, std::shared_ptr<SessionMsg>>> messages = {
        {kCmdRelay, Relay(6752, 7)},          // no payload: the sender is enough
        {kCmdRelay, Relay(6755, 8, 100)},
        {kCmdRelay, Relay(6761, 9)},
        {kCmdRelay, Relay(6752, 13)},         // asked by someone not in the room
        {kCmdRelay, Relay(6761, 0)},
        {kCmdRelay, Relay(6759, 10)},         // transfer result to nobody in particular
        {kCmdRelay, Relay(6753, 11)},         // a room's own layout relay
        {kCmdRelay, std::make_shared<SessionMsgSingleData<uint32_t>>()}, // a payload of another kind
        {kCmdRelay, nullptr},
        {6617, nullptr},
        {6622, nullptr},
        {6599, nullptr},
        {6752, nullptr},                         // an inner id as a command id
    };
    for (const auto& m : messages) {
        Message message(m.first, m.second);
        room->OnMeetingServerMessage(message.data);
    }
    EXPECT_EQ(listener.layoutQueries, std::vector<uint32_t>{7});
    EXPECT_EQ(listener.pollingQueries, std::vector<uint32_t>{8});
    EXPECT_EQ(listener.recvListQueries, std::vector<uint32_t>{9});

    // Events of a session that is not the meeting's (none is open here) reach no handler.
    Message stale(kCmdRelay, Relay(6752, 12));
    room->OnSessionEvent(SESSION_EVENT_DATA, stale.data);
    room->OnSessionEvent(SESSION_EVENT_CLOSED, stale.data);
    room->OnSessionEvent(SESSION_EVENT_DATA, nullptr);
    EXPECT_EQ(listener.layoutQueries.size(), 1u);
}

TEST_F(RoomTest, LogoutKeepsOnlyTheScreenDataReceiverAndResetsTheRecordState)
{
    ASSERT_TRUE(room->InitMeeting());
    IMeetingConfig* config = meeting->GetDataContainer()->GetMeetingConfig();
    RoomInfo info;
    info.RealRoomID = 1001;
    info.ServerRecordStatus = 1;
    info.ServerRecordType = 2;
    info.RecordStartTime = 99;
    info.Name = u"kept";
    config->SetRoomInfo(&info);
    StateListener listener;
    room->AddNotify(&listener);
    AllListeners listeners;
    auto* file = dynamic_cast<MeetingRoom::MeetingFile*>(meeting->GetAction(MAT_FILE));
    file->AddNotify(static_cast<IMeetingFileNotify*>(&listeners));

    room->LogoutMeeting();
    EXPECT_FALSE(room->IsStarted());
    AVShareRoomNotifies left = Notifies();
    EXPECT_EQ(left.audioDeviceChangeNotify, nullptr);
    EXPECT_EQ(left.videoDeviceChangeNotify, nullptr);
    EXPECT_EQ(left.defaultVideoDeviceChangeNotify, nullptr);
    EXPECT_EQ(left.audioPlayVolumeChangeNotify, nullptr);
    EXPECT_NE(left.vncDataSinkNotify, nullptr);
    EXPECT_EQ(room->GetNotifyCount(), 0u);
    EXPECT_EQ(file->GetNotifyCount(), 0u);
    RoomInfo* stored = config->GetRoomInfo();
    EXPECT_EQ(stored->ServerRecordStatus, 0);
    EXPECT_EQ(stored->ServerRecordType, 0);
    EXPECT_EQ(stored->RecordStartTime, 0);
    EXPECT_EQ(stored->Name, u"kept");
    // The feature objects stay until ExitMeeting.
    EXPECT_EQ(meeting->GetAction(MAT_FILE), file);
}

// The audio-video component calls every receiver from its own thread while the room releases
// and recreates its feature objects: no call reaches a released object.
TEST_F(RoomTest, ReleaseWhileTheComponentCallsTheReceivers)
{
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread component([&] {
        const std::vector<std::u16string> none;
        while (!stop.load()) {
            av->WithRoomNotifies([&](AVShareRoomNotifies& n) {
                if (n.audioDeviceChangeNotify) n.audioDeviceChangeNotify->OnAudioDeviceChange(none, none, none, none);
                if (n.defaultVideoDeviceChangeNotify) n.defaultVideoDeviceChangeNotify->OnDefaultVideoDeviceChange(0);
                if (n.audioPlayVolumeChangeNotify) n.audioPlayVolumeChangeNotify->OnAudioPlayVolumeChange();
                if (n.vncDataSinkNotify) n.vncDataSinkNotify->SetVncDataSink(true);
                if (n.audioDeviceChangeNotify) calls.fetch_add(1);
            });
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(room->InitMeeting());
        if (round % 3 == 0) room->LogoutMeeting();
        room->ExitMeeting();
    }
    stop.store(true);
    component.join();
    EXPECT_EQ(Notifies().vncDataSinkNotify, nullptr);
}

// An audio-test report (a howl, the end of a played file) that a listener of the room's audio
// feature still holds on the application pump while ExitMeeting or InitMeeting releases that
// feature: the release waits for the report to leave the feature, which is freed only then.
std::atomic<bool> g_removeWaits{false};

void NoteRemoveWaits(const char* point)
{
    if (std::string(point) == "NotifyList: waits for a call in progress") g_removeWaits = true;
}

class HeldAudioListener : public IMeetingAudioShareNotify {
public:
    void OnHowlChanged(uint32_t) override { Hold(); }
    void OnPlayingResult(int) override { Hold(); }
    void Hold()
    {
        entered = true;
        vyntest::WaitUntil([this] { return release.load(); });
        left = true;
    }
    std::atomic<bool> entered{false}, release{false}, left{false};
};

TEST_F(RoomTest, AudioTestReportHeldWhileTheRoomReleasesItsFeatures)
{
    struct Row {
        const char* name;
        bool howl;     // else the end of a played file
        bool reInit;   // InitMeeting releases the features, else ExitMeeting
    };
    const Row rows[] = {
        {"howl, exit", true, false},
        {"howl, init", true, true},
        {"playing result, exit", false, false},
        {"playing result, init", false, true},
    };
    EnableDeviceParam record;
    ASSERT_EQ(app->GetAppComponent()->EnableDevice(&record), 1);
    auto* audioTest = dynamic_cast<AudioTestImpl*>(app->GetAppComponent()->GetAudioTest());
    ASSERT_NE(audioTest, nullptr);
    commonutil::SetTestPointHandler(&NoteRemoveWaits);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_removeWaits = false;
        ASSERT_TRUE(room->InitMeeting());
        auto* audio = dynamic_cast<MeetingRoom::MeetingAudioShare*>(meeting->GetAction(MAT_AUDIO_SHARE));
        ASSERT_NE(audio, nullptr);
        HeldAudioListener listener;
        audio->AddNotify(static_cast<IMeetingAudioShareNotify*>(&listener));
        // As the device's thread reports them: handed to the pump, which calls the listeners.
        if (row.howl)
            audioTest->OnHowlStateChanged(1);
        else
            audioTest->OnDeviceEvent(AUDIO_EVENT_FILE_END, 0);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return listener.entered.load(); }));

        std::atomic<bool> released{false};
        std::thread teardown([&] {
            if (row.reInit)
                room->InitMeeting();
            else
                room->ExitMeeting();
            released = true;
        });
        // The release either waits for the report or (were it not to) has freed the feature.
        EXPECT_TRUE(vyntest::WaitUntil([&] { return g_removeWaits.load() || released.load(); }));
        EXPECT_FALSE(released.load());
        listener.release = true;
        teardown.join();
        EXPECT_TRUE(listener.left.load());
        room->ExitMeeting();
    }
    commonutil::SetTestPointHandler(nullptr);
}

// A listener of the room's audio feature leaves the meeting (ExitMeeting) from inside an
// audio-test report, on the pump's own thread: the leave neither waits for the report it runs in
// nor frees the feature under the walk; a listener after it still hears the report, and the
// feature is gone once the report is done. InitMeeting from there (a join again) too.
class LeavingAudioListener : public IMeetingAudioShareNotify {
public:
    explicit LeavingAudioListener(std::function<void()> leave) : m_leave(std::move(leave)) {}
    void OnHowlChanged(uint32_t) override { Leave(); }
    void OnPlayingResult(int) override { Leave(); }
    void Leave()
    {
        m_leave();
        left = true;
    }
    std::atomic<bool> left{false};

private:
    std::function<void()> m_leave;
};

class CountingAudioListener : public IMeetingAudioShareNotify {
public:
    void OnHowlChanged(uint32_t) override { ++heard; }
    void OnPlayingResult(int) override { ++heard; }
    std::atomic<int> heard{0};
};

// Counts the reports the audio test hands out.
class AudioTestCounter : public IAudioTestNotify {
public:
    void OnPlayingResult(uintptr_t) override { ++reports; }
    void OnHowlChanged(uintptr_t) override { ++reports; }
    std::atomic<int> reports{0};
};

TEST_F(RoomTest, LeavingFromInsideAnAudioTestReportOnThePump)
{
    struct Row {
        const char* name;
        bool howl;   // else the end of a played file
        bool reInit; // InitMeeting, else ExitMeeting
    };
    const Row rows[] = {
        {"howl, exit", true, false},
        {"playing result, exit", false, false},
        {"howl, init", true, true},
    };
    EnableDeviceParam record;
    ASSERT_EQ(app->GetAppComponent()->EnableDevice(&record), 1);
    auto* audioTest = dynamic_cast<AudioTestImpl*>(app->GetAppComponent()->GetAudioTest());
    ASSERT_NE(audioTest, nullptr);
    AudioTestCounter counter;
    audioTest->AddNotify(static_cast<IAudioTestNotify*>(&counter));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(room->InitMeeting());
        auto* audio = dynamic_cast<MeetingRoom::MeetingAudioShare*>(meeting->GetAction(MAT_AUDIO_SHARE));
        ASSERT_NE(audio, nullptr);
        LeavingAudioListener leaving([&] {
            if (row.reInit)
                room->InitMeeting();
            else
                room->ExitMeeting();
        });
        CountingAudioListener after;
        audio->AddNotify(static_cast<IMeetingAudioShareNotify*>(&leaving));
        audio->AddNotify(static_cast<IMeetingAudioShareNotify*>(&after));
        if (row.howl)
            audioTest->OnHowlStateChanged(1);
        else
            audioTest->OnDeviceEvent(AUDIO_EVENT_FILE_END, 0);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return leaving.left.load(); }));
        EXPECT_TRUE(vyntest::WaitUntil([&] { return after.heard.load() == 1; }));
        IAction* now = meeting->GetAction(MAT_AUDIO_SHARE);
        if (row.reInit) {
            EXPECT_NE(now, nullptr);
            EXPECT_NE(now, static_cast<IAction*>(audio));
        } else {
            EXPECT_EQ(now, nullptr);
        }
        // The next report reaches the room's feature of now, if any, and nothing freed.
        const int reports = counter.reports.load();
        audioTest->OnHowlStateChanged(0);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return counter.reports.load() == reports + 1; }));
        room->ExitMeeting();
    }
    audioTest->RemoveNotify(static_cast<IAudioTestNotify*>(&counter));
}

// The role list (6631) before the start, after it, or right between the start's check for it and
// its wait: the meeting starts once, and a start that found no list returns false.
TEST_F(RoomTest, StartAndRoleListInEveryOrderStartOnce)
{
    enum Order { kListFirst, kStartFirst, kListAtTheCheck };
    struct Row {
        const char* name;
        Order order;
        bool startResult;
    } rows[] = {
        {"role list first", kListFirst, true},
        {"start first", kStartFirst, false},
        {"role list between the start's check and its wait", kListAtTheCheck, true},
    };
    auto roles = std::make_shared<RoleList>();
    roles->push_back(RoleInfo{u"host", {u"Chat"}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A meeting of its own: the role list stays in its engine.
        app->DestoryMeeting(meeting);
        IMeetingApplication* out = nullptr;
        ASSERT_TRUE(app->CreateMeeting(frontPump, nullptr, &out));
        meeting = dynamic_cast<MeetingApplication*>(out);
        ASSERT_TRUE(meeting && meeting->InitComponents());
        room = meeting->GetMeetingRoom();
        av = meeting->GetDataContainer()->GetAVShareComponent();
        ASSERT_TRUE(room->InitMeeting());
        StartCounter counter;
        room->AddNotify(&counter);
        auto roleList = [&] {
            auto list = std::make_shared<RoleListMsg>();
            list->data = {roles, std::make_shared<RolePermissionMap>()};
            Message message(6631, list);
            room->OnMeetingServerMessage(message.data);
        };
        if (row.order == kListFirst) roleList();
        if (row.order == kListAtTheCheck) {
            // As if the pump handled the list right then.
            g_atStartCheck = roleList;
            commonutil::SetTestPointHandler(&RunAtStartCheck);
        }
        EXPECT_EQ(room->StartMeeting(), row.startResult);
        commonutil::SetTestPointHandler(nullptr);
        g_atStartCheck = nullptr;
        if (row.order == kStartFirst) {
            EXPECT_EQ(counter.starts, 0);
            roleList();
        }
        EXPECT_EQ(counter.starts, 1);
        // A later list starts nothing more before the start completed.
        roleList();
        EXPECT_EQ(counter.starts, 1);
        room->RemoveNotify(&counter);
    }
}

} // namespace
