// The online manager stand-in: a simulated PaaS presence. Logins, drops, reconnections and
// tunnel joins happen in this component only, as the test control scripts them, and every
// outcome reaches the listeners on the component's own thread after the call has returned.
#include "CommonUtil/ExitProof.h"
#include "ComponentEntryHelper.h"
#include "ConfigCenter.h"
#include "MeetingManagers.h"
#include "OnlineManagerTestControl.h"
#include "XvpConnection.h"

#include "CommonUtil/QzCLogUtil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using onlinemanager::OnlineResult;

// Also used by Drop when the configuration has no readable value or holds zero or less.
constexpr int kDefaultPollMs = 1000;

// These switches and counters are shared by every component in the process, so a setting outlives
// the component it was made for. They are atomic because the test control writes them while
// callers and worker threads read them.
std::atomic<int> g_liveObjects{0};
std::atomic<bool> g_refuseAccess{false};
std::atomic<bool> g_refuseLogin{false};
std::atomic<int32_t> g_offlineCode{0};
std::atomic<bool> g_onlineInsideLogin{false};
std::atomic<int32_t> g_joinError{0};
std::atomic<int> g_failReconnects{0};
std::atomic<int32_t> g_reconnectReason{0};
// This total and the poll count below only grow; a test compares the value before and after a step
// rather than expecting a start from zero.
std::atomic<int> g_acknowledged{0};
std::atomic<int> g_polls{0};
std::atomic<int32_t> g_avmpConnectionError{0};
// Guards g_stateText, which is a string and so cannot be swapped atomically like the values above.
std::mutex g_textLock;
std::u16string g_stateText;

// The first value is 1 for success and 0 for failure; the second carries the code and stays 0 on
// success.
OnlineResult Succeeded() { return OnlineResult{1, 0}; }
OnlineResult Failed(int32_t code) { return OnlineResult{0, code}; }

// Copies `text` with its terminator; false when it does not fit.
bool CopyText(const std::u16string& text, char16_t* buffer, int capacity)
{
    // The size test is "greater or equal" to leave room for the terminator: "true" has 4
    // characters, so a capacity of 4 is refused and 5 is enough. A refusal leaves the buffer
    // untouched.
    if (!buffer || capacity <= 0 || text.size() >= static_cast<size_t>(capacity)) return false;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return true;
}

// The component's thread: tasks in posting order, and the poll of a lost connection.
class Worker {
public:
    // The thread starts inside the constructor and sleeps until something is posted.
    Worker() : m_thread([this] { Run(); }) {}
    ~Worker() { Stop(); }

    void Post(std::function<void()> task)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // After Stop a task is discarded, and the caller gets no sign of it.
        if (m_stop) return;
        m_tasks.push_back(std::move(task));
        m_wake.notify_all();
    }
    // `poll` runs every `interval` until it returns false or another poll replaces it.
    void StartPolling(std::chrono::milliseconds interval, std::function<bool()> poll)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_interval = interval;
        m_poll = std::move(poll);
        // The first poll comes one full interval after the start, not at once.
        m_nextPoll = std::chrono::steady_clock::now() + interval;
        m_wake.notify_all();
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
            // Tasks still waiting are dropped without running, while one already running finishes
            // before the join below returns. Clearing the handle by joining makes a second Stop
            // harmless, so UnInit and the destructor may both call it.
            m_tasks.clear();
            m_poll = nullptr;
            m_wake.notify_all();
        }
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
        else if (m_thread.joinable()) m_thread.detach();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_stop) {
            // Tasks go before the poll, even one that is due, so a posted login or report is not
            // held back by a lost connection.
            if (!m_tasks.empty()) {
                auto task = std::move(m_tasks.front());
                m_tasks.pop_front();
                // The lock is open while the task runs, because a task may call Post or
                // StartPolling, which take this same non-recursive mutex. The task was moved out
                // of the queue first, so changes to the queue cannot touch it.
                guard.unlock();
                task();
                guard.lock();
            } else if (m_poll) {
                if (std::chrono::steady_clock::now() < m_nextPoll) {
                    m_wake.wait_until(guard, m_nextPoll);
                    // The wait may end early, through a new task, a stop, a replaced poll or a
                    // spurious wake-up, so the loop looks at everything again instead of polling
                    // straight away.
                    continue;
                }
                // A copy, not a move: the stored function has to stay in place for the next round.
                auto poll = m_poll;
                guard.unlock();
                bool again = poll();
                guard.lock();
                // Counted from the end of the poll, so a slow one is followed by a whole interval
                // of rest and missed rounds are not made up.
                m_nextPoll = std::chrono::steady_clock::now() + m_interval;
                if (!again) m_poll = nullptr;
            } else {
                m_wake.wait(guard);
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::function<bool()> m_poll;
    std::chrono::milliseconds m_interval{kDefaultPollMs};
    std::chrono::steady_clock::time_point m_nextPoll;
    bool m_stop = false;
    std::thread m_thread;
};

// Listeners; a removal waits for a report in progress, so none runs after RemoveNotify returned.
template <class Notify>
class NotifyList {
public:
    void Add(Notify* notify)
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Null and already listed listeners are ignored, so adding one twice still gives one
        // report, and a single Remove is enough.
        if (notify && std::find(m_list.begin(), m_list.end(), notify) == m_list.end()) m_list.push_back(notify);
    }
    void Remove(Notify* notify)
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_list.erase(std::remove(m_list.begin(), m_list.end(), notify), m_list.end());
    }
    void Clear()
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_list.clear();
    }
    // The lock is held throughout the calls, which is what makes Remove on another thread wait. It
    // is recursive so that a listener may add or remove listeners from inside its own callback. A
    // thread calling Remove must not hold a lock that a callback needs, or the two would wait for
    // each other.
    void ForEach(const std::function<void(Notify*)>& call)
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // The loop walks a copy because callbacks may change the list. The search in the live list
        // skips a listener removed by an earlier callback of this round; one added during the
        // round is first called in the next.
        std::vector<Notify*> current = m_list;
        for (Notify* notify : current)
            if (std::find(m_list.begin(), m_list.end(), notify) != m_list.end()) call(notify);
    }

private:
    std::recursive_mutex m_lock;
    std::vector<Notify*> m_list;
};

// The connection is in one of three states: online, dropped (m_dropped, being polled) or offline
// with neither flag set. Login, Logout, Drop and Poll move between them under m_lock, and that
// lock is released before listeners are called, since a listener may ask for the state again and
// the mutex is not recursive.
class PaasOnline final : public onlinemanager::IPaasOnline, public onlinemanager::IPaasUserState {
public:
    PaasOnline(Worker& worker, IConfigCenter* center) : m_worker(worker), m_center(center) {}

    void AddNotify(onlinemanager::IPaasOnlineNotify* notify) override { m_notifies.Add(notify); }
    void RemoveNotify(onlinemanager::IPaasOnlineNotify* notify) override { m_notifies.Remove(notify); }
    void ClearNotify() { m_notifies.Clear(); }

    OnlineResult QueryPaasAccess(onlinemanager::LoginParam* param) override
    {
        if (!param) return Failed(E_INVALIDARG);
        if (g_refuseAccess) {
            QZLOG("OnlineManager: PaaS access refused.\n");
            return Failed(1);
        }
        return Succeeded();
    }

    OnlineResult LoginPaas(onlinemanager::LoginParam* param, bool force) override
    {
        (void)force;
        if (!param) return Failed(E_INVALIDARG);
        if (g_refuseLogin) {
            QZLOG("OnlineManager: PaaS login refused.\n");
            return Failed(1);
        }
        // Read once here and carried into the task, so a later change by the test control does not
        // alter a login already accepted.
        int32_t offline = g_offlineCode.load();
        if (offline == 0 && g_onlineInsideLogin) {
            // This branch reports on the caller's own thread before LoginPaas returns, unlike the
            // posted path below. A non-zero offline code takes precedence and goes through the
            // posted path.
            SetOnline(true);
            m_notifies.ForEach([](onlinemanager::IPaasOnlineNotify* n) { n->OnOnline(); });
            return Succeeded();
        }
        m_worker.Post([this, offline] {
            // Setting the state before the report lets a listener that asks for it inside OnOnline
            // or OnOffline read the new value. A success result from LoginPaas therefore means
            // accepted, not online.
            SetOnline(offline == 0);
            if (offline == 0)
                m_notifies.ForEach([](onlinemanager::IPaasOnlineNotify* n) { n->OnOnline(); });
            else
                m_notifies.ForEach([offline](onlinemanager::IPaasOnlineNotify* n) { n->OnOffline(offline); });
        });
        return Succeeded();
    }

    OnlineResult GetStateValue(int kind, char16_t* buffer, int capacity) override
    {
        std::u16string text;
        // Kind 0 gives the connection state as text and kind 1 the scripted text. "false" with its
        // terminator needs a capacity of 6.
        if (kind == 0) {
            text = IsOnline() ? u"true" : u"false";
        } else if (kind == 1) {
            std::lock_guard<std::mutex> guard(g_textLock);
            text = g_stateText;
        } else {
            return Failed(E_INVALIDARG);
        }
        return CopyText(text, buffer, capacity) ? Succeeded() : Failed(E_INVALIDARG);
    }

    int GetUserState(onlinemanager::IPaasUserState** state) override
    {
        if (!state) return E_POINTER;
        *state = this;
        // The state interface is this same object, handed out without a reference being added; it
        // lives as long as the component.
        return 0;
    }

    OnlineResult Logout() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A dropped connection still counts as logged in here, so logging out while it is being
        // polled succeeds, and the cleared flag ends the polling at its next round.
        if (!m_online && !m_dropped) return Failed(1);
        m_online = false;
        m_dropped = false;
        m_presence.clear();
        m_published = false;
        return Succeeded();
    }

    OnlineResult AcknowledgeReconnect() override
    {
        // Only counted, for the test control to read; the connection state does not change.
        ++g_acknowledged;
        return Succeeded();
    }

    void SetReconnectionStrategy(onlinemanager::IReconnectionStrategy* strategy) override
    {
        // Waits for a poll in progress: the old strategy is not asked after this returns.
        std::lock_guard<std::recursive_mutex> guard(m_strategyLock);
        m_strategy = strategy;
    }

    // IPaasUserState: the presence text is published only while online. The service forgets it
    // when the connection drops; this side keeps its copy, so GetText still reads it.
    OnlineResult SetText(const char16_t* text) override
    {
        if (!text) return Failed(E_INVALIDARG);
        std::lock_guard<std::mutex> guard(m_lock);
        // Being dropped is not enough: text set during a reconnection is refused and the earlier
        // copy stays.
        if (!m_online) return Failed(1);
        m_presence = text;
        m_published = true;
        return Succeeded();
    }
    OnlineResult GetText(char16_t* buffer, int capacity) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return CopyText(m_presence, buffer, capacity) ? Succeeded() : Failed(E_INVALIDARG);
    }

    // What the service shows others: empty while nothing is published.
    std::u16string PublishedText()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Stays empty after a reconnection until SetText is called again, because going online
        // does not set m_published.
        return m_published ? m_presence : std::u16string();
    }

    bool IsOnline()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_online;
    }

    void Drop(int32_t type)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // A drop counts only while online, so a second one during a reconnection neither
            // reports again nor restarts the polling.
            if (!m_online) return;
            m_online = false;
            m_dropped = true;
            m_published = false;
        }
        int interval = kDefaultPollMs;
        // For example, a configured 250 polls every 250 ms, while 0, -5 or a failed read gives
        // 1000 ms.
        if (m_center && (m_center->GetInt(kOnlineReconnectPollKey, &interval) < 0 || interval <= 0))
            interval = kDefaultPollMs;
        m_worker.Post([this, type, interval] {
            // Listeners hear of the drop before polling starts, so a strategy they install in this
            // callback is in place for the first poll.
            m_notifies.ForEach([type](onlinemanager::IPaasOnlineNotify* n) { n->OnReadyReconnect(type); });
            m_worker.StartPolling(std::chrono::milliseconds(interval), [this, type] { return Poll(type); });
        });
    }

private:
    void SetOnline(bool online)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_online = online;
        // Clearing the flag for both outcomes means that a login made during a drop, successful or
        // not, also ends the polling.
        m_dropped = false;
    }

    // One look at the strategy; false once the connection is back or given up.
    bool Poll(int32_t type)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_dropped) return false; // logged out meanwhile
        }
        {
            std::lock_guard<std::recursive_mutex> guard(m_strategyLock);
            // Counted even when no strategy is set, so the total shows that polling goes on, not
            // how often a strategy was asked.
            ++g_polls;
            // Without a strategy, or with any answer other than 1, nothing is reported and the
            // question is put again next interval. The lock covers the call itself and is released
            // before the listeners are told.
            if (!m_strategy || m_strategy->ShouldReconnect() != 1) return true;
        }
        m_notifies.ForEach([type](onlinemanager::IPaasOnlineNotify* n) { n->OnReconnectStart(type); });
        int left = g_failReconnects.load();
        // Uses up one scripted failure. With a count of 2, the first two attempts the strategy
        // agrees to take it to 1 and then 0 and report failure, and the third connects. The count
        // is shared by all components.
        if (left > 0 && g_failReconnects.compare_exchange_strong(left, left - 1)) {
            int32_t reason = g_reconnectReason.load();
            m_notifies.ForEach([type, reason](onlinemanager::IPaasOnlineNotify* n) { n->OnReconnectFailed(type, reason); });
            return true;
        }
        SetOnline(true);
        m_notifies.ForEach([type](onlinemanager::IPaasOnlineNotify* n) { n->OnReconnectSucess(type); });
        // The false result makes the worker forget this poll.
        return false;
    }

    Worker& m_worker;
    IConfigCenter* m_center;
    NotifyList<onlinemanager::IPaasOnlineNotify> m_notifies;
    std::mutex m_lock;
    bool m_online = false;
    bool m_dropped = false;
    std::u16string m_presence;
    bool m_published = false;
    // Separate from m_lock, so the state can be read while a strategy is being asked; recursive so
    // that a strategy may replace itself from within ShouldReconnect.
    std::recursive_mutex m_strategyLock;
    onlinemanager::IReconnectionStrategy* m_strategy = nullptr;
};

// Joining has two steps: JoinMeeting checks the request on the caller's thread, then a task on the
// shared worker records the outcome and reports it. Only type 1 depends on the PaaS state, and
// only at the moment of the call.
class MeetingTunnel final : public onlinemanager::IMeetingTunnel {
public:
    MeetingTunnel(int type, Worker& worker, PaasOnline& paas) : m_type(type), m_worker(worker), m_paas(paas) {}

    void AddNotify(onlinemanager::IMeetingTunnelNotify* notify) override { m_notifies.Add(notify); }
    void RemoveNotify(onlinemanager::IMeetingTunnelNotify* notify) override { m_notifies.Remove(notify); }
    void ClearNotify() { m_notifies.Clear(); }

    OnlineResult JoinMeeting(const onlinemanager::TunnelJoinParam* param) override
    {
        if (!param) return Failed(E_INVALIDARG);
        // The PaaS tunnel rides on the PaaS connection.
        if (m_type == 1 && !m_paas.IsOnline()) {
            QZLOG("OnlineManager: tunnel 1 refused, PaaS is offline.\n");
            return Failed(1);
        }
        int32_t error = g_joinError.load();
        m_worker.Post([this, error] {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // Set before the report, so a listener can call LeaveMeeting from OnJoinMeeting. A
                // failed join also clears an earlier joined state.
                m_joined = error == 0;
            }
            m_notifies.ForEach([error](onlinemanager::IMeetingTunnelNotify* n) { n->OnJoinMeeting(error); });
        });
        return Succeeded();
    }

    OnlineResult LeaveMeeting() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_joined) return Failed(1);
        m_joined = false;
        return Succeeded();
    }

private:
    int m_type;
    Worker& m_worker;
    PaasOnline& m_paas;
    NotifyList<onlinemanager::IMeetingTunnelNotify> m_notifies;
    std::mutex m_lock;
    bool m_joined = false;
};

class OnlineManagerObject;
std::mutex g_objectsLock;
bool InUse();
// Kept for the library's threads through a process's exit.
commonutil::ExitProof<std::vector<OnlineManagerObject*>> g_objects(commonutil::KeptWhile{&InUse});

// Owns the worker and the three objects that post to it, and hands those out as plain pointers
// that callers must not use after the component is gone. Construction, UnInit and destruction each
// follow an order that keeps the worker from touching a destroyed object.
class OnlineManagerObject : public componententry::NonAggregatedObject<onlinemanager::IOnlineManager> {
public:
    explicit OnlineManagerObject(IUnknown* framework) : m_framework(framework)
    {
        ++g_liveObjects;
        void* center = nullptr;
        // A successful query gives a reference that the destructor releases. On failure the
        // pointer stays null and Drop uses the default interval.
        if (framework && framework->QueryInterface(IID_IConfigCenter, &center) >= 0)
            m_center = static_cast<IConfigCenter*>(center);
        m_paas = std::make_unique<PaasOnline>(m_worker, m_center);
        // The tunnels keep a reference to the PaaS object, so it has to exist first.
        m_tunnel1 = std::make_unique<MeetingTunnel>(1, m_worker, *m_paas);
        m_tunnel2 = std::make_unique<MeetingTunnel>(2, m_worker, *m_paas);
        std::lock_guard<std::mutex> guard(g_objectsLock);
        // Registered last, so DropConnection on another thread finds only objects whose parts are
        // all built.
        g_objects->push_back(this);
    }
    ~OnlineManagerObject() override
    {
        {
            std::lock_guard<std::mutex> guard(g_objectsLock);
            // Done first: DropConnection holds the same lock for its whole walk, so this waits for
            // it and afterwards no new drop can reach the object.
            g_objects->erase(std::remove(g_objects->begin(), g_objects->end(), this), g_objects->end());
        }
        // Needed explicitly, because members are destroyed in reverse order: the worker goes after
        // the PaaS object and the tunnels, and a task still running would use them when they are
        // already gone.
        m_worker.Stop();
        if (m_connection) m_connection->Release();
        if (m_center) m_center->Release();
        --g_liveObjects;
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // Both identifiers lead to the same pointer, and the reference is added only once the
        // request is known to succeed.
        if (iid != IID_IUnknown && iid != onlinemanager::IID_IOnlineManager) return E_NOINTERFACE;
        *object = static_cast<onlinemanager::IOnlineManager*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }

    HRESULT Init(webrequest::IWebRequest*) override { return S_OK; }
    int GetPaasOnline(onlinemanager::IPaasOnline** online) override
    {
        if (!online) return E_POINTER;
        *online = m_paas.get();
        return 0;
    }
    int GetMeetingTunnel(int type, onlinemanager::IMeetingTunnel** tunnel) override
    {
        if (!tunnel) return E_POINTER;
        *tunnel = type == 1 ? m_tunnel1.get() : type == 2 ? m_tunnel2.get() : nullptr;
        // Types other than 1 and 2 leave the caller's pointer null as well as returning the error.
        return *tunnel ? 0 : E_INVALIDARG;
    }
    void UnInit() override
    {
        // Stopped before the lists are cleared, so that queued reports are dropped and the one in
        // progress is over.
        m_worker.Stop();
        m_paas->ClearNotify();
        m_tunnel1->ClearNotify();
        m_tunnel2->ClearNotify();
    }

    // The framework's connection component, which the media processor logs in through.
    int GetXvpConnectionForAVMP(IUnknown** connection) override
    {
        if (!connection) return E_POINTER;
        *connection = nullptr;
        if (int32_t error = g_avmpConnectionError.load()) return error;
        // Keeps two first callers from both querying the framework, which would leave one of the
        // references unreleased.
        std::lock_guard<std::mutex> guard(m_connectionLock);
        if (!m_connection) {
            void* object = nullptr;
            if (!m_framework || m_framework->QueryInterface(avcore::IID_IXvpConnection, &object) < 0 || !object)
                return E_FAIL;
            // The void pointer is turned back into the interface that was asked for before it
            // becomes IUnknown; a direct cast could give a wrong address. The reference is kept
            // for later calls and released in the destructor, and callers receive the pointer
            // without one of their own.
            m_connection = static_cast<IUnknown*>(static_cast<avcore::IXvpConnection*>(object));
        }
        *connection = m_connection;
        return 0;
    }

    PaasOnline& Paas() { return *m_paas; }

private:
    IUnknown* m_framework; // outlives its components
    std::mutex m_connectionLock;
    IUnknown* m_connection = nullptr;
    IConfigCenter* m_center = nullptr;
    Worker m_worker;
    std::unique_ptr<PaasOnline> m_paas;
    std::unique_ptr<MeetingTunnel> m_tunnel1;
    std::unique_ptr<MeetingTunnel> m_tunnel2;
};

const ComponentClassEntry kClasses[] = {
    {u"OnlineManager", &onlinemanager::CLSID_OnlineManager, 0, &componententry::CreateNonAggregated<OnlineManagerObject>},
};

HRESULT CanUnloadNow()
{
    // Asked as the framework goes, whose log centre goes with it: a library kept loaded for its
    // live objects logs nothing until the next class request opens the module again.
    ResetLogUtil();
    return componententry::CanUnloadNow<g_liveObjects>();
}

bool InUse() { return componententry::InUse<g_liveObjects>(); }

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IUnknown* framework, void** object)
{
    // Repeated for every request, since CanUnloadNow may have reset the log in the meantime, and
    // done before creation so that the new object can log.
    InitLogUtil(framework, 1, "OnlineManager");
    return componententry::GetClassObject<kClasses>(clsid, iid, outer, framework, object);
}

// Keeps no state of its own: setters write the shared values, which take effect when a component
// next reads them.
class TestControl : public IOnlineManagerTestControl {
public:
    void RefuseAccess(bool on) override { g_refuseAccess = on; }
    void RefuseLogin(bool on) override { g_refuseLogin = on; }
    void SetOfflineCode(int32_t code) override { g_offlineCode = code; }
    void SetOnlineInsideLogin(bool on) override { g_onlineInsideLogin = on; }
    void SetStateText(const std::u16string& text) override
    {
        std::lock_guard<std::mutex> guard(g_textLock);
        g_stateText = text;
    }
    void DropConnection(int32_t disconnectType) override
    {
        std::lock_guard<std::mutex> guard(g_objectsLock);
        // The lock keeps each object alive during the walk. Drop only changes the state and posts
        // a task, so no listener runs while it is held.
        for (OnlineManagerObject* object : *g_objects) object->Paas().Drop(disconnectType);
    }
    void FailReconnects(int count, int32_t reason) override
    {
        // The reason is stored before the count, so a poll that sees the new count also reads the
        // matching reason.
        g_reconnectReason = reason;
        g_failReconnects = count;
    }
    void SetJoinError(int32_t error) override { g_joinError = error; }
    void SetAvmpConnectionError(int32_t error) override { g_avmpConnectionError = error; }
    int LiveComponents() override { return g_liveObjects.load(); }
    int AcknowledgeCount() override { return g_acknowledged.load(); }
    int StrategyPolls() override { return g_polls.load(); }
    std::u16string PublishedStateText() override
    {
        std::lock_guard<std::mutex> guard(g_objectsLock);
        // With several components alive, this speaks for the one created earliest.
        return g_objects->empty() ? std::u16string() : g_objects->front()->Paas().PublishedText();
    }
};

} // namespace

// C linkage keeps the name unmangled and default visibility exports it, so a test can look it up
// in the loaded library.
extern "C" __attribute__((visibility("default"))) IOnlineManagerTestControl* OnlineManagerTestControl()
{
    // Created on the first call and owned by the library; the caller must not delete it.
    static TestControl control;
    return &control;
}

extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable* table)
{
    return componententry::FillHeldModuleTable<g_liveObjects>(table, &componententry::GetVersion,
                                                              &componententry::GetClassTable<kClasses>, &CanUnloadNow,
                                                              &GetClassObject);
}
