// The web-request object against local servers: methods and headers, HTTPS verification,
// redirects, both proxy kinds, fail-over over registered addresses, connection reuse, parallel
// and aborted requests, and ids past 16 bits.
#include "CommonUtil/TestPoint.h"
#include "CurlPool.h"
#include "FrameworkTestEnv.h"
#include "RequestManager.h"
#include "SilentListener.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "WebRequestImp.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

using namespace webrequest;
using webtest::PyServer;
using webtest::TestCerts;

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

using vyntest::ThreadCount;

struct Echo {
    bool ok = false;
    std::string method, path, body;
    std::map<std::string, std::string> headers;
    int clientPort = 0;
};

Echo ParseEcho(const char* text, size_t length)
{
    Echo echo;
    rapidjson::Document doc;
    if (!text || doc.Parse(text, length).HasParseError() || !doc.IsObject()) return echo;
    echo.ok = true;
    echo.method = doc["method"].GetString();
    echo.path = doc["path"].GetString();
    echo.body = doc["body"].GetString();
    echo.clientPort = doc["client_port"].GetInt();
    for (auto& m : doc["headers"].GetObject()) echo.headers[m.name.GetString()] = m.value.GetString();
    return echo;
}

// Collects what an IRespondNotify receives.
class Collector : public IRespondNotify {
public:
    struct Result {
        int32_t result = -1;
        int32_t status = 0;
        std::string body;
        bool terminated = false;
    };

    void OnRespondHeader(uint32_t, const char*, uint32_t) override { ++headerChunks; }
    void OnRespondData(uint32_t, const char*, uint32_t) override {}
    void OnRespondComplete(uint32_t id, int32_t result, const char* body, uint32_t length, int32_t status) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++completions;
        Result& r = results[id];
        r.terminated = body && body[length] == 0;
        r.result = result;
        r.status = status;
        r.body.assign(body ? body : "", body ? length : 0);
        cond.notify_all();
    }

    bool WaitFor(size_t count, int seconds = 60)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return cond.wait_for(guard, std::chrono::seconds(seconds), [&] { return results.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable cond;
    std::map<uint32_t, Result> results;
    int completions = 0;
    std::atomic<int> headerChunks{0};
};

class WebRequestE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("VYN_WEBREQUEST_CA_BUNDLE");
        HRESULT result = E_FAIL;
        auto* inner = WebRequestImp::CreateInstance(nullptr, &m_framework, &result);
        ASSERT_NE(inner, nullptr);
        void* face = nullptr;
        inner->NonDelegatingAddRef();
        inner->NonDelegatingQueryInterface(IID_IWebRequest, &face);
        inner->NonDelegatingRelease();
        web = static_cast<IWebRequest*>(face);
    }

    void TearDown() override
    {
        if (web) {
            web->UnInit();
            web->Release();
        }
        unsetenv("VYN_WEBREQUEST_CA_BUNDLE");
    }

    std::string Url(const PyServer& server, const std::string& path, const char* scheme = "http",
                    const char* host = "127.0.0.1")
    {
        return std::string(scheme) + "://" + host + ":" + std::to_string(server.Port()) + path;
    }

    int32_t Sync(const std::string& url, Respond& respond, int32_t method = REQUEST_GET, const char* body = nullptr,
                 HeaderList* headers = nullptr, ProxyInfo* proxy = nullptr)
    {
        RequestInfo request;
        request.method = method;
        request.url = url.c_str();
        request.body = body;
        request.headers = headers;
        request.proxy = proxy;
        request.timeout = 10;
        return web->SynRequest(&request, &respond);
    }

    FakeFramework m_framework;
    IWebRequest* web = nullptr;
};

HeaderList MakeHeaders(std::vector<char>& block, const std::vector<std::string>& lines)
{
    block.assign(lines.size() * HEADER_LINE_SIZE, 0);
    for (size_t i = 0; i < lines.size(); ++i) std::strcpy(block.data() + i * HEADER_LINE_SIZE, lines[i].c_str());
    HeaderList list;
    list.count = static_cast<uint8_t>(lines.size());
    list.headers = block.data();
    return list;
}

} // namespace

TEST_F(WebRequestE2E, MethodsBodiesAndHeaders)
{
    PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    ASSERT_EQ(web->Init(nullptr), S_OK);
    std::vector<char> defaultBlock, ownBlock;
    HeaderList defaults = MakeHeaders(defaultBlock, {"X-Default: d1", "Authorization: Bearer t0ken"});
    ASSERT_EQ(web->SetHeaders(&defaults), S_OK);
    defaultBlock.assign(defaultBlock.size(), 0); // the component keeps its own copy
    HeaderList own = MakeHeaders(ownBlock, {"X-Own: o1"});
    // A 404 is an answer, not a reason to try the registered address (which is closed).
    web->SetHostResolve("127.0.0.1", server.Port(), "127.0.0.2");

    struct Case {
        const char* name;
        int32_t method;
        const char* path;
        const char* body;
        bool ownHeaders;
        const char* expectMethod;
        const char* expectBody;
        int status;
    } cases[] = {
        {"get", REQUEST_GET, "/get?x=1", nullptr, false, "GET", "", 200},
        {"unknown method is get", 9, "/get", nullptr, false, "GET", "", 200},
        {"post with body", REQUEST_POST, "/post", "a=1&b=2", false, "POST", "a=1&b=2", 200},
        {"post without body", REQUEST_POST, "/post", nullptr, false, "POST", "", 200},
        {"put", REQUEST_PUT, "/put", "{\"k\":1}", false, "PUT", "{\"k\":1}", 200},
        {"delete with body", REQUEST_DELETE, "/del", "gone", false, "DELETE", "gone", 200},
        {"own headers", REQUEST_GET, "/own", nullptr, true, "GET", "", 200},
        {"not found", REQUEST_GET, "/status/404", nullptr, false, "GET", "", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Respond respond;
        int32_t result = Sync(Url(server, c.path), respond, c.method, c.body, c.ownHeaders ? &own : nullptr);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(respond.result, 0);
        EXPECT_EQ(respond.status, c.status);
        ASSERT_NE(respond.body, nullptr);
        EXPECT_EQ(static_cast<size_t>(respond.length), std::strlen(respond.body));
        Echo echo = ParseEcho(respond.body, respond.length);
        ASSERT_TRUE(echo.ok);
        EXPECT_EQ(echo.method, c.expectMethod);
        EXPECT_EQ(echo.path, c.path);
        EXPECT_EQ(echo.body, c.expectBody);
        if (c.method == REQUEST_POST && !c.body) {
            EXPECT_EQ(echo.headers["content-length"], "0");
        }
        if (c.ownHeaders) {
            EXPECT_EQ(echo.headers["x-own"], "o1");
            EXPECT_EQ(echo.headers.count("x-default"), 0u);
        } else {
            EXPECT_EQ(echo.headers["x-default"], "d1");
            EXPECT_EQ(echo.headers["authorization"], "Bearer t0ken");
        }
    }
}

// The CA and key folder goes with the process also when the process ends without unwinding, as
// after a crash or a sanitizer abort: a copy of this program makes the certificates, writes where
// they are and leaves by _Exit.
TEST(TestCertsFolder, GoesWithAProcessThatEndsWithoutUnwinding)
{
    constexpr const char* kChildSetting = "VYN_TESTCERTS_CHILD";
    if (const char* out = std::getenv(kChildSetting)) {
        auto* certs = new TestCerts(); // never destroyed
        if (std::FILE* file = std::fopen(out, "w")) {
            if (certs->Ok()) std::fputs(certs->Path("ca.key").c_str(), file);
            std::fclose(file);
        }
        std::_Exit(0);
    }

    char pattern[] = "/tmp/vyn-certs-check-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string work = pattern;
    const std::string report = work + "/where";
    const std::string filter = std::string("--gtest_filter=") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<std::string> env{std::string(kChildSetting) + "=" + report};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::vector<char*> argv{&self[0], const_cast<char*>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    std::string key;
    if (std::FILE* file = std::fopen(report.c_str(), "r")) {
        char line[512] = {};
        if (std::fgets(line, sizeof(line), file)) key = line;
        std::fclose(file);
    }
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    ASSERT_FALSE(key.empty()) << "the child made no certificates";
    const std::string folder = key.substr(0, key.rfind('/'));
    EXPECT_TRUE(vyntest::WaitUntil([&] { return access(folder.c_str(), F_OK) != 0; })) << folder;
}

TEST_F(WebRequestE2E, HttpsVerifiesTheServerWithTheConfiguredCa)
{
    TestCerts certs;
    ASSERT_TRUE(certs.Ok());
    PyServer good, unknown;
    ASSERT_TRUE(good.Start("webserver.py", {"--cert", certs.Path("server.pem"), "--key", certs.Path("server.key")}));
    ASSERT_TRUE(unknown.Start("webserver.py", {"--cert", certs.Path("other.pem"), "--key", certs.Path("other.key")}));

    // The system's bundle does not know the test CA.
    ASSERT_EQ(web->Init(nullptr), S_OK);
    Respond respond;
    EXPECT_EQ(Sync(Url(good, "/s", "https"), respond), CURLE_PEER_FAILED_VERIFICATION);
    web->UnInit();

    setenv("VYN_WEBREQUEST_CA_BUNDLE", certs.Path("ca.pem").c_str(), 1);
    ASSERT_EQ(web->Init(nullptr), S_OK);
    EXPECT_EQ(Sync(Url(good, "/s", "https"), respond), 0);
    EXPECT_EQ(respond.status, 200);
    EXPECT_EQ(ParseEcho(respond.body, respond.length).path, "/s");
    EXPECT_EQ(Sync(Url(good, "/s", "https", "localhost"), respond), 0);
    EXPECT_EQ(Sync(Url(unknown, "/s", "https"), respond), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(respond.result, CURLE_PEER_FAILED_VERIFICATION);
    // The error text comes back as the body, with its terminating zero counted.
    ASSERT_NE(respond.body, nullptr);
    EXPECT_GT(std::strlen(respond.body), 0u);
    EXPECT_EQ(static_cast<size_t>(respond.length), std::strlen(respond.body) + 1);
}

TEST_F(WebRequestE2E, RedirectsAreFollowedOnlyToHttps)
{
    TestCerts certs;
    ASSERT_TRUE(certs.Ok());
    PyServer plain, secure;
    ASSERT_TRUE(plain.Start("webserver.py", {}));
    ASSERT_TRUE(secure.Start("webserver.py", {"--cert", certs.Path("server.pem"), "--key", certs.Path("server.key")}));
    vyntest::SilentListener clear;
    ASSERT_GT(clear.Port(), 0);
    setenv("VYN_WEBREQUEST_CA_BUNDLE", certs.Path("ca.pem").c_str(), 1);
    ASSERT_EQ(web->Init(nullptr), S_OK);

    const std::string clearTarget = "http://127.0.0.1:" + std::to_string(clear.Port()) + "/oauth2/token";
    const char* secretBody = "grant_type=password&password=pw-1&client_secret=cs-1";
    struct Case {
        const char* name;
        std::string from; // the redirecting address
        int32_t result;
        const char* finalPath; // the echo's path when followed
    };
    const Case cases[] = {
        {"http to https", Url(plain, "/redirect?to=" + Url(secure, "/final", "https")), 0, "/final"},
        {"https to https keeps the POST on 307",
         Url(secure, "/redirect?code=307&to=" + Url(secure, "/oauth2/token", "https"), "https"), 0, "/oauth2/token"},
        {"https to http on 307", Url(secure, "/redirect?code=307&to=" + clearTarget, "https"),
         CURLE_UNSUPPORTED_PROTOCOL, nullptr},
        {"https to http on 302", Url(secure, "/redirect?to=" + clearTarget, "https"), CURLE_UNSUPPORTED_PROTOCOL,
         nullptr},
        {"http to http", Url(plain, "/redirect?code=308&to=" + clearTarget), CURLE_UNSUPPORTED_PROTOCOL, nullptr},
        {"to ftp", Url(plain, "/redirect?to=ftp://127.0.0.1:1/x"), CURLE_UNSUPPORTED_PROTOCOL, nullptr},
        {"to file", Url(plain, "/redirect?to=file:///etc/hostname"), CURLE_UNSUPPORTED_PROTOCOL, nullptr},
        {"to gopher", Url(plain, "/redirect?to=gopher://127.0.0.1:1/"), CURLE_UNSUPPORTED_PROTOCOL, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Respond respond;
        EXPECT_EQ(Sync(c.from, respond, REQUEST_POST, secretBody), c.result);
        if (c.finalPath) {
            EXPECT_EQ(respond.status, 200);
            Echo echo = ParseEcho(respond.body, respond.length);
            EXPECT_EQ(echo.path, c.finalPath);
            // A 302 turns the POST into a GET; 307 keeps method and body (over https only).
            if (std::string(c.name).find("307") != std::string::npos) {
                EXPECT_EQ(echo.method, "POST");
                EXPECT_EQ(echo.body, secretBody);
            }
        } else {
            ASSERT_NE(respond.body, nullptr);
            EXPECT_GT(std::strlen(respond.body), 0u) << "libcurl's error text comes back as the body";
        }
    }
    EXPECT_FALSE(clear.ReachedByAnyone()) << "something was sent in clear";
}

TEST_F(WebRequestE2E, ProxiesWithUserAndPassword)
{
    PyServer server, connectProxy, socksProxy, socks4Proxy;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    ASSERT_TRUE(connectProxy.Start("proxy.py", {"--mode", "connect", "--user", "pu", "--password", "pp"}));
    ASSERT_TRUE(socksProxy.Start("proxy.py", {"--mode", "socks5", "--user", "su", "--password", "sp"}));
    ASSERT_TRUE(socks4Proxy.Start("proxy.py", {"--mode", "socks4", "--user", "s4"}));
    ASSERT_EQ(web->Init(nullptr), S_OK);

    struct Case {
        const char* name;
        int32_t type;
        int port;
        const char* user;
        const char* password;
        bool succeeds;
    } cases[] = {
        {"connect", PROXY_HTTP, connectProxy.Port(), "pu", "pp", true},
        {"connect wrong password", PROXY_HTTP, connectProxy.Port(), "pu", "bad", false},
        {"socks5", PROXY_SOCKS5, socksProxy.Port(), "su", "sp", true},
        {"socks5 wrong password", PROXY_SOCKS5, socksProxy.Port(), "su", "bad", false},
        // SOCKS4 carries the user only, as its user id.
        {"socks4", PROXY_SOCKS4, socks4Proxy.Port(), "s4", "unused", true},
        {"socks4 wrong user", PROXY_SOCKS4, socks4Proxy.Port(), "other", "unused", false},
        // Not a SOCKS5 server: the SOCKS4 greeting must not be answered as if it were one.
        {"socks4 against socks5", PROXY_SOCKS4, socksProxy.Port(), "su", "sp", false},
        // A type that names no proxy kind means no proxy: the request goes straight to the server,
        // not through the proxy whose password is wrong.
        {"unknown type", 7, connectProxy.Port(), "pu", "bad", true},
        {"type zero", 0, connectProxy.Port(), "pu", "bad", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyInfo proxy;
        proxy.type = c.type;
        proxy.port = c.port;
        proxy.host = "127.0.0.1";
        proxy.user = c.user;
        proxy.password = c.password;
        Respond respond;
        int32_t result = Sync(Url(server, "/via-proxy"), respond, REQUEST_GET, nullptr, nullptr, &proxy);
        if (c.succeeds) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(respond.status, 200);
            EXPECT_EQ(ParseEcho(respond.body, respond.length).path, "/via-proxy");
        } else {
            EXPECT_NE(result, 0);
        }
        web->ResetCacheCurlPool();
    }

    // The stored proxy serves requests without one of their own, and is copied into each task.
    ProxyInfo stored;
    stored.type = PROXY_SOCKS5;
    stored.port = socksProxy.Port();
    std::string host = "127.0.0.1", user = "su", password = "sp";
    stored.host = host.c_str();
    stored.user = user.c_str();
    stored.password = password.c_str();
    ASSERT_EQ(web->SetProxy(&stored), 0);
    host = "x";
    user = "y";
    password = "z";
    Respond respond;
    EXPECT_EQ(Sync(Url(server, "/stored"), respond), 0);
    EXPECT_EQ(respond.status, 200);
}

TEST_F(WebRequestE2E, FailsOverToTheNextRegisteredAddress)
{
    // Listens on 127.0.0.3 only; "localhost" itself and 127.0.0.2 refuse the connection.
    PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {"--bind", "127.0.0.3"}));
    ASSERT_EQ(web->Init(nullptr), S_OK);
    web->SetHostResolve("localhost", server.Port(), "127.0.0.3");
    web->SetHostResolve("http://localhost/", server.Port(), "127.0.0.2");
    std::string url = Url(server, "/fo", "http", "localhost");
    Respond respond;
    EXPECT_EQ(Sync(url, respond), 0);
    EXPECT_EQ(respond.status, 200);
    EXPECT_EQ(ParseEcho(respond.body, respond.length).path, "/fo");
    // The forced address is dropped once the request is over.
    EXPECT_EQ(HostResolveCache::Instance().ForcedEntry(url.c_str()), "");

    // Without registered addresses there is one attempt only. 127.0.0.2, where nothing listens:
    // on 127.0.0.1 a server of another test running at the same time may have the same port.
    std::string other = "http://127.0.0.2:" + std::to_string(server.Port()) + "/x";
    EXPECT_EQ(Sync(other, respond), CURLE_COULDNT_CONNECT);
}

TEST_F(WebRequestE2E, RequestsToOneHostShareAConnectionButNotAFailedOne)
{
    PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    ASSERT_EQ(web->Init(nullptr), S_OK);
    std::string key = "127.0.0.1:" + std::to_string(server.Port());
    Respond respond;
    ASSERT_EQ(Sync(Url(server, "/one"), respond), 0);
    int firstPort = ParseEcho(respond.body, respond.length).clientPort;
    EXPECT_EQ(CurlPool::Instance().Count(key), 1u);
    ASSERT_EQ(Sync(Url(server, "/two"), respond), 0);
    EXPECT_EQ(ParseEcho(respond.body, respond.length).clientPort, firstPort);
    EXPECT_EQ(CurlPool::Instance().Count(key), 1u);

    // The pooled handle fails: it is closed, not given back.
    EXPECT_EQ(Sync(Url(server, "/abort"), respond), CURLE_GOT_NOTHING);
    EXPECT_EQ(CurlPool::Instance().Count(key), 0u);
    ASSERT_EQ(Sync(Url(server, "/three"), respond), 0);
    int thirdPort = ParseEcho(respond.body, respond.length).clientPort;
    EXPECT_NE(thirdPort, firstPort);

    web->ResetCacheCurlPool();
    EXPECT_EQ(CurlPool::Instance().Count(key), 0u);
    ASSERT_EQ(Sync(Url(server, "/four"), respond), 0);
    EXPECT_NE(ParseEcho(respond.body, respond.length).clientPort, thirdPort);
}

TEST_F(WebRequestE2E, AFoldedFirstHeaderLineOnAKeptConnectionIsReadSafely)
{
    // libcurl 7.88 unfolds such a line into the previous answer's freed header when the easy
    // handle is used again; a reused connection must not mean a reused handle.
    PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    ASSERT_EQ(web->Init(nullptr), S_OK);
    Respond respond;
    ASSERT_EQ(Sync(Url(server, "/one"), respond), 0);
    int firstPort = ParseEcho(respond.body, respond.length).clientPort;
    // Older libcurl refuses the answer, newer reads it; either way nothing freed is touched.
    int32_t result = Sync(Url(server, "/folded"), respond);
    if (result == 0) {
        EXPECT_EQ(respond.status, 200);
    }
    ASSERT_EQ(Sync(Url(server, "/two"), respond), 0);
    EXPECT_EQ(ParseEcho(respond.body, respond.length).path, "/two");
    if (result != 0) {
        EXPECT_NE(ParseEcho(respond.body, respond.length).clientPort, firstPort);
    }
}

TEST_F(WebRequestE2E, FiftyParallelAsynchronousRequestsComplete)
{
    PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    Collector collector;
    ASSERT_EQ(web->Init(&collector), S_OK);
    std::map<uint32_t, std::string> paths;
    std::vector<std::string> urls;
    for (int i = 0; i < 50; ++i) urls.push_back(Url(server, "/p" + std::to_string(i)));
    for (int i = 0; i < 50; ++i) {
        RequestInfo request;
        request.url = urls[i].c_str();
        uint32_t id = (i % 2) ? web->AsynRequestExDefault(&request) : web->AsynRequestEx(&request, &collector);
        ASSERT_NE(id, 0u);
        paths[id] = "/p" + std::to_string(i);
    }
    ASSERT_TRUE(collector.WaitFor(50));
    std::lock_guard<std::mutex> guard(collector.mutex);
    for (auto& entry : collector.results) {
        ASSERT_EQ(paths.count(entry.first), 1u);
        EXPECT_EQ(entry.second.result, 0);
        EXPECT_EQ(entry.second.status, 200);
        EXPECT_TRUE(entry.second.terminated);
        EXPECT_EQ(ParseEcho(entry.second.body.data(), entry.second.body.size()).path, paths[entry.first]);
    }
    EXPECT_GT(collector.headerChunks.load(), 0);
}

TEST_F(WebRequestE2E, UnInitAbortsAHangingRequestAndLeavesNoThread)
{
    PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    int threadsBefore = ThreadCount();
    Collector collector;
    ASSERT_EQ(web->Init(nullptr), S_OK);
    std::string url = Url(server, "/hang");
    RequestInfo request;
    request.url = url.c_str();
    ASSERT_NE(web->AsynRequestEx(&request, &collector), 0u);
    Respond syncRespond;
    int32_t syncResult = -1;
    std::thread syncCaller([&] { syncResult = Sync(url, syncRespond); });
    // Both requests are held by the server before the component stops (no assertion may leave
    // the caller's thread unjoined).
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        Respond held;
        rapidjson::Document doc;
        return Sync(Url(server, "/hanging"), held) == 0 && held.body &&
               !doc.Parse(held.body, static_cast<size_t>(held.length)).HasParseError() && doc.IsObject() &&
               doc.HasMember("hanging") && doc["hanging"].IsInt() && doc["hanging"].GetInt() == 2;
    }));

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(web->UnInit(), S_OK);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    syncCaller.join();
    RecordProperty("UnInitSeconds", std::to_string(seconds));
    EXPECT_LT(seconds, 3.0); // "about a second": the transfer notices within libcurl's 1 s poll
    EXPECT_EQ(syncResult, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(ThreadCount(), threadsBefore);
    // A stopped request ends once, as aborted: its caller may free the notify then.
    std::lock_guard<std::mutex> guard(collector.mutex);
    EXPECT_EQ(collector.completions, 1);
    ASSERT_EQ(collector.results.size(), 1u);
    EXPECT_EQ(collector.results.begin()->second.result, CURLE_ABORTED_BY_CALLBACK);
}

namespace {
struct NotifyTarget {
    std::mutex mutex;
    std::condition_variable cond;
    int calls = 0;
    uintptr_t word = 0;
    std::string body;
};

int32_t OnNotify(uint32_t msgId, uintptr_t word, uintptr_t body, uintptr_t length, void* user)
{
    auto* target = static_cast<NotifyTarget*>(user);
    if (msgId != 777 || (word & 0xFFFF) != 3) return 1;
    std::lock_guard<std::mutex> guard(target->mutex);
    ++target->calls;
    target->word = word;
    target->body.assign(reinterpret_cast<const char*>(body), length);
    target->cond.notify_all();
    return 1;
}

bool WaitCalls(NotifyTarget& target, int count)
{
    std::unique_lock<std::mutex> guard(target.mutex);
    return target.cond.wait_for(guard, std::chrono::seconds(60), [&] { return target.calls >= count; });
}
} // namespace

TEST_F(WebRequestE2E, RequestIdsPastSixteenBitsReachTheirCallers)
{
    PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    ASSERT_EQ(web->Init(nullptr), S_OK);
    while (web->NewRequestId() < 70000) {
    }
    NotifyTarget targets[3];
    std::string urls[3];
    for (int i = 0; i < 3; ++i) {
        urls[i] = Url(server, "/caller" + std::to_string(i));
        RequestInfo request;
        request.url = urls[i].c_str();
        WBASE_NOTIFY notify{5, &OnNotify, 777, &targets[i]};
        uint32_t id = web->AsynRequest(&request, &notify);
        EXPECT_GT(id, 65535u);
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WaitCalls(targets[i], 1));
        EXPECT_EQ(targets[i].calls, 1);
        EXPECT_EQ(targets[i].word, 3u); // result 0
        EXPECT_EQ(ParseEcho(targets[i].body.data(), targets[i].body.size()).path, "/caller" + std::to_string(i));
    }

    Collector collector;
    RequestInfo request;
    request.url = urls[0].c_str();
    uint32_t id = web->AsynRequestEx(&request, &collector);
    ASSERT_GT(id, 65535u);
    ASSERT_TRUE(collector.WaitFor(1));
    std::lock_guard<std::mutex> guard(collector.mutex);
    ASSERT_EQ(collector.results.count(id), 1u);
    EXPECT_EQ(collector.results[id].status, 200);
}

TEST_F(WebRequestE2E, AsynchronousFailureCarriesResultAndErrorText)
{
    // A port that was just free: nothing listens there.
    int closedPort;
    {
        PyServer probe;
        ASSERT_TRUE(probe.Start("webserver.py", {}));
        closedPort = probe.Port();
    }
    ASSERT_EQ(web->Init(nullptr), S_OK);
    std::string url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    RequestInfo request;
    request.url = url.c_str();
    NotifyTarget target;
    WBASE_NOTIFY notify{5, &OnNotify, 777, &target};
    ASSERT_NE(web->AsynRequest(&request, &notify), 0u);
    ASSERT_TRUE(WaitCalls(target, 1));
    EXPECT_EQ(target.word, (static_cast<uintptr_t>(CURLE_COULDNT_CONNECT) << 16) + 3);
    EXPECT_FALSE(target.body.empty());
    EXPECT_EQ(target.body.find('\0'), std::string::npos);
}

namespace {
// A manager whose queue no longer takes finish messages.
class RefusingSynManager : public CSynRequestManager {
public:
    ~RefusingSynManager() override { Shutdown(); }
    void StopQueue() { m_queue.Stop(); }
};
} // namespace

TEST_F(WebRequestE2E, ARefusedFinishMessageStillRetiresTheTaskAndReleasesTheCaller)
{
    PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    curl_global_init(CURL_GLOBAL_ALL);
    int threadsBefore = ThreadCount();
    {
        RefusingSynManager manager;
        ASSERT_TRUE(manager.Run());
        manager.StopQueue();
        std::string url = Url(server, "/refused");
        RequestInfo request;
        request.url = url.c_str();
        Respond respond;
        EXPECT_EQ(manager.Request(request, &respond), 0);
        EXPECT_EQ(respond.status, 200);
        EXPECT_EQ(ParseEcho(respond.body, respond.length).path, "/refused");
        EXPECT_EQ(manager.TaskCount(), 0u);
    }
    CurlPool::Instance().Reset();
    // The task's own thread deletes it and ends.
    vyntest::WaitUntil([&] { return ThreadCount() == threadsBefore; });
    EXPECT_EQ(ThreadCount(), threadsBefore);
    curl_global_cleanup();
}

namespace {
// Shuts the component down from inside the first callback of a request, on the task's own thread.
class UnInitOnFirstHeader : public Collector {
public:
    explicit UnInitOnFirstHeader(IWebRequest*& web) : m_web(web) {}
    void OnRespondHeader(uint32_t id, const char* data, uint32_t length) override
    {
        Collector::OnRespondHeader(id, data, length);
        if (uninitResult.load() == -1) uninitResult = m_web->UnInit();
    }
    std::atomic<HRESULT> uninitResult{-1};

private:
    IWebRequest*& m_web;
};
} // namespace

TEST_F(WebRequestE2E, UnInitFromInsideANotifyCallback)
{
    PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    int threadsBefore = ThreadCount();
    ASSERT_EQ(web->Init(nullptr), S_OK);
    UnInitOnFirstHeader notify(web);
    std::string url = Url(server, "/inside");
    RequestInfo request;
    request.url = url.c_str();
    ASSERT_NE(web->AsynRequestEx(&request, &notify), 0u);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return notify.uninitResult.load() != -1; }));
    EXPECT_EQ(notify.uninitResult.load(), S_OK);
    // The running task ends on its own once the callback has returned; the shut-down completed
    // it as aborted, and it reports nothing more.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return ThreadCount() == threadsBefore; }));
    EXPECT_EQ(notify.headerChunks.load(), 1);
    std::lock_guard<std::mutex> guard(notify.mutex);
    EXPECT_EQ(notify.completions, 1);
    ASSERT_EQ(notify.results.size(), 1u);
    EXPECT_EQ(notify.results.begin()->second.result, CURLE_ABORTED_BY_CALLBACK);
}

namespace {
std::atomic<bool> g_tasksTaken{false};

// The caller's end is being delivered while the component shuts down on another thread: the
// callback returns only once the shut-down has taken the tasks (the task is still among them, its
// finish never processed), so the shut-down meets a task whose end was delivered.
class UnInitDuringTheEnd : public IRespondNotify {
public:
    explicit UnInitDuringTheEnd(IWebRequest*& web) : m_web(web) {}
    void OnRespondHeader(uint32_t, const char*, uint32_t) override {}
    void OnRespondData(uint32_t, const char*, uint32_t) override {}
    void OnRespondComplete(uint32_t, int32_t result, const char*, uint32_t, int32_t) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            results.push_back(result);
            if (results.size() > 1) return;
        }
        uninit = std::thread([this] { uninitResult = m_web->UnInit(); });
        vyntest::WaitUntil([] { return g_tasksTaken.load(); });
    }
    std::mutex mutex;
    std::vector<int32_t> results;
    std::thread uninit;
    std::atomic<HRESULT> uninitResult{-1};

private:
    IWebRequest*& m_web;
};
} // namespace

// A request whose end is being delivered when the component shuts down ends once: the shut-down
// does not complete it a second time as aborted (its caller may already have freed the notify).
TEST_F(WebRequestE2E, UnInitWhileTheEndIsDeliveredCompletesOnce)
{
    PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    g_tasksTaken = false;
    commonutil::SetTestPointHandler([](const char* point) {
        if (std::string(point) == "CRequestTaskManager::Shutdown: the tasks are taken") g_tasksTaken = true;
    });
    ASSERT_EQ(web->Init(nullptr), S_OK);
    UnInitDuringTheEnd notify(web);
    std::string url = Url(server, "/end-during-shutdown");
    RequestInfo request;
    request.url = url.c_str();
    ASSERT_NE(web->AsynRequestEx(&request, &notify), 0u);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return notify.uninitResult.load() != -1; }));
    if (notify.uninit.joinable()) notify.uninit.join();
    commonutil::SetTestPointHandler(nullptr);
    EXPECT_TRUE(g_tasksTaken.load());
    EXPECT_EQ(notify.uninitResult.load(), S_OK);
    std::lock_guard<std::mutex> guard(notify.mutex);
    EXPECT_EQ(notify.results, std::vector<int32_t>{0});
}

// Requests issued while UnInit deletes the managers are refused once it has begun, and never
// reach a manager that is going (ThreadSanitizer, AddressSanitizer).
TEST_F(WebRequestE2E, RequestsRacingUnInitAreRefusedOnceItBegins)
{
    PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    ASSERT_EQ(web->Init(nullptr), S_OK);
    std::string url = Url(server, "/racing");
    Collector collector;
    std::atomic<int> accepted{0};
    std::thread caller([&] {
        for (;;) {
            RequestInfo request;
            request.url = url.c_str();
            if (web->AsynRequestEx(&request, &collector) == 0) break;
            ++accepted;
        }
    });
    EXPECT_TRUE(vyntest::WaitUntil([&] { return accepted.load() > 0; }));
    EXPECT_EQ(web->UnInit(), S_OK);
    caller.join();
    RequestInfo request;
    request.url = url.c_str();
    EXPECT_EQ(web->AsynRequestEx(&request, &collector), 0u);
    Respond respond;
    EXPECT_EQ(Sync(url, respond), CURLE_FAILED_INIT);
}

namespace {
// Holds a finished synchronous request on its task's thread until the manager's loop has ended,
// so that the shut-down, not the loop, retires the task.
class AnsweredAtShutDownManager : public CSynRequestManager {
public:
    ~AnsweredAtShutDownManager() override { Shutdown(); }
    std::atomic<bool> answered{false};

protected:
    void Deliver(CRequestTask* task, const std::shared_ptr<SyncCall>& call, uint32_t event, uintptr_t value1,
                 uintptr_t value2) override
    {
        CSynRequestManager::Deliver(task, call, event, value1, value2);
        if (event != EVENT_OVER) return;
        answered = true;
        vyntest::WaitUntil([this] { return m_bStop.load() != 0 && GetThreadId() == 0; });
    }
};
} // namespace

TEST_F(WebRequestE2E, ASynchronousAnswerThatArrivesDuringShutDownKeepsItsResult)
{
    PyServer server;
    ASSERT_TRUE(server.Start("webserver.py", {}));
    curl_global_init(CURL_GLOBAL_ALL);
    auto* manager = new AnsweredAtShutDownManager;
    ASSERT_TRUE(manager->Run());
    std::string url = Url(server, "/answered");
    Respond respond;
    int32_t result = -1;
    std::thread caller([manager, &url, &respond, &result] {
        RequestInfo request;
        request.url = url.c_str();
        result = manager->Request(request, &respond);
    });
    EXPECT_TRUE(vyntest::WaitUntil([manager] { return manager->answered.load(); }));
    delete manager;
    caller.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(respond.status, 200);
    EXPECT_EQ(ParseEcho(respond.body, respond.length).path, "/answered");
    CurlPool::Instance().Reset();
    curl_global_cleanup();
}

namespace {
// Opened by the test; a waiter that is never let through fails its check after the shared time-out.
struct TestGate {
    std::mutex lock;
    std::condition_variable cond;
    bool open = false;
    bool Wait()
    {
        std::unique_lock<std::mutex> guard(lock);
        return cond.wait_for(guard, vyntest::kWaitTimeout, [this] { return open; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        cond.notify_all();
    }
};

// A task whose body never looks at the stop flag, or whose start takes long.
class StuckTask : public CRequestTask {
public:
    StuckTask(const RequestInfo& request, TestGate& body, TestGate* start, std::atomic<bool>& deleted)
        : CRequestTask(request, 1), m_body(body), m_start(start), m_deleted(deleted)
    {
    }
    ~StuckTask() override { m_deleted = true; }
    bool Start(bool waitReady, WBASELIB::WThread* runObject) override
    {
        if (m_start) {
            startEntered = true;
            EXPECT_TRUE(m_start->Wait()) << "the task's start was held past the wait";
        }
        return CRequestTask::Start(waitReady, runObject);
    }
    std::atomic<bool> startEntered{false};

protected:
    int32_t ThreadProcEx() override
    {
        EXPECT_TRUE(m_body.Wait()) << "the task's body was held past the wait";
        return 0;
    }

private:
    TestGate& m_body;
    TestGate* m_start;
    std::atomic<bool>& m_deleted;
};

// A manager that takes tasks made by the test and waits only briefly for them at shut-down.
class TestTaskManager : public CAsynRequestManager {
public:
    TestTaskManager() { m_terminateWaitMs = 50; }
    ~TestTaskManager() override { Shutdown(); }
    bool Add(CRequestTask* task) { return StartTask(task, WBASE_NOTIFY{}); }
};
} // namespace

TEST(WebRequestManager, ShutDownWaitsALimitedTimeForATaskThatDoesNotStop)
{
    TestGate body;
    std::atomic<bool> deleted{false};
    RequestInfo request;
    request.url = "http://127.0.0.1:9/";
    {
        TestTaskManager manager;
        ASSERT_TRUE(manager.Run());
        ASSERT_TRUE(manager.Add(new StuckTask(request, body, nullptr, deleted)));
    }
    // The manager is gone while the task still runs; it deletes itself once its body returns.
    EXPECT_FALSE(deleted.load());
    body.Open();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return deleted.load(); }));
}

TEST(WebRequestManager, TheManagerAnswersWhileATaskIsBeingStarted)
{
    TestGate body, start;
    std::atomic<bool> deleted{false};
    RequestInfo request;
    request.url = "http://127.0.0.1:9/";
    {
        TestTaskManager manager;
        ASSERT_TRUE(manager.Run());
        auto* task = new StuckTask(request, body, &start, deleted);
        std::thread starter([&] { EXPECT_TRUE(manager.Add(task)); });
        EXPECT_TRUE(vyntest::WaitUntil([&] { return task->startEntered.load(); }));
        std::atomic<bool> answered{false};
        std::thread asker([&] {
            EXPECT_EQ(manager.TaskCount(), 1u);
            answered = true;
        });
        // Answered before the start goes on: the start does not hold the task lock.
        EXPECT_TRUE(vyntest::WaitUntil([&] { return answered.load(); }));
        start.Open();
        starter.join();
        asker.join();
        body.Open();
    }
    // A task the shut-down's short wait left to end on its own still uses the gates and the flag.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return deleted.load(); }));
}
