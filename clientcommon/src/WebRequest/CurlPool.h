// Per-host pool of libcurl easy handles and the cache of registered and forced host addresses.
#pragma once

#include "CommonUtil/WLock.h"

#include <curl/curl.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace webrequest {

// Host name (lower case, without user info or port) and port (explicit, else the scheme's
// default; a URL without scheme is taken as http) of a URL or bare host name, through libcurl's
// own URL parser, so that the key matches what libcurl connects to. False when there is no host.
bool ParseUrlHostPort(const char* url, std::string& host, int& port);

// "host:port", the key under which handles and forced addresses are kept; empty when the URL
// has no host.
std::string HostPortKey(const char* url);

// The URL with any user name and password replaced by "******", for log lines.
std::string RedactUrl(const char* url);

class CurlPool {
public:
    static CurlPool& Instance();

    // The handle of `key` returned last, or null.
    CURL* Get(const std::string& key);
    void Add(const std::string& key, CURL* handle);
    // Empties the pool, handing every handle to `cleanup`.
    void Reset(const std::function<void(const std::string&, CURL*)>& cleanup);
    size_t Count(const std::string& key);

    CurlPool() = default;
    ~CurlPool();
    CurlPool(const CurlPool&) = delete;
    CurlPool& operator=(const CurlPool&) = delete;

private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<CURL*>> m_pool;
};

class HostResolveCache {
public:
    static HostResolveCache& Instance();

    // Stores `address` for (host of `host`, port); nothing for an empty host or address or port 0.
    void Register(const char* host, int port, const char* address);
    // Registered addresses of (host, port) in ascending text order.
    std::vector<std::string> Addresses(const std::string& host, int port);
    // The forced "host:port:address" entry for the URL's host and port, or empty.
    std::string ForcedEntry(const char* url);
    // Replaces the URL's forced entry; an empty entry clears it.
    void SetForcedEntry(const char* url, const std::string& entry);
    void ClearRegistered();

private:
    // Registered addresses are read by failing request threads while SetHostResolve may add
    // more, so one lock guards them as well as the forced entries.
    WBASELIB::WLock m_lock;
    std::map<std::string, std::map<int, std::set<std::string>>> m_registered;
    std::map<std::string, std::map<int, std::string>> m_forced;
};

// The fail-over state of one request: the registered addresses of its host and port and the
// next one to force.
class UrlContext {
public:
    explicit UrlContext(const char* url) : m_url(url ? url : "") {}

    // Forces the next registered address for the URL; false when there is none left.
    bool NextAddress();
    const std::string& Url() const { return m_url; }

private:
    std::string m_url;
    std::string m_host;
    int m_port = 0;
    std::vector<std::string> m_addresses;
    size_t m_next = 0;
};

} // namespace webrequest
