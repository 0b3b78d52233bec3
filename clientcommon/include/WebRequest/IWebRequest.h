// The web-request component's interface: HTTP and HTTPS requests of the framework's components,
// run on threads of the component, answered synchronously or through a callback.
#pragma once

#include "WBaseNotify.h"
#include "PlatformTypes.h"

#include <cstdint>
#include <string>

namespace webrequest {

// {2CBDB34D-C74A-4C0F-8D31-17B7A20D4569}
constexpr GUID IID_IWebRequest = {0x2CBDB34D, 0xC74A, 0x4C0F, {0x8D, 0x31, 0x17, 0xB7, 0xA2, 0x0D, 0x45, 0x69}};
// {2CBDB34D-C74A-4C0F-8D31-17B7A20D4570}
constexpr GUID CLSID_WebRequest = {0x2CBDB34D, 0xC74A, 0x4C0F, {0x8D, 0x31, 0x17, 0xB7, 0xA2, 0x0D, 0x45, 0x70}};

// Request methods; any other value is a GET.
constexpr int32_t REQUEST_GET = 1;
constexpr int32_t REQUEST_POST = 2;
constexpr int32_t REQUEST_DELETE = 3;
constexpr int32_t REQUEST_PUT = 4;

// Proxy kinds; any other value means no proxy.
constexpr int32_t PROXY_HTTP = 1;
constexpr int32_t PROXY_SOCKS4 = 2;
constexpr int32_t PROXY_SOCKS5 = 3;

// Size of one header line in a HeaderList block.
constexpr uint32_t HEADER_LINE_SIZE = 512;

// Message id of the managers' internal notify records.
constexpr uint32_t WEBREQUEST_NOTIFY_MSG = 10241;

struct ProxyInfo {
    int32_t type = PROXY_HTTP;
    int32_t port = 80;
    const char* host = nullptr;
    const char* user = nullptr;
    const char* password = nullptr;
};

// `count` consecutive zero-padded "Name: value" lines of HEADER_LINE_SIZE bytes each.
struct HeaderList {
    uint8_t count = 0;
    char* headers = nullptr;
};

struct RequestInfo {
    int32_t method = REQUEST_GET;
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    ProxyInfo* proxy = nullptr;
    HeaderList* headers = nullptr;
    int32_t timeout = 10; // connection time-out in seconds; 0 = none
    const char* url = nullptr;
    const char* body = nullptr;
};

// Result of a synchronous request. `body` points into `data`, which holds a copy of the answer
// (or of the error text), so it stays valid after the request's thread has gone.
struct Respond {
    int32_t result = 0;  // libcurl's code of the last transfer
    int32_t status = 0;  // HTTP status
    int32_t length = 0;
    const char* body = nullptr;
    std::string data;

    Respond() = default;
    Respond(const Respond& other) { *this = other; }
    Respond& operator=(const Respond& other)
    {
        if (this != &other) {
            result = other.result;
            status = other.status;
            length = other.length;
            data = other.data;
            body = other.body ? data.data() : nullptr;
        }
        return *this;
    }
};

// Implemented by the caller; not reference-counted. Called on the request's thread.
class IRespondNotify {
public:
    virtual void OnRespondHeader(uint32_t requestId, const char* data, uint32_t length) = 0;
    virtual void OnRespondData(uint32_t requestId, const char* data, uint32_t length) = 0;
    virtual void OnRespondComplete(uint32_t requestId, int32_t result, const char* body, uint32_t length,
                                   int32_t httpStatus) = 0;

protected:
    virtual ~IRespondNotify() = default;
};

class IWebRequest : public IUnknown {
public:
    // Sets libcurl up and starts the request managers; `defaultNotify` serves AsynRequestExDefault.
    virtual HRESULT Init(IRespondNotify* defaultNotify) = 0;
    // 0 stored, 1 refused.
    virtual int32_t SetProxy(const ProxyInfo* proxy) = 0;
    // `host` may be a host name or a URL; the address is tried when the normal one fails.
    virtual HRESULT SetHostResolve(const char* host, int port, const char* address) = 0;
    virtual HRESULT SetHeaders(const HeaderList* headers) = 0;
    // Blocks until the request is over; returns the response's result (0 when a pointer is null).
    virtual int32_t SynRequest(RequestInfo* request, Respond* respond) = 0;
    // Request id, 0 when refused.
    virtual uint32_t AsynRequest(RequestInfo* request, const WBASE_NOTIFY* notify) = 0;
    virtual uint32_t AsynRequestEx(RequestInfo* request, IRespondNotify* notify) = 0;
    virtual uint32_t AsynRequestExDefault(RequestInfo* request) = 0;
    virtual uint32_t NewRequestId() = 0;
    virtual HRESULT UnInit() = 0;
    virtual HRESULT ResetCacheCurlPool() = 0;
};

} // namespace webrequest
