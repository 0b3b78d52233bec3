/*
 * Logs a meeting in to its file server through an outside file manager and carries that manager's
 * reports back. A login creates the manager or logs the existing one out, gathers server, room and
 * account data from the configuration, and starts a request whose answer arrives later in
 * OnLoginResult. File operations go out through a reference held for the call; the shared-file
 * list in the container changes only when the matching report comes in, and the listeners hear of
 * it after that. Init has to run first, since it sets the factory and container the rest works
 * with.
 */
#include "share/FileShareComponent.h"

#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "app/AppComponent.h"
#include "app/QzApplication.h"
#include "config/IAppConfig.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"

#include <cstring>
#include <memory>
#include <string>

namespace meetingcore {

namespace {

constexpr int32_t kFileServerKind = 5;

// Turns a getter that hands out a heap copy through an out pointer into an owner that deletes the
// copy. Null when the getter returns false or leaves the pointer null, so callers test only the
// result. It does not suit copies that the configuration frees itself, such as LoginParam and
// RoomInfo.
template <typename T, typename Get>
std::unique_ptr<T> Stored(Get&& get)
{
    T* copy = nullptr;
    if (!get(&copy)) return nullptr;
    return std::unique_ptr<T>(copy);
}

} // namespace

FileShareComponent::FileShareComponent() = default;

FileShareComponent::~FileShareComponent()
{
    // The logout returns once no report of the file manager runs, so none reaches a freed object.
    // A sub-meeting only lets go of its reference to the borrowed one.
    LogoutFileServer();
    if (m_converter) m_converter->Release();
    m_notifies.Clear();
}

int FileShareComponent::Init(IComponentFactory* factory, MeetingDataContainer* container, MsgPumpClient* pumpClient)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::Init");
    m_factory = factory;
    m_container = container;
    m_pumpClient = pumpClient;
    if (IsSubMeeting()) {
        FileShareComponent* main = m_container->GetMainContainer()->GetFileShareComponent();
        // The main meeting's lock is taken and released inside HoldFileManager, before this
        // object's own lock is taken, so the two are never held together.
        UnknownRef<filemanager::IFileManager> borrowed = main ? main->HoldFileManager() : nullptr;
        std::lock_guard<std::mutex> guard(m_managerLock);
        m_fileManager = std::move(borrowed);
    }
    return 0;
}

uint32_t FileShareComponent::GetLocalUserID() const
{
    MeetingUserManager* users = m_container ? m_container->GetUserManager() : nullptr;
    return users ? users->GetLocalUserID() : 0;
}

// LogoutFileServer asks this while it holds a manager, also from the destructor, so the container
// must still be alive then.
bool FileShareComponent::IsSubMeeting() const { return m_container && m_container->GetMainContainer(); }

int FileShareComponent::InitFileComponent(const char16_t* dataPath)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::InitFileComponent");
    void* object = nullptr;
    HRESULT hr = m_factory ? m_factory->CreateComponent(CLSID_FileManager, IID_IFileManager, nullptr, &object) : E_FAIL;
    if (hr < 0 || !object) {
        QZLOG("CConfDataContainer::InitFileComponent failed2.\n");
        // A factory call that reports success but gives no object still has to come out negative,
        // because LoginFileServer tests only the sign.
        return hr < 0 ? hr : E_FAIL;
    }
    auto* manager = static_cast<filemanager::IFileManager*>(object);
    {
        std::lock_guard<std::mutex> guard(m_managerLock);
        m_fileManager = manager;
    }
    // The factory's reference: the one just taken is now the only one.
    manager->Release();
    std::u16string temp;
    commonutil::JoinPath(temp, dataPath, u"~fmf.tmp");
    IMeetingConfig* config = m_container->GetMeetingConfig();
    // The getter gives a copy, so the changed paths take effect only once they are set back. Both
    // slots get the same file, the one also passed twice to the manager's Init.
    if (auto paths = Stored<MeetingPathInfo>([config](MeetingPathInfo** out) { return config->GetMeetingPathInfoCopy(out); })) {
        paths->Paths[5] = temp;
        paths->Paths[6] = temp;
        config->SetMeetingPathInfo(paths.get());
    }
    IAppComponent* app = QzApplication::Instance()->GetAppComponent();
    hr = manager->Init(m_container->GetConnection(), app ? app->GetMsgPumpFactory() : nullptr,
                       m_pumpClient ? m_pumpClient->GetMsgPump() : nullptr, temp.c_str(), temp.c_str());
    if (hr < 0) QZLOG("FileShareComponent::InitFileComponent failed.\n");
    return hr;
}

// True means that the request was started, or that a sub-meeting already holds a borrowed manager;
// whether the server accepts the login is known only from OnLoginResult.
bool FileShareComponent::LoginFileServer(const char16_t* dataPath)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::LoginFileServer");
    if (!dataPath || !*dataPath) {
        QZLOG("FileShareComponent::LoginFileComponent dataPth.empty().\n");
        return false;
    }
    UnknownRef<filemanager::IFileManager> manager = HoldFileManager();
    if (manager && IsSubMeeting()) return true;
    // A report of the old login that comes while it logs out is not this login's answer.
    m_loginResult = kNoLogin;
    if (!manager) {
        if (InitFileComponent(dataPath) < 0) return false;
        manager = HoldFileManager();
        if (!manager) return false;
    } else {
        manager->Logout();
    }
    IMeetingConfig* config = m_container->GetMeetingConfig();
    auto server = Stored<ServerParam>([config](ServerParam** out) { return config->GetServerParamCopy(kFileServerKind, out); });
    // The old session has already ended here, so a failure leaves no login running and
    // m_loginResult at kNoLogin.
    if (!server || server->Addresses.empty()) return false;
    LoginParam login;
    if (LoginParam* copy = nullptr; config->GetLoginParamCopy(&copy) && copy) {
        login = *copy;
        config->FreeLoginParam(copy, false);
    }
    RoomInfo room;
    if (RoomInfo* copy = nullptr; config->GetRoomInfoCopy(&copy) && copy) {
        room = *copy;
        config->FreeRoomInfo(copy, false);
    }
    auto domain = Stored<LocalDoMainInfo>([config](LocalDoMainInfo** out) { return config->GetLocalDoMainInfoCopy(out); });
    char address[1024] = {};
    std::string narrow = commonutil::ToUtf8(server->Addresses.front().Host);
    // The zeroed buffer supplies the terminator that memcpy leaves out: a host of 1023 bytes still
    // fits, while one of 1024 or more leaves the address empty instead of cut short.
    if (narrow.size() < sizeof(address)) std::memcpy(address, narrow.c_str(), narrow.size());
    AppConfigParam* appConfig = QzApplication::Instance()->GetAppConfig()->GetAppConfigParam();
    int32_t terminalType = appConfig ? appConfig->TerminalType : 0;
    std::string node = domain ? domain->LocalNodeID : std::string();
    // Must be set before Login is called: the answer comes on the manager's threads, perhaps
    // before Login returns, and OnLoginResult drops it unless it finds -1.
    m_loginResult = -1;
    int32_t started = manager->Login(static_cast<uint16_t>(server->AppID), address, room.RoomNodeID.c_str(),
                                     terminalType, static_cast<int32_t>(room.RealRoomID), login.account_type,
                                     node.c_str(), login.user_name.c_str(), login.token.c_str(),
                                     login.room_password.c_str(), login.token.c_str(), this);
    return started == 0;
}

// Takes the reference out under the lock but logs out after releasing it. Logout waits for running
// reports, and a listener inside one may call HoldFileManager; with the lock still held, the two
// would wait for each other. A second call finds no manager and returns.
void FileShareComponent::LogoutFileServer()
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::LogoutFileServer");
    UnknownRef<filemanager::IFileManager> manager;
    {
        std::lock_guard<std::mutex> guard(m_managerLock);
        manager = std::move(m_fileManager);
    }
    if (!manager) return;
    // The session belongs to the main meeting, so a sub-meeting drops its reference without ending
    // it.
    if (IsSubMeeting()) return;
    m_loginResult = kNoLogin;
    manager->Logout();
    // The object goes with the last reference: a sub-meeting's, or one a call holds, may keep it.
}

HRESULT FileShareComponent::InitRemoteFileConvertComponent()
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::InitRemoteFileConvertComponent");
    void* object = nullptr;
    HRESULT hr =
        m_factory ? m_factory->CreateComponent(CLSID_FileManager, IID_IRemoteFileConvert, nullptr, &object) : E_FAIL;
    if (hr < 0 || !object) {
        QZLOG("CConfDataContainer::InitRemoteFileConvertComponent failed2.\n");
        return hr < 0 ? hr : E_FAIL;
    }
    if (m_converter) m_converter->Release();
    m_converter = static_cast<filemanager::IRemoteFileConvert*>(object);
    // The temporary reference lasts until Init returns. Before a login there is no manager, and
    // Init gets null. When Init fails, the converter stays stored until the next call or the
    // destructor releases it.
    hr = m_converter->Init(HoldFileManager().Get());
    if (hr < 0) QZLOG("FileShareComponent::InitRemoteFileConvertComponent failed.\n");
    return hr;
}

// Like the three operations below, this only forwards the request and gives E_FAIL when no manager
// is held. The manager lock is not held during the call, so a logout can go on meanwhile.
int FileShareComponent::ReName(const GUID* id, const char16_t* newName)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::ReName");
    UnknownRef<filemanager::IFileManager> manager = HoldFileManager();
    return manager ? manager->ReName(id, newName) : E_FAIL;
}

int FileShareComponent::DelFile(const GUID* id)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::DelFile");
    UnknownRef<filemanager::IFileManager> manager = HoldFileManager();
    return manager ? manager->DelFile(id) : E_FAIL;
}

int FileShareComponent::DelDir(const GUID* id)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::DelDir");
    UnknownRef<filemanager::IFileManager> manager = HoldFileManager();
    return manager ? manager->DelDir(id) : E_FAIL;
}

int FileShareComponent::AddDir(const GUID* parentId, const char16_t* name, uint32_t ownerUserId)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::AddDir");
    UnknownRef<filemanager::IFileManager> manager = HoldFileManager();
    return manager ? manager->AddDir(parentId, name, ownerUserId) : E_FAIL;
}

int32_t FileShareComponent::OnAddFile(const filemanager::FileItem* item)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::OnAddFile");
    if (!item) return 0;
    // The list is updated before the listeners are told, so one that reads it from its callback
    // already finds the new item.
    m_container->GetSharedFileList().Add(*item);
    NotifyAll([item](IFileShareComponentNotify* listener) { listener->OnAddFile(item); });
    return 0;
}

int32_t FileShareComponent::OnDelFile(const filemanager::FileItem* item)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::OnDelFile");
    if (!item) return 0;
    m_container->GetSharedFileList().Remove(item->id);
    // Listeners get the reported item itself, because the list no longer has it by now.
    NotifyAll([item](IFileShareComponentNotify* listener) { listener->OnDelFile(item); });
    return 0;
}

int32_t FileShareComponent::OnAddDir(const filemanager::FileItem* item)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::OnAddDir");
    if (!item) return 0;
    // Directories go into the same list as files and are likewise removed by id.
    m_container->GetSharedFileList().Add(*item);
    NotifyAll([item](IFileShareComponentNotify* listener) { listener->OnAddDir(item); });
    return 0;
}

int32_t FileShareComponent::OnDelDir(const filemanager::FileItem* item)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::OnDelDir");
    if (!item) return 0;
    m_container->GetSharedFileList().Remove(item->id);
    NotifyAll([item](IFileShareComponentNotify* listener) { listener->OnDelDir(item); });
    return 0;
}

int32_t FileShareComponent::OnRenameRep(const GUID* id, const char16_t* newName, int16_t result)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::OnRenameRep");
    if (!id) return 0;
    // Only result 0 changes the list; a refused rename leaves the old name there, but the
    // listeners still hear the result.
    if (result == 0) m_container->GetSharedFileList().Rename(*id, newName);
    NotifyAll([&](IFileShareComponentNotify* listener) { listener->OnRenameRep(id, newName, result); });
    return 0;
}

int32_t FileShareComponent::OnMoveFileRep(const GUID* id, const GUID* newParentId, int16_t result)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::OnMoveFileRep");
    if (!id) return 0;
    // Without a new parent there is nowhere to move the entry, so even a successful report then
    // only reaches the listeners.
    if (result == 0 && newParentId) m_container->GetSharedFileList().Move(*id, *newParentId);
    NotifyAll([&](IFileShareComponentNotify* listener) { listener->OnMoveFileRep(id, newParentId, result); });
    return 0;
}

int32_t FileShareComponent::OnLoginResult(int32_t result, int32_t userId, uint8_t userRight, int32_t saveInServer)
{
    QZLOG_ENTRY("meetingcore::FileShareComponent::OnLoginResult");
    QZLOG("result %d, userid %d, user_right %d, is_enable_save_in_server %d.\n", result, userId,
          static_cast<int>(userRight), saveInServer);
    // Only the first result of the login under way counts; the exchange makes it one even when
    // two reports race on the file manager's threads.
    int32_t expected = -1;
    // A failed exchange writes the value it found into expected. With -1 stored, a first report of
    // 0 stores 0 and is passed on; a second finds 0 and is dropped silently, while one that finds
    // kNoLogin is logged.
    if (!m_loginResult.compare_exchange_strong(expected, result)) {
        if (expected == kNoLogin) QZLOG("FileShareComponent::OnLoginResult: no login waits for it; dropped.\n");
        return 0;
    }
    NotifyAll([result](IFileShareComponentNotify* listener) { listener->OnLoginResult(result); });
    return 0;
}

} // namespace meetingcore
