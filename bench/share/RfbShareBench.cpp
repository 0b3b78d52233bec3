// A 1280x720 screen shared over RFB on a private Xvfb, with a 200x200 region that moves and
// changes colour every frame: frames delivered per second and the latency from a change on the
// sharer's screen to the viewer's picture showing it, with the bytes per second on the wire (the
// VNC server's link, counted by an in-process stand-in of it). Beside it, in the same run, the
// same frames copied in memory (capture-sized buffers), the floor any sharing path stands on.
#include "RfbHost.h"
#include "RfbViewer.h"
#include "XvfbServer.h"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kW = 1280, kH = 720, kBox = 200, kBoxY = 260;

// The VNC server's part for one sharer and one viewer: the line exchange, then the bytes copied
// both ways and counted.
class BenchRepeater {
public:
    BenchRepeater()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(m_listen, 4);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~BenchRepeater()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : {m_listen, m_control, m_viewer, m_data})
            if (fd >= 0) close(fd);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    uint64_t Bytes() const { return m_bytes.load(); }

private:
    int Accept()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) return accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return -1;
    }
    static std::string Line(int fd)
    {
        std::string line;
        char c;
        while (recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
        return line;
    }
    static void Say(int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    void Run()
    {
        if ((m_control = Accept()) < 0) return;
        Line(m_control);
        Say(m_control, "OK\n");
        if ((m_viewer = Accept()) < 0) return;
        Line(m_viewer);
        Say(m_control, "CONNECT 1 2\n");  // ticket 1, for the link of room user 2 (the viewer)
        if ((m_data = Accept()) < 0) return;
        Line(m_data);
        Say(m_data, "OK\n");
        Say(m_viewer, "OK\n");
        std::vector<char> chunk(1 << 16);
        while (!m_stop) {
            pollfd p[2] = {{m_viewer, POLLIN, 0}, {m_data, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                ssize_t n = recv(p[i].fd, chunk.data(), chunk.size(), 0);
                if (n <= 0) return;
                m_bytes += static_cast<uint64_t>(n);
                for (ssize_t sent = 0; sent < n;) {
                    ssize_t w = send(p[1 - i].fd, chunk.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                    if (w <= 0) return;
                    sent += w;
                }
            }
        }
    }

    int m_listen = -1, m_control = -1, m_viewer = -1, m_data = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_bytes{0};
    std::thread m_thread;
};

// The box's colour codes the frame number (1 to 2^24 - 1).
uint32_t ColourOf(uint32_t frame) { return frame & 0xFFFFFF; }
int BoxX(uint32_t frame) { return static_cast<int>((frame * 16) % (kW - kBox)); }

void RfbShare(benchmark::State& state)
{
    vyntest::XvfbServer xvfb("1280x720x24");
    if (xvfb.display().empty()) return state.SkipWithError("Xvfb did not start");
    Display* display = XOpenDisplay(xvfb.display().c_str());
    if (!display) return state.SkipWithError("no display");
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kW, kH, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    GC gc = XCreateGC(display, window, 0, nullptr);

    BenchRepeater repeater;
    vncremote::RfbHost host;
    vncremote::RfbHostLogin login{repeater.Address(), "HOST 1 4 7 {00000000-0000-0000-0000-000000000004}"};
    if (!host.Start(xvfb.display(), vncremote::GrabRegion{}, 60, &login, nullptr))
        return state.SkipWithError("the host did not start");
    std::mutex lock;
    std::condition_variable seen;
    uint32_t shown = 0;
    uint64_t delivered = 0;
    vncremote::RfbViewer viewer;
    const bool started = viewer.Start(
        repeater.Address(), "VIEW 2 1 4 7 {00000000-0000-0000-0000-000000000004}",
        [&](const uint8_t* pixels, int width, int height) {
            if (width != kW || height != kH) return;
            // The box's colour where it is now; any frame of it will do for the latency.
            uint32_t best = 0;
            for (int x = 0; x + kBox <= kW; x += 16) {
                const uint8_t* p = pixels + (static_cast<size_t>(kBoxY + kBox / 2) * kW + x + kBox / 2) * 4;
                best = std::max(best, static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)));
            }
            std::lock_guard<std::mutex> guard(lock);
            ++delivered;
            shown = std::max(shown, best);
            seen.notify_all();
        },
        nullptr);
    if (!started) return state.SkipWithError("the viewer did not start");

    uint32_t frame = 0;
    double latencySum = 0;
    uint64_t changes = 0;
    const uint64_t bytesBefore = repeater.Bytes();
    uint64_t deliveredBefore = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        deliveredBefore = delivered;
    }
    const auto runStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ++frame;
        XSetForeground(display, gc, 0);
        XFillRectangle(display, window, gc, BoxX(frame - 1), kBoxY, kBox, kBox);
        XSetForeground(display, gc, ColourOf(frame));
        XFillRectangle(display, window, gc, BoxX(frame), kBoxY, kBox, kBox);
        XSync(display, False);
        const auto changed = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> guard(lock);
        if (!seen.wait_for(guard, std::chrono::seconds(5), [&] { return shown >= ColourOf(frame); })) {
            state.SkipWithError("a change did not reach the viewer");
            break;
        }
        latencySum += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - changed).count();
        ++changes;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    {
        std::lock_guard<std::mutex> guard(lock);
        state.counters["frames_per_s"] = static_cast<double>(delivered - deliveredBefore) / seconds;
    }
    state.counters["change_to_paint_ms"] = changes ? latencySum / static_cast<double>(changes) : 0;
    state.counters["wire_bytes_per_s"] = static_cast<double>(repeater.Bytes() - bytesBefore) / seconds;
    viewer.Stop();
    host.Stop();
    XFreeGC(display, gc);
    XCloseDisplay(display);
}
BENCHMARK(RfbShare)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frames copied in memory: a 1280x720 capture-sized buffer with the moving box, copied
// whole into the viewer's picture.
void InMemoryCopy(benchmark::State& state)
{
    std::vector<uint32_t> screen(static_cast<size_t>(kW) * kH, 0), picture(screen.size());
    uint32_t frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int y = kBoxY; y < kBoxY + kBox; ++y) {
            std::fill_n(screen.data() + static_cast<size_t>(y) * kW + BoxX(frame - 1), kBox, 0u);
            std::fill_n(screen.data() + static_cast<size_t>(y) * kW + BoxX(frame), kBox, ColourOf(frame));
        }
        std::memcpy(picture.data(), screen.data(), screen.size() * 4);
        benchmark::DoNotOptimize(picture.data());
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(InMemoryCopy)->Unit(benchmark::kMicrosecond);

} // namespace
