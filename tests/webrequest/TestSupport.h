// Local servers and certificates for the web-request tests: Python servers started as child
// processes on loopback, and a CA with a server certificate made by openssl for each run.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace webtest {

inline std::string SourceDir()
{
    const char* dir = std::getenv("VYN_SOURCE_DIR");
    return dir ? dir : VYN_DEFAULT_SOURCE_DIR;
}

inline std::string ServerScript(const std::string& name) { return SourceDir() + "/testservers/http/" + name; }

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
        std::vector<std::string> all{"python3", ServerScript(script)};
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
            execvp("python3", argv.data());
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

// A temporary folder with a test CA, a server certificate for 127.0.0.1 and localhost signed by
// it, and a self-signed certificate that no bundle knows. P-256 keys by default (quick to make);
// RSA 2048 keys, as most servers use, on request.
class TestCerts {
public:
    explicit TestCerts(bool rsa = false)
    {
        char pattern[] = "/tmp/vyn-webtest-XXXXXX";
        if (!mkdtemp(pattern)) return;
        m_dir = pattern;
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
    ~TestCerts()
    {
        if (!m_dir.empty()) std::system(("rm -rf " + m_dir).c_str());
    }
    bool Ok() const { return m_ok; }
    std::string Path(const char* name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
    bool m_ok = false;
};

} // namespace webtest
