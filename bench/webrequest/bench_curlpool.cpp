// 300 sequential HTTPS requests to a local server: through the handle pool (one kept-alive
// connection) beside a new connection for every request, in the same run. The server has an
// RSA 2048 certificate, as most servers do.
#include "TestSupport.h"
#include "WebRequestImp.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace webrequest;

namespace {

class BenchFramework : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void** object) override
    {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
};

struct Environment {
    webtest::TestCerts certs{true};
    webtest::PyServer server;
    BenchFramework framework;
    IWebRequest* web = nullptr;
    std::string url;
    bool ok = false;

    Environment()
    {
        if (!certs.Ok()) return;
        if (!server.Start("webserver.py", {"--cert", certs.Path("server.pem"), "--key", certs.Path("server.key")}))
            return;
        setenv("VYN_WEBREQUEST_CA_BUNDLE", certs.Path("ca.pem").c_str(), 1);
        HRESULT result = E_FAIL;
        auto* inner = WebRequestImp::CreateInstance(nullptr, &framework, &result);
        if (!inner) return;
        void* face = nullptr;
        inner->NonDelegatingAddRef();
        inner->NonDelegatingQueryInterface(IID_IWebRequest, &face);
        inner->NonDelegatingRelease();
        web = static_cast<IWebRequest*>(face);
        web->Init(nullptr);
        url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/bench";
        ok = true;
    }
    ~Environment()
    {
        if (web) {
            web->UnInit();
            web->Release();
        }
    }

    bool Request()
    {
        RequestInfo request;
        request.url = url.c_str();
        Respond respond;
        return web->SynRequest(&request, &respond) == 0 && respond.status == 200;
    }
};

// Made and torn down by main, around the runs: as a static it was torn down at exit, after the
// pool and libcurl's global state it still uses were gone.
Environment* g_env = nullptr;

void BM_HttpsPooledConnection(benchmark::State& state)
{
    Environment& env = *g_env;
    if (!env.ok) {
        state.SkipWithError("no local HTTPS server");
        return;
    }
    env.web->ResetCacheCurlPool();
    for (auto _ : state) {
        if (!env.Request()) state.SkipWithError("request failed");
    }
}

void BM_HttpsNewConnectionEach(benchmark::State& state)
{
    Environment& env = *g_env;
    if (!env.ok) {
        state.SkipWithError("no local HTTPS server");
        return;
    }
    for (auto _ : state) {
        // An empty pool: the request makes a new handle, a new connection and a new handshake.
        env.web->ResetCacheCurlPool();
        if (!env.Request()) state.SkipWithError("request failed");
    }
}

} // namespace

BENCHMARK(BM_HttpsPooledConnection)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpsNewConnectionEach)->Iterations(300)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        Environment env;
        g_env = &env;
        benchmark::RunSpecifiedBenchmarks();
        g_env = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
