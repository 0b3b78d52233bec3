// Listener lists of the meeting core's actions, and the bases of every action and notify
// interface. A listener can be removed at any time, also from inside a notification, without
// breaking a walk over the list that is in progress.
#pragma once

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TestPoint.h"
#include "CommonUtil/WLock.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace meetingcore {

// Base of every callback interface; derived interfaces give their operations empty bodies.
class INotify {
public:
    virtual ~INotify() = default;
};

// Base of every feature interface. Each derived action interface begins with
//     virtual void AddNotify(INotify* notify) = 0;
//     virtual void RemoveNotify(INotify* notify) = 0;
//     virtual void ClearNotify() = 0;
// and ActionNotifyImpl below is the one implementation of the three.
class IAction {
public:
    virtual ~IAction() = default;
};

} // namespace meetingcore

namespace meetingcore {

// Base of a listener that its owner holds through shared_ptr (made by make_shared). A list keeps
// such a listener alive for the length of each call it makes to it, so the owner may let go of
// it at any moment, also while another thread is inside one of its calls: the object goes when
// the last of those calls returns. The list does not own it: a listener let go is skipped.
class SharedNotify : public std::enable_shared_from_this<SharedNotify> {
public:
    virtual ~SharedNotify() = default;

protected:
    SharedNotify() = default;
    SharedNotify(const SharedNotify&) = delete;
    SharedNotify& operator=(const SharedNotify&) = delete;
};

} // namespace meetingcore

// Listeners in registration order, each with an active flag. Removal only clears the flag; the
// entry goes at the next Purge, which a notification runs before it walks. The list never owns
// its listeners. A call to a SharedNotify listener holds a reference to it while it runs, so
// taking such a listener away never waits. For any other listener, Remove and Clear return only
// once no other thread is inside a call to a listener they took away, so the caller may free it
// right after; a call on the remover's own thread (removal from inside a notification) is not
// waited for: it could never end. Callers therefore take such listeners away without holding a
// lock that a listener may take, and a listener whose calls may wait for its remover (the host's
// code) is a SharedNotify.
template <typename T>
class NotifyList {
public:
    struct Entry {
        bool active;
        T* listener;
        // The listener's own reference when it is a SharedNotify held by a shared_ptr.
        std::weak_ptr<void> life;
        bool shared;
    };

    NotifyList() = default;
    virtual ~NotifyList() = default;
    NotifyList(const NotifyList&) = delete;
    NotifyList& operator=(const NotifyList&) = delete;

    // Owners notify only while this is set; it is set from construction on.
    bool IsEnabled() const { return m_enabled != 0; }

    // Re-activates the listener's entry in place when it is listed, else appends it.
    void Add(T* listener)
    {
        if (!listener) return;
        std::weak_ptr<void> life = LifeOf(listener);
        const bool shared = !life.expired();
        WBASELIB::WAutoLock guard(&m_lock);
        for (Entry& entry : m_entries) {
            if (entry.listener == listener) {
                entry.active = true;
                entry.life = std::move(life);
                entry.shared = shared;
                return;
            }
        }
        m_entries.push_back(Entry{true, listener, std::move(life), shared});
    }

    void Remove(T* listener)
    {
        if (!listener) return;
        WBASELIB::WAutoLock guard(&m_lock);
        for (Entry& entry : m_entries) {
            if (entry.listener == listener) {
                entry.active = false;
                break;
            }
        }
        // No walk starts a call to it any more; one already inside it and not holding it ends first.
        WaitForCalls([listener](const T* calling) { return calling == listener; });
    }

    void Clear()
    {
        WBASELIB::WAutoLock guard(&m_lock);
        if (m_walks.empty()) {
            m_entries.clear();
            return;
        }
        // A walk stands on one of these entries (a listener clearing from inside its
        // notification, or a walk on another thread): empty them now and let the next Purge
        // free them.
        for (Entry& entry : m_entries) {
            entry.active = false;
            entry.listener = nullptr;
            entry.life.reset();
        }
        WaitForCalls([](const T* calling) { return calling != nullptr; });
    }

    // Frees the inactive entries and those without a listener, keeping the order of the rest.
    void Purge()
    {
        WBASELIB::WAutoLock guard(&m_lock);
        if (!m_walks.empty()) return;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (!it->active || !it->listener)
                it = m_entries.erase(it);
            else
                ++it;
        }
    }

    // Purges, then calls `fn(listener)` for each entry that is active when the walk reaches it.
    // A listener removed during the walk, or a shared one its owner has let go, is skipped later
    // on; one added is reached in this walk. The lock is held only to step, never while a
    // listener runs.
    template <typename Fn>
    void Notify(Fn&& fn)
    {
        if (!IsEnabled()) return;
        typename std::list<Entry>::iterator it;
        Walk walk;
        {
            WBASELIB::WAutoLock guard(&m_lock);
            Purge();
            m_walks.push_back(&walk);
            it = m_entries.begin();
        }
        WalkGuard done{this, &walk};
        for (;;) {
            {
                WBASELIB::WAutoLock guard(&m_lock);
                if (it == m_entries.end()) break;
                // Taken with the step, so a Remove after this point waits for the call or, for a
                // shared listener, finds it held until the call returns.
                walk.calling = it->active ? it->listener : nullptr;
                if (walk.calling && it->shared) {
                    walk.held = it->life.lock();
                    if (!walk.held) walk.calling = nullptr;
                }
            }
            if (walk.calling) fn(walk.calling);
            std::shared_ptr<void> held;
            {
                WBASELIB::WAutoLock guard(&m_lock);
                if (walk.calling) {
                    walk.calling = nullptr;
                    held.swap(walk.held);
                    m_callEnded.notify_all();
                }
                // Advanced only after the call, so an entry appended behind the last one is reached.
                ++it;
            }
            // A listener let go during its call goes here, with no lock of the list held.
            held.reset();
        }
    }

    // Number of entries, inactive ones included.
    size_t GetCount()
    {
        WBASELIB::WAutoLock guard(&m_lock);
        return m_entries.size();
    }

private:
    // One walk in progress: its thread, the listener it is calling (null between calls) and,
    // for a shared listener, the reference that keeps it for the call.
    struct Walk {
        std::thread::id thread = std::this_thread::get_id();
        T* calling = nullptr;
        std::shared_ptr<void> held;
    };

    struct WalkGuard {
        NotifyList* list;
        Walk* walk;
        ~WalkGuard()
        {
            std::shared_ptr<void> held;
            {
                WBASELIB::WAutoLock guard(&list->m_lock);
                auto& walks = list->m_walks;
                walks.erase(std::find(walks.begin(), walks.end(), walk));
                held.swap(walk->held);
                // Also when a listener threw out of its call.
                list->m_callEnded.notify_all();
            }
        }
    };

    // m_lock as a waitable lock.
    struct LockRef {
        WBASELIB::WLock* target;
        void lock() { target->Lock(); }
        void unlock() { target->UnLock(); }
    };

    static std::weak_ptr<void> LifeOf(T* listener)
    {
        if constexpr (std::is_polymorphic<T>::value) {
            if (auto* shared = dynamic_cast<meetingcore::SharedNotify*>(listener)) return shared->weak_from_this();
        }
        return {};
    }

    // Called with m_lock held once: waits until no walk of another thread is inside a call for
    // which `matches(listener)` holds and that does not hold its listener.
    template <typename Match>
    void WaitForCalls(Match matches)
    {
        const std::thread::id self = std::this_thread::get_id();
        auto ended = [&] {
            for (const Walk* walk : m_walks)
                if (walk->thread != self && !walk->held && matches(walk->calling)) return false;
            return true;
        };
        if (ended()) return;
        commonutil::TestPoint("NotifyList: waits for a call in progress");
        LockRef ref{&m_lock};
        m_callEnded.wait(ref, ended);
    }

    uint8_t m_enabled = 1;
    WBASELIB::WLock m_lock;
    std::list<Entry> m_entries;
    // Walks in progress; while any runs, no entry is freed.
    std::vector<Walk*> m_walks;
    std::condition_variable_any m_callEnded;
};

namespace meetingcore {

// AddNotify, RemoveNotify and ClearNotify for any action interface that declares them, over
// one NotifyList. The listener pointer is stored as given; NotifyAll hands each active one to
// `fn` as the action's own notify interface.
template <typename ActionInterface, typename NotifyInterface = INotify>
class ActionNotifyImpl : public ActionInterface {
public:
    using ActionInterface::ActionInterface;

    void AddNotify(INotify* notify) override
    {
        // A listener of another kind would be called through the wrong interface.
        if (notify && !dynamic_cast<NotifyInterface*>(notify)) {
            QZLOG("ActionNotifyImpl::AddNotify listener %p is not of this action's notify kind, ignored.\n",
                  static_cast<void*>(notify));
            return;
        }
        m_notifyList.Add(notify);
    }
    void RemoveNotify(INotify* notify) override { m_notifyList.Remove(notify); }
    void ClearNotify() override { m_notifyList.Clear(); }

    // Listed entries, inactive ones included.
    size_t GetNotifyCount() { return m_notifyList.GetCount(); }

protected:
    template <typename Fn>
    void NotifyAll(Fn&& fn)
    {
        m_notifyList.Notify([&fn](INotify* notify) {
            if (auto* listener = dynamic_cast<NotifyInterface*>(notify)) fn(listener);
        });
    }

    NotifyList<INotify> m_notifyList;
};

} // namespace meetingcore
