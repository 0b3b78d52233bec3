// Starts the scripted RTSP camera (testservers/rtsp) for one test: paths mapped to answers, the
// port it listens on, and the requests it recorded.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vyntest {

struct RtspRequest {
    std::string method;
    std::string path;
    std::string url;
    std::string authorization;
};

class RtspResponder {
public:
    // `script`: a JSON object {path: "ok" | "401" | "404" | "silence" | "garbage" | "auth:U:P"}.
    explicit RtspResponder(const std::string& script);
    ~RtspResponder();
    RtspResponder(const RtspResponder&) = delete;
    RtspResponder& operator=(const RtspResponder&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path, const std::string& userInfo = std::string()) const;
    // What the responder received so far, in order.
    std::vector<RtspRequest> Requests() const;

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    uint16_t m_port = 0;
    std::string m_record;
};

}  // namespace vyntest
