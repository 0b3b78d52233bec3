/*
 * Steps each running poll through the user list of its entry and reports every step to a notify.
 * Operations edit the entry and poll tables under m_lock. A worker thread runs Tick, which counts
 * the polls down, collects the changed ones in m_reports and posts a message to itself.
 * HandleProcess then copies the reports on the pump thread and calls the notify without the lock.
 * The pump client must be set before Init, and UnInit ends both the thread and the registration.
 */
#include "av/MeetingLocalVideoPolling.h"

#include "av/OwnPumpMessage.h"
#include "CommonUtil/QzCLogUtil.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"

#include <chrono>
#include <vector>

namespace meetingcore {

MeetingLocalVideoPolling::MeetingLocalVideoPolling(commonutil::IMonotonicClock* clock)
    : m_clock(clock ? clock : commonutil::GetSystemClock())
{
}

MeetingLocalVideoPolling::~MeetingLocalVideoPolling()
{
    UnInit();
}

// Can be called again: the handlers and the thread are set up once, and a later call just replaces
// the notify.
bool MeetingLocalVideoPolling::Init(IMeetingLocalVideoPollingNotify* notify)
{
    threadpump::IMsgPump* pump = m_pumpClient ? m_pumpClient->GetMsgPump() : nullptr;
    if (!pump) return false;
    if (!m_registered) {
        if (!pump->AddMsgHandler(this)) return false;
        if (!pump->AddMsgHandlerForId(kMsgVideoPolling, this)) {
            // Takes back the first registration, so that a failed Init leaves nothing registered
            // and can be tried again.
            pump->RemoveMsgHandler(this);
            return false;
        }
        m_registered = true;
    }
    {
        WBASELIB::WAutoLock lock(&m_lock);
        m_notify = notify;
    }
    if (!m_thread.joinable()) {
        m_ticks = 0;
        // Set before the thread exists, because Run leaves its loop as soon as it reads 0.
        m_running = 1;
        m_clock->Subscribe(this, [this] {
            {
                // The flag is set under m_waitLock, so a clock step that falls between Run's clock
                // read and its wait is still seen by the wait's predicate.
                std::lock_guard<std::mutex> guard(m_waitLock);
                m_clockMoved = true;
            }
            m_wake.notify_all();
        });
        // The first tick is due 500 ms after Init, not after the thread got going.
        uint64_t due = m_clock->NowMs() + kTickMs;
        m_thread = std::thread([this, due] { Run(due); });
    }
    return true;
}

void MeetingLocalVideoPolling::UnInit()
{
    {
        WBASELIB::WAutoLock lock(&m_lock);
        // Cleared first: a message that takes the lock after this finds no notify and calls
        // nobody.
        m_notify = nullptr;
    }
    // Outside the lock: from another thread this waits for a running 1008, which takes the lock.
    if (m_registered) {
        threadpump::IMsgPump* pump = m_pumpClient ? m_pumpClient->GetMsgPump() : nullptr;
        if (pump) pump->RemoveMsgHandler(this);
        m_registered = false;
    }
    // Joined before the tables are emptied, since a tick still running could fill m_reports again.
    StopThread();
    WBASELIB::WAutoLock lock(&m_lock);
    m_entries.clear();
    m_polls.clear();
    m_reports.clear();
}

void MeetingLocalVideoPolling::StopThread()
{
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(m_waitLock);
        // Although atomic, it is changed under m_waitLock; otherwise the wake-up could slip in
        // between Run's check and its sleep and be missed until the wait times out.
        m_running = 0;
    }
    m_wake.notify_all();
    m_thread.join();
    m_clock->Unsubscribe(this);
}

void MeetingLocalVideoPolling::RequestPollingList()
{
    PostOwnMessage(m_pumpClient, this, kMsgVideoPolling, kPostList);
}

// The caller holds m_lock. remainingMs starts at 0, so the first tick takes it to -500 and the
// poll is due at once instead of after a full interval.
void MeetingLocalVideoPolling::Activate(const VideoPollingParam& entry)
{
    if (m_polls.count(entry.ID)) return;
    ActivePoll poll;
    poll.state.ID = entry.ID;
    poll.state.Operation = kStateRunning;
    poll.state.Screen = entry.Screen;
    poll.state.Window = entry.Window;
    poll.state.Interval = entry.Interval;
    m_polls.emplace(entry.ID, poll);
}

void MeetingLocalVideoPolling::OperateVideoPolling(int32_t operation, const VideoPollingParam& param)
{
    if (!m_pumpClient) return;
    WBASELIB::WAutoLock lock(&m_lock);
    switch (operation) {
    case kOperationAdd:
        m_entries[param.ID] = param;
        if (param.Status == kEntryPolling) Activate(param);
        break;
    case kOperationUpdate: {
        auto it = m_entries.find(param.ID);
        if (it == m_entries.end()) break;
        // Compared before the entry is overwritten, as the old Status is gone afterwards.
        bool statusChanged = it->second.Status != param.Status;
        it->second = param;
        if (!statusChanged) break;
        if (param.Status == kEntryPolling) {
            Activate(param);
        } else if (auto poll = m_polls.find(param.ID); poll != m_polls.end()) {
            poll->second.remainingMs = 0;
            // Just marked, not erased: Tick must still find the poll to report its stop.
            poll->second.state.Operation = kStateStopped;
        }
        break;
    }
    case kOperationStop: {
        auto it = m_entries.find(param.ID);
        if (it == m_entries.end()) break;
        if (auto poll = m_polls.find(param.ID); poll != m_polls.end()) poll->second.state.Operation = kStateStopped;
        it->second.Status = kEntryStopped;
        break;
    }
    default:
        break;
    }
}

std::map<uint8_t, VideoPollingParam> MeetingLocalVideoPolling::GetVideoPollingTableCopy()
{
    WBASELIB::WAutoLock lock(&m_lock);
    return m_entries;
}

// `due` moves on by fixed steps, not from the current time, so late ticks are caught up and do not
// drift. With due at 500 and the clock jumping to 1600, the ticks for 500, 1000 and 1500 run back
// to back and the next is due at 2000.
void MeetingLocalVideoPolling::Run(uint64_t due)
{
    for (;;) {
        if (!m_running) break;
        // The clock is read without m_waitLock: a manual clock calls our listener under its own lock.
        if (m_clock->NowMs() >= due) {
            Tick();
            due += kTickMs;
            // Counted after Tick returns, so whoever sees the new count knows that the tick's work
            // is done.
            ++m_ticks;
            continue;
        }
        std::unique_lock<std::mutex> guard(m_waitLock);
        // The 100 ms limit makes the loop read the clock again even when no listener call arrives.
        m_wake.wait_for(guard, std::chrono::milliseconds(100), [this] { return !m_running || m_clockMoved; });
        m_clockMoved = false;
    }
}

void MeetingLocalVideoPolling::Tick()
{
    WBASELIB::WAutoLock lock(&m_lock);
    m_reports.clear();
    for (auto& [id, poll] : m_polls) {
        if (poll.state.Operation == kStateStopped) {
            // A stopped poll is listed again on every tick until HandleProcess has erased it.
            m_reports.push_back(poll.state);
            continue;
        }
        // With an Interval of 2 the countdown goes 2000, 1500, 1000, 500, 0, so the poll moves on
        // in the fourth tick.
        poll.remainingMs -= static_cast<int64_t>(kTickMs);
        if (poll.remainingMs > 0) continue;
        auto entry = m_entries.find(id);
        if (entry == m_entries.end() || entry->second.Status == kEntryStopped) continue;
        // Without a change the countdown is not reloaded, so the poll tries again on the next
        // tick.
        if (!AdvanceState(entry->second, poll.state)) continue;
        poll.remainingMs = static_cast<int64_t>(poll.state.Interval) * 1000;
        m_reports.push_back(poll.state);
    }
    if (!m_reports.empty()) PostOwnMessage(m_pumpClient, this, kMsgVideoPolling, kPostEntries);
}

bool MeetingLocalVideoPolling::IsPresentUser(uint32_t userId)
{
    MeetingUserManager* users = m_container ? m_container->GetUserManager() : nullptr;
    if (!users || userId == 0 || userId == users->GetLocalUserID()) return false;
    RoomUserInfo* copy = nullptr;
    if (!users->GetUserCopy(userId, &copy) || !copy) return false;
    bool present = copy->LocalFlag != 1;
    // The copy must be given back to the user manager, after LocalFlag has been read from it.
    users->FreeUserCopy(copy);
    return present;
}

// Looks from NextUserID to the end of the list for a present user. For users 10, 20, 30 with 20
// next but absent and 30 present, 30 becomes current and 10 next. A poll with no current user
// takes the first pair, as does one whose search finds nobody. Fewer than two users never change
// the state.
bool MeetingLocalVideoPolling::AdvanceState(const VideoPollingParam& entry, VideoPollingState& state)
{
    std::vector<uint32_t> users(entry.UserList.begin(), entry.UserList.end());
    if (users.size() < 2) return false;
    uint32_t current = users[0];
    uint32_t next = users[1];
    if (state.CurrentUserID != 0) {
        for (size_t i = 0; i < users.size(); ++i) {
            if (users[i] != state.NextUserID) continue;
            for (size_t j = i; j < users.size(); ++j) {
                if (!IsPresentUser(users[j])) continue;
                current = users[j];
                next = users[(j + 1) % users.size()];
                break;
            }
            break;
        }
    }
    if (current == state.CurrentUserID && next == state.NextUserID) return false;
    state.CurrentUserID = current;
    state.NextUserID = next;
    return true;
}

bool MeetingLocalVideoPolling::HandleProcess(commonutil::Message* message)
{
    if (!message || message->id != kMsgVideoPolling) return false;
    // Read before the message goes back to the pool, after which it must not be touched.
    uintptr_t what = message->data1;
    FreeOwnMessage(m_pumpClient, this, message);
    // Copies are taken under the lock and handed out after it, so a notify may call back in.
    IMeetingLocalVideoPollingNotify* notify = nullptr;
    std::list<VideoPollingParam> list;
    std::list<VideoPollingState> states;
    {
        WBASELIB::WAutoLock lock(&m_lock);
        notify = m_notify;
        if (what == kPostList) {
            for (const auto& [id, entry] : m_entries)
                if (entry.Status != kEntryStopped) list.push_back(entry);
        } else if (what == kPostEntries) {
            states = m_reports;
            for (auto it = m_reports.begin(); it != m_reports.end();) {
                if (it->Operation == kStateStopped) {
                    // The stop has been copied into `states`, so the poll can go now; this happens
                    // even when there is no notify.
                    m_polls.erase(it->ID);
                    it = m_reports.erase(it);
                } else {
                    ++it;
                }
            }
        } else {
            return true;
        }
    }
    if (!notify) return true;
    if (what == kPostList) {
        notify->OnPollingList(list);
    } else {
        // The pointer is to a local copy and is valid only during the call.
        for (const VideoPollingState& state : states) notify->OnPollingEntry(&state);
    }
    return true;
}

} // namespace meetingcore
