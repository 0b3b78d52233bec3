// Process-wide singletons and holders of a shared object that is used but not owned.
#pragma once

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace commonutil {

// While set, the process-exit releases below leave every singleton alone: a process that ends
// with threads still working on them (a host that returns from main with the SDK up) must not
// destroy what those threads use. The process is ending, the threads end with it, and the
// singletons stay reachable from their instance words, so a leak check finds nothing lost.
inline std::atomic<bool>& SingletonsKeptAtExit()
{
    static std::atomic<bool> kept{false};
    return kept;
}

// Base of a lazily created singleton T (class T : public SingleObject<T>). The first
// construction of T registers a process-exit release, so singletons are destroyed in reverse
// order of their first creation (unless SingletonsKeptAtExit() is set then). Release() ends one
// early; a later Instance() makes a fresh one.
template <typename T>
class SingleObject {
public:
    // The first use may come from several threads at once (a facade call while the front
    // side starts): creation is locked, later reads are not. Recursive, as a constructor may
    // reach its own Instance().
    static T* Instance()
    {
        if (T* object = s_instance.load(std::memory_order_acquire)) return object;
        std::lock_guard<std::recursive_mutex> guard(s_creation);
        T* object = s_instance.load(std::memory_order_relaxed);
        if (!object) {
            object = new T;
            s_instance.store(object, std::memory_order_release);
        }
        return object;
    }

    // The instance when one exists; never creates it (for holders that may outlive it).
    static T* Existing() { return s_instance.load(std::memory_order_acquire); }

    // OnObjectDestroy, then delete. Nothing when there is no instance.
    static void Release()
    {
        T* object = s_instance.load(std::memory_order_acquire);
        if (!object) return;
        object->OnObjectDestroy();
        delete object;  // the atomic word, read without a lock, is the instance's one owner
        s_instance.store(nullptr, std::memory_order_release);
    }

    // Called once per instance, just before it is deleted: release what it holds here.
    virtual void OnObjectDestroy() {}
    virtual ~SingleObject() = default;

    SingleObject(const SingleObject&) = delete;
    SingleObject& operator=(const SingleObject&) = delete;

protected:
    SingleObject()
    {
        static const bool registered = [] { return std::atexit(&SingleObject::ReleaseAtExit) == 0; }();
        (void)registered;
    }

private:
    static void ReleaseAtExit()
    {
        if (!SingletonsKeptAtExit().load()) Release();
    }

    static inline std::atomic<T*> s_instance{nullptr};
    static inline std::recursive_mutex s_creation;
};

// Holds one pointer to a shared object for the class that derives from it; never deletes it.
// A class holding several shared objects derives from several instances and names the one it
// means: ObjContainer<MeetingRoom>::GetObj().
template <typename T>
class ObjContainer {
public:
    explicit ObjContainer(T* object = nullptr) : m_pObj(object) {}
    virtual ~ObjContainer() = default;

    T* GetObj() const { return m_pObj; }

protected:
    // For holders that are bound to their object after construction (and unbound again).
    void SetObj(T* object) { m_pObj = object; }

    T* m_pObj;
};

} // namespace commonutil
