// One counted reference to an IUnknown-style object: AddRef when it takes a pointer (or is
// copied), Release when it lets go. It reads as the plain pointer it holds.
#pragma once

#include <cstddef>
#include <utility>

namespace meetingcore {

template <typename T>
class UnknownRef {
public:
    UnknownRef() = default;
    UnknownRef(std::nullptr_t) {}
    explicit UnknownRef(T* object) { Reset(object); }
    UnknownRef(const UnknownRef& other) { Reset(other.m_object); }
    UnknownRef(UnknownRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ~UnknownRef() { Reset(); }

    UnknownRef& operator=(const UnknownRef& other)
    {
        Reset(other.m_object);
        return *this;
    }
    UnknownRef& operator=(UnknownRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    // Takes a reference of its own to `object`.
    UnknownRef& operator=(T* object)
    {
        Reset(object);
        return *this;
    }

    // The new reference is taken before the old one goes, so that resetting to the held object
    // never frees it.
    void Reset(T* object = nullptr)
    {
        if (object) object->AddRef();
        T* old = std::exchange(m_object, object);
        if (old) old->Release();
    }
    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    operator T*() const { return m_object; }

private:
    T* m_object = nullptr;
};

} // namespace meetingcore
