/*
 * Runs the Python test servers as one child process and drives them over a single loopback TCP
 * connection that carries JSON, one line per request and one per answer. Start spawns the child,
 * takes the ports from its ready line, connects and installs the scripts; Stop undoes whatever
 * part of that was reached. Every query and command goes through Control, which turns a broken
 * channel into an ordinary "ok": false answer, so callers check the answer instead of handling
 * errors apart. The free functions at the end read the HTTPS server's record through a Python
 * one-liner and shorten an arrival list.
 */
#include "TestServers.h"

#include "TestPython.h"
#include "TestWait.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <algorithm>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vyntest {

namespace {

// The position here is also the slot in m_ports, and the same strings are the keys looked up in
// the ready line's "ports".
const char* const kNames[3] = {"entrance", "front", "meeting"};

int NameIndex(const std::string& name) {
    for (int i = 0; i < 3; ++i) {
        if (name == kNames[i]) return i;
    }
    return -1;
}

// Copies `why` into the document's own allocator, so the answer doesn't depend on the caller's
// string.
rapidjson::Document Failure(const char* why) {
    rapidjson::Document d;
    d.SetObject();
    d.AddMember("ok", false, d.GetAllocator());
    d.AddMember("error", rapidjson::Value(why, d.GetAllocator()), d.GetAllocator());
    return d;
}

// Adds the surrounding quotes and escapes what JSON requires, so the result can be pasted into a
// request as it is: a"b becomes "a\"b".
std::string Quote(const std::string& s) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size()));
    return buf.GetString();
}

}  // namespace

TestServers::TestServers(const std::string& script) {
    // A failed start does not throw: Stop releases what was opened and sets m_control back to 0,
    // which is what makes Started() false.
    if (!Start(script)) {
        std::fprintf(stderr, "TestServers: the local servers did not start\n");
        Stop();
    }
}

TestServers::~TestServers() { Stop(); }

bool TestServers::Start(const std::string& script) {
    TestPythonProcess process;
    if (!StartTestPython({"vyntest", "--stdin-quit"}, &process)) return false;
    // Stored before the next check that can fail, so that Stop finds the process and both pipes on
    // every later return.
    m_pid = process.pid;
    m_stdin = process.stdinFd;
    m_stdout = process.stdoutFd;
    // The ready line: {"ready": true, "ports": {...}, "control": n}. Python starting six
    // servers beside sanitized tests on a loaded two-core machine has taken over 30 s.
    std::string line;
    if (!ReadReadyLine(m_stdout, vyntest::kHostWaitTimeout, &line)) return false;
    rapidjson::Document ready;
    ready.Parse(line.c_str());
    if (ready.HasParseError() || !ready.IsObject() || !ready.HasMember("ports") || !ready.HasMember("control")) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // A server that the ready line does not list keeps port 0.
        if (ready["ports"].HasMember(kNames[i])) m_ports[i] = uint16_t(ready["ports"][kNames[i]].GetInt());
    }
    uint16_t control = uint16_t(ready["control"].GetInt());
    m_sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(control);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_sock < 0 || connect(m_sock, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return false;
    // A recv that gets nothing for 60 s fails, and Control then reports a closed channel. A wait
    // request is answered only when it ends, so its own time-out has to stay below this; the
    // default of 30 s does.
    timeval tv{60, 0};
    setsockopt(m_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    m_control = control;

    rapidjson::Document doc;
    doc.Parse(script.c_str());
    if (doc.HasParseError() || !doc.IsObject()) return false;
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        // Each script is written out again as compact JSON text, because SetScript pastes text
        // into its request.
        it->value.Accept(w);
        if (!SetScript(it->name.GetString(), buf.GetString())) return false;
    }
    return true;
}

// The check on m_pid matters: kill with -1 would signal every process the test may signal.
bool TestServers::Signal(int signal) { return m_pid > 0 && kill(m_pid, signal) == 0; }

// Asks first and forces last: wake the process, send quit, close its stdin, wait, then SIGKILL.
// Each handle is reset once released, so a second call, as from the destructor after a failed
// start, does nothing.
void TestServers::Stop() {
    // Frozen servers would never read the quit below.
    if (m_pid > 0) kill(m_pid, SIGCONT);
    if (m_sock >= 0) {
        const char quit[] = "{\"op\": \"quit\"}\n";
        // The result can be ignored because closing stdin and the kill below still follow.
        // MSG_NOSIGNAL keeps a connection the peer has closed from ending the test with SIGPIPE.
        ssize_t ignored = send(m_sock, quit, sizeof(quit) - 1, MSG_NOSIGNAL);
        (void)ignored;
        close(m_sock);
        m_sock = -1;
    }
    m_control = 0;
    if (m_stdin >= 0) {
        close(m_stdin);
        m_stdin = -1;
    }
    if (m_pid > 0) {
        int status = 0;
        bool done = false;
        // At most 200 polls 25 ms apart, so about 5 s for an orderly exit.
        for (int i = 0; i < 200 && !done; ++i) {
            done = waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (!done) {
            kill(m_pid, SIGKILL);
            // Blocks until the killed child is reaped; otherwise it would stay a zombie while the
            // test runs.
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    if (m_stdout >= 0) {
        close(m_stdout);
        m_stdout = -1;
    }
}

uint16_t TestServers::Port(const std::string& server) const {
    int i = NameIndex(server);
    return i < 0 ? 0 : m_ports[i];
}

std::string TestServers::Link(const std::string& server) const {
    return "tcp:127.0.0.1:" + std::to_string(Port(server)) + ";";
}

// Sends one line and blocks for one line back. Nothing locks the socket, so two threads calling at
// once could take each other's answers.
rapidjson::Document TestServers::Control(const std::string& request) {
    if (m_sock < 0) return Failure("no control channel");
    // one request per line: line breaks of a pretty-printed request are only white space
    std::string line = request;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    line += "\n";
    size_t off = 0;
    while (off < line.size()) {
        // send may accept only part of the line, so the loop goes on from `off`.
        ssize_t n = send(m_sock, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return Failure("control send failed");
        off += size_t(n);
    }
    std::string reply;
    char c;
    for (;;) {
        // Reading single bytes stops exactly at the line's end, so no buffer has to be carried
        // over to the next call.
        ssize_t n = recv(m_sock, &c, 1, 0);
        if (n <= 0) return Failure("control channel closed");
        if (c == '\n') break;
        reply.push_back(c);
    }
    rapidjson::Document d;
    d.Parse(reply.c_str());
    if (d.HasParseError() || !d.IsObject()) return Failure("bad control answer");
    return d;
}

// The waiting happens in the server: this call simply blocks in Control until the answer comes.
bool TestServers::Wait(const std::string& server, const std::string& event, int count, int cmdId,
                       double timeoutSeconds, rapidjson::Document* records) {
    std::string req = "{\"op\": \"wait\", \"server\": " + Quote(server) + ", \"event\": " + Quote(event) +
                      ", \"count\": " + std::to_string(count) + ", \"timeout\": " + std::to_string(timeoutSeconds);
    if (cmdId >= 0) req += ", \"id\": " + std::to_string(cmdId);
    req += "}";
    rapidjson::Document d = Control(req);
    bool ok = d.HasMember("ok") && d["ok"].IsBool() && d["ok"].GetBool();
    // Swapped after `ok` is read, since `d` gives up its content here. `records` is filled on
    // failure too, then with the failing answer.
    if (records) records->Swap(d);
    return ok;
}

// `actions` goes into the request unquoted, so it must already be valid JSON.
bool TestServers::Push(const std::string& server, const std::string& actions) {
    rapidjson::Document d =
        Control("{\"op\": \"send\", \"server\": " + Quote(server) + ", \"actions\": " + actions + "}");
    return d.HasMember("ok") && d["ok"].GetBool();
}

bool TestServers::SetScript(const std::string& server, const std::string& script) {
    rapidjson::Document d =
        Control("{\"op\": \"script\", \"server\": " + Quote(server) + ", \"script\": " + script + "}");
    return d.HasMember("ok") && d["ok"].GetBool();
}

// Returns -1 when the answer holds no record list, which keeps a failed request apart from a count
// of 0.
int TestServers::Count(const std::string& server, const std::string& event, int cmdId) {
    std::string req = "{\"op\": \"records\", \"server\": " + Quote(server) + ", \"event\": " + Quote(event);
    if (cmdId >= 0) req += ", \"id\": " + std::to_string(cmdId);
    req += "}";
    rapidjson::Document d = Control(req);
    if (!d.HasMember("records") || !d["records"].IsArray()) return -1;
    return static_cast<int>(d["records"].Size());
}

// Records without an integer id are skipped; a failed request gives an empty list as well.
std::vector<int> TestServers::ReceivedIds(const std::string& server) {
    rapidjson::Document d = Control("{\"op\": \"records\", \"server\": " + Quote(server) + ", \"event\": \"recv\"}");
    std::vector<int> ids;
    if (d.HasMember("records") && d["records"].IsArray())
        for (const auto& record : d["records"].GetArray())
            if (record.HasMember("id") && record["id"].IsInt()) ids.push_back(record["id"].GetInt());
    return ids;
}

std::vector<std::string> TestServers::ReceivedXml(const std::string& server, int cmdId, int count) {
    std::vector<std::string> xml;
    rapidjson::Document records;
    if (!Wait(server, "recv", count, cmdId, kWaitSeconds, &records)) return xml;
    for (const auto& record : records["records"].GetArray()) xml.push_back(record["xml"].GetString());
    return xml;
}

// Leaves "server" out of the request and takes the name from each record instead. With "front
// 30000" at 2.0 and a GET of /serveraddress at 1.5, the result is "https GET /serveraddress",
// "front 30000".
std::vector<std::string> TestServers::ArrivalOrder(const std::string& httpsRecord) {
    std::vector<std::pair<double, std::string>> events;
    rapidjson::Document d = Control("{\"op\": \"records\", \"event\": \"recv\"}");
    if (d.HasMember("records") && d["records"].IsArray())
        for (const auto& r : d["records"].GetArray())
            if (r.HasMember("at") && r["at"].IsNumber() && r.HasMember("id") && r["id"].IsInt())
                events.emplace_back(r["at"].GetDouble(),
                                    std::string(r["server"].GetString()) + " " + std::to_string(r["id"].GetInt()));
    rapidjson::Document web;
    web.Parse(httpsRecord.c_str());
    if (!web.HasParseError() && web.IsArray())
        for (const auto& r : web.GetArray())
            if (r.HasMember("at") && r["at"].IsNumber() && r.HasMember("method") && r.HasMember("path"))
                events.emplace_back(r["at"].GetDouble(),
                                    std::string("https ") + r["method"].GetString() + " " + r["path"].GetString());
    // Stable, so events with equal times keep the order they were added in: control records before
    // HTTPS ones.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> order;
    for (const auto& event : events) order.push_back(event.second);
    return order;
}

// The shell sees `caFile` inside single quotes, so the path must not contain one.
std::string ReadHttpsRecord(uint16_t port, const std::string& caFile) {
    const std::string command =
        std::string(VYN_PYTHON3) +
        " -c 'import ssl, sys, urllib.request; "
        "c = ssl.create_default_context(cafile=sys.argv[1]); "
        "sys.stdout.write(urllib.request.urlopen(sys.argv[2], context=c, timeout=10).read().decode())' '" +
        caFile + "' 'https://127.0.0.1:" + std::to_string(port) + "/_control/requests'";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    // A non-zero exit, such as from a Python exception, discards even output already read.
    return pclose(pipe) == 0 ? out : std::string();
}

// For example "https GET /a", "https GET /b", "front 1", "https GET /c" becomes "https", "front
// 1", "https".
std::vector<std::string> FoldHttps(const std::vector<std::string>& order) {
    std::vector<std::string> folded;
    for (const std::string& event : order) {
        const bool https = event.compare(0, 6, "https ") == 0;
        if (https && !folded.empty() && folded.back() == "https") continue;
        folded.push_back(https ? "https" : event);
    }
    return folded;
}

}  // namespace vyntest
