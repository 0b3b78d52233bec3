// One network camera's stream, received and decoded with FFmpeg's libraries: RTSP over TCP (over
// UDP when the camera refuses TCP), H.264 or MJPEG, each picture converted to contiguous I420.
// Every wait ends at the time-out or as soon as `stop` is set. Runs on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace avenv {

enum class RtspOpen { kPlaying, kAuthRequired, kNotFound, kStopped };

class RtspStream {
public:
    RtspStream(const std::atomic<bool>& stop, int timeoutMs);
    ~RtspStream();
    RtspStream(const RtspStream&) = delete;
    RtspStream& operator=(const RtspStream&) = delete;

    // Connects and waits for the first picture. `why` gets a loggable reason on failure (no secret).
    RtspOpen Open(const std::string& url, std::string* why);
    // The next picture (valid until the next call); false once the stream is lost, stopped or has
    // given no picture for the time-out. Undecodable data on the way is logged and skipped.
    bool Next(std::string* why);

    const std::vector<uint8_t>& Picture() const { return m_picture; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // Converts a decoded frame to contiguous I420; false (with `why`) for a layout not handled.
    static bool ToI420(const AVFrame* frame, std::vector<uint8_t>* out, std::string* why);

private:
    static int Interrupted(void* self);
    RtspOpen OpenWith(const std::string& url, const char* transport, std::string* why);
    void Close();
    void Arm(int64_t deadlineMs) { m_deadlineMs.store(deadlineMs); }

    const std::atomic<bool>& m_stop;
    const int m_timeoutMs;
    std::atomic<int64_t> m_deadlineMs{0};
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_decoder = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_stream = -1;
    int64_t m_lastPictureMs = 0;
    int m_badPackets = 0;
    bool m_transportRefused = false;
    std::vector<uint8_t> m_picture;
    int m_width = 0;
    int m_height = 0;
};

// Routes FFmpeg's log lines to stderr with URL user information masked, from the first stream on
// until the library is unloaded.
void InstallRtspLog();
// One line of ours to the same log, masked likewise.
void RtspLog(const std::string& line);

} // namespace avenv
