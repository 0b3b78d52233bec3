// The store of the host's event handlers, through which every producer raises host events. Each
// Raise... reads the family's handler once and, when one is set, calls it at once on the
// producer's own thread; otherwise the event is dropped (nothing is queued or retried). An event
// raised where the host's code must not run yet (HostCodeHeldBack) is kept until it may: it is
// raised as a handler operation and copied values, so nothing kept refers to the raiser's locals.
// Handlers are not owned: the host keeps one alive until it has replaced or cleared it (which
// waits for the calls to it in flight) or until releaseSdk has returned.
//
//   SdkNotify::Instance()->RaiseLoginEvent(&ILoginEventHandler::onLoginRoom, code);
//   SdkNotify::Instance()->RaiseChatEvent(&IChatEventHandler::onChatMessage, record);  // a record
//       is handed on by value and reaches the handler as a pointer to the copy
#pragma once

#include "CommonUtil/HostCode.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/SingleObject.h"
#include "CommonUtil/TestPoint.h"
#include "SdkEventHandler.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace XV_SDK {

class SdkNotify : public commonutil::SingleObject<SdkNotify> {
public:
    // Null switches the family's events off. The host may change a handler while events are
    // raised on other threads: a handler replaced or cleared is not called once this returns, as
    // the calls to it in flight on other threads are waited for, except from inside a handler
    // (one of those calls may be waiting for this thread); there an event raised at that moment
    // may still reach the old one.
    void SetSdkManagerEventHandler(ISdkManagerEventHandler* handler) { Set(m_sdkManager, handler); }
    void SetLoginEventHandler(ILoginEventHandler* handler) { Set(m_login, handler); }
    void SetAudioEventHandler(IAudioEventHandler* handler) { Set(m_audio, handler); }
    void SetVideoEventHandler(IVideoEventHandler* handler) { Set(m_video, handler); }
    void SetMeetingEventHandler(IMeetingEventHandler* handler) { Set(m_meeting, handler); }
    void SetChatEventHandler(IChatEventHandler* handler) { Set(m_chat, handler); }
    void SetUserEventHandler(IUserEventHandler* handler) { Set(m_user, handler); }
    void SetScreenShareEventHandler(IScreenShareEventHandler* handler) { Set(m_screenShare, handler); }

    ISdkManagerEventHandler* GetSdkManagerEventHandler() const { return m_sdkManager.handler.load(); }
    ILoginEventHandler* GetLoginEventHandler() const { return m_login.handler.load(); }
    IAudioEventHandler* GetAudioEventHandler() const { return m_audio.handler.load(); }
    IVideoEventHandler* GetVideoEventHandler() const { return m_video.handler.load(); }
    IMeetingEventHandler* GetMeetingEventHandler() const { return m_meeting.handler.load(); }
    IChatEventHandler* GetChatEventHandler() const { return m_chat.handler.load(); }
    IUserEventHandler* GetUserEventHandler() const { return m_user.handler.load(); }
    IScreenShareEventHandler* GetScreenShareEventHandler() const { return m_screenShare.handler.load(); }

    // An event as the family's handler operation and its arguments, which are copied when the
    // event is kept for later; a record the operation takes by pointer is given by value. A
    // captureless function may stand for the operation. Whether an event was delivered (or kept).
    template <typename... Params, typename... Args>
    bool RaiseSdkManagerEvent(void (ISdkManagerEventHandler::*op)(Params...), Args&&... args) const { return Raise(op, args...); }
    bool RaiseSdkManagerEvent(void (*call)(ISdkManagerEventHandler&)) const { return Raise(call); }
    template <typename... Params, typename... Args>
    bool RaiseLoginEvent(void (ILoginEventHandler::*op)(Params...), Args&&... args) const { return Raise(op, args...); }
    bool RaiseLoginEvent(void (*call)(ILoginEventHandler&)) const { return Raise(call); }
    template <typename... Params, typename... Args>
    bool RaiseAudioEvent(void (IAudioEventHandler::*op)(Params...), Args&&... args) const { return Raise(op, args...); }
    bool RaiseAudioEvent(void (*call)(IAudioEventHandler&)) const { return Raise(call); }
    template <typename... Params, typename... Args>
    bool RaiseVideoEvent(void (IVideoEventHandler::*op)(Params...), Args&&... args) const { return Raise(op, args...); }
    bool RaiseVideoEvent(void (*call)(IVideoEventHandler&)) const { return Raise(call); }
    // The room's own families: every event of theirs passes the room's hold (RoomEventHold), so
    // that none reaches the host before the entry's onEnterRoom(0); one raised around the hold
    // while it keeps events is dropped with an error.
    template <typename... Params, typename... Args>
    bool RaiseMeetingEvent(void (IMeetingEventHandler::*op)(Params...), Args&&... args) const { return Raise(op, args...); }
    bool RaiseMeetingEvent(void (*call)(IMeetingEventHandler&)) const { return Raise(call); }
    template <typename... Params, typename... Args>
    bool RaiseChatEvent(void (IChatEventHandler::*op)(Params...), Args&&... args) const { return Raise(op, args...); }
    bool RaiseChatEvent(void (*call)(IChatEventHandler&)) const { return Raise(call); }
    template <typename... Params, typename... Args>
    bool RaiseUserEvent(void (IUserEventHandler::*op)(Params...), Args&&... args) const { return Raise(op, args...); }
    bool RaiseUserEvent(void (*call)(IUserEventHandler&)) const { return Raise(call); }
    template <typename... Params, typename... Args>
    bool RaiseScreenShareEvent(void (IScreenShareEventHandler::*op)(Params...), Args&&... args) const { return Raise(op, args...); }
    bool RaiseScreenShareEvent(void (*call)(IScreenShareEventHandler&)) const { return Raise(call); }

    // Media data the caller holds only for this call (a frame, a block of samples): never kept.
    // Raised where the host's code must wait (HostCodeHeldBack) it is dropped, with an error.
    template <typename Call> bool RaiseVideoData(Call&& call) const { return RaiseData(m_video, call); }
    template <typename Call> bool RaiseAudioData(Call&& call) const { return RaiseData(m_audio, call); }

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

    // A family's handler, and the calls in flight on all threads by the generation of the
    // handler they read: a change starts a generation and waits for the calls of the one before.
    template <typename Handler>
    struct Family {
        std::atomic<Handler*> handler{nullptr};
        std::atomic<unsigned> generation{0};
        std::atomic<int> calls[2] = {{0}, {0}};
        // One change of this family at a time; a change of another family never waits for it (its
        // wait may be on a handler that waits for that change).
        std::mutex setLock;
    };

    template <typename Handler>
    Family<Handler>& FamilyOf() const
    {
        if constexpr (std::is_same<Handler, ISdkManagerEventHandler>::value) return m_sdkManager;
        else if constexpr (std::is_same<Handler, ILoginEventHandler>::value) return m_login;
        else if constexpr (std::is_same<Handler, IAudioEventHandler>::value) return m_audio;
        else if constexpr (std::is_same<Handler, IVideoEventHandler>::value) return m_video;
        else if constexpr (std::is_same<Handler, IMeetingEventHandler>::value) return m_meeting;
        else if constexpr (std::is_same<Handler, IChatEventHandler>::value) return m_chat;
        else if constexpr (std::is_same<Handler, IUserEventHandler>::value) return m_user;
        else return m_screenShare;
    }

    template <typename Handler>
    static constexpr bool IsRoomFamily()
    {
        return std::is_same<Handler, IMeetingEventHandler>::value || std::is_same<Handler, IChatEventHandler>::value ||
               std::is_same<Handler, IUserEventHandler>::value || std::is_same<Handler, IScreenShareEventHandler>::value;
    }

    // A value as the operation's parameter takes it: a record given by value for a pointer
    // parameter goes as a pointer to it.
    template <typename Param, typename Value>
    static decltype(auto) Pass(const Value& value)
    {
        if constexpr (std::is_pointer<Param>::value && !std::is_pointer<Value>::value)
            return static_cast<Param>(&value);
        else
            return (value);
    }

    template <typename Handler, typename... Params, typename... Args>
    bool Raise(void (Handler::*op)(Params...), const Args&... args) const
    {
        static_assert(sizeof...(Params) == sizeof...(Args), "one value for each parameter");
        if constexpr (IsRoomFamily<Handler>()) {
            if (!RoomFamily()) return false;
        }
        return RaisePassed(op, args...);
    }
    // Past the room's hold: now, or kept when the host's code must wait.
    template <typename Handler, typename... Params, typename... Args>
    bool RaisePassed(void (Handler::*op)(Params...), const Args&... args) const
    {
        if (commonutil::HostCodeHeldBack::Open()) {
            // Read again when it is raised: the host may have cleared the handler meanwhile.
            if (!FamilyOf<Handler>().handler.load()) return false;
            commonutil::HostCodeHeldBack::Keep(&SdkNotify::RaiseKept<decltype(op), Args...>, op, args...);
            return true;
        }
        return Deliver(FamilyOf<Handler>(), [&](Handler& handler) { (handler.*op)(Pass<Params>(args)...); });
    }
    template <typename Handler>
    bool Raise(void (*call)(Handler&)) const
    {
        if constexpr (IsRoomFamily<Handler>()) {
            if (!RoomFamily()) return false;
        }
        return RaisePassed(call);
    }
    template <typename Handler>
    bool RaisePassed(void (*call)(Handler&)) const
    {
        if (!call) return false;
        if (commonutil::HostCodeHeldBack::Open()) {
            if (!FamilyOf<Handler>().handler.load()) return false;
            commonutil::HostCodeHeldBack::Keep(&SdkNotify::RaiseKeptCall<Handler>, call);
            return true;
        }
        return Deliver(FamilyOf<Handler>(), call);
    }
    // Raises what was kept, once the held-back stretch has ended (it passed the room's hold
    // when it was raised).
    template <typename Op, typename... Values>
    static void RaiseKept(Op op, const Values&... values)
    {
        Instance()->RaisePassed(op, values...);
    }
    template <typename Handler>
    static void RaiseKeptCall(void (*call)(Handler&))
    {
        Instance()->RaisePassed(call);
    }

    template <typename Handler, typename Call>
    bool RaiseData(Family<Handler>& family, Call& call) const
    {
        if (commonutil::HostCodeHeldBack::Open()) {
            QZLOG("SdkNotify: media data raised where the host's code must wait, dropped.\n");
            return false;
        }
        return Deliver(family, call);
    }

    // Calls the family's handler now, when one is set.
    template <typename Handler, typename Call>
    static bool Deliver(Family<Handler>& family, Call&& call)
    {
        // Counted before the handler is read, so that a change either sees this call or is seen,
        // and counted in the generation that stands once counted: one read before a change (this
        // thread pre-empted between the read and the count) would sit in the slot that change
        // already waited for, and the next change, waiting on the other slot, would miss it.
        struct InFlight {
            std::atomic<int>* calls = nullptr;
            explicit InFlight(Family<Handler>& f)
            {
                for (;;) {
                    const unsigned generation = f.generation.load();
                    commonutil::TestPoint("SdkNotify: a raise has read the generation");
                    std::atomic<int>& slot = f.calls[generation & 1];
                    ++slot;
                    if (f.generation.load() == generation) {
                        calls = &slot;
                        return;
                    }
                    Leave(slot);
                }
            }
            ~InFlight() { Leave(*calls); }
            static void Leave(std::atomic<int>& slot)
            {
                if (--slot == 0 && Changing().load() > 0) {
                    std::lock_guard<std::mutex> guard(ChangeLock());
                    CallsEnded().notify_all();
                }
            }
        } inFlight(family);
        Handler* handler = family.handler.load();
        if (!handler) return false;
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

    template <typename Handler>
    static void Set(Family<Handler>& family, Handler* handler)
    {
        // From inside a handler a call in flight elsewhere may be waiting for this thread.
        if (InHandler()) {
            family.handler.store(handler);
            return;
        }
        std::lock_guard<std::mutex> one(family.setLock);
        Handler* old = family.handler.exchange(handler);
        if (!old || old == handler) return;
        // Calls from here on count in the other generation; those that may have read the old
        // handler end first. A call counts itself only in a generation that still stood after it
        // counted, so every call that can be inside a handler this replaces is in `before` (or
        // was waited for by the change before, which held setLock until then).
        std::atomic<int>& before = family.calls[family.generation.fetch_add(1) & 1];
        ++Changing();
        if (before.load() > 0) commonutil::TestPoint("SdkNotify: waits for the calls to the handler let go");
        {
            std::unique_lock<std::mutex> guard(ChangeLock());
            CallsEnded().wait(guard, [&] { return before.load() == 0; });
        }
        --Changing();
    }
    static std::atomic<int>& Changing()
    {
        static std::atomic<int> changing{0};
        return changing;
    }
    static std::mutex& ChangeLock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::condition_variable& CallsEnded()
    {
        static std::condition_variable ended;
        return ended;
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
    mutable Family<ISdkManagerEventHandler> m_sdkManager;
    mutable Family<ILoginEventHandler> m_login;
    mutable Family<IAudioEventHandler> m_audio;
    mutable Family<IVideoEventHandler> m_video;
    mutable Family<IMeetingEventHandler> m_meeting;
    mutable Family<IChatEventHandler> m_chat;
    mutable Family<IUserEventHandler> m_user;
    mutable Family<IScreenShareEventHandler> m_screenShare;
};

} // namespace XV_SDK
