// The store of the host's event handlers, through which every producer raises host events: read
// the family's handler and call it when one is set, on the producer's own thread. Handlers are
// not owned. Only the SDK-manager and login families are held so far; the other families come
// with the facades that register them.
#pragma once

#include "CommonUtil/SingleObject.h"
#include "SdkEventHandler.h"

#include <atomic>

namespace XV_SDK {

class SdkNotify : public commonutil::SingleObject<SdkNotify> {
public:
    // Null switches the family's events off.
    void SetSdkManagerEventHandler(ISdkManagerEventHandler* handler) { m_sdkManager.store(handler); }
    ISdkManagerEventHandler* GetSdkManagerEventHandler() const { return m_sdkManager.load(); }
    void SetLoginEventHandler(ILoginEventHandler* handler) { m_login.store(handler); }
    ILoginEventHandler* GetLoginEventHandler() const { return m_login.load(); }

private:
    friend class commonutil::SingleObject<SdkNotify>;
    SdkNotify() = default;

    // A handler may be changed while a meeting raises events: each event reads it once.
    std::atomic<ISdkManagerEventHandler*> m_sdkManager{nullptr};
    std::atomic<ILoginEventHandler*> m_login{nullptr};
};

} // namespace XV_SDK
