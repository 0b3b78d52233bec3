// The front frame and its singletons against the application object started as the SDK starts
// it, with recording fakes in place of the three outside managers.
#include "FrontFixture.h"

#include "ConfigCenter.h"
#include "MeetingFront/FeatureConfigUtil.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/MeetingFrontFrame.h"
#include "MeetingFront/MeetingManagerUtil.h"
#include "MeetingFront/ServerConfigDocument.h"
#include "MeetingInside/MeetingAvDeviceManager.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "SdkManager/SdkNotify.h"
#include "TestWait.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "config/IAppConfig.h"

#include <algorithm>
#include <thread>

namespace {

using FrontFrameTest = fronttest::FrontFixture;

// An application object whose meeting creation fails.
class RefusingApplication : public meetingcore::IQzApplication {
public:
    meetingcore::IAppConfig* GetAppConfig() override { return nullptr; }
    meetingcore::IAppComponent* GetAppComponent() override { return nullptr; }
    bool CreateMeeting(threadpump::IMsgPump*, meetingcore::IMeetingApplication*,
                       meetingcore::IMeetingApplication** out) override
    {
        // A failed creation hands back a null object as well as false, so the caller holds nothing
        // that it could later give to DestoryMeeting.
        if (out) *out = nullptr;
        ++creations;
        return false;
    }
    bool GetMeeting(uint32_t, meetingcore::IMeetingApplication**) override { return false; }
    void DestoryMeeting(meetingcore::IMeetingApplication*) override { ++destructions; }
    int creations = 0;
    int destructions = 0;
};

// Counts room exits and drops the other login events, so the count can change only through
// onExitRoom.
class RecordingLoginHandler : public XV_SDK::ILoginEventHandler {
public:
    void onLoginAccount(int) override {}
    void onOffline(int) override {}
    void onLoginRoom(int) override {}
    void onEnterRoom(int) override {}
    void onLoginPaas(int) override {}
    void onInitCompleted() override {}
    void onExitRoom() override { ++exits; }
    std::atomic<int> exits{0};
};

// Walks Init through three failures, from the earliest to the latest, on the same singleton frame.
// Each case gets one step further than the one before, so the order of the blocks matters.
TEST_F(FrontFrameTest, InitFailures)
{
    MeetingFrontFrame* frame = MeetingFrontFrame::Instance();
    // A null application: false and nothing written.
    EXPECT_FALSE(frame->Init(nullptr));
    // Has to be read before the refusing application is tried, because that attempt does write a
    // line.
    EXPECT_TRUE(SdkLines().empty());

    RefusingApplication refusing;
    EXPECT_FALSE(frame->Init(&refusing));
    // One creation means that Init gives up at the first refusal and does not retry.
    EXPECT_EQ(refusing.creations, 1);
    EXPECT_TRUE(Has(SdkLines(), "Can not Create Client!!!\n"));
    frame->UnInit();
    // UnInit after a failed Init has no meeting to give back, so the application must not be asked
    // to destroy one.
    EXPECT_EQ(refusing.destructions, 0);

    // No meeting manager (its library refuses the creation): the container is set up, the
    // manager binding fails and sends nothing.
    Inject(false, true, true);
    // The refusal has to be in place before Init, which is where the manager is asked for. It is
    // lifted straight after the call so that it covers this one attempt.
    control->FailCreation(meetingmanager::CLSID_MeetingManager, E_FAIL, -1);
    EXPECT_FALSE(frame->Init(app));
    control->ClearFailures();
    EXPECT_TRUE(Has(SdkLines(), "MeetingManagerUtil init fail \n"));
    // A false return this late is not a rollback: the frame still holds its meeting application
    // and the container still has the login manager bound.
    EXPECT_NE(frame->GetMeetingApplication(), nullptr);
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetLoginManager(), &loginManager);
    // rfind with position 0 can match only at the start, so it works as a prefix test:
    // "mm.SetNotify" gives 0 and fails the check, "lm.SetNotify" gives npos and passes.
    for (const std::string& call : log.Calls()) EXPECT_NE(call.rfind("mm.", 0), 0u) << call;
}

TEST_F(FrontFrameTest, InitGivesTheIdentityOnceAndUnInitKeepsItsOrder)
{
    // The expected identity is built from the application's own configuration, so the test holds
    // whatever device id, product id and version it carries.
    meetingcore::AppConfigParam* param = app->GetAppConfig()->GetAppConfigParam();
    ASSERT_NE(param, nullptr);
    Inject();
    MeetingFrontFrame* frame = MeetingFrontFrame::Instance();
    ASSERT_TRUE(frame->Init(app));
    EXPECT_NE(frame->GetMsgPump(), nullptr);
    // Builds the text the fake records for a call: the name, then a space and the argument. An
    // empty argument leaves the bare name with no trailing space.
    auto call = [](const char* name, const std::u16string& text) {
        return text.empty() ? std::string(name) : std::string(name) + " " + commonutil::ToUtf8(text);
    };
    // The whole list is compared, so a missing, repeated or misplaced call fails. The three
    // identity values come before Initialize, and the notify is set last.
    const std::vector<std::string> expected = {
        call("mm.SetDeviceId", param->AppDeviceID),
        call("mm.SetProductId", param->ProductID),
        call("mm.SetClientVersion", param->Version),
        "mm.Initialize 2052 0",
        "mm.SetNotify",
    };
    // Take empties the log, which is what lets the later checks see only the calls made after this
    // point.
    std::vector<std::string> calls = log.Take();
    std::vector<std::string> identity, steps;
    // Calls are split by manager prefix, so the order within each manager is checked but not how
    // the two interleave. Entries with another prefix are ignored.
    for (const std::string& call : calls) {
        if (call.rfind("mm.", 0) == 0) identity.push_back(call);
        if (call.rfind("lm.", 0) == 0) steps.push_back(call);
    }
    EXPECT_EQ(identity, expected);
    // The login manager gets its notify, then the steps, once each, in order.
    std::vector<std::string> registered = {"lm.SetNotify"};
    // Ids 2 to 14 give 13 registrations, so with lm.SetNotify in front the list has 14 entries.
    for (int id = 2; id <= 14; ++id) registered.push_back("lm.RegisterWorkFlow " + std::to_string(id));
    EXPECT_EQ(steps, registered);
    EXPECT_EQ(meetingManager.Notify(), MeetingManagerUtil::Instance());
    const std::string document = meetingManager.Document();
    // An XML declaration is valid only at the very start of a document, hence the match at
    // position 0.
    EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", 0), 0u);

    // A second binding finds the manager again and sends nothing.
    EXPECT_TRUE(MeetingManagerUtil::Instance()->Init());
    EXPECT_TRUE(log.Take().empty());

    frame->UnInit();
    // The login manager's thread ends first (no step starts after), then the steps; the front
    // side lets go; the meeting application then shuts the managers down (both shutdown steps
    // are harmless when repeated).
    const std::vector<std::string> order = {"lm.StopLogin",         "lm.UnInit",       "mm.RemoveNotify",
                                            "mm.Uninitialize",      "lm.UnInit",
                                            "mm.CancelAllRequests", "mm.Uninitialize", "lm.StopLogin",
                                            "lm.UnInit"};
    // The repeats are part of the expectation: lm.StopLogin and mm.Uninitialize appear twice and
    // lm.UnInit three times. mm.RemoveNotify comes before the first mm.Uninitialize, so the front
    // side no longer listens when the manager goes down.
    EXPECT_EQ(log.Take(), order);
    EXPECT_EQ(meetingManager.Notify(), nullptr);
    // The frame drops both pointers in UnInit, so a caller has to fetch them again after the next
    // Init.
    EXPECT_EQ(frame->GetMeetingApplication(), nullptr);
    EXPECT_EQ(frame->GetMsgPump(), nullptr);
}

// The device-feature flag decides where a run happens. While it is unset the run gets a thread of
// its own; that run sets the flag, and later runs happen on the caller's thread.
TEST_F(FrontFrameTest, FeatureConfigurationRunsFirstOnItsThreadThenDirectly)
{
    ASSERT_TRUE(InitFrame());
    MeetingFrontFrame* frame = MeetingFrontFrame::Instance();
    // Guards both vectors, which the worker thread fills while the test thread reads them.
    std::mutex lock;
    std::vector<std::thread::id> initThreads;
    std::vector<std::thread::id> stepThreads;
    frame->SetInitCallback([&] {
        std::lock_guard<std::mutex> guard(lock);
        initThreads.push_back(std::this_thread::get_id());
    });
    FeatureConfigUtil* features = FeatureConfigUtil::Instance();
    features->SetStepCallback([&] {
        std::lock_guard<std::mutex> guard(lock);
        stepThreads.push_back(std::this_thread::get_id());
    });
    // Precondition for the threaded path: with the flag already set, the first run would be a
    // direct one.
    EXPECT_FALSE(MeetingFrontDataContainer::Instance()->GetFlag(DEVICE_FEATURE_INITED));

    // True says only that the run was started; its results have to be waited for.
    ASSERT_TRUE(features->InitAppComponent());
    // Waiting for the init callback alone is enough because it comes last: the step callback must
    // have run and the flag must be set by then, and both are checked below without another wait.
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return initThreads.size() == 1;
    }));
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(stepThreads.size(), 1u);
        EXPECT_NE(initThreads[0], std::this_thread::get_id());
        // Both callbacks belong to the same run, so they share its thread, which is not the
        // test's.
        EXPECT_EQ(stepThreads[0], initThreads[0]);
    }
    EXPECT_TRUE(MeetingFrontDataContainer::Instance()->GetFlag(DEVICE_FEATURE_INITED));
    EXPECT_EQ(MeetingAvDeviceManager::Instance()->GetMeetingApplication(), frame->GetMeetingApplication());
    // The meeting application's components came up, the online manager with them.
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        // Calls returns the entries without emptying the log, so the condition can be polled
        // repeatedly.
        std::vector<std::string> calls = log.Calls();
        return std::find(calls.begin(), calls.end(), "om.Init") != calls.end();
    }));

    // Later runs are direct: both callbacks have run when the call returns.
    ASSERT_TRUE(features->InitAppComponent());
    {
        std::lock_guard<std::mutex> guard(lock);
        // No wait comes before this check on purpose: a run that still used a thread could leave
        // the sizes at 1.
        ASSERT_EQ(initThreads.size(), 2u);
        ASSERT_EQ(stepThreads.size(), 2u);
        EXPECT_EQ(initThreads[1], std::this_thread::get_id());
        EXPECT_EQ(stepThreads[1], std::this_thread::get_id());
    }
    // A cleared step callback is never reached again.
    features->SetStepCallback({});
    ASSERT_TRUE(features->InitAppComponent());
    {
        std::lock_guard<std::mutex> guard(lock);
        // The run itself still happens, taking the init callbacks from 2 to 3, while the step
        // count stays at 2. Clearing one callback leaves the other installed.
        EXPECT_EQ(initThreads.size(), 3u);
        EXPECT_EQ(stepThreads.size(), 2u);
    }
    // Succeeds here because the frame is initialised; the same call returns false in the next
    // test, which has no application.
    EXPECT_TRUE(features->ReloadNetFeature());
    // The fixture checks that no thread is left once the frame is taken down.
}

TEST_F(FrontFrameTest, WithoutAnApplicationEveryRunHasItsOwnThread)
{
    // Nothing sets the device-feature flag, so every run starts a thread; the finished one is
    // joined before the next is started.
    FeatureConfigUtil* features = FeatureConfigUtil::Instance();
    // Atomic because the callback increments it on the worker thread while the test thread polls
    // it.
    std::atomic<int> runs{0};
    features->SetFrontCallback([&] { ++runs; });
    for (int run = 1; run <= 3; ++run) {
        ASSERT_TRUE(features->InitAppComponent());
        // Waiting for the exact count before the next round keeps the runs apart: round 2 goes on
        // only when the counter reads 2.
        ASSERT_TRUE(vyntest::WaitUntil([&] { return runs.load() == run; }));
    }
    EXPECT_FALSE(MeetingFrontDataContainer::Instance()->GetFlag(DEVICE_FEATURE_INITED));
    EXPECT_FALSE(features->ReloadNetFeature());
    // The last thread may still be finishing after its callback has counted. Joining it here ends
    // it before the local counter goes out of scope.
    features->Join();
}

TEST_F(FrontFrameTest, CreateMeetingBringsTheInsideRoomUpAndDestroyMeetingTakesItDown)
{
    ASSERT_TRUE(InitFrame());
    MeetingFrontFrame* frame = MeetingFrontFrame::Instance();
    EXPECT_TRUE(frame->CreateMeeting());
    // A failed room start is reported in the log, so the absence of this line is checked along
    // with the return value.
    EXPECT_FALSE(Has(SdkLines(), "MeetingFrontFrame::CreateMeeting StartMeetingRoom fail\n"));
    EXPECT_TRUE(MeetingInsideFrame::Instance()->IsInitialised());
    EXPECT_TRUE(MeetingInsideFrame::Instance()->IsRoomInitialised());

    // Leaving reports the exit only to a registered handler.
    frame->DestroyMeeting();
    EXPECT_FALSE(MeetingInsideFrame::Instance()->IsInitialised());
    RecordingLoginHandler handler;
    XV_SDK::SdkNotify::Instance()->SetLoginEventHandler(&handler);
    frame->DestroyMeeting();
    // The single exit comes from the second DestroyMeeting, since no handler was registered during
    // the first. It also shows that the exit is reported when the inside room is already down.
    EXPECT_EQ(handler.exits.load(), 1);
    // The handler is a local object, so it has to be unregistered before the test returns.
    XV_SDK::SdkNotify::Instance()->SetLoginEventHandler(nullptr);
}

// A step that starts and then waits until its engine cancels it.
class WaitingStep : public commonutil::IWorkFlow {
public:
    // The lock and both vectors are held by reference and shared by all the steps, so they have to
    // outlive every engine that may still call one.
    WaitingStep(int id, std::mutex& lock, std::vector<int>& started, std::vector<int>& cancelled)
        : m_id(id), m_lock(lock), m_started(started), m_cancelled(cancelled)
    {
    }
    // Returning true without ever using the completion notify leaves the step running, so
    // cancelling is the only thing that can follow.
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify*) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_started.push_back(m_id);
        return true;
    }
    void OnWorkFlowCancel() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cancelled.push_back(m_id);
    }

private:
    int m_id;
    std::mutex& m_lock;
    std::vector<int>& m_started;
    std::vector<int>& m_cancelled;
};

TEST_F(FrontFrameTest, StopWorkFlowsStopsAllThirteenEnginesThenTheLogin)
{
    ASSERT_TRUE(InitFrame());
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Instance();
    const std::array<int, 13> order = {8, 7, 6, 14, 13, 12, 5, 9, 10, 2, 3, 11, 4};
    // The list holds each id from 2 to 14 once, in an order that is not numeric. This comparison
    // is what pins the order, as the cancellations below are sorted before they are compared.
    EXPECT_EQ(MeetingFrontDataContainer::kStopOrder, order);
    // 1 and 15 lie just outside the valid range of 2 to 14 and give null instead of an engine.
    EXPECT_EQ(front->GetWorkFlowEngine(1), nullptr);
    EXPECT_EQ(front->GetWorkFlowEngine(15), nullptr);

    std::mutex lock;
    std::vector<int> started, cancelled;
    for (int id = 2; id <= 14; ++id) {
        commonutil::WorkFlowEngine* engine = front->GetWorkFlowEngine(id);
        ASSERT_NE(engine, nullptr);
        // Asking twice must give the same engine; otherwise the step added below could sit in one
        // engine while StopWorkFlows stops another.
        EXPECT_EQ(front->GetWorkFlowEngine(id), engine);
        // Removes the registered login steps, so that the waiting step is all this engine runs.
        engine->ClearWorkFlow();
        engine->AddWorkFlow(commonutil::WorkFlowEngine::kPositionEnd,
                            std::make_shared<WaitingStep>(id, lock, started, cancelled));
        ASSERT_TRUE(engine->Start([](bool&, bool&) {}));
    }
    // Every step has to be running before the stop, because an engine that has not reached its
    // step would have nothing to cancel.
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return started.size() == 13;
    }));
    front->StopWorkFlows();
    // The exact match shows that the 13 stops cause no manager call of their own; only the login
    // is stopped, once.
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StopLogin"});
    // The cancellations are waited for, as they may be recorded after StopWorkFlows has returned.
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return cancelled.size() == 13;
    }));
    std::lock_guard<std::mutex> guard(lock);
    // The steps may record their cancellation in any order, so the ids are sorted and compared as
    // a set with no gap or duplicate.
    std::sort(cancelled.begin(), cancelled.end());
    std::vector<int> all;
    for (int id = 2; id <= 14; ++id) all.push_back(id);
    EXPECT_EQ(cancelled, all);
}

TEST_F(FrontFrameTest, FlagsAreFixedAtomicBytes)
{
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Instance();
    // Covers both edges: 0 and 63 are valid and start unset, while -1, 64 and 1000 are out of
    // range and read as false.
    for (int index : {-1, 0, 6, 30, 63, 64, 1000}) EXPECT_FALSE(front->GetFlag(index)) << index;
    front->SetFlag(30, 1);
    EXPECT_TRUE(front->GetFlag(30));
    // A value other than 1 also counts as set, and 63 is the last valid index.
    front->SetFlag(63, 2);
    EXPECT_TRUE(front->GetFlag(63));
    // Writes outside 0 to 63 are ignored, so a bad index neither fails nor turns up as a set flag.
    front->SetFlag(64, 1);
    front->SetFlag(-1, 1);
    EXPECT_FALSE(front->GetFlag(64));
    front->SetFlag(30, 0);
    EXPECT_FALSE(front->GetFlag(30));
}

TEST_F(FrontFrameTest, ServerVersionComparesMajorThenMinor)
{
    ASSERT_TRUE(InitFrame());
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Instance();
    meetingcore::IAppConfig* config = app->GetAppConfig();
    // Copies the current parameters, changes only the minimum and writes the copy back, so the
    // other settings keep their values.
    auto setMinimum = [&](const std::u16string& minimum) {
        meetingcore::AppConfigParam param = *config->GetAppConfigParam();
        param.SupportServerVer = minimum;
        config->SetAppConfigParam(&param);
    };
    // An empty minimum accepts any version. Otherwise the major number decides first, so 3.0
    // passes a minimum of 2.5 although 0 is below 5. With equal majors the minor decides: 2.0.9
    // fails 2.1. A third part is ignored, as 2.1.7 shows. The comparison is numeric, since 10.0
    // passes 2.1 where comparing text would refuse it.
    const struct {
        const char16_t* minimum;
        const char16_t* version;
        // The incomplete forms are pinned too: a version without a minor part ("2") fails a
        // minimum of 2.1, and a minimum without one ("2") refuses even 3.0. A negative minor
        // fails, while the non-numeric one in "2.x.3" passes.
        bool supported;
    } rows[] = {
        {u"", u"", true},        {u"", u"1.0", true},      {u"2.1", u"", false},     {u"2.1", u"2.1", true},
        {u"2.1", u"2.1.7", true}, {u"2.1", u"3.1", true},  {u"2.1", u"3.0", true},   {u"2.1", u"2.0.9", false},
        {u"2.1", u"1.9", false}, {u"2.1", u"2", false},    {u"2.1", u"2.x.3", true}, {u"2.1", u"10.0", true},
        {u"2.5", u"3.0", true},  {u"2.5", u"2.4", false},  {u"2", u"2.1", false},    {u"2", u"3.0", false},
        {u"2.1", u"2.-1", false},
    };
    for (const auto& row : rows) {
        // The minimum is set again for each row, so no row depends on the one before it.
        setMinimum(row.minimum);
        EXPECT_EQ(front->IsServerVersionSupported(row.version), row.supported)
            << commonutil::ToUtf8(row.minimum) << " / " << commonutil::ToUtf8(row.version);
    }
}

TEST_F(FrontFrameTest, ServerTypeSetsTheCloudKindAndTheAppKey)
{
    ASSERT_TRUE(InitFrame());
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Instance();
    IComponentFactory* factory = app->GetAppComponent()->GetComponentFactory();
    ASSERT_NE(factory, nullptr);
    void* object = nullptr;
    // Any result of 0 or more is success. The reference obtained here is given back by the Release
    // at the end of the test.
    ASSERT_GE(factory->QueryInterface(IID_IConfigCenter, &object), 0);
    auto* center = static_cast<IConfigCenter*>(object);
    // Reads the stored setting back through the configuration centre. "(none)" stands for a failed
    // read, so a missing setting cannot pass for an empty one.
    auto cloudType = [&] {
        char value[16] = {};
        return center->GetNetString("public.cloud.type", value, sizeof(value)) >= 0 ? std::string(value)
                                                                                   : std::string("(none)");
    };
    // With no configuration the document carries the built-in values. Both expected keys are read
    // from it, so they need not be written out in the test.
    const std::string document = serverconfig::BuildServerConfigDocument(nullptr);
    std::string publicKey, privateKey;
    ASSERT_TRUE(serverconfig::ReadAppKey(document, true, publicKey));
    ASSERT_TRUE(serverconfig::ReadAppKey(document, false, privateKey));
    EXPECT_EQ(publicKey.size(), 32u);
    EXPECT_NE(publicKey, privateKey);

    // Only the exact lower-case text "public" selects the public cloud and its key; the empty text
    // and "Public" both fall back to private.
    const struct {
        const char16_t* type;
        const char* cloud;
        // A reference to the strings read above, which have to outlive the table.
        const std::string& key;
    } rows[] = {{u"public", "true", publicKey}, {u"private", "false", privateKey}, {u"", "false", privateKey},
                {u"Public", "false", privateKey}};
    for (const auto& row : rows) {
        front->UpdateServerInfo([&](ServerInfo& info) { info.server_type = row.type; });
        // Changing the server information alone applies nothing; this call derives the cloud
        // setting and the key from it and tells the meeting manager once.
        front->UpdateServerType();
        EXPECT_EQ(cloudType(), row.cloud) << commonutil::ToUtf8(row.type);
        EXPECT_EQ(front->GetAppKey(), row.key) << commonutil::ToUtf8(row.type);
        EXPECT_EQ(log.Take(), std::vector<std::string>{"mm.ApplyServerType"});
    }
    // The key never reaches the log.
    std::vector<std::string> lines = SdkLines();
    EXPECT_TRUE(Has(lines, "MeetingFrontDataContainer::UpdateServerType strAppKey:******\n"));
    // Looks for the key values in every line, because the masked line above does not prove that no
    // other line shows them.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(publicKey), std::string::npos) << line;
        EXPECT_EQ(line.find(privateKey), std::string::npos) << line;
    }

    // The keys are settings with the built-in values as defaults.
    ASSERT_TRUE(app->GetAppConfig()->LoadClientConfig(
        "<root><AppCustomParam><Param Name=\"PublicAppKey\" Value=\"0123456789abcdef0123456789abcdef\"/>"
        "<Param Name=\"PrivateOauthSecret\" Value=\"a&lt;b\"/></AppCustomParam></root>"));
    front->UpdateServerInfo([](ServerInfo& info) { info.server_type = u"public"; });
    front->UpdateServerType();
    EXPECT_EQ(front->GetAppKey(), "0123456789abcdef0123456789abcdef");
    const std::string configured = serverconfig::BuildServerConfigDocument(app->GetAppConfig());
    // The setting was given escaped and is held as plain a<b, so it has to be escaped again on the
    // way out or the document would no longer be well formed.
    EXPECT_NE(configured.find("<OauthSecret key=\"private\">a&lt;b</OauthSecret>"), std::string::npos) << configured;
    center->Release();
}

// An answer is taken as a whole or not at all. The refused ones come first, while the stored
// record is still empty, so that a partial fill would show.
TEST_F(FrontFrameTest, PaasParametersAreFilledOnlyFromAUsableAnswer)
{
    ASSERT_TRUE(InitFrame());
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Instance();
    meetingmanager::PaasAuthInfo info;
    info.result = 1;
    info.app_ids["PC"] = "pc-app";
    info.auth_user = "user";
    info.auth_token = "token";
    // No parameters yet.
    EXPECT_FALSE(front->FillPaasLoginParam(info));

    auto fresh = std::make_shared<onlinemanager::LoginParam>();
    // A field the answer does not supply, marked here so that the check after the successful fill
    // can show it was left alone.
    fresh->access_address = u"kept";
    front->SetPaasLoginParam(fresh);
    // Each bad answer is a copy of the good one with a single fault, so its refusal can have only
    // that cause.
    meetingmanager::PaasAuthInfo noPc = info;
    noPc.app_ids.erase("PC");
    noPc.app_ids["Android"] = "x";
    meetingmanager::PaasAuthInfo tooLong = info;
    // One character over the limit: 260 is refused here, while the 259-character user name further
    // down is accepted.
    tooLong.auth_token = std::string(260, 't');
    meetingmanager::PaasAuthInfo badText = info;
    // 0xC3 opens a two-byte UTF-8 sequence and the second byte is missing, so the text cannot be
    // converted.
    badText.auth_user = "\xC3";
    for (const auto* bad : {&noPc, &tooLong, &badText}) {
        EXPECT_FALSE(front->FillPaasLoginParam(*bad));
        // Two of the bad answers carry a valid application id, so an empty one here shows that
        // nothing is stored until every field has been checked.
        EXPECT_TRUE(front->GetPaasLoginParam()->app_id.empty());
    }

    meetingcore::AppConfigParam* param = app->GetAppConfig()->GetAppConfigParam();
    info.auth_user = std::string(259, 'u');
    ASSERT_TRUE(front->FillPaasLoginParam(info));
    std::shared_ptr<onlinemanager::LoginParam> filled = front->GetPaasLoginParam();
    EXPECT_EQ(filled->app_id, u"pc-app");
    EXPECT_EQ(filled->auth_user, std::u16string(259, u'u'));
    EXPECT_EQ(filled->auth_token, u"token");
    // The device id and terminal type come from the application's configuration, not from the
    // answer.
    EXPECT_EQ(filled->device_id, param->AppDeviceID);
    EXPECT_EQ(filled->terminal_type, param->CurTerminalType);
    EXPECT_EQ(filled->access_address, u"kept");
    // Readers get a copy; the stored record changes only through the container.
    filled->app_id = u"changed";
    EXPECT_EQ(front->GetPaasLoginParam()->app_id, u"pc-app");
}

TEST_F(FrontFrameTest, HomepageLogoutAndBackgroundUpdate)
{
    ASSERT_TRUE(InitFrame());
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Instance();
    front->SetInterfaceHomepage("https://web.example/", "/resource");
    // The homepage keeps its trailing slash, and the resource path starts with one. The address
    // sent to the manager has a single slash between them, so the two are not simply appended.
    EXPECT_EQ(front->GetInterfaceHomepage(), "https://web.example/");
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"mm.SetInterfaceHomepage https://web.example/",
                                                    "mm.SetResourceServerUrl https://web.example/resource"}));

    // The online manager exists once the meeting application's components are up.
    front->LogoutPaas();
    // Before the components are up there is no online manager to ask, so the logout does nothing.
    EXPECT_TRUE(log.Take().empty());
    ASSERT_TRUE(front->GetMeetingApplication()->InitComponents());
    EXPECT_EQ(log.Take(), std::vector<std::string>{"om.Init"});
    front->LogoutPaas();
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"om.GetPaasOnline", "paas.Logout"}));

    // No background update unless the server information asks for one.
    front->UpdateServerAsync();
    EXPECT_TRUE(log.Take().empty());
    front->UpdateServerInfo([](ServerInfo& info) { info.refresh_wanted = 1; });
    front->UpdateServerAsync();
    // The request may be made on another thread, so the test waits for the first entry before it
    // takes the log.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return !log.Calls().empty(); }));
    EXPECT_EQ(log.Take(), std::vector<std::string>{"lm.StartUpdateServer"});
    // The container records that a background update was requested.
    EXPECT_EQ(front->GetServerInfo().background_update, 1);
}

TEST_F(FrontFrameTest, AnswersGoToTheInstalledListenerOnly)
{
    ASSERT_TRUE(InitFrame());
    MeetingManagerUtil* util = MeetingManagerUtil::Instance();
    meetingmanager::IMeetingManagerNotify* notify = meetingManager.Notify();
    ASSERT_EQ(notify, util);

    meetingmanager::NetFeatureInfo features;
    features.code = 0;
    features.features = "{}";
    notify->OnQueryNetFeature(3, features); // empty slot: dropped

    std::vector<std::pair<uint32_t, std::string>> received;
    // The slot is emptied while its own listener is running, so the listener has to stay alive
    // until it returns. What it captured is used before the slot is cleared.
    util->SetQueryNetFeatureListener([&](uint32_t handle, const meetingmanager::NetFeatureInfo& info) {
        received.emplace_back(handle, info.features);
        // A listener may clear its own slot from inside its answer.
        util->SetQueryNetFeatureListener({});
    });
    notify->OnQueryNetFeature(4, features);
    notify->OnQueryNetFeature(5, features); // cleared by the first answer
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], std::make_pair(4u, std::string("{}")));

    // Each answer reaches only its own slot.
    int access = 0, users = 0;
    // A true answer adds 1 and a false one 100, so the final value of 1 means exactly one true
    // answer arrived.
    util->SetAccessUserListener([&](uint32_t, const bool& ok) { access += ok ? 1 : 100; });
    util->SetQueryUserInfoListener([&](uint32_t, const meetingmanager::UserInfo& info) { users += info.user_id; });
    notify->OnAccessUser(1, true);
    // Carries the same kind of value as OnAccessUser but has no listener. If it reached the wrong
    // slot, access would become 2.
    notify->OnRefreshToken(1, true);
    meetingmanager::UserInfo info;
    info.user_id = 7;
    notify->OnQueryUserInfo(2, info);
    // This answer and the four after it have empty slots and must be dropped without touching
    // either counter.
    notify->OnQueryUserFunction(2, meetingmanager::UserFunction{});
    notify->OnQueryMeetingRoomSimpleInfo(2, meetingmanager::RoomSimpleInfo{});
    notify->OnQueryPaasAuthInfo(2, meetingmanager::PaasAuthInfo{});
    notify->OnQueryAllServerAddress(2, meetingmanager::AllServerAddressInfo{});
    notify->OnQueryLocalFeature(2, meetingmanager::LocalFeatureInfo{});
    EXPECT_EQ(access, 1);
    // A second delivery of the same answer would have made this 14.
    EXPECT_EQ(users, 7);
}

} // namespace
