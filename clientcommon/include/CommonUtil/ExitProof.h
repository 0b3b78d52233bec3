// A process-wide object that is never destroyed. A process may end while threads still work (a
// host that returns from main with the SDK up): the exit handlers must not destroy what those
// threads use. The object lives in static storage, not on the heap, so a library unloaded with
// it leaves nothing behind when the object holds no memory then; while loaded, what it holds is
// reachable from the library's data, so a leak check finds nothing lost.
//
//   commonutil::ExitProof<std::map<uint64_t, Step*>> g_steps;   // g_steps->emplace(...)
#pragma once

#include <new>
#include <utility>

namespace commonutil {

template <typename T>
class ExitProof {
public:
    template <typename... Args>
    explicit ExitProof(Args&&... args)
    {
        new (m_storage) T(std::forward<Args>(args)...);
    }
    ExitProof(const ExitProof&) = delete;
    ExitProof& operator=(const ExitProof&) = delete;

    T& operator*() { return *Object(); }
    T* operator->() { return Object(); }

private:
    T* Object() { return std::launder(reinterpret_cast<T*>(m_storage)); }

    alignas(T) unsigned char m_storage[sizeof(T)];
};

} // namespace commonutil
