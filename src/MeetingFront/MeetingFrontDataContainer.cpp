/*
 * Holds the state the login steps share and ties it to the managers of the meeting application.
 * Init takes raw pointers from the application and gives the login manager its callbacks and step
 * engines; UnInit ends the background update, shuts the login manager down and then clears the
 * pointers. Those pointers are atomics read without a lock, the records go through m_lock, and the
 * engine map and the update thread each have a mutex of their own. Outside managers are called
 * with m_lock released, but change functions passed in by callers run under it, so they must not
 * call a method that takes it again.
 */
#include "MeetingFront/MeetingFrontDataContainer.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "ConfigCenter.h"
#include "MeetingFront/LoginManagerDataSource.h"
#include "MeetingFront/LoginManagerNotify.h"
#include "MeetingFront/ServerConfigDocument.h"
#include "MeetingFront/WorkFlowFactories.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "config/IAppConfig.h"

#include <vector>

namespace {

constexpr size_t kMaxPaasText = 259;

// "2.x.10" -> {2, 10}: parts that are not all decimal digits (or do not fit) are skipped.
std::vector<int32_t> VersionNumbers(const std::u16string& text)
{
    std::vector<int32_t> numbers;
    size_t begin = 0;
    // The test is <= so that text ending in a dot still yields its last, empty part. For "2.x.10"
    // begin goes 0, 2, 4 and then 7, which is past the size of 6 and ends the loop.
    while (begin <= text.size()) {
        size_t end = text.find(u'.', begin);
        if (end == std::u16string::npos) end = text.size();
        int32_t value = 0;
        if (commonutil::ReadAllDigits(commonutil::ToUtf8(text.substr(begin, end - begin)), value))
            numbers.push_back(value);
        begin = end + 1;
    }
    return numbers;
}

// Strict UTF-8 to UTF-16 of at most `limit` units.
bool PaasText(const std::string& text, std::u16string& out)
{
    std::u16string wide;
    // The limit counts UTF-16 units after conversion, so 259 pass, 260 fail, and a character
    // outside the basic plane counts as two. `out` is written only on success.
    if (!commonutil::Utf8ToUtf16(text.data(), text.size(), wide) || wide.size() > kMaxPaasText) return false;
    out = std::move(wide);
    return true;
}

} // namespace

MeetingFrontDataContainer::MeetingFrontDataContainer()
{
    for (auto& flag : m_flags) flag.store(0);
}

// Defined here rather than in the header because the unique_ptr members need the complete
// LoginManagerNotify and LoginManagerDataSource types to delete them.
MeetingFrontDataContainer::~MeetingFrontDataContainer() = default;

// Covers a container destroyed without UnInit: destroying a std::thread that is still joinable
// would terminate the process.
void MeetingFrontDataContainer::OnObjectDestroy()
{
    JoinServerUpdate();
}

bool MeetingFrontDataContainer::Init(meetingcore::IMeetingApplication* app)
{
    if (!app) return false;
    m_app = app;
    m_appComponent = app->GetAppComponent();
    m_dataContainer = app->GetDataContainer();
    m_appConfig = app->GetAppConfig();
    m_meetingManager = app->GetMeetingManager();
    loginmanager::ILoginManager* login = app->GetLoginManager();
    m_loginManager = login;
    // The pointers stored so far stay in use, so a missing login manager still counts as success.
    if (!login) return true;
    if (!m_notify) m_notify = std::make_unique<LoginManagerNotify>();
    if (!m_dataSource) m_dataSource = std::make_unique<LoginManagerDataSource>();
    login->SetNotify(m_notify.get(), m_dataSource.get());
    for (int id = kFirstStepId; id <= kLastStepId; ++id) {
        commonutil::WorkFlowEngine* engine = GetWorkFlowEngine(id);
        // UnInit leaves the engines in the map, so a later Init can meet one that was used before;
        // it is told to stop before it is registered again.
        engine->Stop(false);
        login->RegisterWorkFlow(id, workflowfactory::GetStepFactory(id), engine);
    }
    return true;
}

void MeetingFrontDataContainer::UnInit()
{
    QZLOG_ENTRY("MeetingFrontDataContainer::UnInit");
    // The background update uses the login manager: it ends before the manager goes.
    JoinServerUpdate();
    if (loginmanager::ILoginManager* login = m_loginManager.load()) login->UnInit();
    m_dataSource.reset();
    m_notify.reset();
    // From here the getters return null and the methods that load these pointers take their null
    // path. The objects behind them are not deleted here, and the records and flags keep their
    // last values.
    m_meetingManager = nullptr;
    m_onlineManager = nullptr;
    m_loginManager = nullptr;
    m_appConfig = nullptr;
    m_appComponent = nullptr;
    m_dataContainer = nullptr;
    m_app = nullptr;
}

// The lock covers only the lookup and creation. The raw pointer stays good after it is released
// because entries are never erased or replaced, and the map owns each engine through a unique_ptr.
commonutil::WorkFlowEngine* MeetingFrontDataContainer::GetWorkFlowEngine(int id)
{
    if (id < kFirstStepId || id > kLastStepId) return nullptr;
    std::lock_guard<std::mutex> guard(m_engineLock);
    std::unique_ptr<commonutil::WorkFlowEngine>& engine = m_engines[id];
    if (!engine) engine = std::make_unique<commonutil::WorkFlowEngine>();
    return engine.get();
}

void MeetingFrontDataContainer::StopWorkFlows()
{
    // The login's run first: the failures its cancelled steps report then reach no run, where
    // they could end the next login as its result.
    if (loginmanager::ILoginManager* login = m_loginManager.load()) login->StopLogin();
    // Every id in kStopOrder lies between 2 and 14, so the result is never null; an engine not yet
    // used is created just to be stopped.
    for (int id : kStopOrder) GetWorkFlowEngine(id)->Stop(false);
}

// Only a non-null manager ends the search: while the application has none, each call asks again.
// UnInit clears the stored pointer, so a new application is asked afresh.
onlinemanager::IOnlineManager* MeetingFrontDataContainer::GetOnlineManager()
{
    onlinemanager::IOnlineManager* online = m_onlineManager.load();
    if (online) return online;
    meetingcore::IMeetingApplication* app = m_app.load();
    if (!app) return nullptr;
    online = app->GetOnlineManager();
    m_onlineManager = online;
    return online;
}

void MeetingFrontDataContainer::LogoutPaas()
{
    onlinemanager::IOnlineManager* online = GetOnlineManager();
    if (!online) return;
    onlinemanager::IPaasOnline* paas = nullptr;
    if (online->GetPaasOnline(&paas) == 0 && paas) paas->Logout();
}

// Works on a copy of the server information, so no lock is held while the configuration and the
// managers are called. Only the exact text "public" counts as the public cloud; an empty or
// differently cased type is treated as private.
void MeetingFrontDataContainer::UpdateServerType()
{
    const ServerInfo info = GetServerInfo();
    const bool isPublic = info.server_type == u"public";
    QZLOGW(u"MeetingFrontDataContainer::UpdateServerType server:%s, isPublicCloud:%d.\n", info.entrance.text.c_str(),
           isPublic ? 1 : 0);

    // "0" is what gets stored when no key can be read, so a key from an earlier server type does
    // not linger.
    std::string appKey = "0";
    std::string read;
    if (serverconfig::ReadAppKey(serverconfig::BuildServerConfigDocument(m_appConfig.load()), isPublic, read))
        appKey = read;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_appKey = appKey;
    }
    // The key is a secret of the deployment.
    QZLOG("MeetingFrontDataContainer::UpdateServerType strAppKey:%s\n", "******");

    meetingcore::IAppComponent* component = m_appComponent.load();
    IComponentFactory* factory = component ? component->GetComponentFactory() : nullptr;
    void* object = nullptr;
    // Without a configuration centre the method ends here: the key is already stored, but the
    // meeting manager is not told to apply the type.
    if (!factory || factory->QueryInterface(IID_IConfigCenter, &object) < 0 || !object) return;
    auto* center = static_cast<IConfigCenter*>(object);
    center->Set("public.cloud.type", isPublic ? "true" : "false");
    if (meetingmanager::IMeetingManager* manager = m_meetingManager.load()) manager->ApplyServerType();
    // Gives back the reference that QueryInterface handed out; the returns above leave before one
    // is held.
    center->Release();
}

// With a minimum of "3.10", "3.9.5" fails because 9 is below 10 as a number, while "3.10.0" and
// "4.0" pass. Numbers after the second are ignored.
bool MeetingFrontDataContainer::IsServerVersionSupported(const std::u16string& version)
{
    meetingcore::AppConfigParam param;
    const bool configured = CopyAppConfigParam(param);
    std::u16string minimum;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The last minimum read is kept, so the check still works with it when the configuration
        // cannot be copied. The copy is made before the lock is taken, which keeps the outside
        // call out of it.
        if (configured) m_minServerVersion = param.SupportServerVer;
        minimum = m_minServerVersion;
    }
    // No minimum means no restriction, so this comes before the test for an empty version: with no
    // minimum even an empty version is accepted.
    if (minimum.empty()) return true;
    if (version.empty()) return false;
    const std::vector<int32_t> have = VersionNumbers(version);
    const std::vector<int32_t> need = VersionNumbers(minimum);
    if (have.size() < 2 || need.size() < 2) return false;
    if (have[0] != need[0]) return have[0] > need[0];
    return have[1] >= need[1];
}

// Blocks the caller while an earlier update is still running. It must not be called from the
// update thread, which would then wait for itself.
void MeetingFrontDataContainer::UpdateServerAsync()
{
    if (!GetServerInfo().refresh_wanted) return;
    loginmanager::ILoginManager* login = m_loginManager.load();
    if (!login) return;
    std::lock_guard<std::mutex> guard(m_updateLock);
    // One update at a time; UnInit waits for it instead of leaving it running on its own.
    if (m_updateThread.joinable()) m_updateThread.join();
    // The thread uses both `this` and the raw login pointer, so both must outlive it; the joins in
    // UnInit and OnObjectDestroy see to that. background_update is set before the update starts,
    // so code reached from StartUpdateServer can already see it.
    m_updateThread = std::thread([this, login] {
        UpdateServerInfo([](ServerInfo& info) { info.background_update = 1; });
        login->StartUpdateServer();
    });
}

void MeetingFrontDataContainer::JoinServerUpdate()
{
    std::lock_guard<std::mutex> guard(m_updateLock);
    if (m_updateThread.joinable()) m_updateThread.join();
}

// The address is stored even without a meeting manager, so GetInterfaceHomepage answers either
// way. The manager gets the bare address as homepage and address plus path as the resource server.
void MeetingFrontDataContainer::SetInterfaceHomepage(const std::string& address, const std::string& path)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_homepage = address;
    }
    meetingmanager::IMeetingManager* manager = m_meetingManager.load();
    if (!manager) return;
    manager->SetInterfaceHomepage(address.c_str());
    std::u16string joined;
    commonutil::JoinPath(joined, commonutil::ToUtf16(address), commonutil::ToUtf16(path), u'/');
    manager->SetResourceServerUrl(commonutil::ToUtf8(joined).c_str());
}

// All three texts are converted before anything is written, so a bad token cannot leave a new app
// id beside an old user. The log line tells only whether the "PC" entry exists, which keeps the
// user and token out of it.
bool MeetingFrontDataContainer::FillPaasLoginParam(const meetingmanager::PaasAuthInfo& info)
{
    meetingcore::AppConfigParam param;
    const bool configured = CopyAppConfigParam(param);
    auto pc = info.app_ids.find("PC");
    std::u16string appId, user, token;
    if (!configured || pc == info.app_ids.end() || !PaasText(pc->second, appId) || !PaasText(info.auth_user, user) ||
        !PaasText(info.auth_token, token)) {
        QZLOG("MeetingFrontDataContainer::FillPaasLoginParam: unusable authorisation (PC entry %d).\n",
              pc != info.app_ids.end() ? 1 : 0);
        return false;
    }
    // The five fields change under one lock, so a reader of GetPaasLoginParam sees either the old
    // set or the new one.
    return UpdatePaasLoginParam([&](onlinemanager::LoginParam& paas) {
        paas.device_id = param.AppDeviceID;
        paas.terminal_type = param.CurTerminalType;
        paas.app_id = appId;
        paas.auth_user = user;
        paas.auth_token = token;
    });
}

bool MeetingFrontDataContainer::GetFlag(int index) const
{
    if (index < 0 || index >= kFlagCount) return false;
    return m_flags[index].load() != 0;
}

void MeetingFrontDataContainer::SetFlag(int index, uint8_t value)
{
    if (index < 0 || index >= kFlagCount) {
        QZLOG("MeetingFrontDataContainer::SetFlag: no flag %d.\n", index);
        return;
    }
    m_flags[index].store(value);
}

// The configuration allocates the record, so it must go back through its own free call rather than
// delete. `out` is untouched when false is returned.
bool MeetingFrontDataContainer::CopyAppConfigParam(meetingcore::AppConfigParam& out) const
{
    meetingcore::IAppConfig* config = m_appConfig.load();
    meetingcore::AppConfigParam* copy = nullptr;
    if (!config || !config->GetAppConfigParamCopy(&copy) || !copy) return false;
    out = *copy;
    config->FreeAppConfigParam(copy, false);
    return true;
}

bool MeetingFrontDataContainer::CopyEnableDeviceParam(meetingcore::EnableDeviceParam& out) const
{
    meetingcore::IAppConfig* config = m_appConfig.load();
    meetingcore::EnableDeviceParam* copy = nullptr;
    if (!config || !config->GetEnableDeviceParamCopy(&copy) || !copy) return false;
    out = *copy;
    config->FreeEnableDeviceParam(copy, false);
    return true;
}

std::string MeetingFrontDataContainer::GetAppKey() const { return ReadLocked(m_appKey); }

meetingcore::LoginParam MeetingFrontDataContainer::GetLoginParam() const { return ReadLocked(m_loginParam); }

void MeetingFrontDataContainer::SetLoginParam(const meetingcore::LoginParam& param)
{
    WriteLocked(m_loginParam, param);
}

// Reads and changes the record in one locked step; a Get followed by a Set could overwrite what
// another thread changed in between. m_lock is not recursive, so `change` must not call this
// container's locked getters or setters.
void MeetingFrontDataContainer::UpdateLoginParam(const std::function<void(meetingcore::LoginParam&)>& change)
{
    std::lock_guard<std::mutex> guard(m_lock);
    change(m_loginParam);
}

LoginErrorInfo MeetingFrontDataContainer::GetLoginError() const { return ReadLocked(m_loginError); }

void MeetingFrontDataContainer::SetLoginError(const LoginErrorInfo& error) { WriteLocked(m_loginError, error); }

ServerInfo MeetingFrontDataContainer::GetServerInfo() const { return ReadLocked(m_serverInfo); }

void MeetingFrontDataContainer::SetServerInfo(const ServerInfo& info) { WriteLocked(m_serverInfo, info); }

void MeetingFrontDataContainer::UpdateServerInfo(const std::function<void(ServerInfo&)>& change)
{
    std::lock_guard<std::mutex> guard(m_lock);
    change(m_serverInfo);
}

// Copies the object and not just the pointer, so a caller can neither see later updates nor change
// the stored parameters.
std::shared_ptr<onlinemanager::LoginParam> MeetingFrontDataContainer::GetPaasLoginParam() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_paasLoginParam ? std::make_shared<onlinemanager::LoginParam>(*m_paasLoginParam) : nullptr;
}

// Keeps the very object passed in: a caller that holds on to its pointer shares it and must not
// change it, since m_lock would not cover that. Null removes the parameters, after which
// UpdatePaasLoginParam returns false.
void MeetingFrontDataContainer::SetPaasLoginParam(std::shared_ptr<onlinemanager::LoginParam> param)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_paasLoginParam = std::move(param);
}

bool MeetingFrontDataContainer::UpdatePaasLoginParam(const std::function<void(onlinemanager::LoginParam&)>& change)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_paasLoginParam) return false;
    change(*m_paasLoginParam);
    return true;
}

meetingmanager::RoomSimpleInfo MeetingFrontDataContainer::GetVerifiedRoom() const { return ReadLocked(m_verifiedRoom); }

void MeetingFrontDataContainer::SetVerifiedRoom(const meetingmanager::RoomSimpleInfo& room)
{
    WriteLocked(m_verifiedRoom, room);
}

meetingmanager::UserFunction MeetingFrontDataContainer::GetUserFunction() const { return ReadLocked(m_userFunction); }

void MeetingFrontDataContainer::SetUserFunction(const meetingmanager::UserFunction& function)
{
    WriteLocked(m_userFunction, function);
}

meetingmanager::UserInfo MeetingFrontDataContainer::GetUserInfo() const { return ReadLocked(m_userInfo); }

void MeetingFrontDataContainer::SetUserInfo(const meetingmanager::UserInfo& info) { WriteLocked(m_userInfo, info); }

meetingcore::FeatureInfo MeetingFrontDataContainer::GetSavedNetFeature() const { return ReadLocked(m_savedNetFeature); }

void MeetingFrontDataContainer::SetSavedNetFeature(const meetingcore::FeatureInfo& feature)
{
    WriteLocked(m_savedNetFeature, feature);
}

std::string MeetingFrontDataContainer::GetInterfaceHomepage() const { return ReadLocked(m_homepage); }
