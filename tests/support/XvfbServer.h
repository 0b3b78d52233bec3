// A private Xvfb server for a GUI test: started on a display number it picks itself, DISPLAY set
// for everything the test makes afterwards, stopped at the end; and reading a window's pixels
// back, saved as a screenshot artefact. Qt's GL integration is off for every program the test
// shows on it (GlDriver.h says why).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fcntl.h>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vyntest {

class XvfbServer {
public:
    // Empty display() when Xvfb could not be started. The number is picked here, away from
    // the low numbers: other sandboxes on the machine share /tmp (sockets and lock files) but
    // not our process list, so their servers may take over a low display number that looks free
    // to them. A number that is taken makes Xvfb end; the next one is tried.
    // `extra`: further server options, such as "-extension" "MIT-SHM" to leave one out.
    // `setsDisplay` false: a screen besides the test's own, DISPLAY left as it is.
    // `launcher`: a command the server runs under, such as "unshare" "-r" "--ipc" for a server that
    // cannot see the test's shared memory segments; it must exec the server in its own process.
    explicit XvfbServer(const char* screen = "640x480x24", std::vector<std::string> extra = {},
                        bool setsDisplay = true, std::vector<std::string> launcher = {})
        : m_extra(std::move(extra)), m_launcher(std::move(launcher)), m_setsDisplay(setsDisplay)
    {
        for (int attempt = 0; attempt < 20 && m_display.empty(); ++attempt) {
            const int number = 100 + static_cast<int>((static_cast<unsigned>(getpid()) * 7u + attempt * 37u) % 800u);
            Start(screen, ":" + std::to_string(number));
        }
        if (m_setsDisplay && !m_display.empty()) setenv("DISPLAY", m_display.c_str(), 1);
        // Set once, by the first server (made in main before any thread): the test's own Qt and
        // every program it starts inherit it. Written only when not already "none" (a value set
        // otherwise is overridden: a GL driver would make the leak check depend on the machine),
        // since a later server may come while threads read the environment.
        const char* gl = std::getenv("QT_XCB_GL_INTEGRATION");
        if (!gl || std::string(gl) != "none") setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    }
    ~XvfbServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_setsDisplay) unsetenv("DISPLAY");
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return m_display; }
    // The server's process (0 when it did not start), for figures of what it costs.
    pid_t pid() const { return m_pid; }

private:
    // One try on `display`; Xvfb writes the number to the pipe once it accepts connections.
    void Start(const char* screen, const std::string& display)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        // The server gets the number's pipe as its fd 3 and nothing else of the test's: a server
        // left behind by a test that crashed must not hold CTest's output pipe (CTest would wait
        // for it without end).
        const std::string fd = "3";
        // -noreset: by default the server resets when its last client goes, and a program that
        // connects during the reset fails to open the display (tests open and close many).
        std::vector<const char*> argv;
        for (const std::string& part : m_launcher) argv.push_back(part.c_str());
        // The server ends with the test, however the test ends (a crash, an _Exit after a
        // deadlock, CTest's kill at its timeout), not only through the destructor: setpriv asks
        // the kernel for a SIGTERM when the thread that started it goes (the test's main thread).
        for (const char* part : {"setpriv", "--pdeathsig", "TERM"}) argv.push_back(part);
        for (const char* part : {"Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten",
                                 "tcp", "-noreset"})
            argv.push_back(part);
        for (const std::string& option : m_extra) argv.push_back(option.c_str());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c;
        while (rc == 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (rc != 0) return;
        if (number.empty()) {
            // It did not come up (display taken): it has ended or ends now.
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            return;
        }
        m_pid = pid;
        m_display = ":" + number;
    }

    std::vector<std::string> m_extra;
    std::vector<std::string> m_launcher;
    bool m_setsDisplay = true;
    pid_t m_pid = 0;
    std::string m_display;
};

// A window's pixels as luma, and as RGB for the screenshot.
struct WindowCapture {
    std::vector<uint8_t> luma;
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
};

// Maps `count` plain windows of `width` x `height` side by side (20 px apart) for views to draw
// into, and waits until the server has them.
inline void MapSideBySide(Display* display, Window* windows, int count, int width, int height)
{
    for (int i = 0; i < count; ++i) {
        windows[i] = XCreateSimpleWindow(display, DefaultRootWindow(display), i * (width + 20), 0,
                                         static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
        XMapWindow(display, windows[i]);
    }
    XSync(display, False);
}

// The area at (x, y) of `window` (of the root window: a part of the screen); it must lie on the
// screen.
inline WindowCapture GrabWindow(Display* display, Window window, int width, int height, int x = 0, int y = 0)
{
    WindowCapture capture;
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image) return capture;
    capture.width = width;
    capture.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            uint8_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
            capture.rgb.insert(capture.rgb.end(), {r, g, b});
            capture.luma.push_back(static_cast<uint8_t>((r * 77 + g * 150 + b * 29) >> 8));
        }
    XDestroyImage(image);
    return capture;
}

// Saved as a PPM under `dir`, by default the build's test-output folder; the path written.
inline std::string SaveScreenshot(const WindowCapture& capture, const std::string& name, std::string dir = "")
{
    if (dir.empty()) {
        const char* bin = std::getenv("VYN_BIN_DIR");
        dir = std::string(bin ? bin : ".") + "/../test-output";
    }
    mkdir(dir.c_str(), 0755);
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << "P6\n" << capture.width << " " << capture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(capture.rgb.data()), static_cast<std::streamsize>(capture.rgb.size()));
    return dir + "/" + name;
}

} // namespace vyntest
