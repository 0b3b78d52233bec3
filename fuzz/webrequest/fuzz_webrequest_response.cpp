// A server's answer (status line, headers, body) through a request task's transfer: the task's
// header and body callbacks, its receive buffer and the status it reads. A server thread on the
// loopback interface sends each answer as it stands, then closes its side.
// The first byte picks the method; the rest is the answer.
#include "CurlPool.h"
#include "RequestTask.h"

#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using webrequest::CRequestOperateImp;

void Check(bool condition)
{
    if (!condition) std::abort();
}

// Collects what the task reports instead of handing it to a manager.
class RecordingTask : public webrequest::CUrlHttpRequestTask {
public:
    explicit RecordingTask(const webrequest::RequestInfo& request) : CUrlHttpRequestTask(request) {}
    void OnHeaderChunk(const char* data, size_t length) override { headers.append(data, length); }
    void OnBodyChunk(const char* data, size_t length) override { body.append(data, length); }

    std::string headers;
    std::string body;
};

// Accepts one connection at a time and sends it the current answer.
class AnswerServer {
public:
    AnswerServer()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listener, 4) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        m_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/answer";
        std::thread([this] { Serve(); }).detach();
    }

    void SetAnswer(const uint8_t* data, size_t size)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_answer.assign(reinterpret_cast<const char*>(data), size);
    }
    const std::string& Url() const { return m_url; }

private:
    void Serve()
    {
        for (;;) {
            int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string answer;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                answer = m_answer;
            }
            size_t sent = 0;
            while (sent < answer.size()) {
                ssize_t n = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            shutdown(fd, SHUT_WR);
            // Reads the request out before closing, so the answer is not cut by a reset.
            char sink[4096];
            while (recv(fd, sink, sizeof(sink), 0) > 0) {
            }
            close(fd);
        }
    }

    int m_listener = -1;
    std::string m_url;
    std::mutex m_mutex;
    std::string m_answer;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    if (!ready) std::abort();
    if (size < 1) return 0;
    const int32_t methods[] = {webrequest::REQUEST_GET, webrequest::REQUEST_POST, webrequest::REQUEST_DELETE,
                               webrequest::REQUEST_PUT};
    webrequest::RequestInfo request;
    request.method = methods[data[0] % 4];
    request.body = (data[0] & 4) ? "{\"a\":1}" : nullptr;
    ++data;
    --size;

    // Never destroyed: its thread serves until the process ends.
    static AnswerServer* const server = new AnswerServer();
    server->SetAnswer(data, size);
    request.url = server->Url().c_str();

    RecordingTask task(request);
    CRequestOperateImp* op = task.GetOperate();
    Check(op && op->Prepare());
    op->ApplyProxy();
    op->ApplyHeaders();
    op->ApplyRequest();
    op->ApplyOptions();
    CURL* handle = op->GetHandle();
    // One answer per connection, and no redirect to anywhere else.
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    const int result = op->Perform();

    // Every body byte reported is kept, in order, and only those.
    Check(op->GetReceived() == task.body.size());
    Check(std::memcmp(op->GetData(), task.body.data(), task.body.size()) == 0);
    Check(task.headers.size() <= size);
    if (result == 0) {
        // The body reads as text: a zero byte follows it.
        Check(op->GetData()[op->GetReceived()] == 0);
        // The status is the one libcurl read from the status line, whatever its size.
        long code = 0;
        Check(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK);
        Check(op->GetHttpStatus() == (code > 0 ? static_cast<int32_t>(code) : 0));
    } else {
        Check(op->GetErrorText() && std::strlen(op->GetErrorText()) < CURL_ERROR_SIZE);
    }
    // The pool's own path: every request gets a new handle on the host's share, so an answer
    // beginning with a folded header line ("crashers/libcurl_folded_first_header") no longer
    // meets the previous answer's freed headers in libcurl 7.88.
    op->Release();
    return 0;
}
