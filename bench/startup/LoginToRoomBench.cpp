// Login to the room: the front side's last three login steps (front user, front room, meeting
// room, with the start-up coordinator and the join step) on their engines against the local
// front and meeting servers, beside the meeting driver's bare protocol walk (30000, 30004, 6501
// on sessions of its own) in the same run. One iteration is one login up to the room's answer;
// the logout between iterations is not timed.
#include "FrontFakes.h"
#include "FrameworkTestEnv.h"
#include "MeetingDriver.h"
#include "TestServers.h"

#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingFront/FeatureConfigUtil.h"
#include "MeetingFront/LoginImpl.h"
#include "MeetingFront/MeetingManagerUtil.h"
#include "MeetingInside/MeetingAvDeviceManager.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/MeetingFrontFrame.h"
#include "MeetingFront/WorkFlowFactories.h"
#include "app/MeetingApplication.h"
#include "app/QzApplication.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

constexpr uint32_t kRoomId = 1001;
// One user for each path, so that neither finds the other's session in the room.
const char* kServers = R"({"front": {"family": {"accounts": {"bob": "", "carol": ""}}}, "meeting": {"room": {}}})";

// The application object, the front side over manager fakes, and the servers, made once.
struct Environment {
    Environment()
    {
        work = vyntest::MakeTempDir("bench-login");
        app = meetingcore::QzApplication::Instance();
        meetingcore::IAppConfig* config = app->GetAppConfig();
        const std::u16string folder = commonutil::ToUtf16(work);
        ok = app->PreInit(commonutil::GetModuleDirectory(), nullptr,
                          [config, folder] { config->SetDataPath(folder.c_str()); }) &&
             app->Init();
        if (!ok) return;
        control = GetKorvaneTestControl();
        if (control) {
            control->SetInProcessObject(meetingmanager::CLSID_MeetingManager, &meetingManager);
            control->SetInProcessObject(loginmanager::CLSID_LoginManager, &loginManager);
        }
        ok = MeetingFrontFrame::Instance()->Init(app) &&
             MeetingFrontFrame::Instance()->GetMeetingApplication()->InitComponents();
        threadpump::IMsgPumpFactory* pumps = app->GetAppComponent()->GetMsgPumpFactory();
        meetingcore::IMeetingApplication* second = nullptr;
        ok = ok && pumps->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &pump) &&
             app->CreateMeeting(pump, nullptr, &second) && second;
        driverMeeting = dynamic_cast<meetingcore::MeetingApplication*>(second);
        ok = ok && driverMeeting && servers.Started();
    }
    ~Environment()
    {
        // As the front tests take it down: the frame, then every front singleton a late use made.
        MeetingFrontFrame::Instance()->UnInit();
        MeetingFrontFrame::Release();
        LoginImpl::Release();
        FeatureConfigUtil::Release();
        MeetingManagerUtil::Release();
        MeetingFrontDataContainer::Release();
        MeetingAvDeviceManager::Release();
        MeetingInsideFrame::Release();
        if (driverMeeting) app->DestoryMeeting(driverMeeting);
        if (control) {
            control->SetInProcessObject(meetingmanager::CLSID_MeetingManager, nullptr);
            control->SetInProcessObject(loginmanager::CLSID_LoginManager, nullptr);
        }
        threadpump::IMsgPumpFactory* pumps = app->GetAppComponent()->GetMsgPumpFactory();
        app->UnInit();
        if (pumps && pump) pumps->DestroyMsgPump(&pump);
        app->OnObjectDestroy();
        commonutil::SingleObject<meetingcore::QzApplication>::Release();
        vyntest::RemoveTree(work);
    }

    std::string work;
    meetingcore::QzApplication* app = nullptr;
    IKorvaneTestControl* control = nullptr;
    fronttest::CallLog log;
    fronttest::FakeMeetingManager meetingManager{log};
    fronttest::FakeLoginManager loginManager{log};
    threadpump::IMsgPump* pump = nullptr;
    meetingcore::MeetingApplication* driverMeeting = nullptr;
    vyntest::TestServers servers{kServers};
    bool ok = false;
};

// Made on first use, taken down by main before the process's own teardown.
std::unique_ptr<Environment> g_env;

Environment& Env()
{
    if (!g_env) g_env = std::make_unique<Environment>();
    return *g_env;
}

// One step's outcome, waited for on a condition.
struct Outcome {
    std::mutex lock;
    std::condition_variable changed;
    int result = -1;
    bool done = false;
    static void Done(void* self, int32_t result, int32_t)
    {
        auto* outcome = static_cast<Outcome*>(self);
        std::lock_guard<std::mutex> guard(outcome->lock);
        outcome->result = result;
        outcome->done = true;
        outcome->changed.notify_all();
    }
};

bool RunStep(int id)
{
    Outcome outcome;
    workflowfactory::GetStepFactory(id)(&outcome, MeetingFrontDataContainer::Instance()->GetWorkFlowEngine(id),
                                        &Outcome::Done);
    std::unique_lock<std::mutex> guard(outcome.lock);
    outcome.changed.wait_for(guard, vyntest::kWaitTimeout, [&] { return outcome.done; });
    return outcome.done && outcome.result == workflowfactory::kSucceeded;
}

void BM_LoginStepsToRoom(benchmark::State& state)
{
    Environment& env = Env();
    if (!env.ok) {
        state.SkipWithError("environment not started");
        return;
    }
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Instance();
    for (auto _ : state) {
        state.PauseTiming();
        front->SetFlag(ANONYMOUS_LOGIN, 1);
        meetingcore::LoginParam param;
        param.room_id = kRoomId;
        param.join_type = 1;
        param.user_name = u"bob";
        front->SetLoginParam(param);
        front->SetLoginError(LoginErrorInfo{});
        front->SetPaasLoginParam(std::make_shared<onlinemanager::LoginParam>());
        front->UpdateServerInfo(
            [&](ServerInfo& info) { info.front.text = commonutil::ToUtf16(env.servers.Link("front")); });
        state.ResumeTiming();
        const bool ok = RunStep(12) && RunStep(13) && RunStep(14);
        state.PauseTiming();
        LoginImpl::Instance()->Logout();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the login did not reach the room");
            return;
        }
    }
}

void BM_DriverProtocolWalk(benchmark::State& state)
{
    Environment& env = Env();
    if (!env.ok) {
        state.SkipWithError("environment not started");
        return;
    }
    meetingcore::LoginParam login;
    login.room_id = kRoomId;
    login.join_type = 1;
    login.user_name = u"carol";
    for (auto _ : state) {
        vyntest::MeetingDriver driver(env.driverMeeting);
        const bool ok = driver.LoginFront(env.servers.Link("front"), login) && driver.LoginFrontRoom(kRoomId, u"") &&
                        driver.LoginRoom(false);
        state.PauseTiming();
        driver.Leave();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError(driver.Error().c_str());
            return;
        }
    }
}

BENCHMARK(BM_LoginStepsToRoom)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DriverProtocolWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_env.reset();
    benchmark::Shutdown();
    return 0;
}
