// A process-wide object that the exit handlers leave alone. A process may end while threads still
// work (a host that returns from main with the SDK up): the exit handlers must not destroy what
// those threads use. The object lives in static storage, not on the heap; what it holds stays
// reachable from the library's data, so a leak check at the process's end finds nothing lost.
//
//   commonutil::ExitProof<std::map<uint64_t, Step*>> g_steps;   // g_steps->emplace(...)
//
// Never destroyed by default, which leaves nothing behind at a library's unload only when the
// object holds no memory then. One built with KeptWhile{inUse} is destroyed with its library's
// other statics (at the unload, or at the process's end) when inUse() is false then: nothing of
// the library can still run, so an unloaded library leaves nothing behind either.
//
//   commonutil::ExitProof<Cameras> cameras(commonutil::KeptWhile{&LibraryInUse});
#pragma once

#include <new>
#include <utility>

namespace commonutil {

struct KeptWhile {
    bool (*inUse)();
};

template <typename T>
class ExitProof {
public:
    template <typename... Args>
    explicit ExitProof(Args&&... args)
    {
        new (m_storage) T(std::forward<Args>(args)...);
    }
    template <typename... Args>
    explicit ExitProof(KeptWhile kept, Args&&... args) : m_inUse(kept.inUse)
    {
        new (m_storage) T(std::forward<Args>(args)...);
    }
    // Runs among the exit handlers too, while other threads may still work on the object: it
    // touches nothing unless nothing can use the object any more.
    ~ExitProof()
    {
        if (m_inUse && !m_inUse()) Object()->~T();
    }
    ExitProof(const ExitProof&) = delete;
    ExitProof& operator=(const ExitProof&) = delete;

    T& operator*() { return *Object(); }
    T* operator->() { return Object(); }

private:
    T* Object() { return std::launder(reinterpret_cast<T*>(m_storage)); }

    bool (*m_inUse)() = nullptr;
    alignas(T) unsigned char m_storage[sizeof(T)];
};

} // namespace commonutil
