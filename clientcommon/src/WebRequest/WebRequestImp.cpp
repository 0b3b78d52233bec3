#include "WebRequestImp.h"

#include "CurlPool.h"
#include "CommonUtil/QzCLogUtil.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace webrequest {

// Environment setting naming a CA bundle (PEM) that replaces the system's for server checks.
static const char* const kCaBundleSetting = "VYN_WEBREQUEST_CA_BUNDLE";

FRAMEWORKSDK::INonDelegatingUnknown* WebRequestImp::CreateInstance(IUnknown* outer, IUnknown* framework,
                                                                   HRESULT* result)
{
    if (!result) return nullptr;
    std::unique_ptr<WebRequestImp> object(new (std::nothrow) WebRequestImp(outer, framework, result));
    if (!object) {
        *result = E_OUTOFMEMORY;
        return nullptr;
    }
    if (FAILED(*result)) return nullptr;
    return object.release();  // the framework's from here, freed through its count
}

WebRequestImp::WebRequestImp(IUnknown* outer, IUnknown* framework, HRESULT* result)
    : CFrameUnknown(u"WebRequest", outer, framework)
{
    if (result) *result = framework ? S_OK : E_FAIL;
}

WebRequestImp::~WebRequestImp()
{
    // Request threads must not outlive the object (nor the library that runs them).
    if (m_initialised) UnInit();
    HostResolveCache::Instance().ClearRegistered();
    ClearHeaders();
    ClearProxy();
}

HRESULT WebRequestImp::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    if (iid == IID_IWebRequest) return GetFace(static_cast<IWebRequest*>(this), object);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT WebRequestImp::Init(IRespondNotify* defaultNotify)
{
    QZLOG_ENTRY("webrequest::WebRequestImp::Init");
    if (!m_initialised) {
        // OpenSSL's own exit handler frees its global state while requests of a process that
        // ends with the SDK up may still use it: it stays, and ends with the process. The first
        // initialisation decides, so this comes before libcurl's.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        curl_global_init(CURL_GLOBAL_ALL);
        QZLOG("libcurl version: %s.\n", curl_version());
        const char* caBundle = std::getenv(kCaBundleSetting);
        SetCaBundlePath(caBundle ? caBundle : "");
        m_initialised = true;
    }
    // Each manager's thread starts once the manager is complete.
    if (!m_synManager) {
        m_synManager = std::make_unique<CSynRequestManager>();
        m_synManager->Run();
    }
    if (!m_asynManager) {
        m_asynManager = std::make_unique<CAsynRequestManager>();
        m_asynManager->Run();
    }
    if (!m_asynExManager) {
        m_asynExManager = std::make_unique<CAsynRequestExManager>(defaultNotify);
        m_asynExManager->Run();
    }
    std::lock_guard<std::mutex> guard(m_opLock);
    m_accepting = true;
    return S_OK;
}

bool WebRequestImp::EnterOperation()
{
    std::lock_guard<std::mutex> guard(m_opLock);
    if (!m_accepting) return false;
    ++m_operations;
    return true;
}

void WebRequestImp::LeaveOperation()
{
    std::lock_guard<std::mutex> guard(m_opLock);
    if (--m_operations == 0) m_opsLeft.notify_all();
}

namespace {
// Leaves the counted operation on every way out.
class OperationScope {
public:
    explicit OperationScope(bool entered, std::function<void()> leave) : m_entered(entered), m_leave(std::move(leave)) {}
    ~OperationScope()
    {
        if (m_entered) m_leave();
    }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;
    explicit operator bool() const { return m_entered; }

private:
    bool m_entered;
    std::function<void()> m_leave;
};
} // namespace

int32_t WebRequestImp::SetProxy(const ProxyInfo* proxy)
{
    if (!m_initialised || !proxy || !proxy->host || !*proxy->host) return 1;
    ClearProxy();
    if (!proxy->user || !proxy->password) return 1;
    m_proxyHost = proxy->host;
    m_proxy.host = m_proxyHost.c_str();
    if (*proxy->user) {
        m_proxyUser = proxy->user;
        m_proxy.user = m_proxyUser.c_str();
    }
    if (*proxy->password) {
        m_proxyPassword = proxy->password;
        m_proxy.password = m_proxyPassword.c_str();
    }
    m_proxy.type = proxy->type;
    m_proxy.port = proxy->port;
    QZLOG("WebRequestImp::SetProxy type:%d host:%s port:%d user:%s.\n", m_proxy.type, m_proxy.host, m_proxy.port,
          m_proxy.user ? "******" : "none");
    return 0;
}

HRESULT WebRequestImp::SetHostResolve(const char* host, int port, const char* address)
{
    if (!host || !address) return S_OK;
    QZLOG("WebRequestImp::SetHostResolve host:%s resolve to:%s:%d.\n", RedactUrl(host).c_str(), address, port);
    HostResolveCache::Instance().Register(host, port, address);
    return S_OK;
}

HRESULT WebRequestImp::SetHeaders(const HeaderList* headers)
{
    if (!headers) return E_FAIL;
    ClearHeaders();
    size_t bytes = static_cast<size_t>(headers->count) * HEADER_LINE_SIZE;
    if (bytes > 0) {
        m_headerLines = std::make_unique<char[]>(bytes);
        m_headers.headers = m_headerLines.get();
        if (headers->headers) std::memcpy(m_headers.headers, headers->headers, bytes);
        for (uint32_t i = 0; i < headers->count; ++i) m_headers.headers[(i + 1) * HEADER_LINE_SIZE - 1] = 0;
    }
    m_headers.count = m_headers.headers ? headers->count : 0;
    return S_OK;
}

void WebRequestImp::FillDefaults(RequestInfo* request)
{
    if (!request->headers) request->headers = &m_headers;
    if (!request->proxy && m_proxy.host) request->proxy = &m_proxy;
}

int32_t WebRequestImp::SynRequest(RequestInfo* request, Respond* respond)
{
    if (!request || !respond) return 0;
    std::shared_ptr<SyncCall> call;
    {
        OperationScope operation(EnterOperation(), [this] { LeaveOperation(); });
        if (!operation || !m_synManager) {
            QZLOG("WebRequestImp::SynRequest refused: not initialised.\n");
            respond->result = CURLE_FAILED_INIT;
            return respond->result;
        }
        FillDefaults(request);
        call = m_synManager->Begin(*request, respond);
    }
    // Waited for outside the operation: a shut-down meanwhile retires the task and releases it.
    if (call) call->done.Wait(WBASELIB::INFINITE);
    return respond->result;
}

uint32_t WebRequestImp::AsynRequest(RequestInfo* request, const WBASE_NOTIFY* notify)
{
    if (!request || !notify) return 0;
    OperationScope operation(EnterOperation(), [this] { LeaveOperation(); });
    if (!operation || !m_asynManager) return 0;
    FillDefaults(request);
    return m_asynManager->Request(*request, *notify);
}

uint32_t WebRequestImp::AsynRequestEx(RequestInfo* request, IRespondNotify* notify)
{
    if (!request || !notify) return 0;
    OperationScope operation(EnterOperation(), [this] { LeaveOperation(); });
    if (!operation || !m_asynExManager) return 0;
    FillDefaults(request);
    return m_asynExManager->Request(*request, notify);
}

uint32_t WebRequestImp::AsynRequestExDefault(RequestInfo* request)
{
    if (!request) return 0;
    OperationScope operation(EnterOperation(), [this] { LeaveOperation(); });
    if (!operation || !m_asynExManager || !m_asynExManager->GetDefaultNotify()) return 0;
    FillDefaults(request);
    return m_asynExManager->Request(*request, m_asynExManager->GetDefaultNotify());
}

uint32_t WebRequestImp::NewRequestId() { return NextRequestId(); }

HRESULT WebRequestImp::UnInit()
{
    QZLOG_ENTRY("webrequest::WebRequestImp::UnInit");
    if (!m_initialised) return S_OK;
    {
        // New operations are refused from here on; those already counted only register their
        // request (none waits for one here), so this wait is short.
        std::unique_lock<std::mutex> guard(m_opLock);
        if (!m_accepting) return S_OK;  // another UnInit is under way
        m_accepting = false;
        m_opsLeft.wait(guard, [this] { return m_operations == 0; });
    }
    ClearHeaders();
    ClearProxy();
    // All transfers are told first so that they abort together; each deletion then stops the
    // manager's thread and joins its tasks.
    if (m_synManager) m_synManager->AbortTasks();
    if (m_asynManager) m_asynManager->AbortTasks();
    if (m_asynExManager) m_asynExManager->AbortTasks();
    m_synManager.reset();
    m_asynManager.reset();
    m_asynExManager.reset();
    ResetCacheCurlPool();
    curl_global_cleanup();
    m_initialised = false;
    return S_OK;
}

HRESULT WebRequestImp::ResetCacheCurlPool()
{
    // Kept connections close with their host's share.
    CurlPool::Instance().Reset();
    return S_OK;
}

void WebRequestImp::ClearHeaders()
{
    m_headers.headers = nullptr;
    m_headers.count = 0;
    m_headerLines.reset();
}

void WebRequestImp::ClearProxy()
{
    m_proxy = ProxyInfo();
    m_proxyHost.clear();
    m_proxyUser.clear();
    m_proxyPassword.clear();
}

} // namespace webrequest
