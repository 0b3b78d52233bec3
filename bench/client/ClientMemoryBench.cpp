// Resident memory of the desktop program in a meeting room of the local servers with three
// participants' cameras painting into its panels, beside the same program at its login window and
// a bare Qt program that shows one empty window, all in the same run on the same display. Each
// case is a fresh process; once its picture is up and has settled, VmRSS and VmHWM are read from
// /proc/<pid>/status (counters in kB; the time is the start to the picture). The program is
// QtVynMeeting next to this benchmark; the bare window is this program run as "--child bare".
// Without DISPLAY a private Xvfb is started.
#include "ClientLoginServers.h"
#include "HostProcess.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QDate>
#include <QEvent>
#include <QWidget>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: X11's macros clash with Qt's names; QEvent::Expose is used below.
#include "XvfbServer.h"
#include <X11/Xatom.h>
#undef Expose
#undef Status

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kExposeFdVariable = "VYN_BENCH_EXPOSE_FD";
constexpr auto kSettle = std::chrono::seconds(3); // the picture up, before the figures are read
constexpr auto kReadyLimit = std::chrono::seconds(120);
constexpr int kCameras = 3;

std::string g_binDir;
std::string g_self;
std::string g_home;

// In the bare child: at the first expose, one byte to the parent; the window stays.
class FirstExpose : public QObject {
public:
    explicit FirstExpose(int fd) : m_fd(fd) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && m_fd >= 0) {
            const char byte = 1;
            if (write(m_fd, &byte, 1) != 1) _exit(2);
            close(m_fd);
            m_fd = -1;
        }
        return false;
    }

private:
    int m_fd;
};

int RunBareChild(const char* self)
{
    const char* fdText = std::getenv(kExposeFdVariable);
    if (!fdText) return 2;
    int argc = 1;
    char* argv[] = {const_cast<char*>(self), nullptr};
    QApplication app(argc, argv);
    FirstExpose watcher(std::atoi(fdText));
    app.installEventFilter(&watcher);
    QWidget window;
    window.resize(637, 346); // the login window's size
    window.show();
    return app.exec();
}

// A child process, ended with SIGKILL when it goes out of scope.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int keepFd = -1)
    {
        m_pid = fork();
        if (m_pid == 0) {
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            if (keepFd >= 0) setenv(kExposeFdVariable, std::to_string(keepFd).c_str(), 1);
            std::vector<char*> args;
            for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Child()
    {
        if (m_pid <= 0 || m_ended) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t Pid() const { return m_pid; }
    bool Alive()
    {
        if (m_pid > 0 && !m_ended && waitpid(m_pid, nullptr, WNOHANG) == m_pid) m_ended = true;
        return m_pid > 0 && !m_ended;
    }

private:
    pid_t m_pid = -1;
    bool m_ended = false;
};

// VmRSS and VmHWM of a process in kB; false when its status cannot be read.
bool ReadMemory(pid_t pid, double* rss, double* hwm)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    *rss = *hwm = -1;
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 6, "VmRSS:") == 0) *rss = std::atof(line.c_str() + 6);
        if (line.compare(0, 6, "VmHWM:") == 0) *hwm = std::atof(line.c_str() + 6);
    }
    return *rss > 0 && *hwm > 0;
}

bool WaitFor(const std::function<bool()>& done, Child& child)
{
    const auto deadline = Clock::now() + kReadyLimit;
    while (Clock::now() < deadline) {
        if (done()) return true;
        if (!child.Alive()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A viewable top-level window of that process on the display.
bool HasWindow(pid_t pid)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    bool found = false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (pidAtom != 0 && XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data && items == 1 && format == 32)
                found = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
            if (data) XFree(data);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

// The program's log of today, written beside it; only what came after `from` bytes.
class ProgramLog {
public:
    ProgramLog()
        : m_path(g_binDir + "/logs/" + QDate::currentDate().toString("yyyy-MM-dd").toStdString() + "log.txt")
    {
        std::error_code ignored;
        m_from = std::filesystem::exists(m_path, ignored) ? std::filesystem::file_size(m_path, ignored) : 0;
    }
    std::string Text() const
    {
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(m_from));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    size_t Count(const std::string& line) const
    {
        const std::string text = Text();
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++count;
        return count;
    }

private:
    std::string m_path;
    uintmax_t m_from = 0;
};

std::map<std::string, std::string> ChildEnvironment()
{
    return {{"HOME", g_home}, {"XDG_RUNTIME_DIR", g_home}, {"TMPDIR", g_home}};
}

// Reads the figures once the child is ready and has settled; false with a reason otherwise.
bool Report(benchmark::State& state, Child& child, Clock::time_point start, bool ready)
{
    if (!ready) {
        state.SkipWithError("the child did not come up");
        return false;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    std::this_thread::sleep_for(kSettle);
    double rss = 0, hwm = 0;
    if (!child.Alive() || !ReadMemory(child.Pid(), &rss, &hwm)) {
        state.SkipWithError("the child's status could not be read");
        return false;
    }
    state.counters["VmRSS_kB"] = rss;
    state.counters["VmHWM_kB"] = hwm;
    return true;
}

void BM_BareQtWindow(benchmark::State& state)
{
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        const auto start = Clock::now();
        Child child({g_self, "--child", "bare"}, ChildEnvironment(), fds[1]);
        close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        int polled = 0;
        do {
            polled = poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kReadyLimit).count()));
        } while (polled < 0 && errno == EINTR);
        char byte = 0;
        const bool exposed = polled == 1 && read(fds[0], &byte, 1) == 1;
        close(fds[0]);
        if (!Report(state, child, start, exposed)) break;
    }
}

void BM_LoginWindow(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        Child child({g_binDir + "/QtVynMeeting"}, ChildEnvironment());
        if (!Report(state, child, start, WaitFor([&] { return HasWindow(child.Pid()); }, child))) break;
    }
}

// The program as the launcher starts it, in the demo room; three participants open their cameras
// one after the other and the room broadcasts each, so the window paints all three.
void BM_MeetingRoomThreeCameras(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<std::string> names;
        for (int i = 1; i <= kCameras; ++i) names.push_back("cam-" + std::to_string(i));
        vyntest::ClientLoginServers servers(names);
        if (!servers.Ok()) {
            state.SkipWithError("the local servers did not start");
            break;
        }
        const std::string json = servers.LaunchJson(R"(, "bShowInterface": 1)");
        std::map<std::string, std::string> env = ChildEnvironment();
        const std::string ca = servers.CaSetting();
        env["VYN_WEBREQUEST_CA_BUNDLE"] = ca.substr(ca.find('=') + 1);
        const ProgramLog log;
        const auto start = Clock::now();
        Child program({g_binDir + "/QtVynMeeting", "7", QByteArray::fromStdString(json).toBase64().toStdString()}, env);
        std::string failed;
        if (!WaitFor([&] { return log.Count("MeetingWidget::customEvent, event: 31006") > 0; }, program) ||
            !servers.Servers().Wait("meeting", "recv", 1, 6517))
            failed = "the program did not start the meeting";
        std::vector<std::unique_ptr<sdktest::HostProcess>> hosts;
        for (int i = 0; failed.empty() && i < kCameras; ++i) {
            hosts.push_back(servers.StartCameraParticipant(names[static_cast<size_t>(i)]));
            const std::string member = hosts.back()->WaitForPrefix("me ") ? std::to_string(hosts.back()->NumberAfter("me")) : "";
            if (member.empty()) {
                const std::string& text = hosts.back()->Text();
                failed = names[static_cast<size_t>(i)] + " did not enter the room: " +
                         text.substr(text.size() > 400 ? text.size() - 400 : 0);
            }
            // The room lets members publish: the camera is broadcast as soon as it opens.
            else if (!WaitFor([&] { return log.Count("onRemotePubVideo 进入 user " + member + " media 0 open 2") > 0; },
                              program))
                failed = "the program did not hear " + names[static_cast<size_t>(i)] + "'s camera broadcast";
            else if (!WaitFor([&] { return log.Count("onRemotePubVideo 退出") >= static_cast<size_t>(i + 1); }, program))
                failed = "the program did not show " + names[static_cast<size_t>(i)] + "'s camera";
        }
        if (failed.empty() && !HasWindow(program.Pid())) failed = "the program shows no window";
        if (!failed.empty()) {
            state.SkipWithError(failed.c_str());
            break;
        }
        if (!Report(state, program, start, true)) break;
        for (auto& host : hosts) host->Leave();
    }
}

BENCHMARK(BM_BareQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoginWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MeetingRoomThreeCameras)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "bare") == 0) return RunBareChild(argv[0]);
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return 1;
    g_self.assign(self, static_cast<size_t>(length));
    g_binDir = g_self.substr(0, g_self.rfind('/'));
    // vyn_host is found through it.
    setenv("VYN_BIN_DIR", g_binDir.c_str(), 1);
    // The children's files (work folders, documents) go to a folder of the run.
    char home[] = "/tmp/vyn-bench-memory-XXXXXX";
    if (!mkdtemp(home)) return 1;
    g_home = home;
    setenv("TMPDIR", g_home.c_str(), 1);
    std::unique_ptr<vyntest::XvfbServer> xvfb;
    if (!std::getenv("DISPLAY")) xvfb = std::make_unique<vyntest::XvfbServer>("1280x1024x24");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(g_home, ignored);
    return 0;
}
