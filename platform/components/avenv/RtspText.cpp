/*
 * Parses and writes RTSP texts with functions that keep no state between calls. ParseRtspUrl()
 * splits an address into the parts from which RtspUrlWithoutUserInfo() rebuilds one fit for
 * requests, and MaskUrlUserInfoInText() hides credentials in free text. ReadRtspAnswer() is called
 * again with the whole buffer from its start each time more bytes arrive. Results are built in
 * locals and copied to the out-parameters only on success, so a failed parse leaves the caller's
 * values alone.
 */
#include "RtspText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace avenv {

namespace {

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Accepts digits only; strtoul() alone would also take blanks and a sign. The value is left
// untouched on failure.
bool ReadNumber(const std::string& text, unsigned long max, unsigned long* value)
{
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    unsigned long parsed = std::strtoul(text.c_str(), nullptr, 10);
    if (parsed > max) return false;
    *value = parsed;
    return true;
}

} // namespace

std::string MaskUrlUserInfoInText(const std::string& text)
{
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t scheme = text.find("://", from);
        if (scheme == std::string::npos) break;
        const size_t start = scheme + 3;
        // The authority ends at the path or a blank (as ParseRtspUrl reads it: a password may hold
        // '?' or '#'; masking a little more of a line is harmless).
        size_t end = start;
        while (end < text.size() && text[end] != '/' && static_cast<unsigned char>(text[end]) > 0x20 &&
               text[end] != 0x7F)
            ++end;
        // The last '@' counts, so a password containing '@' is masked whole. rfind() may also hit
        // an '@' before this URL, hence the check against `start` below.
        size_t at = text.rfind('@', end - (end > start ? 1 : 0));
        out.append(text, from, start - from);
        if (at != std::string::npos && at >= start && at < end) {
            out += "******";
            from = at;
        } else {
            from = start;
        }
    }
    out.append(text, from, std::string::npos);
    return out;
}

bool ParseRtspUrl(const std::string& text, RtspUrl* out)
{
    static const char kScheme[] = "rtsp://";
    const size_t schemeLength = sizeof(kScheme) - 1;
    if (!out || text.size() <= schemeLength || Lower(text.substr(0, schemeLength)) != kScheme) return false;
    // The URL ends up in a request line, where a blank or line break would split the request.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7F) return false;
    RtspUrl url;
    std::string rest = text.substr(schemeLength);
    size_t slash = rest.find('/');
    std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
    url.path = slash == std::string::npos ? "/" : rest.substr(slash);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string info = authority.substr(0, at);
        authority = authority.substr(at + 1);
        size_t colon = info.find(':');
        url.user = info.substr(0, colon);
        if (colon != std::string::npos) url.password = info.substr(colon + 1);
        url.hasUserInfo = true;
    }
    size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']') == std::string::npos) {
        unsigned long port = 0;
        // A colon with nothing after it, or port 0, is refused; without a colon the default 554
        // stays.
        if (!ReadNumber(authority.substr(colon + 1), 65535, &port) || port == 0) return false;
        url.port = static_cast<uint16_t>(port);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return false;
    url.host = authority;
    *out = url;
    return true;
}

std::string RtspUrlWithoutUserInfo(const RtspUrl& url)
{
    return "rtsp://" + url.host + ":" + std::to_string(url.port) + url.path;
}

RtspRead ReadRtspAnswer(const char* data, size_t size, RtspAnswer* out, size_t* used)
{
    if (!data || !out) return RtspRead::kInvalid;
    const std::string text(data, std::min(size, kMaxRtspAnswer + 1));
    // The status line must start as an RTSP answer as soon as its first bytes are there.
    static const char kVersion[] = "RTSP/1.0 ";
    size_t prefix = std::min(text.size(), sizeof(kVersion) - 1);
    // Compares only as many bytes as have arrived: "RT" may still become an answer, while "HT" is
    // refused without waiting for more.
    if (text.compare(0, prefix, kVersion, prefix) != 0) return RtspRead::kInvalid;
    size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string::npos) return size > kMaxRtspAnswer ? RtspRead::kInvalid : RtspRead::kIncomplete;
    RtspAnswer answer;
    size_t lineEnd = text.find("\r\n");
    std::string status = text.substr(0, lineEnd);
    // sizeof counts the terminating NUL, so it is 10 here: in "RTSP/1.0 200 OK" the code sits at 9
    // to 11, the blank at 12 and the reason from 13. "RTSP/1.0 2000" fails on the character at 12.
    std::string code = status.substr(sizeof(kVersion) - 1, 3);
    unsigned long value = 0;
    if (code.size() != 3 || !ReadNumber(code, 999, &value) || value < 100) return RtspRead::kInvalid;
    if (status.size() > sizeof(kVersion) + 2 && status[sizeof(kVersion) + 2] != ' ') return RtspRead::kInvalid;
    answer.status = static_cast<int>(value);
    answer.reason = status.size() > sizeof(kVersion) + 3 ? status.substr(sizeof(kVersion) + 3) : "";
    size_t pos = lineEnd + 2;
    while (pos < headEnd) {
        size_t end = text.find("\r\n", pos);
        std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return RtspRead::kInvalid;
        // When a header is repeated, the last value wins.
        answer.headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
    }
    size_t bodyLength = 0;
    auto length = answer.headers.find("content-length");
    if (length != answer.headers.end()) {
        unsigned long parsed = 0;
        if (!ReadNumber(length->second, kMaxRtspAnswer, &parsed)) return RtspRead::kInvalid;
        bodyLength = parsed;
    }
    // "RTSP/1.0 200 OK", "CSeq: 1" and the empty line give headEnd 24 and a total of 28; a
    // Content-Length is added to that. As the total may not exceed the limit, the body lies wholly
    // within the copied text.
    size_t total = headEnd + 4 + bodyLength;
    if (total > kMaxRtspAnswer) return RtspRead::kInvalid;
    if (size < total) return RtspRead::kIncomplete;
    answer.body = text.substr(headEnd + 4, bodyLength);
    *out = std::move(answer);
    if (used) *used = total;
    return RtspRead::kComplete;
}

} // namespace avenv
