// The meeting-inside core without servers: the start conditions, the frame's object graph, the
// room implementation's start and leave, the file-server login's retries on a manual clock and
// the user and permission checks.
#include "InsideFixture.h"

#include "MeetingInside/MeetingChatImpl.h"
#include "MeetingInside/MeetingDocumentImpl.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "MeetingInside/MeetingInsidePermissionUtil.h"
#include "MeetingInside/MeetingRoomImpl.h"
#include "MeetingInside/MeetingUserImpl.h"
#include "config/IAppConfig.h"
#include "config/MeetingConfig.h"
#include "data/RolePermissionEngine.h"
#include "room/MeetingUserControl.h"

#include <thread>

namespace insidetest {
namespace {

using meetingcore::RoomUserInfo;

class InsideCore : public InsideFixture {};

RoomUserInfo RoomUser(uint32_t id, uint8_t dataState, uint8_t managerState)
{
    RoomUserInfo user;
    user.UserID = id;
    user.Role = u"host";
    user.DataState = dataState;
    user.ManagerState = managerState;
    return user;
}

// ---- start conditions ----

struct Report {
    int id;
    bool succeeded;
};

struct StartRow {
    const char* name;
    int conditions;
    int sealAfter;                // reports made before the registration is sealed
    std::vector<Report> reports;
    int starts;                   // room starts (6517 sent)
    int failures;                 // start-failure callbacks
};

const StartRow kStartRows[] = {
    {"both succeed in order", 2, 0, {{1, true}, {2, true}}, 1, 0},
    {"second before first", 2, 0, {{2, true}, {1, true}}, 1, 0},
    {"one success repeated", 2, 0, {{1, true}, {1, true}}, 0, 0},
    {"a success repeated after the start", 2, 0, {{1, true}, {2, true}, {2, true}}, 1, 0},
    {"second fails", 2, 0, {{1, true}, {2, false}}, 0, 1},
    {"a failure repeated", 2, 0, {{1, false}, {1, false}, {2, true}}, 0, 1},
    {"unknown id", 1, 0, {{7, true}}, 0, 0},
    {"no condition", 0, 0, {}, 1, 0},
    {"all reported before the registration ends", 1, 1, {{1, true}}, 1, 0},
    {"a failure before the registration ends", 2, 1, {{1, false}, {2, true}}, 0, 1},
};

TEST_F(InsideCore, StartConditionsStartOnceOrFailOnce)
{
    for (const StartRow& row : kStartRows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(frame->Init(app, meeting));
        MeetingInsideDataContainer* inside = Inside();
        std::atomic<int> failures{0};
        inside->SetStartMeetingCallback([&](bool started) {
            if (!started) ++failures;
        });
        starts.starts = 0;
        for (int i = 1; i <= row.conditions; ++i) EXPECT_EQ(inside->AddStartMeetingFactor(), i);
        int made = 0;
        for (const Report& report : row.reports) {
            if (made++ == row.sealAfter && row.sealAfter > 0) inside->SealStartMeetingFactors();
            inside->UpdateStartMeetingFactor(report.id, report.succeeded, report.succeeded ? 0 : 1);
        }
        if (row.sealAfter == 0 || made <= row.sealAfter) inside->SealStartMeetingFactors();
        EXPECT_EQ(starts.starts.load(), row.starts);
        EXPECT_EQ(failures.load(), row.failures);
        frame->UnInit();
    }
}

TEST_F(InsideCore, TwoConditionsReportedFromTwoThreadsStartOnce)
{
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(frame->Init(app, meeting));
        MeetingInsideDataContainer* inside = Inside();
        starts.starts = 0;
        ASSERT_EQ(inside->AddStartMeetingFactor(), 1);
        ASSERT_EQ(inside->AddStartMeetingFactor(), 2);
        inside->SealStartMeetingFactors();
        std::atomic<bool> go{false};
        auto report = [&](int id) {
            while (!go.load()) std::this_thread::yield();
            inside->UpdateStartMeetingFactor(id, true, 0);
            inside->UpdateStartMeetingFactor(id, true, 0);
        };
        std::thread first(report, 1), second(report, 2);
        go = true;
        first.join();
        second.join();
        EXPECT_EQ(starts.starts.load(), 1) << "round " << round;
        frame->UnInit();
    }
}

// ---- the frame's object graph ----

TEST_F(InsideCore, FrameLifeCycle)
{
    EXPECT_FALSE(frame->Init(app, nullptr));
    EXPECT_FALSE(frame->IsInitialised());
    EXPECT_EQ(frame->GetRoomImpl(), nullptr);

    ASSERT_TRUE(frame->Init(app, meeting));
    std::shared_ptr<MeetingRoomImpl> first = frame->GetRoomImpl();
    ASSERT_NE(first, nullptr);
    // A second Init keeps the room implementation.
    ASSERT_TRUE(frame->Init(app, meeting));
    EXPECT_EQ(frame->GetRoomImpl(), first);

    // UnInit before InitMeetingRoom: only the room implementation existed.
    MeetingInsideMVP* mvp = frame->GetObjects().mvp.get();
    EXPECT_EQ(mvp->GetUser(), nullptr);
    frame->UnInit();
    EXPECT_FALSE(frame->IsInitialised());
    EXPECT_FALSE(frame->IsRoomInitialised());
    EXPECT_EQ(frame->GetRoomImpl(), nullptr);
    // A caller's reference keeps the object until it lets go.
    EXPECT_EQ(first.use_count(), 1);
    first.reset();

    ASSERT_TRUE(frame->Init(app, meeting));
    EXPECT_EQ(frame->InitMeetingRoom(), 0);
    EXPECT_TRUE(frame->IsRoomInitialised());
    auto* messages = dynamic_cast<meetingcore::IMeetingMessageAction*>(meeting->GetAction(meetingcore::MAT_MESSAGE));
    ASSERT_NE(messages, nullptr);
    EXPECT_NE(mvp->GetUser(), nullptr);
    EXPECT_NE(mvp->GetChat(), nullptr);
    EXPECT_NE(mvp->GetAvShare(), nullptr);
    EXPECT_NE(mvp->GetAppShare(), nullptr);
    EXPECT_NE(mvp->GetManager(), nullptr);
    // A second InitMeetingRoom does not initialise the room again (its feature objects stay) but
    // registers the chat object again.
    frame->GetObjects().mvp->GetChat()->Detach();
    EXPECT_EQ(frame->InitMeetingRoom(), 0);
    EXPECT_EQ(meeting->GetAction(meetingcore::MAT_MESSAGE), messages);
    EXPECT_TRUE(mvp->GetChat()->IsAttachedTo(messages));

    frame->UnInit();
    EXPECT_EQ(mvp->GetUser(), nullptr);
    EXPECT_EQ(mvp->GetChat(), nullptr);
    EXPECT_EQ(mvp->GetRoom(), nullptr);
    EXPECT_EQ(frame->GetUserImpl(), nullptr);
}

TEST_F(InsideCore, PreStartWaitsForTheRoomOnlyAsLongAsTheSetting)
{
    ASSERT_TRUE(app->GetAppConfig()->LoadClientConfig(
        "<root><AppCustomParam><Param Name=\"PreStartWaitMs\" Value=\"20\"/></AppCustomParam></root>"));
    ASSERT_TRUE(frame->Init(app, meeting));
    // The room was never initialised: the start fails instead of waiting without end.
    EXPECT_EQ(frame->StartMeetingRoom(), -1);
}

// ---- start and leave without servers ----

// Binding the meeting puts its overlay settings through their setter again: the client store
// takes this meeting's values.
TEST_F(InsideCore, InitReappliesTheOverlaySettings)
{
    auto* config = dynamic_cast<meetingcore::MeetingConfig*>(container->GetMeetingConfig());
    ASSERT_NE(config, nullptr);
    meetingcore::VideoOSDParam overlay;
    overlay.UserName.Pos = 3;
    overlay.DateTime.Color = 0x00FF00;
    config->SetVideoOSDParamLocal(&overlay);
    ASSERT_TRUE(frame->Init(app, meeting));
    meetingcore::VideoOSDParam* stored = nullptr;
    ASSERT_TRUE(app->GetAppConfig()->GetVideoOSDParamCopy(&stored) && stored);
    EXPECT_EQ(stored->UserName.Pos, 3);
    EXPECT_EQ(stored->DateTime.Color, 0x00FF00u);
    app->GetAppConfig()->FreeVideoOSDParam(stored, false);
}

// Leaving sets the meeting's leave record back to {0, false, 0} and ends with onExitRoom.
TEST_F(InsideCore, LeavingClearsTheLeaveRecord)
{
    auto* config = dynamic_cast<meetingcore::MeetingConfig*>(container->GetMeetingConfig());
    ASSERT_NE(config, nullptr);
    const meetingcore::RoomLeaveRecord held{5, true, 9};
    config->SetRoomLeaveRecord(&held);
    app->GetAppConfig()->SetTempPath(u"");
    ASSERT_TRUE(frame->Init(app, meeting));
    frame->InitMeetingRoom();
    std::shared_ptr<MeetingRoomImpl> impl = frame->GetRoomImpl();
    ASSERT_NE(impl, nullptr);
    impl->Exit(false);
    const meetingcore::RoomLeaveRecord left = config->GetRoomLeaveRecord();
    EXPECT_EQ(left.First, 0);
    EXPECT_FALSE(left.Flag);
    EXPECT_EQ(left.Second, 0);
    EXPECT_EQ(events.Count("exit"), 1);
}

TEST_F(InsideCore, NoFolderTextStartsOnTheMediaLoginAlone)
{
    // No folder text: no file-server condition; the media-processor login is the only one.
    app->GetAppConfig()->SetTempPath(u"");
    ASSERT_NO_FATAL_FAILURE(NameMediaServer());
    ASSERT_TRUE(frame->Init(app, meeting));
    frame->InitMeetingRoom();
    ASSERT_EQ(frame->StartMeetingRoom(), 0);
    EXPECT_EQ(frame->GetDocumentImpl()->GetFactor(), 0);
    EXPECT_EQ(frame->GetRoomImpl()->GetMediaFactor(), 1);
    EXPECT_EQ(Inside()->GetStartFactorCount(), 1);
    ASSERT_TRUE(events.WaitFor("init"));
    EXPECT_EQ(starts.starts.load(), 1);
    EXPECT_EQ(events.Count("init"), 1);
}

TEST_F(InsideCore, StartNotifiedAsNotStartedRaisesInitCompletedButRegistersNoListener)
{
    app->GetAppConfig()->SetTempPath(u"");
    ASSERT_TRUE(frame->Init(app, meeting));
    frame->InitMeetingRoom();
    auto* control = dynamic_cast<meetingcore::MeetingRoom::MeetingUserControl*>(meeting->GetAction(meetingcore::MAT_USER_CONTROL));
    ASSERT_NE(control, nullptr);
    const size_t before = control->GetNotifyCount();
    std::shared_ptr<MeetingRoomImpl> impl = frame->GetRoomImpl();
    impl->OnStartMeeting(0);
    EXPECT_EQ(events.Count("init"), 1);
    EXPECT_EQ(control->GetNotifyCount(), before);
    // The room reports its start again (a new role list): no second onInitCompleted.
    impl->OnStartMeeting(1);
    EXPECT_EQ(control->GetNotifyCount(), before + 1);
    EXPECT_EQ(events.Count("init"), 1);
}

TEST_F(InsideCore, ARepeatedMediaLoginReportCountsOnce)
{
    ASSERT_TRUE(frame->Init(app, meeting));
    std::shared_ptr<MeetingRoomImpl> impl = frame->GetRoomImpl();
    MeetingInsideDataContainer* inside = Inside();
    std::atomic<int> failures{0};
    inside->SetStartMeetingCallback([&](bool started) {
        if (!started) ++failures;
    });
    ASSERT_EQ(inside->AddStartMeetingFactor(), 1);
    ASSERT_EQ(inside->AddStartMeetingFactor(), 2);
    inside->SealStartMeetingFactors();
    // The media condition is 0 here (no login was asked for): reports reach no condition.
    impl->OnMultiAVMPLogined(0);
    impl->OnMultiAVMPLogined(0);
    EXPECT_EQ(starts.starts.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

// ---- the file-server login ----

class InsideFiles : public InsideFixture {
protected:
    // Init, InitMeetingRoom and StartMeetingRoom with the file-server login held back.
    void Start()
    {
        files->HoldLoginResults(true);
        ASSERT_NO_FATAL_FAILURE(NameMediaServer());
        ASSERT_TRUE(frame->Init(app, meeting));
        frame->InitMeetingRoom();
        ASSERT_EQ(frame->StartMeetingRoom(), 0);
        document = frame->GetDocumentImpl();
        ASSERT_NE(document, nullptr);
        ASSERT_EQ(document->GetFactor(), 1);
    }
    // Lets the held login result go.
    void Answer() { files->HoldLoginResults(false); }
    bool Attempts(int count)
    {
        return vyntest::WaitUntil([&] { return document->GetLoginAttempts() == count; });
    }
    bool RetryPending() { return vyntest::WaitUntil([&] { return document->PendingRetries() == 1; }); }

    std::shared_ptr<MeetingDocumentImpl> document;
};

TEST_F(InsideFiles, ThreeFailedLoginsRetryTwiceThenFailTheStart)
{
    files->Fail(IFileManagerTestControl::kRefuseLogin, true);
    Start();
    Answer();
    for (int retry = 1; retry <= 2; ++retry) {
        ASSERT_TRUE(RetryPending()) << "retry " << retry;
        clock.Advance(MeetingDocumentImpl::kRetryDelayMs);
        ASSERT_TRUE(Attempts(retry + 1)) << "retry " << retry;
    }
    ASSERT_TRUE(events.WaitFor("enter 27"));
    EXPECT_EQ(document->PendingRetries(), 0u);
    EXPECT_EQ(document->GetLoginAttempts(), MeetingDocumentImpl::kMaxLoginAttempts);
    EXPECT_EQ(starts.starts.load(), 0);
    EXPECT_EQ(events.Count("enter 27"), 1);
}

// The start waits for both logins: the media login's success alone sends nothing; the file
// server's answer then starts the meeting, once.
TEST_F(InsideFiles, TheStartWaitsForTheFileServerAndTheMediaLogins)
{
    Start();
    const int media = frame->GetRoomImpl()->GetMediaFactor();
    ASSERT_EQ(media, 2);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Inside()->IsStartFactorReported(media); }));
    EXPECT_FALSE(Inside()->IsStartFactorReported(1));
    EXPECT_EQ(starts.starts.load(), 0);
    Answer();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return starts.starts.load() == 1; }));
    EXPECT_TRUE(Inside()->IsStartFactorReported(1));
    EXPECT_EQ(events.Count("enter 27"), 0);
}

TEST_F(InsideFiles, AFailureThenASuccessStartsTheMeeting)
{
    files->Fail(IFileManagerTestControl::kRefuseLogin, true);
    Start();
    Answer();
    ASSERT_TRUE(RetryPending());
    files->Fail(IFileManagerTestControl::kRefuseLogin, false);
    clock.Advance(MeetingDocumentImpl::kRetryDelayMs);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return starts.starts.load() == 1; }));
    EXPECT_TRUE(document->IsLoginReported());
    // A late report changes nothing.
    document->OnFileServerLogined(1);
    document->OnFileServerLogined(0);
    EXPECT_EQ(document->PendingRetries(), 0u);
    EXPECT_EQ(starts.starts.load(), 1);
    EXPECT_EQ(events.Count("enter 27"), 0);
}

TEST_F(InsideFiles, LeavingWithARetryPendingStopsIt)
{
    files->Fail(IFileManagerTestControl::kRefuseLogin, true);
    Start();
    Answer();
    ASSERT_TRUE(RetryPending());
    frame->UnInit();
    EXPECT_EQ(document->PendingRetries(), 0u);
    clock.Advance(MeetingDocumentImpl::kRetryDelayMs * 10);
    EXPECT_EQ(document->GetLoginAttempts(), 1);
    EXPECT_EQ(events.Count("enter 27"), 0);
    document.reset();
}

// ---- users and permissions ----

TEST_F(InsideCore, HostAndManagerQueries)
{
    ASSERT_TRUE(frame->Init(app, meeting));
    frame->InitMeetingRoom();
    meetingcore::MeetingUserManager* users = container->GetUserManager();
    users->AddUser(RoomUser(7, 2, 0));
    users->AddUser(RoomUser(8, 0, 2));
    std::shared_ptr<MeetingUserImpl> user = frame->GetUserImpl();
    ASSERT_NE(user, nullptr);
    struct Row {
        uint32_t id;
        bool host;
        bool manager;
    };
    for (const Row& row : {Row{7, true, false}, Row{8, false, true}, Row{9, false, false}, Row{kLocalUser, false, false}}) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(user->IsHost(row.id), row.host);
        EXPECT_EQ(user->IsManager(row.id), row.manager);
    }
    // One buffer for every query.
    const RoomUserInfo* seven = user->GetUserInfo(7);
    const RoomUserInfo* eight = user->GetUserInfo(8);
    EXPECT_EQ(seven, eight);
    EXPECT_EQ(eight->UserID, 8u);
    EXPECT_EQ(user->GetUserInfo(9), nullptr);

    // A lost session reports every room user leaving, the local user last.
    events.Take();
    user->ReportUsersLeft();
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"leave 7", "leave 8", "leave 100"}));
}

TEST_F(InsideCore, PermissionChecksFailClosed)
{
    ASSERT_TRUE(frame->Init(app, meeting));
    MeetingInsidePermissionUtil* rights = frame->GetObjects().permissionUtil.get();
    meetingcore::RolePermissionEngine* engine = container->GetRolePermissionEngine();
    const uint32_t audio = meetingcore::kPermissionAudioCanBeBroadcasted;
    const uint32_t video = meetingcore::kPermissionVideoCanBeBroadcasted;
    ASSERT_TRUE(engine->HasRolePermission(audio, u"host"));
    ASSERT_FALSE(engine->HasRolePermission(audio, u"guest"));

    struct FunctionRow {
        std::vector<std::string> codes;
        uint32_t function;
        bool allowed;
    };
    const FunctionRow functions[] = {
        {{}, audio, false},
        {{"host"}, audio, true},
        {{"guest"}, audio, false},
        {{"host", "host"}, video, true},
        {{"host", "guest"}, audio, false},
    };
    for (const FunctionRow& row : functions) {
        SCOPED_TRACE(row.codes.size());
        rights->SetCodes(row.codes);
        EXPECT_EQ(rights->CheckProductFunction(row.function), row.allowed);
    }

    struct PairRow {
        int type;
        uint32_t first;
        uint32_t second;
    };
    for (const PairRow& row : {PairRow{0, 4, 1}, PairRow{1, 5, 1}, PairRow{3, 14, 11}, PairRow{4, 16, 11}}) {
        uint32_t first = 0, second = 0;
        ASSERT_TRUE(MeetingInsidePermissionUtil::GetPermissionPair(row.type, first, second));
        EXPECT_EQ(first, row.first);
        EXPECT_EQ(second, row.second);
    }
    uint32_t first = 0, second = 0;
    EXPECT_FALSE(MeetingInsidePermissionUtil::GetPermissionPair(2, first, second));
    RoomUserInfo guest;
    guest.UserID = 5;
    guest.Role = u"guest";
    // The guest role grants nothing; an unknown type and no user are refused.
    for (int type : {0, 1, 2, 3, 4, 5}) EXPECT_FALSE(rights->CheckPermissionPair(type, &guest)) << type;
    EXPECT_FALSE(rights->CheckPermissionPair(0, nullptr));
    MeetingInsidePermissionUtil orphan(nullptr, nullptr);
    orphan.SetCodes({"host"});
    EXPECT_FALSE(orphan.CheckProductFunction(audio));
    EXPECT_FALSE(orphan.CheckPermissionPair(0, &guest));
}

} // namespace
} // namespace insidetest
