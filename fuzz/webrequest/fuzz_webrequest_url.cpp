// URLs and host-resolve entries as the web-request component takes them (URLs from servers and
// callers, resolve entries from the entrance server's answer): the host key and port, the
// redaction of credentials for log lines, and the forced address built for fail-over.
// Input: a URL, a newline, a host, a newline, an address; the first two bytes are the port.
#include "CurlPool.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using webrequest::HostResolveCache;

void Check(bool condition)
{
    if (!condition) std::abort();
}

std::string Next(const std::string& text, size_t& pos)
{
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(pos, end - pos);
    pos = end < text.size() ? end + 1 : end;
    return part;
}

void CheckHostPort(const std::string& url)
{
    std::string host;
    int port = -1;
    const bool parsed = webrequest::ParseUrlHostPort(url.c_str(), host, port);
    const std::string key = webrequest::HostPortKey(url.c_str());
    if (!parsed) {
        Check(host.empty() && port == 0 && key.empty());
        return;
    }
    Check(!host.empty() && port > 0 && port <= 65535);
    for (char c : host) Check(!std::isupper(static_cast<unsigned char>(c)));
    Check(key == host + ":" + std::to_string(port));
}

// A user name or password never reaches the log: the redacted URL has none but the mask.
void CheckRedaction(const std::string& url)
{
    const std::string redacted = webrequest::RedactUrl(url.c_str());
    Check(!redacted.empty());
    CURLU* original = curl_url();
    CURLU* again = curl_url();
    const unsigned flags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
    if (original && again && curl_url_set(original, CURLUPART_URL, url.c_str(), flags) == CURLUE_OK) {
        char* user = nullptr;
        char* password = nullptr;
        curl_url_get(original, CURLUPART_USER, &user, 0);
        curl_url_get(original, CURLUPART_PASSWORD, &password, 0);
        if (!user && !password) {
            Check(redacted == url);
        } else {
            Check(curl_url_set(again, CURLUPART_URL, redacted.c_str(), flags) == CURLUE_OK);
            const CURLUPart parts[] = {CURLUPART_USER, CURLUPART_PASSWORD};
            const char* had[] = {user, password};
            for (int i = 0; i < 2; ++i) {
                char* shown = nullptr;
                curl_url_get(again, parts[i], &shown, 0);
                Check((had[i] != nullptr) == (shown != nullptr));
                if (shown) Check(std::string(shown) == "******");
                curl_free(shown);
            }
        }
        curl_free(user);
        curl_free(password);
    }
    curl_url_cleanup(original);
    curl_url_cleanup(again);
}

// A registered address is forced for the URL's host and port as "host:port:address", and the
// entry is gone once cleared.
void CheckResolve(const std::string& url, const std::string& host, int port, const std::string& address)
{
    HostResolveCache& cache = HostResolveCache::Instance();
    cache.Register(host.c_str(), port, address.c_str());
    std::string urlHost;
    int urlPort = 0;
    const bool urlParsed = webrequest::ParseUrlHostPort(url.c_str(), urlHost, urlPort);
    const std::vector<std::string> candidates = urlParsed ? cache.Addresses(urlHost, urlPort) : std::vector<std::string>();
    webrequest::UrlContext context(url.c_str());
    for (const std::string& candidate : candidates) {
        Check(context.NextAddress());
        Check(cache.ForcedEntry(url.c_str()) == urlHost + ":" + std::to_string(urlPort) + ":" + candidate);
    }
    Check(!context.NextAddress());
    cache.SetForcedEntry(url.c_str(), std::string());
    Check(cache.ForcedEntry(url.c_str()).empty());
    cache.ClearRegistered();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const int port = static_cast<int16_t>(data[0] | (data[1] << 8));
    // Texts end at a NUL, as the C strings the component takes do.
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    size_t pos = 0;
    const std::string url = Next(text, pos).c_str();
    const std::string host = Next(text, pos).c_str();
    const std::string address = Next(text, pos).c_str();
    CheckHostPort(url);
    CheckHostPort(host);
    CheckRedaction(url);
    CheckResolve(url, host, port, address);
    return 0;
}
