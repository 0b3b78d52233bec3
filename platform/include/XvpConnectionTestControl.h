// Test control of the connection component stand-in: failures and lost sessions on request.
// Query it from the connection component with IID_IXvpTestControl; what holds for every
// connection object of the loaded library is reached through its export "XvpModuleTestControl",
// which only builds that carry the tests have (null otherwise).
#pragma once

#include "LoadedExport.h"
#include "PlatformTypes.h"

#include <cstdint>
#include <vector>

namespace avcore {

constexpr GUID IID_IXvpTestControl = {0x5C7A93E1, 0x2B64, 0x4F0D, {0x9E, 0x31, 0x7A, 0x40, 0xC2, 0x18, 0x6D, 0x55}};

class IXvpTestControl : public IUnknown {
public:
    // Cuts the session's connection as a network failure would: the session reports 4099.
    // E_INVALIDARG for a session that is not established.
    virtual HRESULT DropSession(uint16_t session) = 0;
    // The next `count` sends fail with E_FAIL without writing anything.
    virtual void FailNextSends(uint32_t count) = 0;
    // Time allowed for each connect attempt (default 10 s).
    virtual void SetConnectTimeout(uint32_t milliseconds) = 0;
    // Largest body accepted from a peer; a longer length prefix ends the session with 4099
    // (default 1 MiB).
    virtual void SetMaxPacketLength(uint32_t bytes) = 0;
    // Sessions still known to the component (open, or closed with a packet still handed out).
    virtual uint32_t GetSessionCount() = 0;
    // How many times the session's notify has been called.
    virtual uint32_t GetNotifyCount(uint16_t session) = 0;
    // The media transport operations called since the last take, by number (10 login, 9 start).
    virtual std::vector<int> TakeMediaTransportCalls() = 0;
};

// Media transport operation numbers, as the connection interface counts them.
constexpr int kXvpStartMediaTransport = 9;
constexpr int kXvpLoginMediaTransport = 10;

class IXvpModuleTestControl {
public:
    // While on, that media transport operation (kXvpLoginMediaTransport or
    // kXvpStartMediaTransport) fails with E_FAIL on every connection object of the library.
    virtual void RefuseMediaTransport(int operation, bool on) = 0;
    // Back to the defaults: nothing refused, no media server redirected.
    virtual void Reset() = 0;
    // "host:port" the media transport logins of every connection object go to instead of the
    // server their SetMediaServer named (a server of the test's own); empty or null for none.
    virtual void RedirectMediaServer(const char* address) = 0;
    // Silence on a started media login's control connection after which the server is asked
    // whether it is still there (default 10 s; 0 for the default).
    virtual void SetMediaKeepAlive(uint32_t milliseconds) = 0;
    // Media transport logins of every connection object under way now: connecting to the media
    // server or waiting for its answer.
    virtual uint32_t MediaLoginsUnderWay() = 0;
    // Media transport logins a cancel (CancelMediaTransport) ended since the last Reset: cut
    // short in their wait or given up before it. One that waited out its own time bound is not
    // counted, even with the cancel set by then.
    virtual uint32_t MediaLoginsCancelled() = 0;

protected:
    virtual ~IXvpModuleTestControl() = default;
};

inline IXvpModuleTestControl* GetXvpModuleTestControl()
{
    return CallLoadedExport<IXvpModuleTestControl>("libXvpTransport.so", "XvpModuleTestControl");
}

}  // namespace avcore
