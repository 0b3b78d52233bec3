// loginRoom to onLoginRoom(0) through getSdkManager, on the local entrance, front and meeting
// servers and the HTTPS web server. One iteration is one room-code login; leaving the room and
// the logout between iterations are not timed. Beside the SDK's whole time, the servers' answer
// time of the same login is read from their records (each request's arrival to its answer), so
// the SDK's own share is the difference, measured in the same run.
#include "SdkInterface.h"
#include "SdkTestHandlers.h"
#include "TestServers.h"
#include "TestSupport.h"
#include "TestWait.h"

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

using namespace XV_SDK;

namespace {

constexpr int kRoomId = 1001;
constexpr const char* kClientId = "bench-client";
constexpr const char* kClientSecret = "bench-client-secret";

// The login results and the room's start and end, waited for on a condition.
class Events : public sdktest::LoginHandler {
public:
    void onLoginRoom(int result) override { Set(m_room, result); }
    void onInitCompleted() override { Set(m_started, 1); }
    void onExitRoom() override { Set(m_exit, 1); }

    void Reset()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_room = m_started = m_exit = -1;
    }
    // The value once set; -1 when it was not within the time-out.
    int WaitRoom() { return Wait(m_room); }
    int WaitStarted() { return Wait(m_started); }
    int WaitExit() { return Wait(m_exit); }

private:
    void Set(int& slot, int value)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            slot = value;
        }
        m_wake.notify_all();
    }
    int Wait(const int& slot)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_wake.wait_for(guard, vyntest::kWaitTimeout, [&] { return slot != -1; });
        return slot;
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_room = -1, m_started = -1, m_exit = -1;
};

struct Environment {
    Environment()
    {
        if (!certs.Ok()) return;
        setenv("VYN_WEBREQUEST_CA_BUNDLE", certs.Path("ca.pem").c_str(), 1);
        servers = std::make_unique<vyntest::TestServers>(
            R"({"front": {"family": {"rooms": [{"RoomID": 1001, "Name": "Demo room"}]}}, "meeting": {"room": {}}})");
        if (!servers->Started()) return;
        if (!web.Start("meetingserver.py", {"--cert", certs.Path("server.pem"), "--key", certs.Path("server.key"),
                                            "--client-id", kClientId, "--client-secret", kClientSecret, "--front",
                                            "127.0.0.1:" + std::to_string(servers->Port("front"))}))
            return;
        if (!servers->SetScript("entrance", R"({"family": {"PlatformType": "private", "Version": "4.30.0.0", "ConfigCenterAddr": "https://127.0.0.1:)" +
                                                std::to_string(web.Port()) + R"(/serveraddress"}})"))
            return;
        work = std::filesystem::temp_directory_path().string() + "/bench-sdk-login-" + std::to_string(getpid());
        sdk = getSdkManager();
        sdk->getLoginManager()->setEventHandler(&events);
        const std::u16string folder(work.begin(), work.end());
        SdkInitParam param{};
        param.workDir.assign(folder.c_str());
        if (sdk->initSdk(&param) != ERR_SUCCESS) return;
        initialised = true;
        const std::string id = kClientId, secret = kClientSecret;
        ok = sdk->getLoginManager()->setClientInfo(std::u16string(id.begin(), id.end()).c_str(),
                                                   std::u16string(secret.begin(), secret.end()).c_str()) == ERR_SUCCESS &&
             sdk->getLoginManager()->setServerAddr(u"127.0.0.1", servers->Port("entrance")) == ERR_SUCCESS;
    }
    ~Environment()
    {
        if (initialised) sdk->releaseSdk();
        if (sdk) sdk->getLoginManager()->setEventHandler(nullptr);
        web.Stop();
        servers.reset();
        if (!work.empty()) std::filesystem::remove_all(work);
        unsetenv("VYN_WEBREQUEST_CA_BUNDLE");
    }

    // Seconds the servers spent answering the login's requests that arrived from `since` to
    // `until` (the system's monotonic clock, as their records): each answered TCP command to the
    // first packet sent back on its connection, each HTTPS request to its answer.
    double AnswerSeconds(double since, double until)
    {
        double total = 0;
        rapidjson::Document records = servers->Control(R"({"op": "records"})");
        if (records.IsObject() && records.HasMember("records") && records["records"].IsArray()) {
            const auto& list = records["records"];
            std::map<std::pair<std::string, int>, double> waiting; // (server, conn) -> arrival
            for (const auto& r : list.GetArray()) {
                if (!r.HasMember("at") || !r.HasMember("event") || !r.HasMember("server") || !r.HasMember("conn")) continue;
                const double at = r["at"].GetDouble();
                if (at < since || at > until) continue;
                const auto key = std::make_pair(std::string(r["server"].GetString()), r["conn"].GetInt());
                const std::string event = r["event"].GetString();
                const int id = r.HasMember("id") && r["id"].IsInt() ? r["id"].GetInt() : 0;
                // The commands of the login that get an answer (30006 to 30010 get none).
                const bool answered = id == 1000 || id == 30000 || id == 30002 || id == 30004 || id == 6501;
                if (event == "recv" && answered && !waiting.count(key)) {
                    waiting[key] = at;
                } else if (event == "sent" && waiting.count(key)) {
                    total += at - waiting[key];
                    waiting.erase(key);
                }
            }
        }
        rapidjson::Document https;
        https.Parse(vyntest::ReadHttpsRecord(web.Port(), certs.Path("ca.pem")).c_str());
        if (https.IsArray()) {
            for (const auto& r : https.GetArray()) {
                if (!r.HasMember("at") || !r.HasMember("answered_at")) continue;
                if (r["at"].GetDouble() >= since && r["answered_at"].GetDouble() <= until) total += r["answered_at"].GetDouble() - r["at"].GetDouble();
            }
        }
        return total;
    }

    webtest::TestCerts certs;
    std::unique_ptr<vyntest::TestServers> servers;
    webtest::PyServer web;
    std::string work;
    Events events;
    ISdkManager* sdk = nullptr;
    bool initialised = false;
    bool ok = false;
};

double MonotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_SdkLoginRoom(benchmark::State& state)
{
    Environment env;
    if (!env.ok) {
        state.SkipWithError("environment not started");
        return;
    }
    double sdkSeconds = 0, serverSeconds = 0;
    int64_t logins = 0;
    for (auto _ : state) {
        env.events.Reset();
        const double since = MonotonicSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (env.sdk->getLoginManager()->loginRoom(u"bench", kRoomId, u"") != ERR_SUCCESS || env.events.WaitRoom() != 0) {
            state.SkipWithError("loginRoom did not reach onLoginRoom(0)");
            break;
        }
        const double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double until = MonotonicSeconds();
        state.PauseTiming();
        const double answers = env.AnswerSeconds(since, until);
        sdkSeconds += whole - answers;
        serverSeconds += answers;
        ++logins;
        env.events.WaitStarted();
        env.sdk->getMeetingManager()->exitMeeting();
        env.events.WaitExit();
        env.sdk->getLoginManager()->logout();
        state.ResumeTiming();
    }
    if (logins > 0) {
        state.counters["sdk_ms"] = sdkSeconds * 1000 / static_cast<double>(logins);
        state.counters["servers_ms"] = serverSeconds * 1000 / static_cast<double>(logins);
    }
}
BENCHMARK(BM_SdkLoginRoom)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
