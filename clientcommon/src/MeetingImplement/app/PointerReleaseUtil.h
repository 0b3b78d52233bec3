// Releases outside component objects on a thread of their own, one after another in the order in
// which they were handed over, instead of on the thread that drops them. At shutdown the thread
// releases everything still queued before it ends.
#pragma once

#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/SingleObject.h"
#include "CommonUtil/WLock.h"
#include "CommonUtil/WMsgQueue.h"
#include "CommonUtil/WThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <new>

namespace meetingcore {

// The first user starts the thread (Start(true) when IsRunning() is false) and, when that fails or
// a hand-over is refused, releases the object itself.
class PointerReleaseUtil : public commonutil::SingleObject<PointerReleaseUtil>, public WBASELIB::WThread {
public:
    // Messages of the release queue: id, with the type in the parameter word.
    enum MsgId : uint32_t { kMsgRelease = 1, kMsgQuit = 2 };
    enum MsgType : int32_t { kTypeQuit = 0, kTypeRelease = 2 };

    // One handed-over object; owned by the release thread, destroyed right after the release.
    class ReleaseInfoBase {
    public:
        virtual ~ReleaseInfoBase() = default;
        virtual void* GetObject() const = 0;
        virtual bool HasReleaseFunc() const = 0;
        // The release function with the object when one is set, else the object's Release.
        virtual void Release() = 0;
    };

    template <typename T>
    class ReleaseInfo : public ReleaseInfoBase {
    public:
        ReleaseInfo(T* object, std::function<void(T*)> func) : m_object(object), m_func(std::move(func)) {}
        void* GetObject() const override { return m_object; }
        bool HasReleaseFunc() const override { return static_cast<bool>(m_func); }
        void Release() override
        {
            if (!m_object) return;
            if (m_func)
                m_func(m_object);
            else
                m_object->Release();
        }

    private:
        T* m_object;
        std::function<void(T*)> m_func;
    };

    ~PointerReleaseUtil() override;

    // Queues `object` for release on the release thread. False when the thread does not run or is
    // stopping, for a null object, or when the hand-over could not be queued: the caller then
    // releases the object itself.
    template <typename T>
    bool ReleaseComoponentPointerLater(T* object, std::function<void(T*)> func = nullptr)
    {
        std::unique_ptr<ReleaseInfoBase> info;
        if (object) info.reset(new (std::nothrow) ReleaseInfo<T>(object, std::move(func)));
        return HandOver(object, std::move(info));
    }

    // Releases everything handed over so far, then ends the thread. Run by the destructor.
    void OnDestroy();

    int32_t ThreadProcEx() override;

private:
    friend class commonutil::SingleObject<PointerReleaseUtil>;
    PointerReleaseUtil();

    bool HandOver(const void* object, std::unique_ptr<ReleaseInfoBase> info);
    bool PostMsg(uint32_t id, int32_t type, uintptr_t data);
    void OnReleaseInstance(int32_t type, uintptr_t data);
    // Makes what the shutdown waits on: an event that the release thread sets at the quit message.
    void WillWait();
    void Wait();

    // Null until shutdown begins; the quit message carries it.
    std::unique_ptr<WBASELIB::WEvent> m_quitReached;
    WBASELIB::WElementAllocator<commonutil::Message> m_pool;
    WBASELIB::WMsgQueue<commonutil::Message> m_queue;
    // Makes the stop check and the post of a hand-over one step against the quit and stop of the
    // shutdown, so nothing can be queued behind the quit message.
    WBASELIB::WLock m_handOverLock;
};

} // namespace meetingcore
