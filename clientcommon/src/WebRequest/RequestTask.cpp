/*
 * Runs one HTTP request on a thread of its own and reports to the manager that started it. The
 * task copies the caller's request; its thread then makes one attempt after another, each with a
 * new libcurl handle, and after a failure forces the next registered address of the host. Header
 * and body chunks are reported during the transfer, the end after the last attempt, and the finish
 * message last, since the task may be deleted from then on. Reports are counted under a lock, so
 * that a shut-down can cut the manager off and wait for one under way.
 */
#include "RequestTask.h"

#include "CommonUtil/ExitProof.h"

#include "CurlPool.h"
#include "CommonUtil/QzCLogUtil.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace webrequest {
namespace {

// Shared by the tasks of all managers. It starts at 1, which leaves 0 free as the managers' answer
// for a request that was not started.
std::atomic<uint32_t> g_requestCounter{1};

std::mutex g_caMutex;
commonutil::ExitProof<std::string> g_caBundle; // read by requests still running at process exit

std::mutex g_factoryMutex;

const char* UserAgent()
{
    static const char agent[] = "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:13.0) Gecko/20100101 Firefox/13.0.1";
    return agent;
}

// Header values carry tokens: only the name and the value's length reach the log.
std::string RedactHeader(const char* line)
{
    const char* colon = std::strchr(line, ':');
    if (!colon) return "(" + std::to_string(std::strlen(line)) + " bytes)";
    size_t valueLength = std::strlen(colon + 1);
    return std::string(line, colon) + ": ****** (" + std::to_string(valueLength) + " bytes)";
}

} // namespace

uint32_t NextRequestId() { return g_requestCounter.fetch_add(1); }

void SetCaBundlePath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_caMutex);
    *g_caBundle = path;
}

// Returns a copy made under the lock, so a later SetCaBundlePath cannot change the text while a
// request is using it. Each attempt asks again and so picks up a new path.
std::string GetCaBundlePath()
{
    std::lock_guard<std::mutex> guard(g_caMutex);
    return *g_caBundle;
}

CRequestOperate::CRequestOperate(CRequestTask* task)
    : m_task(task), m_requestId(task->GetRequestId()), m_request(task->GetRequest())
{
    m_buffer.reserve(1024);
}

// The error text points into this object's own buffer, so it stays readable for as long as the
// operation lives, even after the handle is gone.
CRequestOperateImp::CRequestOperateImp(CRequestTask* task) : CRequestOperate(task) { m_errorText = m_error; }

CRequestOperateImp::~CRequestOperateImp()
{
    // A task stopped in the middle leaves its handle here; its state is unknown, so it is closed
    // (before its share, which goes with the members).
    if (m_curl) curl_easy_cleanup(m_curl);
    FreeLists();
}

// Freeing a null list does nothing, and the pointers are cleared afterwards, so this may run
// repeatedly: before each attempt and again in the destructor.
void CRequestOperateImp::FreeLists()
{
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
    curl_slist_free_all(m_resolveList);
    m_resolveList = nullptr;
}

bool CRequestOperateImp::Prepare()
{
    // Each attempt starts with an empty answer, so a retry never appends to a failed one.
    m_buffer.clear();
    m_received = 0;
    m_httpStatus = 0;
    m_error[0] = 0;
    // No libcurl result is negative, so -1 marks a handle that has not performed a transfer;
    // Release then closes it instead of giving it to the pool.
    m_lastResult = -1;
    FreeLists();

    // The handle goes before the share it is attached to: libcurl refuses to clean up a share that
    // is still in use. After a retry there is normally nothing left here, as Release has already
    // run.
    if (m_curl) curl_easy_cleanup(m_curl);
    m_curl = nullptr;
    m_share.reset();
    m_hostKey = HostPortKey(m_request->url.c_str());
    PooledHandle pooled = CurlPool::Instance().Get(m_hostKey);
    m_curl = pooled.handle;
    m_share = std::move(pooled.share);
    if (pooled.reused)
        QZLOG("[CurlPoolInfoRequest] Request[%u] Get Cache host:%s curl:%p\n", m_requestId, m_hostKey.c_str(),
              static_cast<void*>(m_curl));
    else
        QZLOG("[CurlPoolInfoRequest GetCurl null--> curl_easy_init] Request[%u] curl_easy_init:%s curl:%p\n",
              m_requestId, m_hostKey.c_str(), static_cast<void*>(m_curl));
    // Without a handle the attempt loop ends, and no over event is sent for this attempt.
    if (!m_curl) return false;
    curl_easy_setopt(m_curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(m_curl, CURLOPT_TCP_KEEPIDLE, 1200L);
    curl_easy_setopt(m_curl, CURLOPT_TCP_KEEPINTVL, 20L);
    // Limits one whole attempt, connecting included, to 30 seconds; the caller's timeout covers
    // just the connection phase. A request that tries three addresses can therefore take about 90
    // seconds.
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, 30L);
    return true;
}

void CRequestOperateImp::ApplyProxy()
{
    if (!m_request->hasProxy || m_request->proxyHost.empty()) return;
    switch (m_request->proxyType) {
    case PROXY_HTTP:
        curl_easy_setopt(m_curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        break;
    case PROXY_SOCKS4:
        curl_easy_setopt(m_curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS4));
        break;
    case PROXY_SOCKS5:
        curl_easy_setopt(m_curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS5));
        break;
    default:
        // Any other type means no proxy; setting the host alone would still send the request
        // through it as an HTTP proxy.
        QZLOG("Request[%u] proxy type %d means no proxy.\n", m_requestId, static_cast<int>(m_request->proxyType));
        return;
    }
    curl_easy_setopt(m_curl, CURLOPT_PROXY, m_request->proxyHost.c_str());
    curl_easy_setopt(m_curl, CURLOPT_PROXYPORT, static_cast<long>(m_request->proxyPort));
    // Makes an HTTP proxy open a tunnel with CONNECT for plain http URLs too, not just for https.
    curl_easy_setopt(m_curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (m_request->hasProxyCredentials) {
        // Kept by the operation: libcurl copies it, but the text must not outlive a 260-byte line.
        m_proxyUserPwd = m_request->proxyUser + ":" + m_request->proxyPassword;
        if (m_proxyUserPwd.size() > 259) m_proxyUserPwd.resize(259);
        curl_easy_setopt(m_curl, CURLOPT_PROXYUSERPWD, m_proxyUserPwd.c_str());
    }
}

void CRequestOperateImp::ApplyHeaders()
{
    if (m_request->headerCount == 0 || m_request->headers.empty()) return;
    for (uint32_t i = 0; i < m_request->headerCount; ++i) {
        const char* line = m_request->headers.data() + i * HEADER_LINE_SIZE;
        QZLOG("Request[%u] Header Param:%s\n", m_requestId, RedactHeader(line).c_str());
        // On failure curl_slist_append returns null and leaves the old list as it was. Assigning
        // its result directly would lose, and leak, the headers collected so far.
        curl_slist* grown = curl_slist_append(m_headerList, line);
        if (grown) m_headerList = grown;
    }
    // The list lives until the next attempt or the end of the operation, past the transfer.
    if (m_headerList) curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headerList);
}

void CRequestOperateImp::ApplyRequest()
{
    if (!m_request->url.empty()) {
        QZLOG("Request[%u] Host Param:%s\n", m_requestId, RedactUrl(m_request->url.c_str()).c_str());
        curl_easy_setopt(m_curl, CURLOPT_URL, m_request->url.c_str());
    }
    // Names are resolved by the system's resolver.
    QZLOG("Request[%u] Type Param:%d\n", m_requestId, m_request->method);
    if (m_request->hasBody)
        QZLOG("Request[%u] Post Param: %zu bytes\n", m_requestId, m_request->body.size());
    else
        QZLOG("Request[%u] Post Param:null\n", m_requestId);

    // libcurl does not copy the POSTFIELDS text, so the body must stay unchanged in the task's
    // request until the transfer is over. The explicit size 0 and empty text give a request
    // without a body a defined, empty one; otherwise libcurl would ask its read callback for data.
    auto setBody = [this] {
        if (m_request->hasBody) {
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_request->body.size()));
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, m_request->body.c_str());
        } else {
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, 0L);
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, "");
        }
    };
    // Setting POSTFIELDS turns the request into a POST, and CUSTOMREQUEST then replaces just the
    // verb, so PUT and DELETE share the body handling of POST. Other methods set nothing and go
    // out as libcurl's default, GET.
    switch (m_request->method) {
    case REQUEST_POST:
        setBody();
        break;
    case REQUEST_DELETE:
        // Has to come before setBody: switching upload off puts the handle back to GET, which
        // would undo the POST handling that carries the body.
        curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, "DELETE");
        setBody();
        break;
    case REQUEST_PUT:
        curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, "PUT");
        setBody();
        break;
    default:
        break;
    }
}

void CRequestOperateImp::ApplyOptions()
{
    if (m_request->timeout != 0) {
        QZLOG("Request[%u] Param TimeOut:%d\n", m_requestId, m_request->timeout);
        curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_request->timeout));
    }
    // Requests run on several threads, and without this libcurl may use signals for its timeouts,
    // which act on the whole process.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_USERAGENT, UserAgent());
    curl_easy_setopt(m_curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Only web protocols for the request; a redirect only to https, so that a body or header
    // that went out encrypted is never sent again in clear (307/308 keep the POST body).
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &CRequestOperateImp::OnBodyData);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &CRequestOperateImp::OnHeaderData);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, this);
    // libcurl keeps this pointer, so the buffer must outlive the handle. Release and the
    // destructor both get rid of the handle while the operation still exists.
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_error);
    // Lets a shut-down abort a transfer that waits for an answer.
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &CRequestOperateImp::OnProgress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    // Servers are verified, also after a redirect from http to https.
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host, on top of the check of its chain above.
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Sets the lowest version accepted; newer TLS versions can still be negotiated.
    curl_easy_setopt(m_curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    std::string caBundle = GetCaBundlePath();
    if (!caBundle.empty()) curl_easy_setopt(m_curl, CURLOPT_CAINFO, caBundle.c_str());
}

size_t CRequestOperateImp::OnBodyData(char* data, size_t size, size_t count, void* self)
{
    auto* op = static_cast<CRequestOperateImp*>(self);
    size_t bytes = size * count;
    // Doubles the space to keep copying rare. Doubling may not be enough: with 1000 bytes held and
    // 16384 arriving it reserves 2000, and the insert below grows the buffer the rest of the way.
    if (op->m_buffer.size() + bytes > op->m_buffer.capacity()) op->m_buffer.reserve(op->m_buffer.size() * 2);
    op->m_buffer.insert(op->m_buffer.end(), data, data + bytes);
    op->m_received += bytes;
    op->m_task->OnBodyChunk(data, bytes);
    // Any other count would make libcurl fail the transfer with a write error.
    return bytes;
}

size_t CRequestOperateImp::OnHeaderData(char* data, size_t size, size_t count, void* self)
{
    auto* op = static_cast<CRequestOperateImp*>(self);
    size_t bytes = size * count;
    // The data is not zero-terminated and belongs to libcurl, so it is valid just during this
    // call.
    op->m_task->OnHeaderChunk(data, bytes);
    return bytes;
}

int CRequestOperateImp::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* op = static_cast<CRequestOperateImp*>(self);
    // A non-zero answer makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK, which is how
    // SignalStop reaches a transfer under way.
    return op->m_task->IsStopping() ? 1 : 0;
}

int CRequestOperateImp::Perform()
{
    if (!m_request || !m_curl) return -1;
    // Looked up anew for each attempt, because the task's loop changes the entry between attempts.
    // The cache is shared by the process and keyed by host and port, not by request.
    std::string entry = HostResolveCache::Instance().ForcedEntry(m_request->url.c_str());
    if (!entry.empty()) {
        QZLOG("Request[%u] Need Resolve:%s to -> %s\n", m_requestId, RedactUrl(m_request->url.c_str()).c_str(),
              entry.c_str());
        m_resolveList = curl_slist_append(nullptr, entry.c_str());
        if (m_resolveList) curl_easy_setopt(m_curl, CURLOPT_RESOLVE, m_resolveList);
    }
    CURLcode code = curl_easy_perform(m_curl);
    int result = static_cast<int>(code);
    // Prepare emptied the buffer, so an empty first byte means libcurl left no detail, and its
    // general text for the code is used instead.
    if (result != 0 && m_error[0] == 0) std::strncpy(m_error, curl_easy_strerror(code), sizeof(m_error) - 1);
    if (result == 0)
        QZLOG("Request[%u] retCode:%d.\n", m_requestId, result);
    else
        QZLOG("Request[%u] retCode:%d (%s), url:%s.\n", m_requestId, result, m_error,
              RedactUrl(m_request->url.c_str()).c_str());
    m_lastResult = result;
    if (result == 0) {
        // A terminating zero after the body, not counted, so the body reads as text.
        m_buffer.push_back(0);
        long status = 0;
        if (curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
            m_httpStatus = static_cast<int32_t>(status);
        QZLOG("Request[%u] Success status:%d resp: %zu bytes\n", m_requestId, m_httpStatus, m_received);
    }
    if (m_resolveList) {
        // The option is cleared before the list is freed, since libcurl holds the pointer and does
        // not copy the list.
        curl_easy_setopt(m_curl, CURLOPT_RESOLVE, nullptr);
        curl_slist_free_all(m_resolveList);
        m_resolveList = nullptr;
    }
    return result;
}

// Ends one attempt's use of the handle. The body, the status and the error text are left in place
// and can be read until the next Prepare.
void CRequestOperateImp::Release()
{
    if (!m_curl) return;
    if (m_lastResult != 0) {
        // A failed transfer's connection is closed by libcurl; the handle goes with it.
        curl_easy_cleanup(m_curl);
        m_share.reset();
    } else {
        QZLOG("[CurlPoolInfoRequest] Request[%u] AddCacheCurl host:%s curl:%p\n", m_requestId, m_hostKey.c_str(),
              static_cast<void*>(m_curl));
        // The share moves along with the handle, so the operation no longer refers to either once
        // Add has ended the request.
        PooledHandle pooled{m_curl, std::move(m_share), false};
        CurlPool::Instance().Add(m_hostKey, pooled);
    }
    m_curl = nullptr;
    m_hostKey.clear();
    // Freed last, because the handle refers to this list until it has been cleaned up.
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
}

CRequestTask* CRequestTask::Create(const RequestInfo& request)
{
    std::lock_guard<std::mutex> guard(g_factoryMutex);
    if (!request.url) return nullptr;
    // "https" is tested first, as such a URL also begins with "http". The comparison is
    // case-sensitive, and the caller owns the task returned.
    if (std::strncmp(request.url, "https", 5) == 0) return new CUrlHttpsRequestTask(request);
    if (std::strncmp(request.url, "http", 4) == 0) return new CUrlHttpRequestTask(request);
    return nullptr;
}

// Everything is copied, since an asynchronous caller's structures may be gone before the thread
// reads them. A proxy without a host counts as none, and its credentials are taken when both user
// and password are present.
CRequestTask::CRequestTask(const RequestInfo& request, int32_t schemeKind) : m_requestId(NextRequestId())
{
    m_request.method = request.method;
    m_request.schemeKind = schemeKind;
    if (request.proxy && request.proxy->host && *request.proxy->host) {
        m_request.hasProxy = true;
        m_request.proxyType = request.proxy->type;
        m_request.proxyPort = request.proxy->port;
        m_request.proxyHost = request.proxy->host;
        if (request.proxy->user && request.proxy->password) {
            m_request.hasProxyCredentials = true;
            m_request.proxyUser = request.proxy->user;
            m_request.proxyPassword = request.proxy->password;
        }
    }
    if (request.headers && request.headers->count > 0 && request.headers->headers) {
        m_request.headerCount = request.headers->count;
        // The caller's block must hold the full count * 512 bytes, even if its lines are short:
        // two headers mean 1024 bytes read.
        m_request.headers.assign(request.headers->headers,
                                 request.headers->headers + request.headers->count * HEADER_LINE_SIZE);
        // Every line ends inside its 512 bytes, whatever the caller wrote.
        for (uint32_t i = 0; i < m_request.headerCount; ++i) m_request.headers[(i + 1) * HEADER_LINE_SIZE - 1] = 0;
    }
    // 0 is kept and later leaves libcurl's own connect timeout in place. Values outside 0 to 600,
    // such as -1 or 601, become 10.
    m_request.timeout = (request.timeout >= 0 && request.timeout <= 600) ? request.timeout : 10;
    m_request.url = request.url ? request.url : "";
    if (request.body) {
        m_request.hasBody = true;
        m_request.body = request.body;
    }
    // The operation's constructor reads the id and the request from this task, so both must be set
    // by now. It makes no libcurl call; the handle comes with Prepare.
    m_operate = std::make_unique<CRequestOperateImp>(this);
    // libcurl's global state (counted by libcurl) stays up while the task lives, also when a
    // shut-down has left the task to end on its own after the component's clean-up.
    curl_global_init(CURL_GLOBAL_ALL);
}

CRequestTask::~CRequestTask()
{
    // The operation may still hold a handle, which has to be closed before this task gives up its
    // hold on libcurl's global state.
    m_operate.reset();
    curl_global_cleanup();
}

void CRequestTask::SetNotify(const WBASE_NOTIFY& notify, WBASELIB::WElementAllocator<WBASE_MSG>* pool,
                             WBASELIB::WMsgQueue<WBASE_MSG>* queue, ITaskOwner* owner)
{
    std::lock_guard<std::mutex> guard(m_linkLock);
    m_notify = notify;
    m_pool = pool;
    m_queue = queue;
    m_owner = owner;
}

// Once this returns to another thread, the task makes no further call into its manager, which may
// then be destroyed.
void CRequestTask::Disown()
{
    std::unique_lock<std::mutex> guard(m_linkLock);
    m_disowned = true;
    m_notify = WBASE_NOTIFY{};
    m_pool = nullptr;
    m_queue = nullptr;
    m_owner = nullptr;
    // The wait gives up the lock, so EndReport can get in. The task's own thread must not wait: it
    // arrives here from inside a report, which cannot end before this call returns.
    if (!IsCurrentThread()) m_reportsDone.wait(guard, [this] { return m_reports == 0; });
}

// The test and the count share one lock with Disown. A report has therefore either been counted,
// and Disown waits for it, or it is refused. Each true answer needs one EndReport.
bool CRequestTask::BeginReport()
{
    std::lock_guard<std::mutex> guard(m_linkLock);
    if (m_disowned) return false;
    ++m_reports;
    return true;
}

void CRequestTask::EndReport()
{
    std::lock_guard<std::mutex> guard(m_linkLock);
    if (--m_reports == 0) m_reportsDone.notify_all();
}

void CRequestTask::Notify(uint32_t event, uintptr_t value1, uintptr_t value2)
{
    if (!BeginReport()) return;
    WBASE_NOTIFY notify;
    {
        // Just the copy is made under the lock. The callback runs without it, as it may lead to a
        // shut-down that calls Disown on this very thread and takes the same lock.
        std::lock_guard<std::mutex> guard(m_linkLock);
        notify = m_notify;
    }
    if (notify.mode == 5 && notify.callback)
        notify.callback(notify.msgId, MakeEventWord(m_requestId, event), value1, value2, notify.userData);
    EndReport();
}

void CRequestTask::OnHeaderChunk(const char* data, size_t length)
{
    Notify(EVENT_HEADER, reinterpret_cast<uintptr_t>(data), length);
}

void CRequestTask::OnBodyChunk(const char* data, size_t length)
{
    Notify(EVENT_BODY, reinterpret_cast<uintptr_t>(data), length);
}

void CRequestTask::OnTransferOver(int32_t httpStatus)
{
    Notify(EVENT_OVER, static_cast<uintptr_t>(static_cast<uint32_t>(httpStatus)), 0);
}

void CRequestTask::QueueFinish()
{
    if (!BeginReport()) return;
    WBASELIB::WElementAllocator<WBASE_MSG>* pool;
    WBASELIB::WMsgQueue<WBASE_MSG>* queue;
    ITaskOwner* owner;
    {
        std::lock_guard<std::mutex> guard(m_linkLock);
        pool = m_pool;
        queue = m_queue;
        owner = m_owner;
    }
    WBASE_MSG* msg = pool ? pool->Alloc() : nullptr;
    bool queued = false;
    if (msg) {
        msg->kind = MSG_TASK_OVER;
        msg->requestId = m_requestId;
        // Once queued, the message belongs to the manager's loop, which frees it; a refused one is
        // given back to the pool here.
        queued = queue && queue->PutMsg(msg);
        if (!queued) pool->Free(msg);
    }
    // The manager never hears of this task through its queue: it retires it now.
    if (!queued && owner) owner->OnFinishRefused(m_requestId);
    // The manager's loop joins this thread before it deletes the task, so the task is still
    // there (and OnFinishRefused left it to this thread).
    EndReport();
}

int32_t CRequestTask::ThreadProcEx()
{
    QZLOG("Request[%u] Begin ------>\n", m_requestId);
    UrlContext context(m_request.url.c_str());
    bool forced = false;
    int failCount = 1;
    bool transferred = false;
    // With two registered addresses and nothing but failures there are three attempts: one without
    // an address forced by this request, then one for each address. NextAddress then returns
    // false, and the third failure is the one reported.
    while (m_operate && m_operate->Prepare()) {
        m_operate->ApplyProxy();
        m_operate->ApplyHeaders();
        m_operate->ApplyRequest();
        m_operate->ApplyOptions();
        m_result = m_operate->Perform();
        // A stopped task reports nothing more, because the shut-down that stopped it tells the
        // caller. It still removes the address it forced, which would otherwise steer later
        // requests to this host.
        if (IsStopping()) {
            if (forced) HostResolveCache::Instance().SetForcedEntry(m_request.url.c_str(), std::string());
            return 0;
        }
        // The order matters: NextAddress changes the forced entry, so it must not be called after
        // a success. `transferred` means that the attempts are finished, not that one succeeded.
        if (m_result == 0 || !context.NextAddress()) {
            transferred = true;
            break;
        }
        forced = true;
        QZLOG("Rquest[%u] Failed! Failed Count:%d! Status:%d, ErrorInfo:%s.\n", m_requestId, failCount,
              m_operate->GetHttpStatus(), m_operate->GetErrorText());
        m_operate->Release();
        ++failCount;
        // Checked again because a stop may arrive between attempts, and by now NextAddress has
        // already forced another address.
        if (IsStopping()) {
            HostResolveCache::Instance().SetForcedEntry(m_request.url.c_str(), std::string());
            return 0;
        }
    }
    if (transferred) {
        HostResolveCache::Instance().SetForcedEntry(m_request.url.c_str(), std::string());
        QZLOG("Request[%u] retCode:%d.\n", m_requestId, m_result);
        if (IsStopping()) return 0;
        // Sent before the finish message, so the caller has its answer before the manager can
        // retire the task.
        OnTransferOver(m_operate->GetHttpStatus());
        m_operate->Release();
    } else if (forced) {
        // No handle for the next attempt: the address forced for it must not stay behind.
        HostResolveCache::Instance().SetForcedEntry(m_request.url.c_str(), std::string());
    }
    // The over callback may itself have started a shut-down, which then retires this task; a
    // finish message is no longer wanted.
    if (IsStopping()) return 0;
    QZLOG("Request[%u] Over!\n", m_requestId);
    // Last: once queued (or retired directly), the task may be deleted at any moment.
    QueueFinish();
    return 0;
}

} // namespace webrequest
