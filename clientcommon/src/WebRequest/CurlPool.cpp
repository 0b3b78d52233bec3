/*
 * Lets successive requests to one host and port reuse connections, and steers a host that fails
 * over to its registered addresses. CurlPool::Get pairs a fresh easy handle with the share stored
 * under the key, and CurlPool::Add must get the pair back once the request is done; the
 * connections live in the share, not in the handle. UrlContext::NextAddress walks the addresses
 * given to HostResolveCache::Register and publishes the current one as the forced entry of that
 * host and port. Both caches are process-wide, and each guards its maps with its own lock.
 */
#include "CurlPool.h"

#include "CommonUtil/ExitProof.h"

#include "CommonUtil/QzCLogUtil.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace webrequest {
namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// A URL without scheme is accepted too (taken as http), so a bare "host" or "host:port/path" parses.
UrlHandle ParseUrl(const char* url)
{
    if (!url || !*url) return nullptr;
    UrlHandle handle(curl_url());
    if (!handle) return nullptr;
    // CURLU_NON_SUPPORT_SCHEME lets a URL parse even if its scheme is one this libcurl cannot
    // transfer.
    if (curl_url_set(handle.get(), CURLUPART_URL, url, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return nullptr;
    return handle;
}

} // namespace

bool ParseUrlHostPort(const char* url, std::string& host, int& port)
{
    host.clear();
    port = 0;
    UrlHandle handle = ParseUrl(url);
    if (!handle) return false;
    char* part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK || !part) return false;
    CurlText hostText(part);
    host = hostText.get();
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    part = nullptr;
    // With CURLU_DEFAULT_PORT a URL without a port reports its scheme's default. A scheme libcurl
    // has no default for leaves port at 0, and the URL is then rejected below.
    if (curl_url_get(handle.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK && part) {
        CurlText portText(part);
        port = std::atoi(portText.get());
    }
    if (host.empty() || port <= 0) {
        host.clear();
        port = 0;
        return false;
    }
    return true;
}

// An empty result means the URL has no usable host and port; Get and Add take an empty key as "do
// not pool".
std::string HostPortKey(const char* url)
{
    std::string host;
    int port = 0;
    if (!ParseUrlHostPort(url, host, port)) return std::string();
    return host + ":" + std::to_string(port);
}

// Returns the text unchanged when it holds no credentials; otherwise the URL is rebuilt from its
// parsed parts, so its spelling may differ from the input. Text that does not parse is withheld
// entirely, since credentials in it could not be located.
std::string RedactUrl(const char* url)
{
    if (!url) return std::string();
    UrlHandle handle = ParseUrl(url);
    if (!handle) return "(unparsable URL)";
    char* part = nullptr;
    bool hasUser = curl_url_get(handle.get(), CURLUPART_USER, &part, 0) == CURLUE_OK && part;
    // Only the presence of the part matters here; curl_free accepts the null left by a failed
    // query.
    curl_free(part);
    part = nullptr;
    bool hasPassword = curl_url_get(handle.get(), CURLUPART_PASSWORD, &part, 0) == CURLUE_OK && part;
    curl_free(part);
    if (!hasUser && !hasPassword) return url;
    if (hasUser) curl_url_set(handle.get(), CURLUPART_USER, "******", 0);
    if (hasPassword) curl_url_set(handle.get(), CURLUPART_PASSWORD, "******", 0);
    part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &part, 0) != CURLUE_OK || !part) return "(unparsable URL)";
    CurlText text(part);
    return text.get();
}

HostShare::HostShare() : m_share(curl_share_init())
{
    if (!m_share) return;
    curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &HostShare::Lock);
    curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &HostShare::Unlock);
    // libcurl hands this pointer back to Lock and Unlock, so the object must stay at one address
    // while the share is in use.
    curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // Names are not shared: a fail-over's forced address must not outlive its request.
}

HostShare::~HostShare()
{
    if (m_share && curl_share_cleanup(m_share) != CURLSHE_OK)
        QZLOG("HostShare %p still in use at cleanup; left open\n", static_cast<void*>(m_share));
}

void HostShare::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
{
    // One mutex per kind of data, so work on the connection cache does not wait for work on TLS
    // sessions.
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<HostShare*>(self)->m_locks[data].lock();
}

void HostShare::Unlock(CURL*, curl_lock_data data, void* self)
{
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<HostShare*>(self)->m_locks[data].unlock();
}

CurlPool& CurlPool::Instance()
{
    // Requests still running at process exit use it.
    static commonutil::ExitProof<CurlPool> pool;
    return *pool;
}

PooledHandle CurlPool::Get(const std::string& key)
{
    PooledHandle pooled;
    if (!key.empty()) {
        std::lock_guard<std::mutex> guard(m_mutex);
        Entry& entry = m_pool[key];
        // A share whose creation failed earlier is replaced here, so the failure does not stick to
        // the key.
        if (!entry.share || !entry.share->Get()) entry.share = std::make_shared<HostShare>();
        pooled.share = entry.share;
        // kept counts the handles given back and not yet matched by a new Get. After two Adds, the
        // next two Gets report reused and a third does not.
        if (entry.kept > 0) {
            --entry.kept;
            pooled.reused = true;
        }
    }
    pooled.handle = curl_easy_init();
    if (pooled.handle && pooled.share && pooled.share->Get())
        curl_easy_setopt(pooled.handle, CURLOPT_SHARE, pooled.share->Get());
    return pooled;
}

void CurlPool::Add(const std::string& key, PooledHandle& pooled)
{
    // The handle detaches from the share first: the share may close with the last reference.
    if (pooled.handle) curl_easy_cleanup(pooled.handle);
    pooled.handle = nullptr;
    // Declared before the guard, so it is released after the mutex: if this is the last reference,
    // the connections close outside the lock.
    std::shared_ptr<HostShare> share = std::move(pooled.share);
    if (key.empty() || !share) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_pool.find(key);
    // After a Reset the key may be missing or have a new share; a handle from before it must not
    // count as a kept connection of the new one.
    if (it != m_pool.end() && it->second.share == share) ++it->second.kept;
}

// Requests still running hold their own reference to their share, which therefore closes only when
// they let go of it. The callback runs without the lock held, so it may call the pool.
void CurlPool::Reset(const std::function<void(const std::string&)>& dropped)
{
    std::map<std::string, Entry> old;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        old.swap(m_pool);
    }
    // Shares close outside the pool's lock: closing a connection can take a while.
    for (auto& entry : old) {
        if (dropped) dropped(entry.first);
        QZLOG("ResetCacheCurlPool host:%s share:%p kept:%zu\n", entry.first.c_str(),
              static_cast<void*>(entry.second.share ? entry.second.share->Get() : nullptr), entry.second.kept);
    }
    old.clear();
    QZLOG("ResetCacheCurlPool m_crul_pool.size()=%d\n", 0);
}

size_t CurlPool::Count(const std::string& key)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_pool.find(key);
    return it == m_pool.end() ? 0 : it->second.kept;
}

HostResolveCache& HostResolveCache::Instance()
{
    static commonutil::ExitProof<HostResolveCache> cache;
    return *cache;
}

void HostResolveCache::Register(const char* host, int port, const char* address)
{
    std::string name;
    int parsedPort = 0;
    // The port parsed from the host text only proves that the text is valid; the address is filed
    // under the port argument.
    if (!ParseUrlHostPort(host, name, parsedPort) || port <= 0 || !address || !*address) return;
    WBASELIB::WAutoLock guard(&m_lock);
    m_registered[name][port].insert(address);
}

// The host must already be in the lower-case form ParseUrlHostPort yields, as it is matched
// exactly. The result is a copy, unaffected by a later ClearRegistered.
std::vector<std::string> HostResolveCache::Addresses(const std::string& host, int port)
{
    WBASELIB::WAutoLock guard(&m_lock);
    std::vector<std::string> result;
    auto hostIt = m_registered.find(host);
    if (hostIt == m_registered.end()) return result;
    auto portIt = hostIt->second.find(port);
    if (portIt == hostIt->second.end()) return result;
    result.assign(portIt->second.begin(), portIt->second.end());
    return result;
}

std::string HostResolveCache::ForcedEntry(const char* url)
{
    std::string host;
    int port = 0;
    if (!ParseUrlHostPort(url, host, port)) return std::string();
    WBASELIB::WAutoLock guard(&m_lock);
    auto hostIt = m_forced.find(host);
    if (hostIt == m_forced.end()) return std::string();
    auto portIt = hostIt->second.find(port);
    return portIt == hostIt->second.end() ? std::string() : portIt->second;
}

// An empty entry removes the forced address of this host and port.
void HostResolveCache::SetForcedEntry(const char* url, const std::string& entry)
{
    std::string host;
    int port = 0;
    if (!ParseUrlHostPort(url, host, port)) return;
    WBASELIB::WAutoLock guard(&m_lock);
    if (!entry.empty()) {
        m_forced[host][port] = entry;
        return;
    }
    // Cleared entries leave nothing behind, so the map holds only hosts failing over now.
    auto hostIt = m_forced.find(host);
    if (hostIt == m_forced.end()) return;
    hostIt->second.erase(port);
    if (hostIt->second.empty()) m_forced.erase(hostIt);
}

void HostResolveCache::ClearRegistered()
{
    WBASELIB::WAutoLock guard(&m_lock);
    m_registered.clear();
}

// With addresses A and B for h:443, successive calls force "h:443:A", then "h:443:B", then return
// false. The last entry stays in force after that, until SetForcedEntry is called with an empty
// one.
bool UrlContext::NextAddress()
{
    // The list is fetched once and then kept, so addresses registered later do not shift m_next;
    // while it is empty, each call looks again.
    if (m_addresses.empty()) {
        if (ParseUrlHostPort(m_url.c_str(), m_host, m_port))
            m_addresses = HostResolveCache::Instance().Addresses(m_host, m_port);
        m_next = 0;
    }
    if (m_next >= m_addresses.size()) return false;
    std::string entry = m_host + ":" + std::to_string(m_port) + ":" + m_addresses[m_next];
    ++m_next;
    HostResolveCache::Instance().SetForcedEntry(m_url.c_str(), entry);
    return true;
}

} // namespace webrequest
