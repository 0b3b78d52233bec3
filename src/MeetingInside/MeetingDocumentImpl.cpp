/*
 * Logs into the meeting's file server, repeats a failed login, reports the final result as a start
 * condition and keeps a list of the server's files. Init registers with the room's actions and
 * asks for the login; the answer arrives in OnFileServerLogined, which either schedules Retry on
 * the timer or passes the result to the data container. m_lock guards the session state and the
 * file list, m_timerLock only the timer, and calls that can lead back into this object are made
 * with neither lock held. Detach and UnInit both go through LeaveActions.
 */
#include "MeetingInside/MeetingDocumentImpl.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideObjects.h"
#include "app/MeetingApplication.h"
#include "config/IAppConfig.h"
#include "room/IMeetingStateAction.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

bool SameGuid(const GUID& a, const GUID& b)
{
    // The comparison is bytewise, which suits GUID as its 16 bytes hold no padding.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

bool IsZeroGuid(const GUID& id)
{
    return SameGuid(id, GUID{});
}

} // namespace

MeetingDocumentImpl::MeetingDocumentImpl(MeetingInsideObjects* holder, commonutil::IMonotonicClock* clock)
    : MeetingInsideObject(holder), m_clock(clock)
{
}

MeetingDocumentImpl::~MeetingDocumentImpl()
{
    // The room may be gone by now: only the pending retry is stopped.
    std::lock_guard<std::mutex> guard(m_timerLock);
    if (m_timer) m_timer->Stop();
}

bool MeetingDocumentImpl::Init(meetingcore::IMeetingApplication* meeting)
{
    if (!meeting) return false;
    auto* state = dynamic_cast<meetingcore::IMeetingStateAction*>(meeting->GetAction(meetingcore::MAT_ROOM));
    if (!state) return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stateAction = state;
    }
    // From here on a false return leaves this registration in place; Detach or UnInit ends it
    // through the stored m_stateAction.
    state->AddNotify(static_cast<meetingcore::IMeetingStateNotify*>(this));
    auto* file = dynamic_cast<meetingcore::IMeetingFileAction*>(meeting->GetAction(meetingcore::MAT_FILE));
    if (!file) return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fileAction = file;
        m_meeting = meeting;
        // Cleared before the file listener is registered, so an answer finds the new session's
        // state. A leftover m_finished would make OnFileServerLogined ignore the new login.
        m_reported = false;
        m_finished = false;
        m_factor = 0;
        m_failures = 0;
        m_attempts = 0;
    }
    file->AddNotify(static_cast<meetingcore::IMeetingFileNotify*>(this));
    // The result is not needed: a first login that cannot be asked for leaves no condition to wait
    // for, or takes back the one it just added, so Init still succeeds.
    LoginFileServer(0);
    return true;
}

bool MeetingDocumentImpl::LoginFileServer(int factor)
{
    meetingcore::IMeetingApplication* meeting = nullptr;
    meetingcore::IMeetingFileAction* file = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        QZLOG("%s(), factor=%d, m_factor=%d.", "MeetingDocumentImpl::LoginFileServer", factor, m_factor);
        // The pointers are copied so that the login is asked for without m_lock; an answer given
        // inside that call takes the same lock in OnFileServerLogined.
        meeting = m_meeting;
        file = m_fileAction;
    }
    meetingcore::IAppConfig* config = meeting ? meeting->GetAppConfig() : nullptr;
    if (!config || !file) return false;
    const std::u16string folder = config->GetTempPath();
    if (folder.empty()) return false;
    // A first login's condition is registered before the login is asked for: the answer may
    // come before the call returns.
    MeetingInsideDataContainer* container = m_holder ? m_holder->dataContainer.get() : nullptr;
    int id = factor;
    // The id stays 0 without a container or when the file server is no start condition, and is -1
    // when no condition could be added. In these cases m_factor is left alone and the login goes
    // ahead without a condition.
    if (factor == 0 && container && container->IsFileServerFactor()) id = container->AddStartMeetingFactor();
    if (id > 0) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_factor = id;
    }
    if (!file->LoginFileServer(folder.c_str())) {
        // Only a condition added by this very call is taken back. A retry's condition stays, and
        // Retry reports it as failed.
        if (factor == 0 && id > 0 && container) {
            container->RemoveStartMeetingFactor(id);
            std::lock_guard<std::mutex> guard(m_lock);
            m_factor = 0;
        }
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_attempts;
    return true;
}

// Treats a result of 0 as success and repeats a failure until the limit. With kMaxLoginAttempts at
// 3, the first failure makes m_failures 1 and the second makes it 2, each scheduling a retry; the
// third makes it 3, which is no longer below the limit, so the failure is final. Answers after a
// final one are ignored.
void MeetingDocumentImpl::OnFileServerLogined(int result)
{
    int factor = 0;
    bool retry = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        QZLOG("MeetingDocumentImpl::OnFileServerLogined res=%d, retry_for_login_current=%d.\n", result, m_failures);
        if (m_reported || m_finished) {
            QZLOG("MeetingDocumentImpl::OnFileServerLogined: login already reported, ignored.\n");
            return;
        }
        factor = m_factor;
        // A success does not raise the counter, and without a file action there is nothing to
        // retry with, so that failure is final at once.
        if (result != 0 && ++m_failures < kMaxLoginAttempts && m_fileAction) {
            QZLOG("MeetingDocumentImpl::OnFileServerLogined, retry %u/%u.\n", static_cast<unsigned>(m_failures),
                  static_cast<unsigned>(kMaxLoginAttempts - 1));
            retry = true;
        } else {
            m_failures = 0;
            m_finished = true;
            if (result == 0) m_reported = true;
        }
    }
    if (retry) {
        std::lock_guard<std::mutex> guard(m_timerLock);
        if (!m_timer) m_timer = std::make_unique<commonutil::CancellableTimer>(m_clock);
        // The factor travels with the callback, so the repeated login reports to the condition the
        // first one added.
        m_timer->Schedule(kRetryDelayMs, [this, factor] { Retry(factor); });
        return;
    }
    MeetingInsideDataContainer* container = m_holder ? m_holder->dataContainer.get() : nullptr;
    // Factor 0 means that the login carries no condition. The call is made without m_lock, as the
    // last condition to report can start the meeting from inside it.
    if (container && factor != 0) container->UpdateStartMeetingFactor(factor, result == 0, result);
}

void MeetingDocumentImpl::Retry(int factor)
{
    if (LoginFileServer(factor)) return;
    // A retry that could not even be asked for ends the condition, so the start does not wait
    // for an answer that will never come.
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // An answer may have closed the condition in the meantime, or UnInit may have dropped the
        // meeting; in both cases there is nothing left to report.
        if (m_finished || !m_meeting) return;
        m_finished = true;
        m_failures = 0;
    }
    QZLOG("MeetingDocumentImpl::Retry: the login could not be asked for again.\n");
    MeetingInsideDataContainer* container = m_holder ? m_holder->dataContainer.get() : nullptr;
    if (container && factor != 0) container->UpdateStartMeetingFactor(factor, false, -1);
}

void MeetingDocumentImpl::LeaveActions()
{
    std::unique_ptr<commonutil::CancellableTimer> timer;
    {
        std::lock_guard<std::mutex> guard(m_timerLock);
        // Moved out so that Stop runs without m_timerLock. A running retry may get its answer
        // inside the login call and then needs that lock to schedule the next one, so waiting for
        // it with the lock held could deadlock.
        timer.swap(m_timer);
    }
    // Waits for a retry that is running; the timer is never stopped from its own callback.
    if (timer) timer->Stop();
    meetingcore::IMeetingStateAction* state = nullptr;
    meetingcore::IMeetingFileAction* file = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Swapped out under the lock, so a second call finds nulls and each registration is
        // removed once.
        std::swap(state, m_stateAction);
        std::swap(file, m_fileAction);
        m_reported = false;
    }
    if (state) state->RemoveNotify(static_cast<meetingcore::IMeetingStateNotify*>(this));
    if (file) file->RemoveNotify(static_cast<meetingcore::IMeetingFileNotify*>(this));
}

void MeetingDocumentImpl::Detach()
{
    LeaveActions();
}

void MeetingDocumentImpl::UnInit()
{
    LeaveActions();
    std::lock_guard<std::mutex> guard(m_lock);
    m_meeting = nullptr;
}

bool MeetingDocumentImpl::IsLoginReported() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reported;
}

int MeetingDocumentImpl::GetFactor() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_factor;
}

size_t MeetingDocumentImpl::PendingRetries()
{
    std::lock_guard<std::mutex> guard(m_timerLock);
    return m_timer ? m_timer->Pending() : 0;
}

int MeetingDocumentImpl::GetLoginAttempts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_attempts;
}

std::list<MeetingDocumentImpl::FileEntry> MeetingDocumentImpl::GetFileList() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns a copy, so the caller can walk it while the server's callbacks change the list.
    return m_files;
}

void MeetingDocumentImpl::AddEntry(const filemanager::FileItem* item)
{
    if (!item) return;
    FileEntry entry;
    entry.id = item->id;
    entry.parentId = item->parentId;
    // The search stops at the array's end, so a name that fills all kFileNameChars without a
    // terminator is taken whole.
    const char16_t* end = std::find(item->name, item->name + filemanager::kFileNameChars, u'\0');
    entry.name.assign(item->name, end);
    entry.size = item->size;
    entry.isDir = item->isDir != 0;
    entry.ownerUserId = item->ownerUserId;
    // An item directly under the zero id gets this fixed name in place of the reported one; a
    // later OnRenameRep can still replace it.
    if (IsZeroGuid(entry.parentId)) entry.name = u"Whiteboard_Document";
    std::lock_guard<std::mutex> guard(m_lock);
    m_files.push_back(std::move(entry));
}

// The caller holds m_lock. An id that is not listed removes nothing, and repeated entries of one
// id all go.
void MeetingDocumentImpl::RemoveEntryLocked(const GUID& id)
{
    m_files.remove_if([&](const FileEntry& entry) { return SameGuid(entry.id, id); });
}

void MeetingDocumentImpl::OnAddFile(const filemanager::FileItem* item)
{
    AddEntry(item);
}

void MeetingDocumentImpl::OnAddDir(const filemanager::FileItem* item)
{
    AddEntry(item);
}

void MeetingDocumentImpl::OnDelFile(const filemanager::FileItem* item)
{
    if (!item) return;
    std::lock_guard<std::mutex> guard(m_lock);
    RemoveEntryLocked(item->id);
}

// Collects the folder's contents level by level, then deletes them. If A holds B and B holds c,
// the walk visits A, finds B, visits B, finds c, and ends when c has no children; B and c are
// removed, then A.
void MeetingDocumentImpl::OnDelDir(const filemanager::FileItem* item)
{
    if (!item) return;
    std::lock_guard<std::mutex> guard(m_lock);
    // Everything below the folder, at any depth; a cycle of parent ids ends the walk.
    std::list<GUID> pending{item->id};
    std::list<GUID> below;
    while (!pending.empty()) {
        const GUID parent = pending.front();
        pending.pop_front();
        for (const FileEntry& entry : m_files) {
            if (!SameGuid(entry.parentId, parent)) continue;
            const bool seen = std::any_of(below.begin(), below.end(), [&](const GUID& id) { return SameGuid(id, entry.id); });
            if (seen || SameGuid(entry.id, item->id)) continue;
            below.push_back(entry.id);
            pending.push_back(entry.id);
        }
    }
    // Removal waits until the walk is over, since the walk iterates m_files and finds each level
    // through the parent ids stored there.
    for (const GUID& id : below) RemoveEntryLocked(id);
    RemoveEntryLocked(item->id);
}

void MeetingDocumentImpl::OnRenameRep(const GUID* id, const char16_t* newName, short)
{
    if (!id || !newName) return;
    std::lock_guard<std::mutex> guard(m_lock);
    for (FileEntry& entry : m_files)
        if (SameGuid(entry.id, *id)) entry.name = newName;
}

void MeetingDocumentImpl::OnMoveFileRep(const GUID* id, const GUID* newParentId, short)
{
    if (!id || !newParentId) return;
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the moved entry changes: what lies below a moved folder refers to it by id and so moves
    // along. The name is kept, even when the new parent is the zero id.
    for (FileEntry& entry : m_files)
        if (SameGuid(entry.id, *id)) entry.parentId = *newParentId;
}
