// The RTSP texts the AV device manager stand-in reads and writes: the camera's URL split into
// its parts, and a camera's answer read from the bytes received so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace avenv {

struct RtspUrl {
    std::string host;
    uint16_t port = 554;
    std::string path = "/";  // with the query, if any
    std::string user;
    std::string password;
    bool hasUserInfo = false;
};

// Only "rtsp://" (any case) with a host; false for anything else.
bool ParseRtspUrl(const std::string& text, RtspUrl* out);
// The URL as it may be shown or sent: the user information removed.
std::string RtspUrlWithoutUserInfo(const RtspUrl& url);
// A free text (a log line) with the user information of every URL in it ("scheme://user:pw@")
// written as "******".
std::string MaskUrlUserInfoInText(const std::string& text);

struct RtspAnswer {
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

enum class RtspRead { kIncomplete, kComplete, kInvalid };

// Reads one answer from the start of `data`: kIncomplete while more bytes are needed, kInvalid
// for bytes that are no RTSP answer (or too large to be one). `used` gets the answer's length.
RtspRead ReadRtspAnswer(const char* data, size_t size, RtspAnswer* out, size_t* used);

// The longest answer accepted, head and body.
constexpr size_t kMaxRtspAnswer = 64 * 1024;

} // namespace avenv
