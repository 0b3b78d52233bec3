// Pool, host-resolve cache, URL keys, request records and the object's life cycle, without servers.
#include "CurlPool.h"
#include "RequestTask.h"
#include "WebRequestImp.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace webrequest;

namespace {

class FakeFramework : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void** object) override
    {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
};

IWebRequest* NewWebRequest(IUnknown* framework)
{
    HRESULT result = E_FAIL;
    auto* inner = WebRequestImp::CreateInstance(nullptr, framework, &result);
    if (!inner) return nullptr;
    void* face = nullptr;
    inner->NonDelegatingAddRef();
    inner->NonDelegatingQueryInterface(IID_IWebRequest, &face);
    inner->NonDelegatingRelease();
    return static_cast<IWebRequest*>(face);
}

} // namespace

TEST(WebRequestUrl, HostAndPortComeFromLibcurlsParser)
{
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"HTTPS://Example.COM:8443/path/x?q=1", true, "example.com", 8443},
        {"https://example.com/a", true, "example.com", 443},
        {"http://example.com", true, "example.com", 80},
        {"example.com", true, "example.com", 80},
        {"https://user:secret@Example.com/p", true, "example.com", 443},
        // "https" in the path does not change the port of a plain http URL.
        {"http://example.com/https/x", true, "example.com", 80},
        {"http://127.0.0.1:8080/x", true, "127.0.0.1", 8080},
        {"", false, "", 0},
        {"http://", false, "", 0},
        {"http://:80/x", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        int port = -1;
        EXPECT_EQ(ParseUrlHostPort(c.url, host, port), c.ok) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
    EXPECT_EQ(HostPortKey("https://user:pw@Host.example:8443/p"), "host.example:8443");
    EXPECT_EQ(HostPortKey(nullptr), "");
}

TEST(WebRequestUrl, RedactUrlHidesUserInfoOnly)
{
    std::string redacted = RedactUrl("https://alice:s3cret@example.com/path?x=1");
    EXPECT_EQ(redacted.find("s3cret"), std::string::npos);
    EXPECT_EQ(redacted.find("alice"), std::string::npos);
    EXPECT_NE(redacted.find("example.com/path?x=1"), std::string::npos);
    EXPECT_EQ(RedactUrl("http://example.com/a"), "http://example.com/a");
}

TEST(WebRequestPool, HandsOutFreshHandlesSharingOneHostsConnectionsAndResetEmptiesIt)
{
    curl_global_init(CURL_GLOBAL_ALL);
    CurlPool pool;
    PooledHandle first = pool.Get("h:80");
    PooledHandle second = pool.Get("h:80");
    ASSERT_TRUE(first.handle && second.handle && first.share);
    EXPECT_NE(first.handle, second.handle);
    EXPECT_EQ(first.share, second.share);
    EXPECT_FALSE(first.reused);
    PooledHandle other = pool.Get("a:443");
    EXPECT_NE(other.share, first.share);
    PooledHandle unshared = pool.Get(""); // no key: a handle of its own
    EXPECT_TRUE(unshared.handle && !unshared.share);

    pool.Add("h:80", first);
    pool.Add("h:80", second);
    EXPECT_EQ(first.handle, nullptr);
    EXPECT_EQ(pool.Count("h:80"), 2u);
    PooledHandle third = pool.Get("h:80");
    EXPECT_TRUE(third.reused);
    EXPECT_EQ(pool.Count("h:80"), 1u);
    pool.Add("", unshared);

    std::vector<std::string> dropped;
    pool.Reset([&](const std::string& key) { dropped.push_back(key); });
    EXPECT_EQ(dropped, (std::vector<std::string>{"a:443", "h:80"}));
    EXPECT_EQ(pool.Count("h:80"), 0u);
    // A request running across the reset keeps its share; giving it back keeps nothing.
    pool.Add("h:80", third);
    EXPECT_EQ(pool.Count("h:80"), 0u);
    pool.Add("a:443", other);
    curl_global_cleanup();
}

TEST(WebRequestResolve, RegisteredAddressesAreUniqueAscendingAndForcedInTurn)
{
    HostResolveCache& cache = HostResolveCache::Instance();
    cache.ClearRegistered();
    cache.Register("https://Svc.Example:9443/api", 9443, "10.0.0.9");
    cache.Register("svc.example", 9443, "10.0.0.2");
    cache.Register("svc.example", 9443, "10.0.0.9"); // duplicate
    cache.Register("svc.example", 0, "10.0.0.3");    // no port
    cache.Register("svc.example", 9443, "");         // no address
    cache.Register("", 9443, "10.0.0.4");            // no host
    EXPECT_EQ(cache.Addresses("svc.example", 9443), (std::vector<std::string>{"10.0.0.2", "10.0.0.9"}));
    EXPECT_TRUE(cache.Addresses("svc.example", 0).empty());

    const char* url = "https://svc.example:9443/x";
    UrlContext context(url);
    EXPECT_EQ(cache.ForcedEntry(url), "");
    ASSERT_TRUE(context.NextAddress());
    EXPECT_EQ(cache.ForcedEntry(url), "svc.example:9443:10.0.0.2");
    // Another request to the same host and port sees the forced address too.
    EXPECT_EQ(cache.ForcedEntry("https://SVC.example:9443/other"), "svc.example:9443:10.0.0.2");
    ASSERT_TRUE(context.NextAddress());
    EXPECT_EQ(cache.ForcedEntry(url), "svc.example:9443:10.0.0.9");
    EXPECT_FALSE(context.NextAddress());
    cache.SetForcedEntry(url, "");
    EXPECT_EQ(cache.ForcedEntry(url), "");

    UrlContext none("https://unregistered.example/x");
    EXPECT_FALSE(none.NextAddress());
    cache.ClearRegistered();
}

TEST(WebRequestTask, FactoryCopiesTheRequestAndChecksTheScheme)
{
    char headerBlock[2 * HEADER_LINE_SIZE] = {};
    std::strcpy(headerBlock, "X-One: 1");
    std::strcpy(headerBlock + HEADER_LINE_SIZE, "X-Two: 2");
    HeaderList headers;
    headers.count = 2;
    headers.headers = headerBlock;
    std::string host = "127.0.0.1";
    ProxyInfo proxy;
    proxy.type = PROXY_SOCKS5;
    proxy.port = 1080;
    proxy.host = host.c_str();
    proxy.user = "u";
    proxy.password = "p";
    std::string url = "https://example.com/x";
    std::string body = "payload";

    RequestInfo request;
    request.method = REQUEST_PUT;
    request.headers = &headers;
    request.proxy = &proxy;
    request.timeout = 601;
    request.url = url.c_str();
    request.body = body.c_str();

    CRequestTask* task = CRequestTask::Create(request);
    ASSERT_NE(task, nullptr);
    EXPECT_NE(dynamic_cast<CUrlHttpsRequestTask*>(task), nullptr);
    // The caller's record may go away: the task holds copies.
    headerBlock[0] = 'Z';
    host = "changed";
    url = "changed";
    body = "changed";
    TaskRequest* copy = task->GetRequest();
    EXPECT_EQ(copy->schemeKind, 2);
    EXPECT_EQ(copy->timeout, 10);
    EXPECT_EQ(copy->url, "https://example.com/x");
    EXPECT_EQ(copy->body, "payload");
    EXPECT_EQ(copy->headerCount, 2);
    EXPECT_STREQ(copy->headers.data(), "X-One: 1");
    EXPECT_STREQ(copy->headers.data() + HEADER_LINE_SIZE, "X-Two: 2");
    EXPECT_EQ(copy->proxyHost, "127.0.0.1");
    EXPECT_TRUE(copy->hasProxyCredentials);
    delete task;

    struct Case {
        const char* url;
        int timeout;
        int schemeKind; // 0: no task
        int expectedTimeout;
    } cases[] = {
        {"http://example.com", -1, 1, 10},
        {"http://example.com", 0, 1, 0},
        {"http://example.com", 600, 1, 600},
        {"ftp://example.com", 5, 0, 0},
        {"HTTP://example.com", 5, 0, 0}, // the scheme test is case-sensitive
        {nullptr, 5, 0, 0},
    };
    for (const Case& c : cases) {
        RequestInfo r;
        r.url = c.url;
        r.timeout = c.timeout;
        CRequestTask* t = CRequestTask::Create(r);
        if (c.schemeKind == 0) {
            EXPECT_EQ(t, nullptr) << (c.url ? c.url : "null");
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetRequest()->schemeKind, c.schemeKind);
        EXPECT_EQ(t->GetRequest()->timeout, c.expectedTimeout);
        EXPECT_FALSE(t->GetRequest()->hasBody);
        delete t;
    }
}

TEST(WebRequestTask, EventWordCarriesTheWholeRequestId)
{
    for (uint32_t id : {1u, 65535u, 65536u, 70001u, 0xFFFFFFFFu}) {
        uintptr_t word = MakeEventWord(id, EVENT_OVER);
        EXPECT_EQ(EventWordRequestId(word), id);
        EXPECT_EQ(EventWordEvent(word), EVENT_OVER);
    }
}

TEST(WebRequestObject, RequestIdsComeFromOneCounter)
{
    FakeFramework framework;
    IWebRequest* web = NewWebRequest(&framework);
    ASSERT_NE(web, nullptr);
    uint32_t first = web->NewRequestId();
    RequestInfo request;
    request.url = "http://example.com/";
    CRequestTask* task = CRequestTask::Create(request);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->GetRequestId(), first + 1);
    EXPECT_EQ(web->NewRequestId(), first + 2);
    delete task;
    web->Release();
}

TEST(WebRequestObject, CreationNeedsAFrameworkAndCountsReferences)
{
    HRESULT result = S_OK;
    EXPECT_EQ(WebRequestImp::CreateInstance(nullptr, nullptr, &result), nullptr);
    EXPECT_EQ(result, E_FAIL);
    FakeFramework framework;
    EXPECT_EQ(WebRequestImp::CreateInstance(nullptr, &framework, nullptr), nullptr);

    int before = FRAMEWORKSDK::GetModuleObjectCount();
    IWebRequest* web = NewWebRequest(&framework);
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(FRAMEWORKSDK::GetModuleObjectCount(), before + 1);
    EXPECT_EQ(web->AddRef(), 2u);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(web->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->Release(), 2u);
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(web->QueryInterface(CLSID_WebRequest, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(web->Release(), 1u);
    EXPECT_EQ(web->Release(), 0u);
    EXPECT_EQ(FRAMEWORKSDK::GetModuleObjectCount(), before);
}

TEST(WebRequestObject, OperationsBeforeInitAndAfterUnInit)
{
    FakeFramework framework;
    IWebRequest* web = NewWebRequest(&framework);
    ASSERT_NE(web, nullptr);
    ProxyInfo proxy;
    proxy.host = "127.0.0.1";
    proxy.user = "";
    proxy.password = "";
    EXPECT_EQ(web->SetProxy(&proxy), 1); // before Init
    EXPECT_EQ(web->SetHeaders(nullptr), E_FAIL);
    RequestInfo request;
    request.url = "http://127.0.0.1:1/";
    Respond respond;
    EXPECT_EQ(web->SynRequest(nullptr, &respond), 0);
    EXPECT_NE(web->SynRequest(&request, &respond), 0); // refused: no managers yet
    EXPECT_EQ(web->AsynRequestEx(&request, nullptr), 0u);
    EXPECT_EQ(web->AsynRequestExDefault(&request), 0u);

    EXPECT_EQ(web->Init(nullptr), S_OK);
    EXPECT_EQ(web->SetProxy(nullptr), 1);
    ProxyInfo noHost;
    EXPECT_EQ(web->SetProxy(&noHost), 1);
    EXPECT_EQ(web->SetProxy(&proxy), 0);
    ProxyInfo noPassword;
    noPassword.host = "127.0.0.1";
    noPassword.user = "u";
    EXPECT_EQ(web->SetProxy(&noPassword), 1);

    RequestInfo ftp;
    ftp.url = "ftp://127.0.0.1/";
    WBASE_NOTIFY notify{5, [](uint32_t, uintptr_t, uintptr_t, uintptr_t, void*) { return 1; }, 1, nullptr};
    EXPECT_EQ(web->AsynRequest(&ftp, &notify), 0u);
    EXPECT_EQ(web->SynRequest(&ftp, &respond), CURLE_UNSUPPORTED_PROTOCOL);
    // No default notify was given to Init.
    request.url = "http://127.0.0.1:1/";
    EXPECT_EQ(web->AsynRequestExDefault(&request), 0u);

    EXPECT_EQ(web->UnInit(), S_OK);
    EXPECT_EQ(web->UnInit(), S_OK);
    EXPECT_EQ(web->Init(nullptr), S_OK); // may start again
    EXPECT_EQ(web->UnInit(), S_OK);
    web->Release();
}

TEST(WebRequestObject, DefaultsAreFilledIntoRequestsThatLackThem)
{
    FakeFramework framework;
    IWebRequest* web = NewWebRequest(&framework);
    ASSERT_NE(web, nullptr);
    ASSERT_EQ(web->Init(nullptr), S_OK);
    HeaderList empty;
    EXPECT_EQ(web->SetHeaders(&empty), S_OK);
    ProxyInfo proxy;
    proxy.type = PROXY_HTTP;
    proxy.port = 3128;
    proxy.host = "127.0.0.1";
    proxy.user = "";
    proxy.password = "";
    ASSERT_EQ(web->SetProxy(&proxy), 0);

    RequestInfo request;
    request.url = "ftp://refused/";
    WBASE_NOTIFY notify{5, [](uint32_t, uintptr_t, uintptr_t, uintptr_t, void*) { return 1; }, 1, nullptr};
    web->AsynRequest(&request, &notify);
    ASSERT_NE(request.headers, nullptr);
    EXPECT_EQ(request.headers->count, 0);
    ASSERT_NE(request.proxy, nullptr);
    EXPECT_STREQ(request.proxy->host, "127.0.0.1");
    EXPECT_EQ(request.proxy->port, 3128);
    EXPECT_EQ(request.proxy->user, nullptr); // empty texts are left absent
    EXPECT_EQ(request.proxy->password, nullptr);

    HeaderList own;
    RequestInfo withOwn;
    withOwn.url = "ftp://refused/";
    withOwn.headers = &own;
    web->AsynRequest(&withOwn, &notify);
    EXPECT_EQ(withOwn.headers, &own);
    web->UnInit();
    web->Release();
}

TEST(WebRequestObject, AnAggregatedObjectAnswersThroughItsOuterObject)
{
    struct Outer : public IUnknown {
        HRESULT QueryInterface(REFIID, void** object) override
        {
            ++queries;
            *object = nullptr;
            return E_NOINTERFACE;
        }
        uint32_t AddRef() override { return ++refs; }
        uint32_t Release() override { return --refs; }
        int queries = 0;
        uint32_t refs = 0;
    } outer;
    FakeFramework framework;
    HRESULT result = E_FAIL;
    FRAMEWORKSDK::INonDelegatingUnknown* inner = WebRequestImp::CreateInstance(&outer, &framework, &result);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->NonDelegatingAddRef(), 1u);
    void* face = nullptr;
    ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IWebRequest, &face), S_OK);
    EXPECT_EQ(outer.refs, 1u); // the interface face counts on the outer object
    auto* web = static_cast<IWebRequest*>(face);
    void* other = nullptr;
    EXPECT_EQ(web->QueryInterface(IID_IUnknown, &other), E_NOINTERFACE);
    EXPECT_EQ(outer.queries, 1);
    web->Release();
    EXPECT_EQ(outer.refs, 0u);
    EXPECT_EQ(inner->NonDelegatingRelease(), 0u); // destroys the inner object
}
