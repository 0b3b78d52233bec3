// The application object started and stopped the way the SDK does it, in a temporary work folder,
// against the framework core stand-in and the component stand-ins.
#include "av/AppAVDevice.h"
#include "AVDeviceTestControl.h"
#include "AppTestUtil.h"
#include "CommonUtil/StringUtil.h"
#include "app/ConfigChannel.h"
#include "session/EntranceServer.h"
#include "app/QzApplication.h"
#include "ThreadPumpTestControl.h"

#include <sys/stat.h>
#include <thread>

namespace {

using meetingcore::QzApplication;

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The search goes on one character after each hit, so overlapping hits would count separately:
// "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class QzApplicationTest : public ::testing::Test {
protected:
    // Runs even when the test has released the singleton itself, so a repeated release has to be
    // harmless.
    void TearDown() override
    {
        commonutil::SingleObject<QzApplication>::Release();
        EXPECT_FALSE(apptest::CoreIsLoaded());
    }

    // PreInit the way the SDK does it: the data path becomes `dataPath`, temporary and document
    // paths its sub-folders.
    bool PreInit(const std::u16string& dataPath)
    {
        // Fetched again on every call, because a test may release the singleton and call PreInit
        // once more, which would leave the old pointer dangling.
        m_app = QzApplication::Instance();
        meetingcore::IAppConfig* config = m_app->GetAppConfig();
        std::u16string work = m_work.Wide();
        // The callback goes in the last place, which runs after the user data folder name has been
        // appended, so the paths set here stay exactly as given. The lambda holds its strings by
        // value and does not depend on this function's locals.
        return m_app->PreInit(commonutil::GetModuleDirectory(), nullptr, [config, dataPath, work] {
            config->SetDataPath(dataPath.c_str());
            std::u16string tmp, doc;
            commonutil::JoinPath(tmp, work, u"tmp");
            commonutil::JoinPath(doc, work, u"doc");
            config->SetTempPath(tmp.c_str());
            config->SetDocPath(doc.c_str());
        });
    }

    apptest::TempDir m_work{"app_work"};
    QzApplication* m_app = nullptr;
};

TEST_F(QzApplicationTest, StartsAndStopsInItsWorkFolder)
{
    IThreadPumpTestControl* pumps = nullptr;
    ASSERT_TRUE(PreInit(m_work.Wide()));
    EXPECT_TRUE(IsDirectory(m_work.Path() + "/log"));
    IKorvaneTestControl* control = GetKorvaneTestControl();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetConfigPath(), m_work.Wide() + u"/log/");
    EXPECT_EQ(control->GetInitMode(), 0);
    EXPECT_EQ(std::u16string(m_app->GetAppConfig()->GetDataPath()), m_work.Wide());
    control->SetCapture(true);

    ASSERT_TRUE(m_app->Init());
    pumps = GetThreadPumpTestControl();
    ASSERT_NE(pumps, nullptr);
    EXPECT_EQ(pumps->LivePumps(), 2);
    meetingcore::AppConfigParam* param = m_app->GetAppConfig()->GetAppConfigParam();
    ASSERT_NE(param, nullptr);
    // The expected text must equal the logged one character for character, down to the blank
    // before the line break. It is built from the live parameters, so a changed version or server
    // list does not break the test.
    std::string versionLine = "QzApplication::Init ClientVision: " + commonutil::ToUtf8(param->Version) +
                              ",ClientProductID: " + commonutil::ToUtf8(param->ProductID) +
                              ",lsDefServer:" + std::to_string(param->DefaultServerList.size()) + ". \n";
    EXPECT_TRUE(apptest::HasLine(control->TakeCapturedLines(), versionLine)) << versionLine;

    // The device side, so that the release order shows.
    meetingcore::IAppComponent* component = m_app->GetAppComponent();
    component->InitDeviceFeature();
    meetingcore::EnableDeviceParam record;
    EXPECT_EQ(component->EnableDevice(&record), 1);
    // The entrance server appears on first request and is kept.
    meetingcore::EntranceServer* entrance = component->GetEntranceServer();
    EXPECT_NE(entrance, nullptr);
    EXPECT_EQ(component->GetEntranceServer(), entrance);

    // The path is asked for while the core is still loaded, because the control belongs to the
    // core and must not be used after the unload below.
    std::string logFile = control->GetLogFilePath("Tessaly");
    ASSERT_FALSE(logFile.empty());
    EXPECT_EQ(logFile.rfind(m_work.Path() + "/log/", 0), 0u) << logFile;

    // UnInit leaves the core loaded, and the first OnObjectDestroy unloads it. The second call and
    // the Release after it are deliberate repeats, whose lack of effect is checked by the counts
    // at the end.
    m_app->UnInit();
    EXPECT_TRUE(apptest::CoreIsLoaded());
    m_app->OnObjectDestroy();
    EXPECT_FALSE(apptest::CoreIsLoaded());
    m_app->OnObjectDestroy();
    commonutil::SingleObject<QzApplication>::Release();
    m_app = nullptr;

    // Read only after the unload, so that the lines written during the release are in the file.
    std::string log = apptest::ReadFile(logFile);
    const char* order[] = {
        "QzApplication::UnInit over.",
        "meetingcore::AppComponent::Release()",
        "ConfigChannel::Clear.",
        "meetingcore::AppAVDevice::Release()",
        "meetingcore::AVEnvComponent::~AVEnvComponent()",
        "AppComponent Will Release Log And Release Framework.",
    };
    // Each search starts where the previous step was found, so a step logged too early counts as
    // missing. After a miss the position stays where it was and the remaining steps are still
    // checked.
    size_t last = 0;
    for (const char* step : order) {
        size_t at = log.find(step, last);
        EXPECT_NE(at, std::string::npos) << step;
        if (at != std::string::npos) last = at;
    }
    // Released, and the framework unloaded, once although released three times.
    EXPECT_EQ(Count(log, "AppComponent Will Release Log And Release Framework."), 1u);
    EXPECT_EQ(Count(log, "meetingcore::AppComponent::Release()"), 1u);
}

TEST_F(QzApplicationTest, LogFolderHasOneSeparatorWithOrWithoutATrailingOne)
{
    for (const std::u16string& data : {m_work.Wide() + u"/a", m_work.Wide() + u"/b/"}) {
        ASSERT_TRUE(PreInit(data));
        IKorvaneTestControl* control = GetKorvaneTestControl();
        ASSERT_NE(control, nullptr);
        std::u16string expected = data;
        // Both forms must lead to the same shape: "/a" gives "/a/log/" and "/b/" gives "/b/log/",
        // never a doubled separator.
        if (expected.back() == u'/') expected.pop_back();
        EXPECT_EQ(control->GetConfigPath(), expected + u"/log/");
        EXPECT_TRUE(IsDirectory(commonutil::ToUtf8(expected) + "/log"));
        // Released inside the loop so that the second round starts with a new application object
        // instead of one already set up for "/a".
        commonutil::SingleObject<QzApplication>::Release();
    }
}

TEST_F(QzApplicationTest, UserDataFolderNameIsAppendedBeforeTheAfterPathsCallback)
{
    QzApplication* app = QzApplication::Instance();
    meetingcore::IAppConfig* config = app->GetAppConfig();
    std::u16string work = m_work.Wide();
    // This time the callback takes the earlier place, so the path it sets is the base to which the
    // folder name is added. Temporary and document paths are left unset on purpose.
    ASSERT_TRUE(app->PreInit(commonutil::GetModuleDirectory(), [config, work] { config->SetDataPath(work.c_str()); },
                             nullptr));
    // The name is read from the configuration rather than written out here, so the test holds for
    // whatever name is configured. A null result counts as an empty name.
    const char16_t* custom = config->GetAppCustomParam(u"UserDataDirName");
    std::u16string name = custom ? custom : u"";
    std::u16string data;
    commonutil::JoinPath(data, work, name);
    EXPECT_EQ(std::u16string(config->GetDataPath()), data);
    // Paths that were empty become the name itself.
    EXPECT_EQ(std::u16string(config->GetTempPath()), name);
    EXPECT_EQ(std::u16string(config->GetDocPath()), name);
    IKorvaneTestControl* control = GetKorvaneTestControl();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetConfigPath(), data + u"/log/");
}

TEST_F(QzApplicationTest, ReloadFeatureHandsTheRulesToTheCentre)
{
    ASSERT_TRUE(PreInit(m_work.Wide()));
    ASSERT_TRUE(m_app->Init());
    meetingcore::IAppConfig* config = m_app->GetAppConfig();
    // Rules come from three places: a custom parameter stored under the feature's own key, the
    // local feature info and the net feature info. They are set before InitDeviceFeature, which
    // loads them without a separate ReloadFeature call.
    config->SetFeatureParam(u"avcore.enable.screen.vstream",
                            uR"({"avcore.enable.screen.vstream": [{"conditions": {},"value": "TRUE"}]})");
    meetingcore::FeatureInfo local;
    local.Features = uR"({"howlingcheck.enable": [{"conditions": {}, "value": 0}]})";
    config->SetLocalFeatureInfo(&local);
    meetingcore::FeatureInfo net;
    net.Features = uR"([{"code": "xvp.login.enable", "value": 1}, {"code": "avcore.video.svc2.onoff", "value": true}])";
    config->SetNetFeatureInfo(&net);
    IKorvaneTestControl* control = GetKorvaneTestControl();
    ASSERT_NE(control, nullptr);
    control->SetCapture(true);

    meetingcore::IAppComponent* component = m_app->GetAppComponent();
    component->InitDeviceFeature();
    void* object = nullptr;
    ASSERT_EQ(component->GetComponentFactory()->QueryInterface(IID_IConfigCenter, &object), S_OK);
    auto* center = static_cast<IConfigCenter*>(object);
    int value = -1;
    // The text "TRUE" reads as 1, so the centre does not depend on the case here. The start value
    // of -1 shows that the number was really written.
    EXPECT_EQ(center->GetInt("avcore.enable.screen.vstream", &value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(center->GetInt("howlingcheck.enable", &value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(center->GetInt("xvp.login.enable", &value), S_OK);
    EXPECT_EQ(value, 1);
    meetingcore::AppConfigParam* param = config->GetAppConfigParam();
    // Repeats the hardware-terminal rule with the loaded configuration, because the channel
    // applies it to net rules too. Type 22 with a product ID lacking QzT300 turns the rule's true
    // into 0; other combinations leave it at 1.
    bool hardware = param->TerminalType % 10 == 2 && param->ProductID.find(u"QzT300") == std::u16string::npos;
    EXPECT_EQ(center->GetInt("avcore.video.svc2.onoff", &value), S_OK);
    EXPECT_EQ(value, hardware ? 0 : 1);
    auto lines = control->TakeCapturedLines();
    EXPECT_TRUE(apptest::HasLine(lines, "AppComponent::ReloadFeature load custom local feature : {"));
    EXPECT_TRUE(apptest::HasLine(lines, "AppComponent::ReloadFeature ReadLocalFeatureParam {"));
    EXPECT_TRUE(apptest::HasLine(lines, "AppComponent::ReloadFeature Net Feature : ["));

    // Reloading the net rules alone replaces them and keeps the local ones.
    net.Features = uR"([{"code": "cascade.enable", "value": "1"}])";
    config->SetNetFeatureInfo(&net);
    // The flags stand for local and net rules in that order. Only the net rules are replaced, so
    // xvp.login.enable disappears while howlingcheck.enable stays.
    EXPECT_EQ(component->ReloadFeature(false, true), 1);
    value = 7;
    EXPECT_EQ(center->GetInt("xvp.login.enable", &value), E_FAIL);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(center->GetInt("cascade.enable", &value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(center->GetInt("howlingcheck.enable", &value), S_OK);
    EXPECT_EQ(value, 0);
    // Gives back the reference from QueryInterface while the core is still loaded; the tear-down
    // unloads it.
    center->Release();
}

TEST_F(QzApplicationTest, DeviceNotifyRefreshesTheStoredRecordAndTheProperties)
{
    ASSERT_TRUE(PreInit(m_work.Wide()));
    ASSERT_TRUE(m_app->Init());
    meetingcore::IAppComponent* component = m_app->GetAppComponent();
    component->InitDeviceFeature();
    meetingcore::EnableDeviceParam record;
    record.DeviceName = u"会议室终端";
    record.OS = u"Linux";
    ASSERT_EQ(component->EnableDevice(&record), 1);
    meetingcore::AppAVDevice* device = component->GetLocalAVDevice();
    ASSERT_NE(device, nullptr);
    IAVDeviceTestControl* avd = GetAVDeviceTestControl();
    ASSERT_NE(avd, nullptr);
    avd->SetCapNames({u"USB Mic"}, false);
    const WBASE_NOTIFY& notify = device->GetAVDeviceChangeNotify();
    // The report comes from another thread, and the join ends it before anything is read. The
    // checks below therefore need the record to be updated within the call, not at some later
    // time.
    std::thread reporter([&notify] { WBaseNotifyCall(&notify, 4101, 0, 0); });
    reporter.join();

    meetingcore::EnableDeviceParam* stored = m_app->GetAppConfig()->GetEnableDeviceParam();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->DeviceName, u"会议室终端");
    // Every device name in the list is closed by a semicolon, the last one included. The device
    // name checked above must survive the refresh.
    EXPECT_EQ(stored->MicrophoneNames, u"USB Mic;");
    char buffer[64] = {};
    int length = sizeof(buffer);
    ASSERT_EQ(component->GetConfigChannel()->GetPropertyValue("microphone", buffer, &length), 1);
    EXPECT_STREQ(buffer, "USB Mic;");
    avd->Reset();
    // The previous read left 8 in length, the size of "USB Mic;". The device name takes 5 x 3 = 15
    // bytes plus the terminator, so without this reset the call would fail for lack of room.
    length = sizeof(buffer);
    ASSERT_EQ(component->GetConfigChannel()->GetPropertyValue("deciveName", buffer, &length), 1);
    EXPECT_STREQ(buffer, "会议室终端");
}

TEST_F(QzApplicationTest, MeetingListGuards)
{
    ASSERT_TRUE(PreInit(m_work.Wide()));
    ASSERT_TRUE(m_app->Init());
    meetingcore::IMeetingApplication* out = nullptr;
    EXPECT_FALSE(m_app->CreateMeeting(nullptr, nullptr, nullptr));
    // A meeting needs a pump (or a parent that has one).
    EXPECT_FALSE(m_app->CreateMeeting(nullptr, nullptr, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(m_app->GetMeeting(1, nullptr));
    EXPECT_FALSE(m_app->GetMeeting(1, &out));
    // A pointer the list does not hold is left alone (never deleted).
    int notAMeeting = 0;
    // The pointer really leads to an int, so DestoryMeeting may only compare it with the list's
    // entries and must not look inside it.
    m_app->DestoryMeeting(reinterpret_cast<meetingcore::IMeetingApplication*>(&notAMeeting));
    m_app->DestoryMeeting(nullptr);
    int calls = 0;
    m_app->ForEachMeeting([&calls](meetingcore::MeetingApplication*) { ++calls; });
    m_app->ForEachMeeting(nullptr);
    // No meeting was created above, so the callback never runs, and the null callback has to be
    // tolerated.
    EXPECT_EQ(calls, 0);
}

} // namespace
