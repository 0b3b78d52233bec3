// Commands through a server session and back: SendCmd to the local echo server, the echoed packet
// decoded on the processor's pump and delivered to the handler on the owner's pump. Beside it, in
// the same run, a bare socket client that frames the same text the same way (flag byte, zlib
// above 256 bytes, 4-byte length) and parses the echo with TinyXML on its own thread.
//
// Each round trip is one command and its echo; "median_us" is the median of the round trips of
// a run (from SendCmd until the handler has the echo), items_per_second the commands per second. The pipelined forms keep a window of
// commands in flight. The idle form leaves the open session alone for a while and reports the
// process's CPU time over it ("cpu_ms_per_s"): waiting threads must sleep, not spin.
#include "SessionTestEnv.h"

#include "CommonUtil/XmlUtil.h"
#include "session/SessionEventProcess.h"
#include "TestServers.h"

#include <benchmark/benchmark.h>
#include <tinyxml.h>
#include <zlib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace meetingcore;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint16_t kCmdId = 6617;

// Accepts the echoed command and passes its sequence number on.
class EchoProcess : public ISessionEventProcess {
public:
    bool Process(TiXmlElement* element, SessionData* data) override
    {
        uint16_t id = 0;
        if (!element || !data || !XmlGetCmdId(element, &id) || id != kCmdId) return false;
        data->cmdId = id;
        auto message = std::make_shared<SessionMsgSingleData<int32_t>>();
        XmlGetChildValInt(element, "n", &message->data);
        data->message = message;
        return true;
    }
};

bool WriteEcho(TiXmlElement* cmd, int32_t n, const std::string& payload)
{
    XmlSetCmdId(cmd, kCmdId);
    XmlAddValChildInt(cmd, "n", n);
    XmlAddValChild(cmd, "Payload", payload.c_str());
    return true;
}

std::string Payload(size_t bytes)
{
    std::string text(bytes, 'a');
    for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return text;
}

double MedianMicros(std::vector<double>& samples)
{
    if (samples.empty()) return 0;
    auto middle = samples.begin() + samples.size() / 2;
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

// Counts delivered echoes, notes when the last one reached the handler, and wakes the waiting
// benchmark thread.
class Counter {
public:
    void Add(int type, SessionData* data)
    {
        if (type != SESSION_EVENT_DATA || !data->message) return;
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_lastAt = now;
        m_changed.notify_all();
    }
    Clock::time_point LastAt()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastAt;
    }
    bool WaitFor(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_count >= count; });
    }
    uint64_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_count = 0;
    Clock::time_point m_lastAt{};
};

struct World {
    vyntest::TestServers servers{R"({"front": {"echo": true, "record": false}})"};
    sessiontest::SessionEnv env;
    std::unique_ptr<ServerMsgProcessor> processor;
    Counter counter;
    bool ready = false;

    World()
    {
        if (!servers.Started() || !env.Ready()) return;
        processor = std::make_unique<ServerMsgProcessor>(new EchoProcess);
        if (!processor->Init(&env.owner, env.connection, env.pumps)) return;
        sessiontest::EventLog opened;
        uint16_t session = processor->Create2(servers.Link("front").c_str(), 1, opened.Handler());
        if (session == 0 || !opened.WaitFor(1) || opened.Events()[0].type != SESSION_EVENT_CREATED) return;
        processor->SetHandler([this](int type, SessionData* data) { counter.Add(type, data); });
        ready = true;
    }
    ~World()
    {
        if (processor) processor->Closed();
        processor.reset();
    }
};

World* g_world = nullptr;

void BM_SendCmdRoundTrip(benchmark::State& state)
{
    World& w = *g_world;
    if (!w.ready) return state.SkipWithError("no session to the echo server");
    const std::string payload = Payload(static_cast<size_t>(state.range(0)));
    std::vector<double> samples;
    int32_t n = 0;
    for (auto _ : state) {
        uint64_t target = w.counter.Count() + 1;
        auto start = Clock::now();
        if (!w.processor->SendCmd(WriteEcho, ++n, payload)) return state.SkipWithError("SendCmd failed");
        if (!w.counter.WaitFor(target)) return state.SkipWithError("no echo");
        // The round trip ends where the answer reaches the handler on the owner's pump, as the
        // bare client's ends where its own thread has parsed it; this thread's wake-up after the
        // handler is the benchmark's, not the session's.
        samples.push_back(std::chrono::duration<double, std::micro>(w.counter.LastAt() - start).count());
    }
    state.counters["median_us"] = MedianMicros(samples);
    state.SetItemsProcessed(state.iterations());
}

void BM_SendCmdPipelined(benchmark::State& state)
{
    World& w = *g_world;
    if (!w.ready) return state.SkipWithError("no session to the echo server");
    const std::string payload = Payload(static_cast<size_t>(state.range(0)));
    constexpr int kWindow = 64;
    int32_t n = 0;
    for (auto _ : state) {
        uint64_t target = w.counter.Count() + kWindow;
        for (int i = 0; i < kWindow; ++i)
            if (!w.processor->SendCmd(WriteEcho, ++n, payload)) return state.SkipWithError("SendCmd failed");
        if (!w.counter.WaitFor(target)) return state.SkipWithError("echoes missing");
    }
    state.SetItemsProcessed(state.iterations() * kWindow);
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_SessionIdleCpu(benchmark::State& state)
{
    World& w = *g_world;
    if (!w.ready) return state.SkipWithError("no session to the echo server");
    // One round trip first, so every thread on the way has just worked and then goes idle.
    uint64_t target = w.counter.Count() + 1;
    if (!w.processor->SendCmd(WriteEcho, 0, Payload(64)) || !w.counter.WaitFor(target))
        return state.SkipWithError("no echo");
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpuStart = ProcessCpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        cpu += ProcessCpuSeconds() - cpuStart;
    }
    state.counters["cpu_ms_per_s"] = wall > 0 ? cpu * 1000.0 / wall : 0;
}

// The bare client: same text, same framing, blocking socket, no pumps.
class BareClient {
public:
    explicit BareClient(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        m_ok = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        m_packet.resize(4 + 65536 + 64);
        m_inflated.resize(65536 + 1);
    }
    ~BareClient() { close(m_fd); }
    bool Ok() const { return m_ok; }

    bool Send(int32_t n, const std::string& payload)
    {
        TiXmlElement cmd("cmd");
        WriteEcho(&cmd, n, payload);
        m_text.clear();
        XmlPrintCompact(&cmd, m_text);
        uint8_t* body = m_packet.data() + 4;
        uLongf length = 0;
        if (m_text.size() > 256) {
            length = 65535;
            if (compress(body + 1, &length, reinterpret_cast<const Bytef*>(m_text.data()), m_text.size()) != Z_OK)
                return false;
            body[0] = 1;
        } else {
            std::memcpy(body + 1, m_text.data(), m_text.size());
            length = m_text.size();
            body[0] = 0;
        }
        uint32_t total = static_cast<uint32_t>(length + 1);
        uint32_t prefix = htonl(total);
        std::memcpy(m_packet.data(), &prefix, 4);
        return WriteAll(m_packet.data(), total + 4);
    }

    // Reads one echoed packet and parses it; its "n".
    bool Receive(int32_t* n)
    {
        uint32_t prefix = 0;
        if (!ReadAll(reinterpret_cast<uint8_t*>(&prefix), 4)) return false;
        uint32_t length = ntohl(prefix);
        if (length < 2 || length > 65536) return false;
        m_in.resize(length);
        if (!ReadAll(m_in.data(), length)) return false;
        const char* text = nullptr;
        size_t size = 0;
        if (m_in[0] == 1) {
            uLongf out = 65536;
            if (uncompress(reinterpret_cast<Bytef*>(m_inflated.data()), &out, m_in.data() + 1, length - 1) != Z_OK)
                return false;
            size = out;
        } else {
            size = length - 1;
            std::memcpy(m_inflated.data(), m_in.data() + 1, size);
        }
        m_inflated[size] = '\0';
        text = m_inflated.data();
        TiXmlElement cmd("cmd");
        if (!XmlParseCmd(&cmd, text, size)) return false;
        return XmlGetChildValInt(&cmd, "n", n) != nullptr;
    }

private:
    bool WriteAll(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            ssize_t sent = ::send(m_fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<size_t>(sent);
        }
        return true;
    }
    bool ReadAll(uint8_t* data, size_t size)
    {
        while (size > 0) {
            ssize_t got = ::recv(m_fd, data, size, 0);
            if (got <= 0) return false;
            data += got;
            size -= static_cast<size_t>(got);
        }
        return true;
    }

    int m_fd = -1;
    bool m_ok = false;
    std::string m_text;
    std::vector<uint8_t> m_packet;
    std::vector<uint8_t> m_in;
    std::vector<char> m_inflated;
};

// Until a connection to it has closed, the echo server maps and unmaps a fresh 256 KiB buffer for
// every read (its allocator's threshold for mapping rises with the first such buffer freed
// whole, which only a closing connection's last read does); afterwards its reads are far
// cheaper. The session stays open for the whole run, so one bare connection echoes and closes
// before any form is measured: every form then meets the same server.
bool SettleEchoServer(uint16_t port)
{
    BareClient client(port);
    int32_t echoed = 0;
    return client.Ok() && client.Send(1, Payload(64)) && client.Receive(&echoed) && echoed == 1;
}

void BM_BareSocketRoundTrip(benchmark::State& state)
{
    BareClient client(g_world->servers.Port("front"));
    if (!client.Ok()) return state.SkipWithError("no connection to the echo server");
    const std::string payload = Payload(static_cast<size_t>(state.range(0)));
    std::vector<double> samples;
    int32_t n = 0, echoed = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!client.Send(++n, payload) || !client.Receive(&echoed) || echoed != n)
            return state.SkipWithError("echo failed");
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["median_us"] = MedianMicros(samples);
    state.SetItemsProcessed(state.iterations());
}

void BM_BareSocketPipelined(benchmark::State& state)
{
    BareClient client(g_world->servers.Port("front"));
    if (!client.Ok()) return state.SkipWithError("no connection to the echo server");
    const std::string payload = Payload(static_cast<size_t>(state.range(0)));
    constexpr int kWindow = 64;
    int32_t n = 0, echoed = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWindow; ++i)
            if (!client.Send(++n, payload)) return state.SkipWithError("send failed");
        for (int i = 0; i < kWindow; ++i)
            if (!client.Receive(&echoed)) return state.SkipWithError("echo failed");
    }
    state.SetItemsProcessed(state.iterations() * kWindow);
}

// 64 bytes of payload go out plain, 2000 compressed.
BENCHMARK(BM_SendCmdRoundTrip)->Arg(64)->Arg(2000)->UseRealTime();
BENCHMARK(BM_BareSocketRoundTrip)->Arg(64)->Arg(2000)->UseRealTime();
BENCHMARK(BM_SendCmdPipelined)->Arg(64)->Arg(2000)->UseRealTime();
BENCHMARK(BM_BareSocketPipelined)->Arg(64)->Arg(2000)->UseRealTime();
BENCHMARK(BM_SessionIdleCpu)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        World world;
        g_world = &world;
        if (world.ready && !SettleEchoServer(world.servers.Port("front")))
            std::fprintf(stderr, "bench_sendcmd: the echo server did not answer a bare connection\n");
        benchmark::RunSpecifiedBenchmarks();
        g_world = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
