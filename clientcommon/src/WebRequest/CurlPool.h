// Per-host pool of shared libcurl connections and the cache of registered and forced host addresses.
#pragma once

#include "CommonUtil/WLock.h"

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>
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

// The connections (and TLS sessions) that the requests to one host:port keep alive, shared by
// their easy handles. Requests run on threads of their own, so libcurl's locks map to mutexes.
class HostShare {
public:
    HostShare();
    // Closes the kept connections; every easy handle using the share must be cleaned up before.
    ~HostShare();
    HostShare(const HostShare&) = delete;
    HostShare& operator=(const HostShare&) = delete;

    CURLSH* Get() const { return m_share; }

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void Unlock(CURL*, curl_lock_data data, void* self);

    CURLSH* m_share = nullptr;
    std::mutex m_locks[CURL_LOCK_DATA_LAST];
};

// A request's easy handle and the share it draws its connection from.
struct PooledHandle {
    CURL* handle = nullptr;
    std::shared_ptr<HostShare> share;
    bool reused = false; // an earlier successful request to the host left its connection behind
};

// Per host:port, the share of connections and how many of them successful requests gave back.
// Every request gets a fresh easy handle: libcurl 7.88 reads freed memory when a used handle
// gets an answer whose first header line is folded (fixed in libcurl 8.1.0), so handles are
// never reused, only connections.
class CurlPool {
public:
    static CurlPool& Instance();

    // A new easy handle attached to the share of `key` (made on first use); without a key, an
    // unshared handle. The handle is null when libcurl cannot make one.
    PooledHandle Get(const std::string& key);
    // Ends a successful request: the handle is cleaned up, its connection stays in the share
    // (unless the pool was reset meanwhile, which drops the share with its connections).
    void Add(const std::string& key, PooledHandle& pooled);
    // Empties the pool; `dropped` hears of each host. Shares still used by running requests
    // close when those end.
    void Reset(const std::function<void(const std::string&)>& dropped = nullptr);
    // Connections given back for `key` and not yet taken by a request.
    size_t Count(const std::string& key);

    CurlPool() = default;
    CurlPool(const CurlPool&) = delete;
    CurlPool& operator=(const CurlPool&) = delete;

private:
    struct Entry {
        std::shared_ptr<HostShare> share;
        size_t kept = 0;
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_pool;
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
