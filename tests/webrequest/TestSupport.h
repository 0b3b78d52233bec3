// Local servers and certificates for the web-request tests: Python servers started as child
// processes on loopback, and a CA with a server certificate made by openssl for each run.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The build gives the interpreter's own path; a bare name is looked up on PATH.
#ifndef VYN_PYTHON3
#define VYN_PYTHON3 "python3"
#endif

namespace webtest {

inline std::string SourceDir()
{
    const char* dir = std::getenv("VYN_SOURCE_DIR");
    return dir ? dir : VYN_DEFAULT_SOURCE_DIR;
}

inline std::string ServerScript(const std::string& name) { return SourceDir() + "/testservers/http/" + name; }

// Appends the web server's --script argument for `script` (answers by path), written to `file`;
// an empty script adds nothing.
inline void AddWebScript(std::vector<std::string>& args, const std::string& file, const std::string& script)
{
    if (script.empty()) return;
    std::ofstream(file) << script;
    args.push_back("--script");
    args.push_back(file);
}

// A child process that prints "PORT <n>" when it listens; terminated with the object.
class PyServer {
public:
    PyServer() = default;
    PyServer(const PyServer&) = delete;
    PyServer& operator=(const PyServer&) = delete;
    ~PyServer() { Stop(); }

    bool Start(const std::string& script, const std::vector<std::string>& args)
    {
        // Everything the child needs is made before fork: other threads may hold the allocator.
        std::vector<std::string> all{VYN_PYTHON3, ServerScript(script)};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0) return false;
        if (m_pid == 0) {
            // The server goes with the test, also when the test dies.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[128] = {};
        bool ok = out && std::fgets(line, sizeof(line), out) && std::sscanf(line, "PORT %d", &m_port) == 1;
        if (out) std::fclose(out);
        if (!ok) Stop();
        return ok;
    }

    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// Removes a folder when this process ends, however it ends (return, exit, a failed assertion, a
// sanitizer abort, a crash or a kill): a child process waits on a pipe that only this process
// holds open and removes the folder once the pipe closes. The destructor removes it at once.
class FolderRemover {
public:
    explicit FolderRemover(std::string dir) : m_dir(std::move(dir))
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        // Everything the child needs is made before fork: other threads may hold the allocator.
        const char* argv[] = {"sh", "-c", "cat >/dev/null; exec rm -rf -- \"$0\"", m_dir.c_str(), nullptr};
        pid_t pid = fork();
        if (pid == 0) {
            // Its own session: a signal to the test's process group does not stop the removal.
            setsid();
            dup2(fds[0], STDIN_FILENO);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            // No other descriptor of the test stays open in the child, the pipe's write end least.
            if (close_range(3, ~0u, 0) != 0)
                for (int fd = 3; fd < 1024; ++fd) close(fd);
            execv("/bin/sh", const_cast<char* const*>(argv));
            _exit(127);
        }
        close(fds[0]);
        if (pid < 0) {
            close(fds[1]);
            return;
        }
        m_pid = pid;
        m_pipe = fds[1];
    }
    FolderRemover(const FolderRemover&) = delete;
    FolderRemover& operator=(const FolderRemover&) = delete;
    ~FolderRemover()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
        if (m_pipe >= 0) close(m_pipe);
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    int m_pipe = -1;
};

// A temporary folder with a test CA, a server certificate for 127.0.0.1 and localhost signed by
// it, and a self-signed certificate that no bundle knows. P-256 keys by default (quick to make);
// RSA 2048 keys, as most servers use, on request. The folder goes with the object or, at the
// latest, with the process.
class TestCerts {
public:
    explicit TestCerts(bool rsa = false)
    {
        char pattern[] = "/tmp/vyn-webtest-XXXXXX";
        if (!mkdtemp(pattern)) return;
        m_dir = pattern;
        m_remover = std::make_unique<FolderRemover>(m_dir);
        std::string d = m_dir;
        std::string key = rsa ? " -newkey rsa:2048 -nodes" : " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        std::string cmd =
            "cd " + d + " && "
            "openssl req -x509" + key + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Vyn Test CA' && "
            "openssl req" + key + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext.cnf && "
            "openssl req -x509" + key + " -keyout other.key -out other.pem -days 2 -subj '/CN=127.0.0.1' "
            "-addext 'subjectAltName=IP:127.0.0.1,DNS:localhost'";
        cmd = "( " + cmd + " ) >/dev/null 2>&1";
        m_ok = std::system(cmd.c_str()) == 0;
    }
    bool Ok() const { return m_ok; }
    std::string Path(const char* name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
    std::unique_ptr<FolderRemover> m_remover;
    bool m_ok = false;
};

// A suite's test CA, named to the web-request component through its setting; RemoveCaBundle
// takes both back.
inline TestCerts* InstallCaBundle()
{
    auto* certs = new TestCerts();
    setenv("VYN_WEBREQUEST_CA_BUNDLE", certs->Path("ca.pem").c_str(), 1);
    return certs;
}

inline void RemoveCaBundle(TestCerts*& certs)
{
    unsetenv("VYN_WEBREQUEST_CA_BUNDLE");
    delete certs;
    certs = nullptr;
}

} // namespace webtest
