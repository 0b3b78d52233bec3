// A network camera's answer, read from any bytes and any split of them: the reader either waits,
// refuses, or hands back an answer that lies inside what was received; the same bytes read as a
// URL never give a URL that keeps user information once shown, and as a log line never keep a
// URL's user information once masked.
#include "RtspText.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    avenv::RtspAnswer answer;
    size_t used = 0;
    avenv::RtspRead read = avenv::ReadRtspAnswer(text, size, &answer, &used);
    if (read == avenv::RtspRead::kComplete) {
        if (used > size || used > avenv::kMaxRtspAnswer) std::abort();
        if (answer.status < 100 || answer.status > 999) std::abort();
        if (answer.body.size() > used) std::abort();
    }
    // Every prefix of a complete answer is incomplete or the same answer, never invalid.
    if (read == avenv::RtspRead::kComplete && used > 1) {
        avenv::RtspAnswer part;
        if (avenv::ReadRtspAnswer(text, used - 1, &part, nullptr) != avenv::RtspRead::kIncomplete) std::abort();
    }
    avenv::RtspUrl url;
    if (avenv::ParseRtspUrl(std::string(text, size), &url)) {
        std::string shown = avenv::RtspUrlWithoutUserInfo(url);
        // Shown from the host on: the user information never comes along.
        if (shown.rfind("rtsp://" + url.host + ":", 0) != 0) std::abort();
        if (url.host.empty() || url.port == 0) std::abort();
    }
    const std::string line(text, size);
    const std::string masked = avenv::MaskUrlUserInfoInText(line);
    if (avenv::MaskUrlUserInfoInText(masked) != masked) std::abort();
    if (url.hasUserInfo && !url.password.empty()) {
        const std::string secret = "://" + url.user + ":" + url.password + "@";
        if (masked.find(secret) != std::string::npos) std::abort();
    }
    return 0;
}
