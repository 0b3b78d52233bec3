// The application-sharing side of a meeting: the VNC host that sends the local screen, and the
// remote view of another user's screen through VNCViewUtil. Host events come as message 1010 and
// viewer events as 1011 on the meeting's pump when the caller gives no notify record of its own.
#pragma once

#include "CommonUtil/MsgPumpClient.h"
#include "FrameWork.h"
#include "VncRemote.h"
#include "av/UnknownRef.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class IConfigCenter;
namespace avcore {
class IXvpConnection;
}

namespace meetingcore {

class MeetingDataContainer;
class VNCViewUtil;

constexpr uint32_t kMsgVncHostEvent = 1010;
constexpr uint32_t kMsgVncViewEvent = 1011;

class IAppShareComponent {
public:
    virtual ~IAppShareComponent() = default;
    virtual vncremote::IVncHost* GetVncHost() = 0;
    virtual vncremote::IVncHost* StartVncHost(const vncremote::VncHostParam* param, const WBASE_NOTIFY* notify) = 0;
    virtual void SetVncHost(const vncremote::VncHostParam* param) = 0;
    virtual void StopVncHost() = 0;
    virtual void SetVncHostDataSink(void* context, vncremote::VncFrameCallback callback) = 0;
    // The view component with a reference of the caller's own: a stop on another thread may let
    // go of it meanwhile.
    virtual UnknownRef<IUnknown> GetVncView() = 0;
    // The view component when a view runs afterwards, else null.
    virtual UnknownRef<IUnknown> StartVncView(uint32_t userId, const RemoteScreenViewParam* view,
                                              const WBASE_NOTIFY* notify) = 0;
    virtual HRESULT SetVncView(const RemoteScreenViewParam* view) = 0;
    virtual void StopVncView() = 0;
    virtual void SetVncViewDataSink(void* context, vncremote::VncFrameCallback callback) = 0;
    virtual void ShowVncView(bool show) = 0;
};

class AppShareComponent : public IAppShareComponent, public commonutil::IMsgHandler {
public:
    AppShareComponent();
    ~AppShareComponent() override;
    AppShareComponent(const AppShareComponent&) = delete;
    AppShareComponent& operator=(const AppShareComponent&) = delete;

    // 0 when the four pointers are kept; non-zero when one is missing.
    int Init(IComponentFactory* factory, avcore::IXvpConnection* connection, MeetingDataContainer* container,
             MsgPumpClient* pumpClient);

    vncremote::IVncHost* GetVncHost() override { return m_host; }
    vncremote::IVncHost* StartVncHost(const vncremote::VncHostParam* param, const WBASE_NOTIFY* notify) override;
    void SetVncHost(const vncremote::VncHostParam* param) override;
    void StopVncHost() override;
    void SetVncHostDataSink(void* context, vncremote::VncFrameCallback callback) override;
    UnknownRef<IUnknown> GetVncView() override;
    UnknownRef<IUnknown> StartVncView(uint32_t userId, const RemoteScreenViewParam* view,
                                      const WBASE_NOTIFY* notify) override;
    HRESULT SetVncView(const RemoteScreenViewParam* view) override;
    void StopVncView() override;
    void SetVncViewDataSink(void* context, vncremote::VncFrameCallback callback) override;
    void ShowVncView(bool show) override;

    // Message 1011 with event 6 restarts the last requested view; 1010 with event 2 from the
    // running host (the VNC server ended its share) calls the host-ended handler.
    bool HandleProcess(commonutil::Message* message) override;
    // Called on the pump thread when the VNC server ended the running host's share; the handler
    // may stop the host. Once this returns with another handler, the old one is not running.
    void SetHostEndedHandler(std::function<void()> handler);

    int32_t GetRenderId() const;
    uint32_t GetViewedUser() const;

private:
    // StartVncView with m_viewLock held.
    UnknownRef<IUnknown> StartView(uint32_t userId, const RemoteScreenViewParam* view, const WBASE_NOTIFY* notify);
    bool ScreenShare2();
    // The caller's record, or {5, OnPumpCallback, id, record of this handler} after registering.
    WBASE_NOTIFY NotifyFor(const WBASE_NOTIFY* given, uint32_t id);
    void Unregister(uint32_t id);
    void JoinReleaseThread();
    void OnHostEnded(uintptr_t host);

    IComponentFactory* m_factory = nullptr;
    avcore::IXvpConnection* m_connection = nullptr;
    MeetingDataContainer* m_container = nullptr;
    MsgPumpClient* m_pumpClient = nullptr;
    // The host is started and stopped one call at a time: the caller's thread and a reconnection's
    // may both stop it. Over the two fields below; a start stops the one before (hence recursive).
    std::recursive_mutex m_hostCallLock;
    std::thread m_releaseThread;
    vncremote::IVncHost* m_host = nullptr;
    // The record handed to the host must outlive the call; the component keeps it.
    WBASE_NOTIFY m_hostNotify{};
    WBASE_NOTIFY m_viewNotify{};
    // The host that runs, as its events name it (0 when none), and who hears of its end.
    std::mutex m_hostLock;
    uintptr_t m_liveHost = 0;
    std::mutex m_handlerLock;  // held while the handler runs
    std::function<void()> m_hostEnded;
    IConfigCenter* m_configCenter = nullptr;
    // The view is started and stopped on the caller's thread and restarted on the pump's: one
    // at a time, over the view utility and every field below.
    mutable std::mutex m_viewLock;
    std::shared_ptr<VNCViewUtil> m_viewUtil;
    int32_t m_renderId = 0;
    uint32_t m_viewedUser = 0;
    uint32_t m_requestedUser = 0;
    RemoteScreenViewParam m_requestedView{};
};

} // namespace meetingcore
