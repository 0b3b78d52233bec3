// Process-wide singletons and holders of a shared object that is used but not owned.
#pragma once

#include <cstdlib>

namespace commonutil {

// Base of a lazily created singleton T (class T : public SingleObject<T>). The first
// construction of T registers a process-exit release, so singletons are destroyed in reverse
// order of their first creation. Release() ends one early; a later Instance() makes a fresh one.
template <typename T>
class SingleObject {
public:
    // No lock: the first use of each singleton happens on one thread before others reach it.
    static T* Instance()
    {
        if (!s_instance) s_instance = new T;
        return s_instance;
    }

    // The instance when one exists; never creates it (for holders that may outlive it).
    static T* Existing() { return s_instance; }

    // OnObjectDestroy, then delete. Nothing when there is no instance.
    static void Release()
    {
        T* object = s_instance;
        if (!object) return;
        object->OnObjectDestroy();
        delete object;
        s_instance = nullptr;
    }

    // Called once per instance, just before it is deleted: release what it holds here.
    virtual void OnObjectDestroy() {}
    virtual ~SingleObject() = default;

    SingleObject(const SingleObject&) = delete;
    SingleObject& operator=(const SingleObject&) = delete;

protected:
    SingleObject()
    {
        static const bool registered = [] { return std::atexit(&SingleObject::Release) == 0; }();
        (void)registered;
    }

private:
    static inline T* s_instance = nullptr;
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
