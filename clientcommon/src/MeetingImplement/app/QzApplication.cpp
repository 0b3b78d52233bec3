/*
 * Brings the SDK up and down and owns the meetings in between. PreInit comes first, since it loads
 * the configuration and the framework; Init then creates the components, and meetings follow.
 * m_meetings holds the owning pointers under m_meetingsLock, while callers get plain pointers.
 * UnInit and DestoryMeeting take a meeting out of the list under the lock and destroy it after
 * letting go, so lookups and walks by other threads do not find a meeting that is being torn down.
 */
#include "app/QzApplication.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "app/PointerReleaseUtil.h"

#include "app/MeetingApplication.h"

#include <algorithm>
#include <sys/stat.h>

namespace meetingcore {

namespace {

// Replaces a path of the store by JoinPath(path, name).
template <typename Get, typename Set>
void AppendPathName(const std::u16string& name, Get get, Set set)
{
    // A null path counts as empty. The result is built in a string of its own, so the setter is
    // not handed a pointer into the value it replaces.
    const char16_t* current = get();
    std::u16string joined;
    commonutil::JoinPath(joined, current ? std::u16string(current) : std::u16string(), name, u'/');
    set(joined.c_str());
}

bool PathExists(const std::u16string& path)
{
    struct stat info;
    std::string narrow = commonutil::ToUtf8(path);
    return !narrow.empty() && stat(narrow.c_str(), &info) == 0;
}

} // namespace

// The component loader is given the address of m_appConfig, which is declared before it and
// therefore destroyed after it.
QzApplication::QzApplication() : m_appComponent(&m_appConfig) {}

QzApplication::~QzApplication()
{
    // The meetings are the caller's to destroy (UnInit); one still listed here is left alone,
    // not destroyed under a dying application.
    for (auto& meeting : m_meetings) (void)meeting.release();
    m_meetings.clear();
    m_appComponent.Release();
}

bool QzApplication::PreInit(const char16_t* programDirectory, std::function<void()> beforePaths,
                            std::function<void()> afterPaths)
{
    if (!m_appConfig.LoadClientConfig(DefaultClientConfigDocument())) return false;
    if (beforePaths) beforePaths();

    const char16_t* custom = m_appConfig.GetAppCustomParam(u"UserDataDirName");
    std::u16string name = custom ? custom : u"";
    AppendPathName(
        name, [this] { return m_appConfig.GetDataPath(); }, [this](const char16_t* p) { m_appConfig.SetDataPath(p); });
    AppendPathName(
        name, [this] { return m_appConfig.GetTempPath(); }, [this](const char16_t* p) { m_appConfig.SetTempPath(p); });
    AppendPathName(
        name, [this] { return m_appConfig.GetDocPath(); }, [this](const char16_t* p) { m_appConfig.SetDocPath(p); });

    if (afterPaths) afterPaths();
    // Cleared after both callbacks, so a value set by either of them does not last.
    g_dwSdkModeFlags = 0;

    // The data path followed by "/log/", with exactly one separator at the end.
    const char16_t* data = m_appConfig.GetDataPath();
    // afterPaths has already run, so a data path it changed decides the place: /srv/app gives
    // /srv/app/log/.
    std::u16string logDirectory;
    commonutil::JoinPath(logDirectory, data ? std::u16string(data) : std::u16string(), u"log", u'/');
    while (!logDirectory.empty() && logDirectory.back() == u'/') logDirectory.pop_back();
    logDirectory.push_back(u'/');
    if (!PathExists(logDirectory)) commonutil::CreateDirectoryRecursive(logDirectory.c_str());

    return m_appComponent.InitFrameWork(programDirectory, logDirectory.c_str()) != 0;
}

bool QzApplication::Init()
{
    if (m_appComponent.CreateComponents() == 0) return false;
    AppConfigParam* param = m_appConfig.GetAppConfigParam();
    // Only the log line needs the parameters; without them Init still succeeds.
    if (param) {
        QZLOGW(u"QzApplication::Init ClientVision: %s,ClientProductID: %s,lsDefServer:%d. \n", param->Version.c_str(),
               param->ProductID.c_str(), static_cast<int>(param->DefaultServerList.size()));
    }
    return true;
}

void QzApplication::UnInit()
{
    QZLOG_ENTRY("meetingcore::QzApplication::UnInit");
    std::list<std::unique_ptr<MeetingApplication>> meetings;
    {
        std::lock_guard<std::recursive_mutex> guard(m_meetingsLock);
        // The swap empties the shared list in one step, so the loop below runs without the lock
        // while other threads already find no meetings.
        meetings.swap(m_meetings);
    }
    for (auto& meeting : meetings) {
        meeting->Destroy();
        meeting.reset();
    }
    // Ends the release thread after it has released everything handed to it.
    commonutil::SingleObject<PointerReleaseUtil>::Release();
    QZLOGW(u"QzApplication::UnInit over.\n");
}

void QzApplication::OnObjectDestroy()
{
    QZLOG_ENTRY("meetingcore::QzApplication::OnObjectDestroy");
    // The destructor makes this call too, so AppComponent::Release has to tolerate a second run.
    m_appComponent.Release();
}

bool QzApplication::CreateMeeting(threadpump::IMsgPump* pump, IMeetingApplication* parent,
                                  IMeetingApplication** out)
{
    QZLOG_ENTRY("meetingcore::QzApplication::CreateMeeting");
    if (!out) return false;
    auto meeting = std::make_unique<MeetingApplication>();
    // Null both for no parent and for a parent of another class; Init is passed null in either
    // case.
    MeetingApplication* parentMeeting = dynamic_cast<MeetingApplication*>(parent);
    // On failure the unique_ptr deletes the new meeting, and out is left unwritten.
    if (!meeting->Init(pump, parentMeeting)) return false;
    *out = meeting.get();
    std::lock_guard<std::recursive_mutex> guard(m_meetingsLock);
    m_meetings.push_back(std::move(meeting));
    return true;
}

bool QzApplication::GetMeeting(uint32_t roomId, IMeetingApplication** out)
{
    QZLOG_ENTRY("meetingcore::QzApplication::GetMeeting");
    if (!out) return false;
    std::lock_guard<std::recursive_mutex> guard(m_meetingsLock);
    for (auto& meeting : m_meetings) {
        auto* container = meeting->GetDataContainer();
        auto* config = container ? container->GetMeetingConfig() : nullptr;
        auto* room = config ? config->GetRoomInfo() : nullptr;
        // A meeting with a null link in this chain is skipped. When nothing matches, out is left
        // alone.
        if (room && room->RoomID == roomId) {
            *out = meeting.get();
            return true;
        }
    }
    return false;
}

void QzApplication::DestoryMeeting(IMeetingApplication* meeting)
{
    QZLOG_ENTRY("meetingcore::QzApplication::DestoryMeeting");
    std::unique_lock<std::recursive_mutex> guard(m_meetingsLock);
    // Compares addresses without dereferencing the argument, so a stale pointer is not read. Null
    // matches nothing, because the list holds no null entries.
    auto found = std::find_if(m_meetings.begin(), m_meetings.end(),
                              [meeting](const auto& listed) { return listed.get() == meeting; });
    // Only what the list holds is destroyed: a pointer destroyed before (or never created here)
    // must not be deleted again.
    if (found == m_meetings.end()) {
        QZLOG("QzApplication::DestoryMeeting %p is not a meeting of this application, ignored.\n",
              static_cast<void*>(meeting));
        return;
    }
    std::unique_ptr<MeetingApplication> application = std::move(*found);
    m_meetings.erase(found);
    guard.unlock();
    application->Destroy();
    application.reset();
    QZLOGW(u"QzApplication::DestoryMeeting over.\n");
}

void QzApplication::ForEachMeeting(std::function<void(MeetingApplication*)> callback)
{
    if (!callback) return;
    // The lock stays held across the callbacks. It is recursive, so a callback may call
    // GetMeeting, but it must not destroy the meeting it was given: that would erase the list node
    // the loop stands on.
    std::lock_guard<std::recursive_mutex> guard(m_meetingsLock);
    for (auto& meeting : m_meetings) callback(meeting.get());
}

} // namespace meetingcore
