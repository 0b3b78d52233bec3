// Test support for the desktop program (label gui): a folder per test with HOME, TMPDIR and
// XDG_RUNTIME_DIR inside it, a copy of the program with the output folder's libraries linked
// beside it (so INI files and logs of two tests never meet), running that copy as a process,
// a watcher that records and closes modal boxes, and screenshots into the build's artefact folder.
#pragma once

#include "GlDriver.h"
#include "TestWait.h"
#include "WorkLog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vyntest {

// Launch parameters travel as base64 text.
inline std::string Base64(const std::string& text)
{
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

inline std::string BinDir()
{
    const char* bin = std::getenv("VYN_BIN_DIR");
    return bin ? bin : ".";
}

// build/test-output: screenshots and other artefacts a run leaves for people to look at.
inline std::string ArtefactDir()
{
    const std::string dir = BinDir() + "/../test-output";
    mkdir(dir.c_str(), 0755);
    return dir;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder under build/test-work for one test; HOME, TMPDIR and XDG_RUNTIME_DIR point
// into it while the object lives (the old values come back after). It stays for a look when
// the test failed.
class ClientTestFolder {
public:
    explicit ClientTestFolder(const std::string& name)
        : m_path(BinDir() + "/../test-work/" + name + "_" + std::to_string(getpid()))
    {
        mkdir((BinDir() + "/../test-work").c_str(), 0755);
        const std::string wipe = "rm -rf '" + m_path + "'";
        if (std::system(wipe.c_str()) != 0) return;
        for (const char* sub : {"", "/home", "/tmp", "/run"}) mkdir((m_path + sub).c_str(), 0700);
        Set("HOME", m_path + "/home");
        Set("TMPDIR", m_path + "/tmp");
        Set("XDG_RUNTIME_DIR", m_path + "/run");
    }
    ~ClientTestFolder()
    {
        if (!::testing::Test::HasFailure()) {
            const std::string wipe = "rm -rf '" + m_path + "'";
            if (std::system(wipe.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", m_path.c_str());
        } else {
            // Kept, and the end of the logs in it (the program's SDK, the hosts it started) shown.
            PrintLogTails(m_path);
        }
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second.first)
                setenv(it->first.c_str(), it->second.second.c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    ClientTestFolder(const ClientTestFolder&) = delete;
    ClientTestFolder& operator=(const ClientTestFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string home() const { return m_path + "/home"; }
    std::string tmp() const { return m_path + "/tmp"; }

    // A copy of the program `name` in <folder>/program with every library of the output folder
    // linked beside it, except `leaveOut`; the copy's path.
    std::string InstallProgram(const std::string& name, const std::set<std::string>& leaveOut = {}) const
    {
        const std::string dir = m_path + "/program";
        mkdir(dir.c_str(), 0755);
        const std::string copy = "cp '" + BinDir() + "/" + name + "' '" + dir + "/'";
        if (std::system(copy.c_str()) != 0) return std::string();
        if (DIR* bin = opendir(BinDir().c_str())) {
            while (dirent* entry = readdir(bin)) {
                const std::string file = entry->d_name;
                if (file.size() < 3 || file.compare(file.size() - 3, 3, ".so") != 0 || leaveOut.count(file)) continue;
                const std::string target = RealPath(BinDir() + "/" + file);
                if (symlink(target.c_str(), (dir + "/" + file).c_str()) != 0) continue;
            }
            closedir(bin);
        }
        return dir + "/" + name;
    }

private:
    void Set(const char* key, const std::string& value)
    {
        const char* old = std::getenv(key);
        m_saved.emplace_back(key, std::make_pair(old != nullptr, old ? std::string(old) : std::string()));
        setenv(key, value.c_str(), 1);
    }
    static std::string RealPath(const std::string& path)
    {
        char* real = realpath(path.c_str(), nullptr);
        std::string result = real ? real : path;
        std::free(real);
        return result;
    }

    std::string m_path;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

// A program run as a child process with this process's environment (plus `extraEnv`,
// "KEY=value"); stopped with the object unless it has ended.
class ClientProcess {
public:
    ClientProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv = {})
    {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        // Everything the child needs is made before fork: other threads may hold the allocator.
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            // The program goes with the test, also when the test dies.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
    }
    ~ClientProcess() { Stop(); }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    bool Started() const { return m_pid > 0; }

    // Waits for the end; the exit status (0-255), or -1 when it did not end in time or died of
    // a signal.
    int Wait()
    {
        if (m_pid <= 0) return m_status;
        const bool ended = WaitUntil([&] {
            m_gl.Sample(m_pid);
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done != m_pid) return false;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_pid = -1;
            return true;
        });
        m_gl.Check("the program");
        return ended ? m_status : -1;
    }

    void Stop()
    {
        if (m_pid > 0) {
            m_gl.Sample(m_pid);
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        m_gl.Check("the program");
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    // Its maps, looked at while it runs: a test fails when the program loaded a GL driver.
    GlDriverWatch m_gl;
};

// Records every message box that appears on the GUI thread and closes it with its first
// button, so code that shows modal boxes runs on in a test.
class ModalBoxWatcher {
public:
    struct Box {
        QString title;
        QString text;
        int icon;
        QString parent; // the parent's object name, empty without parent
        QStringList buttons; // the buttons' texts when the box was answered
    };
    // Picks the button to click, or null to leave the box open for now (asked again on the next
    // poll; recorded only when answered). Without a chooser: the first button.
    using Chooser = std::function<QAbstractButton*(QMessageBox*)>;
    void SetChooser(Chooser chooser) { m_chooser = std::move(chooser); }

    ModalBoxWatcher()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }

    std::vector<Box> Boxes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_boxes;
    }
    std::vector<QString> Texts()
    {
        std::vector<QString> texts;
        for (const Box& box : Boxes()) texts.push_back(box.text);
        return texts;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_boxes.clear();
    }

private:
    void Poll()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible()) continue;
            QPointer<QMessageBox> alive(box);
            QAbstractButton* chosen = nullptr;
            if (m_chooser) {
                chosen = m_chooser(box);
                if (!chosen || !alive) continue;
            }
            QStringList texts;
            for (QAbstractButton* button : box->buttons()) texts << button->text();
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_boxes.push_back({box->windowTitle(), box->text(), static_cast<int>(box->icon()),
                                   box->parentWidget() ? box->parentWidget()->objectName() : QString(), texts});
            }
            const QList<QAbstractButton*> buttons = box->buttons();
            if (chosen)
                chosen->click();
            else if (!buttons.isEmpty())
                buttons.first()->click();
            else
                box->reject();
        }
    }

    QTimer m_timer;
    std::mutex m_lock;
    std::vector<Box> m_boxes;
    Chooser m_chooser;
};

// A widget's picture as <build>/test-output/<name>.png.
inline bool SaveWidgetScreenshot(QWidget* widget, const std::string& name)
{
    return widget && widget->grab().save(QString::fromStdString(ArtefactDir() + "/" + name + ".png"), "PNG");
}

// The quits still waiting for the application, taken out unsent. A quit that reaches the
// application outside its exec() (the one a last window's close posts, when the loop has already
// ended) leaves it quitting: every later modal box's exec() returns at once, unanswered.
inline int TakeWaitingQuits()
{
    struct Taker : QObject {
        int taken = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() != QEvent::Quit) return false;
            ++taken;
            return true;
        }
    } taker;
    QCoreApplication::instance()->installEventFilter(&taker);
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::Quit);
    QCoreApplication::instance()->removeEventFilter(&taker);
    return taker.taken;
}

// Runs the GUI thread's events until `done` holds or the time-out passes.
inline bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitTimeout)
{
    return WaitUntil(
        [&] {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            return done();
        },
        timeout);
}

} // namespace vyntest
