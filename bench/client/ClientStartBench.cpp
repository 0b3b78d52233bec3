// Start of the desktop program to the first expose of its login window, beside a bare Qt program
// that shows one empty window of the same size, both on the same display in the same run. Each
// iteration is a fresh process: this program runs itself as the child ("--child client|bare"),
// which reports the first expose through a pipe and ends there; the program gains no switch.
// Without DISPLAY a private Xvfb is started. Goal: the login window within 2x of the bare window.
#include "ClientStart.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Last: X11's macros clash with Qt's names; QEvent::Expose is used below.
#include "XvfbServer.h"
#undef Expose

namespace {

constexpr const char* kExposeFdVariable = "VYN_BENCH_EXPOSE_FD";
constexpr int kChildLimitMs = 120000;

// In the child: at the first expose of any window, one byte to the parent, then the end.
class FirstExpose : public QObject {
public:
    explicit FirstExpose(int fd) : m_fd(fd) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Expose) {
            const char byte = 1;
            if (write(m_fd, &byte, 1) != 1) _exit(2);
            _exit(0);
        }
        return false;
    }

private:
    int m_fd;
};

int RunChild(const std::string& kind, const char* self)
{
    const char* fdText = std::getenv(kExposeFdVariable);
    if (!fdText) return 2;
    const int fd = std::atoi(fdText);
    FirstExpose watcher(fd);
    if (kind == "client") {
        StartHooks hooks;
        hooks.applicationReady = [&] { qApp->installEventFilter(&watcher); };
        return WinMain({self}, hooks);
    }
    int argc = 1;
    char* argv[] = {const_cast<char*>(self), nullptr};
    QApplication app(argc, argv);
    app.installEventFilter(&watcher);
    QWidget window;
    window.resize(637, 346);
    window.show();
    return app.exec();
}

std::string g_self;
std::string g_home;

// Seconds from the start of a child to its first expose; negative when it never came.
double TimeChild(const char* kind)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv(kExposeFdVariable, std::to_string(fds[1]).c_str(), 1);
        setenv("HOME", g_home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", g_home.c_str(), 1);
        execl(g_self.c_str(), g_self.c_str(), "--child", kind, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    pollfd ready{fds[0], POLLIN, 0};
    int polled = 0;
    do {
        polled = poll(&ready, 1, kChildLimitMs);
    } while (polled < 0 && errno == EINTR);
    char byte = 0;
    const bool exposed = polled == 1 && read(fds[0], &byte, 1) == 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fds[0]);
    if (!exposed) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return exposed ? seconds : -1;
}

void Measure(benchmark::State& state, const char* kind)
{
    for (auto _ : state) {
        const double seconds = TimeChild(kind);
        if (seconds < 0) {
            state.SkipWithError("the child showed no window");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_BareQtWindowFirstExpose(benchmark::State& state) { Measure(state, "bare"); }
void BM_LoginWindowFirstExpose(benchmark::State& state) { Measure(state, "client"); }

BENCHMARK(BM_BareQtWindowFirstExpose)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoginWindowFirstExpose)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return RunChild(argv[2], argv[0]);
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return 1;
    g_self.assign(self, static_cast<size_t>(length));
    // The children's files (logs, documents) go to a folder of the run.
    char home[] = "/tmp/vyn-bench-client-XXXXXX";
    if (!mkdtemp(home)) return 1;
    g_home = home;
    std::unique_ptr<vyntest::XvfbServer> xvfb;
    if (!std::getenv("DISPLAY")) xvfb = std::make_unique<vyntest::XvfbServer>("1280x1024x24");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(g_home, ignored);
    return 0;
}
