// fake_launcher: what the launcher program does to the desktop program, for the tests.
//
//   fake_launcher [--runtime-dir DIR] [--config-home DIR] [--no-listen]
//                 [--start ROLE PARAMS.json] [--program PATH]
//
// --runtime-dir and --config-home set XDG_RUNTIME_DIR and XDG_CONFIG_HOME for this program and
// the one it starts. It listens as "TovnConsole" (acking every frame as handled), and with
// --start runs the program (default: QtVynMeeting beside this one) from the command text
// "<program>" ROLE base64(PARAMS), split as the program splits its command line.
// Commands on stdin, one JSON object a line:
//   {"send": N, "wParam": W, "lParam": L, "timeout_ms": T}   a window message to the program
//   {"request": "CODE:TEXT"}                                   the request value as it stands
//   {"request_code": "CODE", "params": {...}}                  CODE ":" base64(JSON of params)
//   {"read": true}                                             the request value now
//   {"stop_client": true}                                      SIGTERM to the started program
//   {"quit": true}                                             (also at the end of stdin)
// Events on stdout, one JSON object a line, "event" naming it: listening, received, refused,
// bad_frame, acked, send_failed, written, read, started, exited, error, quit.
#include "CommandLine.h"
#include "LauncherChannel.h"
#include "LauncherParamStore.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_out;

void Emit(const QJsonObject& event)
{
    std::lock_guard<std::mutex> guard(g_out);
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Error(const QString& text)
{
    Emit({{"event", "error"}, {"text", text}});
}

QString SendStatusName(LauncherChannel::SendStatus status)
{
    switch (status) {
    case LauncherChannel::SendStatus::Acked: return "acked";
    case LauncherChannel::SendStatus::NotFound: return "not_found";
    case LauncherChannel::SendStatus::WrongPeer: return "wrong_peer";
    case LauncherChannel::SendStatus::NoAck: return "no_ack";
    }
    return "unknown";
}

std::string ProgramDir()
{
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

bool ReadFile(const std::string& path, QByteArray& data)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) data.append(buffer, static_cast<int>(n));
    std::fclose(file);
    return true;
}

// The started program and the thread that waits for its end.
class Client {
public:
    ~Client() { finish(); }

    // Stops the program and waits for its end.
    void finish()
    {
        stop();
        if (m_waiter.joinable()) m_waiter.join();
    }

    bool start(const std::string& program, const std::string& role, const QByteArray& params)
    {
        const std::string command =
            "\"" + program + "\" " + role + " " + params.toBase64().toStdString();
        std::vector<std::string> arguments = splitCommandLine(command);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        QJsonArray shown;
        for (const std::string& a : arguments) shown.append(QString::fromStdString(a));
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            // Only the program's own output; our stdout carries the events.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        m_pid = pid;
        Emit({{"event", "started"}, {"pid", pid}, {"argv", shown}});
        m_waiter = std::thread([this, pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_ended = true;
            QJsonObject event{{"event", "exited"}, {"pid", pid}};
            if (WIFEXITED(status)) event["code"] = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) event["signal"] = WTERMSIG(status);
            Emit(event);
        });
        return true;
    }

    void stop()
    {
        if (m_pid > 0 && !m_ended) kill(m_pid, SIGTERM);
    }

private:
    pid_t m_pid = -1;
    std::atomic<bool> m_ended{false};
    std::thread m_waiter;
};

QString CodeOf(const std::string& value)
{
    return QString::fromStdString(value.substr(0, value.find(':')));
}

} // namespace

int main(int argc, char** argv)
{
    bool listen = true;
    std::string role;
    std::string paramsFile;
    std::string program = ProgramDir() + "/QtVynMeeting";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (arg == "--runtime-dir") {
            setenv("XDG_RUNTIME_DIR", next().c_str(), 1);
        } else if (arg == "--config-home") {
            setenv("XDG_CONFIG_HOME", next().c_str(), 1);
        } else if (arg == "--no-listen") {
            listen = false;
        } else if (arg == "--start") {
            role = next();
            paramsFile = next();
        } else if (arg == "--program") {
            program = next();
        } else {
            std::fprintf(stderr, "fake_launcher: unknown option %s\n", arg.c_str());
            return 2;
        }
    }

    LauncherChannel channel;
    if (listen) {
        const std::string path = LauncherChannel::socketPath(LauncherChannel::kLauncherName);
        const bool ok = channel.listen(
            path,
            [](const LauncherFrame& frame) {
                Emit({{"event", "received"}, {"message", static_cast<qint64>(frame.message)}, {"wParam", frame.wParam},
                      {"lParam", frame.lParam}});
                LauncherAck ack;
                ack.handled = true;
                return ack;
            },
            [](LauncherChannel::Event event, long detail) {
                if (event == LauncherChannel::Event::Refused)
                    Emit({{"event", "refused"}, {"uid", static_cast<qint64>(detail)}});
                else
                    Emit({{"event", "bad_frame"}, {"size", static_cast<qint64>(detail)}});
            });
        if (!ok) {
            Error("cannot listen on " + QString::fromStdString(path));
            return 1;
        }
        Emit({{"event", "listening"}, {"path", QString::fromStdString(path)}});
    }

    Client client;
    if (!role.empty()) {
        QByteArray params;
        if (!ReadFile(paramsFile, params)) {
            Error("cannot read " + QString::fromStdString(paramsFile));
            return 1;
        }
        if (!client.start(program, role, params)) Error("cannot start " + QString::fromStdString(program));
    }

    LauncherParamStore store;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        if (!document.isObject()) {
            Error("not a JSON object: " + QString::fromStdString(line));
            continue;
        }
        const QJsonObject command = document.object();
        if (command.contains("send")) {
            LauncherFrame frame;
            frame.message = static_cast<uint32_t>(command["send"].toDouble());
            frame.wParam = command["wParam"].toInt();
            frame.lParam = command["lParam"].toInt();
            const int timeout = command["timeout_ms"].toInt(static_cast<int>(LauncherChannel::kAckTimeout.count()));
            const LauncherChannel::SendResult sent = LauncherChannel::send(
                LauncherChannel::socketPath(LauncherChannel::kClientName), frame, std::chrono::milliseconds(timeout));
            if (sent.status == LauncherChannel::SendStatus::Acked)
                Emit({{"event", "acked"}, {"message", static_cast<qint64>(frame.message)}, {"handled", sent.ack.handled},
                      {"result", sent.ack.result}});
            else
                Emit({{"event", "send_failed"}, {"message", static_cast<qint64>(frame.message)},
                      {"status", SendStatusName(sent.status)}});
        } else if (command.contains("request") || command.contains("request_code")) {
            std::string value;
            if (command.contains("request")) {
                value = command["request"].toString().toStdString();
            } else {
                const QByteArray json = QJsonDocument(command["params"].toObject()).toJson(QJsonDocument::Compact);
                value = command["request_code"].toString().toStdString() + ":" + json.toBase64().toStdString();
            }
            // The value carries the parameters' passwords: only its code and length are shown.
            if (store.write(value))
                Emit({{"event", "written"}, {"code", CodeOf(value)}, {"length", static_cast<qint64>(value.size())}});
            else
                Error("cannot write the request value to " + QString::fromStdString(store.path()));
        } else if (command.contains("read")) {
            const std::optional<std::string> value = store.read();
            if (value)
                Emit({{"event", "read"}, {"value", QString::fromStdString(*value)}});
            else
                Error("cannot read " + QString::fromStdString(store.path()));
        } else if (command.contains("stop_client")) {
            client.stop();
        } else if (command.contains("quit")) {
            break;
        } else {
            Error("unknown command: " + QString::fromStdString(line));
        }
    }
    channel.close();
    client.finish();
    Emit({{"event", "quit"}});
    return 0;
}
