// Starts the network camera server (testservers/rtsp/camera.py, GStreamer's RTSP server) for one
// test: /camera, /locked (credentials admin:s3cret), /lossy, /resize and the extra paths given;
// any other path is missing. It records the paths asked for (DESCRIBE).
// The server can be killed and started again on the same port, as a camera that goes and comes back;
// the port lies below the range of clients' own ports, so that no client can hold it meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vyntest {

class RtspCamera {
public:
    static constexpr const char* kUser = "admin";
    static constexpr const char* kPassword = "s3cret";

    // `paths`: more paths that stream as /camera does; `width` x `height`: the pictures' size
    // (0: the server's default, 640x480).
    explicit RtspCamera(const std::vector<std::string>& paths = {}, int width = 0, int height = 0);
    ~RtspCamera();
    RtspCamera(const RtspCamera&) = delete;
    RtspCamera& operator=(const RtspCamera&) = delete;

    // 0 when the server did not start (or is stopped).
    uint16_t Port() const { return m_running ? m_port : 0; }
    std::string Url(const std::string& path, const std::string& userInfo = std::string()) const;
    // The paths of the DESCRIBE requests so far, in order.
    std::vector<std::string> Described() const;
    // Kills the server at once (SIGKILL): its clients see their streams end.
    void Kill();
    // Starts it again on the port it had; false when it does not come up.
    bool Restart();

private:
    bool Start(uint16_t port);
    void Stop(bool kill);

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    uint16_t m_port = 0;
    bool m_running = false;
    std::string m_paths;
    std::string m_record;
    int m_width = 0;
    int m_height = 0;
};

}  // namespace vyntest
