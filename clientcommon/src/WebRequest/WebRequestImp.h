// The component's one object behind IWebRequest: defaults filled into every request, the three
// request managers, the host-resolve registrations and libcurl's global state.
#pragma once

#include "FrameUnknown.h"
#include "RequestManager.h"
#include "WebRequest/IWebRequest.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace webrequest {

class WebRequestImp : public IWebRequest, public FRAMEWORKSDK::CFrameUnknown {
public:
    // The class table's creation function.
    static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IUnknown* framework,
                                                               HRESULT* result);

    WebRequestImp(IUnknown* outer, IUnknown* framework, HRESULT* result);
    ~WebRequestImp() override;

    HRESULT QueryInterface(REFIID iid, void** object) override { return GetOwner()->QueryInterface(iid, object); }
    uint32_t AddRef() override { return GetOwner()->AddRef(); }
    uint32_t Release() override { return GetOwner()->Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT Init(IRespondNotify* defaultNotify) override;
    int32_t SetProxy(const ProxyInfo* proxy) override;
    HRESULT SetHostResolve(const char* host, int port, const char* address) override;
    HRESULT SetHeaders(const HeaderList* headers) override;
    int32_t SynRequest(RequestInfo* request, Respond* respond) override;
    uint32_t AsynRequest(RequestInfo* request, const WBASE_NOTIFY* notify) override;
    uint32_t AsynRequestEx(RequestInfo* request, IRespondNotify* notify) override;
    uint32_t AsynRequestExDefault(RequestInfo* request) override;
    uint32_t NewRequestId() override;
    HRESULT UnInit() override;
    HRESULT ResetCacheCurlPool() override;

private:
    // Counts a request operation that reads the managers; false before Init and once UnInit has
    // begun, which waits for the counted ones to leave.
    bool EnterOperation();
    void LeaveOperation();
    void FillDefaults(RequestInfo* request);
    void ClearHeaders();
    void ClearProxy();

    std::unique_ptr<CSynRequestManager> m_synManager;
    std::unique_ptr<CAsynRequestManager> m_asynManager;
    std::unique_ptr<CAsynRequestExManager> m_asynExManager;
    HeaderList m_headers;                     // its lines are m_headerLines
    std::unique_ptr<char[]> m_headerLines;
    // The stored proxy; its texts point into the strings below.
    ProxyInfo m_proxy;
    std::string m_proxyHost;
    std::string m_proxyUser;
    std::string m_proxyPassword;
    std::atomic<bool> m_initialised{false};
    std::mutex m_opLock;
    std::condition_variable m_opsLeft;
    int m_operations = 0;
    bool m_accepting = false;
};

} // namespace webrequest
