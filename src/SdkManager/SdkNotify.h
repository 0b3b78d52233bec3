// The store of the host's event handlers, through which every producer raises host events. Each
// Raise... reads the family's handler once and, when one is set, calls it at once on the
// producer's own thread; otherwise the event is dropped (nothing is queued or retried).
// Handlers are not owned: the host keeps them alive until releaseSdk has returned.
//
//   SdkNotify::Instance()->RaiseLoginEvent([&](ILoginEventHandler& h) { h.onLoginRoom(code); });
#pragma once

#include "CommonUtil/HostCode.h"
#include "CommonUtil/SingleObject.h"
#include "SdkEventHandler.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace XV_SDK {

class SdkNotify : public commonutil::SingleObject<SdkNotify> {
public:
    // Null switches the family's events off. The host may change a handler while events are
    // raised on other threads; an event raised at that moment may still reach the old one.
    void SetSdkManagerEventHandler(ISdkManagerEventHandler* handler) { m_sdkManager.store(handler, std::memory_order_release); }
    void SetLoginEventHandler(ILoginEventHandler* handler) { m_login.store(handler, std::memory_order_release); }
    void SetAudioEventHandler(IAudioEventHandler* handler) { m_audio.store(handler, std::memory_order_release); }
    void SetVideoEventHandler(IVideoEventHandler* handler) { m_video.store(handler, std::memory_order_release); }
    void SetMeetingEventHandler(IMeetingEventHandler* handler) { m_meeting.store(handler, std::memory_order_release); }
    void SetChatEventHandler(IChatEventHandler* handler) { m_chat.store(handler, std::memory_order_release); }
    void SetUserEventHandler(IUserEventHandler* handler) { m_user.store(handler, std::memory_order_release); }
    void SetScreenShareEventHandler(IScreenShareEventHandler* handler) { m_screenShare.store(handler, std::memory_order_release); }

    ISdkManagerEventHandler* GetSdkManagerEventHandler() const { return m_sdkManager.load(std::memory_order_acquire); }
    ILoginEventHandler* GetLoginEventHandler() const { return m_login.load(std::memory_order_acquire); }
    IAudioEventHandler* GetAudioEventHandler() const { return m_audio.load(std::memory_order_acquire); }
    IVideoEventHandler* GetVideoEventHandler() const { return m_video.load(std::memory_order_acquire); }
    IMeetingEventHandler* GetMeetingEventHandler() const { return m_meeting.load(std::memory_order_acquire); }
    IChatEventHandler* GetChatEventHandler() const { return m_chat.load(std::memory_order_acquire); }
    IUserEventHandler* GetUserEventHandler() const { return m_user.load(std::memory_order_acquire); }
    IScreenShareEventHandler* GetScreenShareEventHandler() const { return m_screenShare.load(std::memory_order_acquire); }

    // `call` receives the handler; whether an event was delivered.
    template <typename Call> bool RaiseSdkManagerEvent(Call&& call) const { return Raise(GetSdkManagerEventHandler(), call); }
    template <typename Call> bool RaiseLoginEvent(Call&& call) const { return Raise(GetLoginEventHandler(), call); }
    template <typename Call> bool RaiseAudioEvent(Call&& call) const { return Raise(GetAudioEventHandler(), call); }
    template <typename Call> bool RaiseVideoEvent(Call&& call) const { return Raise(GetVideoEventHandler(), call); }
    // The room's own families: every event of theirs passes the room's hold (RoomEventHold), so
    // that none reaches the host before the entry's onEnterRoom(0); one raised around the hold
    // while it keeps events is dropped with an error.
    template <typename Call> bool RaiseMeetingEvent(Call&& call) const { return RoomFamily() && Raise(GetMeetingEventHandler(), call); }
    template <typename Call> bool RaiseChatEvent(Call&& call) const { return RoomFamily() && Raise(GetChatEventHandler(), call); }
    template <typename Call> bool RaiseUserEvent(Call&& call) const { return RoomFamily() && Raise(GetUserEventHandler(), call); }
    template <typename Call> bool RaiseScreenShareEvent(Call&& call) const { return RoomFamily() && Raise(GetScreenShareEventHandler(), call); }

    // Set by the room's hold while it keeps events.
    static std::atomic<bool>& RoomEventsHeld()
    {
        static std::atomic<bool> held{false};
        return held;
    }
    // Room events raised around the hold while it kept events (and dropped) since last taken.
    static std::atomic<int>& RoomEventsDropped()
    {
        static std::atomic<int> dropped{0};
        return dropped;
    }
    // This thread raises an event the hold let pass, while it lives.
    struct RoomEventPass {
        RoomEventPass() { ++RoomPassDepth(); }
        ~RoomEventPass() { --RoomPassDepth(); }
        RoomEventPass(const RoomEventPass&) = delete;
        RoomEventPass& operator=(const RoomEventPass&) = delete;
    };

    // Whether the calling thread is inside a host handler (releaseSdk there would take down the
    // thread and the objects the handler runs on).
    static bool InHandler() { return HandlerDepth() > 0; }
    // Runs `action` on the calling thread once its outermost handler has returned (a later
    // request on the same thread replaces it). Only from inside a handler.
    static void AfterHandler(std::function<void()> action) { AfterHandlerAction() = std::move(action); }
    // From now on no event reaches a handler: the process is ending, and the host's handler
    // objects go with its exit handlers. Waits a while for handlers other threads are running
    // (one may itself wait for the ending thread, hence the bound).
    static void Silence()
    {
        Silenced().store(true);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (Running().load() > HandlerDepth() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    friend class commonutil::SingleObject<SdkNotify>;
    SdkNotify() = default;

    static int& RoomPassDepth()
    {
        thread_local int depth = 0;
        return depth;
    }
    // Whether a room family's event may go on: it passed the hold, or the hold keeps nothing.
    // A dropped one is counted; the hold logs the count when it ends.
    static bool RoomFamily()
    {
        if (RoomPassDepth() > 0 || !RoomEventsHeld().load()) return true;
        ++RoomEventsDropped();
        return false;
    }

    template <typename Handler, typename Call>
    static bool Raise(Handler* handler, Call& call)
    {
        if (!handler) return false;
        // Raised under a lock a leave takes: told once it is let go (the call is copied; what
        // raises there captures by value).
        if (commonutil::HostCodeHeldBack::Open()) {
            commonutil::HostCodeHeldBack::Keep([handler, call]() mutable { Raise(handler, call); });
            return true;
        }
        // Counted before the check, so that Silence either sees this handler run or is seen.
        ++Running();
        if (Silenced().load()) {
            --Running();
            return false;
        }
        struct Depth {
            Depth() { ++HandlerDepth(); }
            ~Depth()
            {
                --Running();
                if (--HandlerDepth() > 0 || !AfterHandlerAction()) return;
                std::function<void()> action = std::move(AfterHandlerAction());
                AfterHandlerAction() = nullptr;
                action();
            }
        } depth;
        const commonutil::InHostCode hostCode;
        call(*handler);
        return true;
    }
    static int& HandlerDepth()
    {
        thread_local int depth = 0;
        return depth;
    }
    static std::function<void()>& AfterHandlerAction()
    {
        thread_local std::function<void()> action;
        return action;
    }
    static std::atomic<bool>& Silenced()
    {
        static std::atomic<bool> silenced{false};
        return silenced;
    }
    // Handlers running now, on all threads.
    static std::atomic<int>& Running()
    {
        static std::atomic<int> running{0};
        return running;
    }

    // In the order of the families' positions, 1 to 8.
    std::atomic<ISdkManagerEventHandler*> m_sdkManager{nullptr};
    std::atomic<ILoginEventHandler*> m_login{nullptr};
    std::atomic<IAudioEventHandler*> m_audio{nullptr};
    std::atomic<IVideoEventHandler*> m_video{nullptr};
    std::atomic<IMeetingEventHandler*> m_meeting{nullptr};
    std::atomic<IChatEventHandler*> m_chat{nullptr};
    std::atomic<IUserEventHandler*> m_user{nullptr};
    std::atomic<IScreenShareEventHandler*> m_screenShare{nullptr};
};

} // namespace XV_SDK
