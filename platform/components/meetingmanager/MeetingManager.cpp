// libMeetingManager.so: the meeting manager stand-in. Every request is a real HTTP(S) request
// through the web-request component handed to Initialize, on the paths of the server document;
// answers are read and type-checked on the manager's own thread and reach the notify objects
// only after the request call has returned.
#include "MeetingAnswers.h"

#include "CommonUtil/MonotonicClock.h"
#include "CommonUtil/QzCLogUtil.h"
#include "ComponentEntryHelper.h"
#include "ConfigCenter.h"
#include "MeetingManagerTestControl.h"
#include "MeetingManagers.h"
#include "WebRequest/IWebRequest.h"

#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace meetingmanager;
using Clock = std::chrono::steady_clock;

// Counts the managers and the requests in flight. CanUnloadNow passes it on, so a request that
// outlives its manager still counts.
std::atomic<int> g_liveObjects{0};
// Follows the entries in `requests`: each insertion or removal there changes it under the same
// lock. A cancelled or timed-out request leaves the count at once, even while its transfer goes
// on.
std::atomic<int> g_pending{0};
// Answers handed to a worker and not yet handled there.
std::atomic<int> g_queuedAnswers{0};
// A test's request time-out, 0 for none: the setting then decides.
std::atomic<int64_t> g_timeoutMs{0};
// Below the login manager's step guard, so a silent server fails its step with the step's own
// record; three tries of a room check and the user check's six requests fit under it.
constexpr int64_t kDefaultRequestTimeoutMs = 8000;
// Set through the test control and handed out unchanged by GetInsideValue.
std::atomic<int32_t> g_insideValue{0};

// The limit of Core::responses. When the 257th handle is stored, the one stored first is dropped.
constexpr size_t kKeptResponses = 256;

// Goes with a request from Send to Deliver, where it picks the reader and the notify call. In Send
// it also decides whether plain http is refused.
enum class Kind { AccessUser, RefreshToken, UserFunction, UserInfo, RoomInfo, PaasAuth, AllServer, NetFeature, LocalFeature };

// Percent-encodes byte by byte, keeping letters, digits and four marks: "a b&" becomes "a%20b%26".
// A UTF-8 letter of two bytes becomes two escapes.
std::string UrlEncode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a negative value would be undefined for isalnum and would index
    // `hex` below its start.
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// A scheme is read in any case ("HTTPS://" is https).
bool HasScheme(const std::string& url, const char* lowerScheme)
{
    // Only the address side is lowered, so `lowerScheme` must already be in lower case.
    const size_t length = std::strlen(lowerScheme);
    if (url.size() < length) return false;
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != lowerScheme[i]) return false;
    return true;
}

// Only web addresses: anything else handed in as a server address is refused.
bool IsWebUrl(const std::string& url) { return HasScheme(url, "https://") || HasScheme(url, "http://"); }

// A request with a client secret, a password or a token goes only over HTTPS.
bool IsHttpsUrl(const std::string& url) { return HasScheme(url, "https://"); }

// The address as a log line may show it: without a query or a user part.
std::string AddressForLog(const std::string& url)
{
    std::string address = url.substr(0, url.find_first_of("?#"));
    size_t scheme = address.find("://");
    size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    // Only an '@' before the first slash of the path ends a user part. Without such a slash the
    // search gives npos, the largest value, and the comparison still holds.
    size_t at = address.find('@', hostStart);
    if (at != std::string::npos && at < address.find('/', hostStart)) address.erase(hostStart, at + 1 - hostStart);
    return address;
}

std::string PathOfUrl(const std::string& url)
{
    size_t scheme = url.find("://");
    size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

std::string TrimSlash(std::string text)
{
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

struct Core;

// One request in flight: the web-request component's notify of it, alive until its completion.
class PendingRequest : public webrequest::IRespondNotify {
public:
    // `handle` is the manager's own number for the request. The number the web-request component
    // passes to the callbacks is ignored.
    PendingRequest(std::shared_ptr<Core> core, uint32_t handle) : m_core(std::move(core)), m_handle(handle)
    {
        ++g_liveObjects;
    }
    ~PendingRequest() override { --g_liveObjects; }
    // Nothing is gathered from the header and data callbacks, because the completion call brings
    // the whole body.
    void OnRespondHeader(uint32_t, const char*, uint32_t) override {}
    void OnRespondData(uint32_t, const char*, uint32_t) override {}
    void OnRespondComplete(uint32_t, int32_t result, const char* body, uint32_t length, int32_t status) override;

private:
    // Shared ownership: the state outlives the manager for as long as a transfer is still to
    // complete.
    std::shared_ptr<Core> m_core;
    uint32_t m_handle;
};

// The deadline is fixed when the request is sent, so a later change of the time-out setting does
// not move it.
struct Request {
    Kind kind;
    Clock::time_point deadline;
};

// State shared with the requests in flight, so that a late answer never reaches a freed manager.
struct Core : std::enable_shared_from_this<Core> {
    // Guards the task queue, the request and response tables and `stopping`. It is released before
    // a task runs or a notify object is called, so a callback may ask for GetResponse or cancel a
    // request.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::map<uint32_t, Request> requests; // waiting for their answer, not cancelled
    std::set<uint32_t> cancelled;         // still in flight, but answered to nobody
    std::map<uint32_t, std::shared_ptr<const Response>> responses;
    // Handles in the order they were first stored, one for each entry of `responses`; Keep drops
    // from the front.
    std::deque<uint32_t> responseOrder;
    bool stopping = false;
    std::thread worker;
    // Set by the worker itself, so that Stop can tell when it is being called from a callback.
    std::thread::id workerId;

    // The request call in progress: answers wait until it has returned.
    std::recursive_mutex issuing;
    // Held while notify objects are called. It is recursive because a callback may add or remove a
    // notify object on the same thread.
    std::recursive_mutex notifyLock;
    std::vector<IMeetingManagerNotify*> notifies;

    // Guards the token fields below. Deliver frees it before the callbacks, so these may read the
    // new token.
    std::mutex tokenLock;
    std::string accessToken;
    std::string refreshToken;
    // The local clock when the token answer was read, not a time given by the server. The lifetime
    // beside it is the answer's number, unconverted.
    int64_t tokenIssueMs = 0;
    int64_t tokenLifetime = 0;

    void Start()
    {
        // The thread holds its own reference, so the state cannot go while Run is using it.
        // shared_from_this needs a shared owner to exist already, so Start cannot be called from
        // Core's constructor.
        worker = std::thread([self = shared_from_this()] { self->Run(); });
    }

    // Ends the worker without telling the requests still waiting. From here on Post refuses late
    // answers, so none of them reaches a notify object through a new task.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
            g_pending -= static_cast<int>(requests.size());
            requests.clear();
        }
        wake.notify_all();
        // A thread cannot join itself. When a callback ends the manager, the worker is detached
        // instead and leaves its loop once that callback has returned; the reference it holds
        // keeps the state until then.
        if (worker.joinable() && std::this_thread::get_id() != workerId) worker.join();
        else if (worker.joinable()) worker.detach();
    }

    void Post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            // A refused task is destroyed with its reference to this state, which is how the last
            // late answer can free it.
            if (stopping) return;
            tasks.push_back(std::move(task));
            ++g_queuedAnswers;
        }
        wake.notify_all();
    }

    // The worker's loop: queued answers come first, then expired requests, then a sleep until the
    // nearest deadline. An answer already queued therefore wins over a deadline that has passed in
    // the meantime.
    void Run()
    {
        workerId = std::this_thread::get_id();
        pthread_setname_np(pthread_self(), "MeetingManager");
        std::unique_lock<std::mutex> guard(lock);
        while (!stopping) {
            if (!tasks.empty()) {
                auto task = std::move(tasks.front());
                tasks.pop_front();
                --g_queuedAnswers;
                // The task is Complete, which takes this lock itself, so running it under the lock
                // would block the worker for good.
                guard.unlock();
                task();
                guard.lock();
                continue;
            }
            // The greatest time stands for "no request is waiting"; below it selects the wait
            // without a deadline.
            Clock::time_point next = Clock::time_point::max();
            for (auto& entry : requests) next = std::min(next, entry.second.deadline);
            if (next != Clock::time_point::max() && Clock::now() >= next) {
                // The expired requests are gathered under the lock and told after it is released,
                // since Keep takes the lock again and Deliver calls out to the notify objects.
                std::vector<std::pair<uint32_t, Kind>> expired;
                for (auto it = requests.begin(); it != requests.end();) {
                    if (it->second.deadline <= Clock::now()) {
                        expired.emplace_back(it->first, it->second.kind);
                        cancelled.insert(it->first); // its late answer is dropped
                        it = requests.erase(it);
                        --g_pending;
                    } else {
                        ++it;
                    }
                }
                guard.unlock();
                for (auto& entry : expired) {
                    QZLOG("MeetingManager request %u timed out.\n", entry.first);
                    auto response = std::make_shared<Response>();
                    // Complete looks for this mark when the late answer arrives, to tell a
                    // time-out from a cancellation: both leave the handle in `cancelled`.
                    response->timed_out = 1;
                    Keep(entry.first, response);
                    // A time-out takes the same way as any failed answer, so the notify objects
                    // get their usual call with a failure record.
                    Deliver(entry.second, entry.first, false, "");
                }
                guard.lock();
                continue;
            }
            // Post, Send and Stop all wake this wait. After any wake, even one without cause, the
            // loop looks at everything again.
            if (next == Clock::time_point::max())
                wake.wait(guard);
            else
                wake.wait_until(guard, next);
        }
        // An answer still queued at the stop is told to nobody; its task holds this state, which
        // would then hold itself and never go.
        std::deque<std::function<void()>> left;
        // Taken out under the lock but destroyed after it is released, because ending a task runs
        // the destructors of what it captured.
        left.swap(tasks);
        g_queuedAnswers -= static_cast<int>(left.size());
        guard.unlock();
        left.clear();
    }

    // Stores what GetResponse will return. The records are const and shared, so a caller that has
    // fetched one keeps it after it is dropped here.
    void Keep(uint32_t handle, std::shared_ptr<const Response> response)
    {
        std::lock_guard<std::mutex> guard(lock);
        // Only a new handle joins the order. Replacing a record must not list its handle twice, or
        // the limit would count it twice.
        if (responses.emplace(handle, response).second) responseOrder.push_back(handle);
        else responses[handle] = response;
        while (responseOrder.size() > kKeptResponses) {
            responses.erase(responseOrder.front());
            responseOrder.pop_front();
        }
    }

    // On the worker: reads the answer and tells the notify objects, unless the request was
    // cancelled or timed out meanwhile.
    void Complete(uint32_t handle, int32_t result, const std::string& body, int32_t status)
    {
        Kind kind = Kind::AccessUser;
        bool wasCancelled = false;
        bool timedOut = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            auto it = requests.find(handle);
            // The erase both asks and cleans up: the transfer is over, so its mark is no longer
            // needed. A handle found in neither table is treated as cancelled too.
            if (cancelled.erase(handle) || it == requests.end()) {
                wasCancelled = true;
                auto kept = responses.find(handle);
                timedOut = kept != responses.end() && kept->second->timed_out;
            } else {
                kind = it->second.kind;
                requests.erase(it);
                --g_pending;
            }
        }
        if (timedOut) return; // the time-out's response stays
        auto response = std::make_shared<Response>();
        response->transport_error = result;
        response->http_status = status;
        // The texts are read whatever the HTTP status, so the members of an error answer can be
        // looked up through GetResponse.
        bool parsed = result == 0 && ReadAnswerTexts(body, response->texts);
        if (result != 0) QZLOG("MeetingManager request %u failed, transfer error %d.\n", handle, result);
        else if (!parsed) QZLOG("MeetingManager request %u: the answer (status %d) is not a JSON object.\n", handle, status);
        // A cancelled request has its response stored as well; only the notify call is left out.
        // For the others the record is in place before the callback, which may look it up at once.
        Keep(handle, response);
        if (wasCancelled) return;
        // All three must hold: the transfer worked, the status is 200 to 299 and the body is a
        // JSON object. A 404 with {"code":20401} gives false, yet its body still goes to Deliver,
        // which reads the code for a room query.
        bool ok = result == 0 && status >= 200 && status < 300 && parsed;
        if (result == 0 && (status < 200 || status >= 300))
            QZLOG("MeetingManager request %u answered with status %d.\n", handle, status);
        Deliver(kind, handle, ok, body);
    }

    // Turns one finished request into its record and tells each notify object. It runs on the
    // worker with `lock` free; with `ok` false the typed record stays at its failure values.
    void Deliver(Kind kind, uint32_t handle, bool ok, const std::string& body)
    {
        // Waits for the request call that may still be running.
        { std::lock_guard<std::recursive_mutex> wait(issuing); }
        // Kept through all the callbacks, which is what makes RemoveNotify wait on another thread.
        std::lock_guard<std::recursive_mutex> guard(notifyLock);
        // The loops go over a copy, since a callback can come back through SetNotify on this
        // thread and grow the list, which would invalidate the iterators.
        std::vector<IMeetingManagerNotify*> targets = notifies;
        auto bad = [handle] { QZLOG("MeetingManager request %u: malformed answer.\n", handle); };
        switch (kind) {
        case Kind::AccessUser:
        case Kind::RefreshToken: {
            TokenAnswer token;
            bool good = ok && ReadTokenAnswer(body, token);
            if (ok && !good) bad();
            if (good) {
                // Stored before anyone is told, so that a callback can send a request with the
                // token straight away. A failed answer leaves the previous token in place.
                std::lock_guard<std::mutex> tokens(tokenLock);
                accessToken = token.access_token;
                // An answer without a refresh token keeps the old one, which the next RefreshToken
                // call still needs.
                if (!token.refresh_token.empty()) refreshToken = token.refresh_token;
                tokenLifetime = token.expires_in;
                tokenIssueMs = static_cast<int64_t>(commonutil::GetSystemClock()->NowMs());
            }
            for (auto* n : targets)
                kind == Kind::AccessUser ? n->OnAccessUser(handle, good) : n->OnRefreshToken(handle, good);
            break;
        }
        case Kind::UserFunction: {
            UserFunction info;
            // The test of `ok` comes first, so a failed transfer or status is not logged a second
            // time as a malformed answer.
            if (ok && !ReadUserFunction(body, info)) bad();
            for (auto* n : targets) n->OnQueryUserFunction(handle, info);
            break;
        }
        case Kind::UserInfo: {
            UserInfo info;
            if (ok && !ReadUserInfo(body, info)) bad();
            for (auto* n : targets) n->OnQueryUserInfo(handle, info);
            break;
        }
        case Kind::RoomInfo: {
            // For a refused room `result` becomes the server's code, as 20401 does for a 404 that
            // carries it. After a time-out the body is empty and `result` keeps its initial value.
            RoomSimpleInfo info;
            if (ok && !ReadRoomSimpleInfo(body, info)) bad();
            // A refused room carries the server's code, which tells a missing room from others.
            if (!ok) ReadRoomRefusal(body, info.result);
            for (auto* n : targets) n->OnQueryMeetingRoomSimpleInfo(handle, info);
            break;
        }
        case Kind::PaasAuth: {
            PaasAuthInfo info;
            if (ok && !ReadPaasAuthInfo(body, info)) bad();
            for (auto* n : targets) n->OnQueryPaasAuthInfo(handle, info);
            break;
        }
        case Kind::AllServer: {
            AllServerAddressInfo info;
            // In the address and feature records 0 means success, so the failure value is set
            // first and a good read overwrites it.
            info.code = -1;
            if (ok && !ReadAllServerAddress(body, info)) bad();
            for (auto* n : targets) n->OnQueryAllServerAddress(handle, info);
            break;
        }
        case Kind::NetFeature: {
            NetFeatureInfo info;
            info.code = -1;
            if (ok && !ReadNetFeature(body, info)) bad();
            for (auto* n : targets) n->OnQueryNetFeature(handle, info);
            break;
        }
        case Kind::LocalFeature: {
            LocalFeatureInfo info;
            info.code = -1;
            if (ok && !ReadLocalFeature(body, info)) bad();
            for (auto* n : targets) n->OnQueryLocalFeature(handle, info);
            break;
        }
        }
    }
};

void PendingRequest::OnRespondComplete(uint32_t, int32_t result, const char* body, uint32_t length, int32_t status)
{
    // Copied at once, because the text is read later on another thread. A failed transfer gives an
    // empty text, whatever `body` holds.
    std::string text = body && result == 0 ? std::string(body, length) : std::string();
    // Moved to a local, so that the members are not needed once the object is gone.
    std::shared_ptr<Core> core = std::move(m_core);
    uint32_t handle = m_handle;
    // The component's thread only queues the answer; reading it and calling the notify objects is
    // left to the worker. The task's own reference keeps the state until it has run.
    core->Post([core, handle, result, text, status] { core->Complete(handle, result, text, status); });
    // The object ends itself at its one completion, so this must stay the last statement.
    delete this;
}

// A view of the token fields, living inside the manager. Its plain pointer holds because the
// manager owns the Core and destroys it after this member.
class LoginContext : public ILoginContext {
public:
    explicit LoginContext(Core* core) : m_core(core) {}
    // Forgets the login: until a new token is stored, RefreshToken and the requests that need the
    // token return 0 without sending.
    void Clear() override
    {
        std::lock_guard<std::mutex> guard(m_core->tokenLock);
        m_core->accessToken.clear();
        m_core->refreshToken.clear();
        m_core->tokenIssueMs = 0;
        m_core->tokenLifetime = 0;
    }

private:
    Core* m_core;
};

// Holds the settings and builds the requests, all of which leave through Send; tokens, answers and
// notify objects live in the Core. Initialize must succeed before a request can be sent, and after
// Uninitialize the object cannot be started again.
class MeetingManager : public componententry::NonAggregatedObject<IMeetingManager> {
public:
    // m_context takes its pointer from m_core, so m_core has to stay declared before it.
    explicit MeetingManager(IUnknown* framework) : m_core(std::make_shared<Core>()), m_context(m_core.get())
    {
        ++g_liveObjects;
        void* center = nullptr;
        // The query gives a counted reference, which the destructor releases. Without a framework
        // or a configuration centre the default time-out applies.
        if (framework && framework->QueryInterface(IID_IConfigCenter, &center) >= 0 && center)
            m_center = static_cast<IConfigCenter*>(center);
    }
    ~MeetingManager() override
    {
        // Ends the worker if the owner has not done so; after an earlier Uninitialize it does
        // nothing.
        Uninitialize();
        if (m_center) m_center->Release();
        --g_liveObjects;
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IMeetingManager || iid == IID_IUnknown) {
            *object = static_cast<IMeetingManager*>(this);
            // The reference handed out belongs to the caller, who has to release it.
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    // Reads the server document, then takes the web-request component and starts the worker. A set
    // m_web marks the manager as running, so a second call is refused.
    HRESULT Initialize(webrequest::IWebRequest* web, int language, const char* serverConfig, int) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!web || !serverConfig || m_web) return E_INVALIDARG;
        // Uninitialize is the end of the object's life: its worker is gone.
        if (m_uninitialized) return E_FAIL;
        TiXmlDocument document;
        document.Parse(serverConfig, nullptr, TIXML_ENCODING_UTF8);
        const TiXmlElement* root = document.RootElement();
        if (document.Error() || !root) {
            QZLOG("MeetingManager::Initialize, the server document is not readable.\n");
            return E_INVALIDARG;
        }
        // Gathered in a local map, so that a refused document leaves the manager unchanged and
        // Initialize can be tried again. Entries need both a key and a text; when a key is
        // repeated, the last one wins.
        std::map<std::string, std::string> paths;
        for (const TiXmlElement* group = root->FirstChildElement(); group; group = group->NextSiblingElement())
            for (const TiXmlElement* url = group->FirstChildElement("Url"); url; url = url->NextSiblingElement("Url")) {
                const char* key = url->Attribute("key");
                const char* text = url->GetText();
                if (key && text) paths[key] = PathOfUrl(text);
            }
        // Just the token path is demanded here. Any other path that is missing shows up later as
        // an empty address, which makes its request return 0.
        if (!paths.count("OAUTH_GET_TOKEN")) {
            QZLOG("MeetingManager::Initialize, the server document has no token address.\n");
            return E_INVALIDARG;
        }
        m_paths = std::move(paths);
        m_language = language;
        m_web = web;
        m_web->AddRef();
        // The worker starts last, after everything that can refuse the call.
        m_core->Start();
        return S_OK;
    }

    HRESULT SetDeviceId(const char* id) override { return SetText(m_deviceId, id); }
    HRESULT SetProductId(const char* id) override { return SetText(m_productId, id); }
    HRESULT SetClientVersion(const char* version) override { return SetText(m_clientVersion, version); }
    // Both are set under one lock, so ClientForm cannot pair a new id with an old secret.
    HRESULT SetClientInfo(const char* clientId, const char* secret) override
    {
        if (!clientId || !secret) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        m_clientId = clientId;
        m_clientSecret = secret;
        return S_OK;
    }
    HRESULT SetInterfaceHomepage(const char* address) override { return SetAddress(m_interfaceHome, address); }
    HRESULT SetServiceHomepages(const char* analysis, const char* config, const char* ops) override
    {
        if (!analysis || !config || !ops) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        // FeatureUrl builds the feature addresses on this homepage.
        m_configHome = TrimSlash(config);
        return S_OK;
    }
    HRESULT SelectPublicCloud() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Makes FeatureUrl pass over addresses set for the features and use the configuration
        // homepage. The addresses stay stored, and SetPrivateConfigAddresses turns this off again.
        m_public = true;
        return S_OK;
    }
    HRESULT SetPrivateConfigAddresses(const char* first, const char* second, const char* third) override
    {
        if (!first || !second || !third) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        m_public = false;
        // These share the map with SetServerAddress, so ResetServerAddresses clears them too.
        m_addresses["PRIVATE_CONFIG_CHECKUPDATE"] = first;
        m_addresses["PRIVATE_CONFIG_NETFEATURES"] = second;
        m_addresses["PRIVATE_CONFIG_LOCALFEATURES"] = third;
        return S_OK;
    }
    HRESULT SetResourceServerUrl(const char* url) override { return SetText(m_resourceUrl, url); }
    std::string GetAccessToken() override
    {
        std::lock_guard<std::mutex> guard(m_core->tokenLock);
        return m_core->accessToken;
    }
    int64_t GetTokenIssueTime() override
    {
        std::lock_guard<std::mutex> guard(m_core->tokenLock);
        return m_core->tokenIssueMs;
    }
    int64_t GetTokenLifetime() override
    {
        std::lock_guard<std::mutex> guard(m_core->tokenLock);
        return m_core->tokenLifetime;
    }
    // Null while the answer is outstanding, for an unknown handle and for one whose record has
    // already been dropped by the limit.
    std::shared_ptr<const Response> GetResponse(uint32_t handle) override
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        auto it = m_core->responses.find(handle);
        return it == m_core->responses.end() ? nullptr : it->second;
    }
    void Uninitialize() override
    {
        // Taking the pointer out under the lock lets just one of several calls go on, and from
        // then on Send finds none and returns 0.
        webrequest::IWebRequest* web = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            web = m_web;
            m_web = nullptr;
            // Set only when the manager had been running, so this call before any Initialize does
            // not bar a later one.
            if (web) m_uninitialized = true;
        }
        if (!web) return;
        // Called without m_lock: the worker being joined may be inside a callback that calls a
        // setter or Send, which need that lock, and neither would get on.
        m_core->Stop();
        {
            std::lock_guard<std::recursive_mutex> guard(m_core->notifyLock);
            m_core->notifies.clear();
        }
        web->Release();
    }
    HRESULT ResetServerAddresses() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_addresses.clear();
        return S_OK;
    }
    HRESULT SetServerAddress(const char* type, const char* address) override
    {
        if (!type || !address) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        m_addresses[type] = address;
        return S_OK;
    }
    HRESULT SetH5Page(const char* page, const H5PageInfo& info) override
    {
        if (!page) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        m_pages[page] = info;
        return S_OK;
    }
    HRESULT SetErrorReportFtpInfo(const ErrorReportFtpInfo& info) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ftp = info;
        return S_OK;
    }
    HRESULT ApplyServerType() override { return S_OK; }
    // The transfer itself is not stopped. The handle moves to `cancelled`, where Complete finds it
    // and stays silent. An unknown or finished handle, or 0, changes nothing.
    void CancelRequest(uint32_t handle) override
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        if (m_core->requests.erase(handle)) {
            m_core->cancelled.insert(handle);
            --g_pending;
        }
    }
    void CancelAllRequests() override
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        // Each handle is marked first, then the table is cleared, all under one lock so that no
        // answer can be handled in between.
        for (auto& entry : m_core->requests) m_core->cancelled.insert(entry.first);
        g_pending -= static_cast<int>(m_core->requests.size());
        m_core->requests.clear();
    }
    HRESULT SetNotify(IMeetingManagerNotify* notify) override
    {
        if (!notify) return E_INVALIDARG;
        std::lock_guard<std::recursive_mutex> guard(m_core->notifyLock);
        auto& list = m_core->notifies;
        // A notify object already on the list is not added again, or it would hear each answer
        // twice. The list holds plain pointers, so the owner must call RemoveNotify before
        // destroying the object.
        if (std::find(list.begin(), list.end(), notify) == list.end()) list.push_back(notify);
        return S_OK;
    }
    HRESULT RemoveNotify(IMeetingManagerNotify* notify) override
    {
        // Waits for a callback in progress on the worker, so none follows this call.
        std::lock_guard<std::recursive_mutex> guard(m_core->notifyLock);
        auto& list = m_core->notifies;
        list.erase(std::remove(list.begin(), list.end(), notify), list.end());
        return S_OK;
    }

    // As in the other request calls, 0 means that nothing was sent and no callback will follow. An
    // empty account or password is passed on, but the grant type must not be empty.
    uint32_t AccessUser(const char* account, const char* password, const char* grantType) override
    {
        if (!account || !password || !grantType || !*grantType) return 0;
        // Each value is encoded, so an '&' or '=' inside a password cannot start another form
        // field.
        std::string body = "grant_type=" + UrlEncode(grantType) + "&username=" + UrlEncode(account) +
                           "&password=" + UrlEncode(password) + ClientForm();
        return Send(Kind::AccessUser, webrequest::REQUEST_POST, DocumentUrl("OAUTH_GET_TOKEN", ""), body, false);
    }
    uint32_t RefreshToken() override
    {
        std::string refresh;
        {
            // The token is copied and the lock freed before ClientForm and Send take locks of
            // their own.
            std::lock_guard<std::mutex> guard(m_core->tokenLock);
            refresh = m_core->refreshToken;
        }
        if (refresh.empty()) return 0;
        std::string body = "grant_type=refresh_token&refresh_token=" + UrlEncode(refresh) + ClientForm();
        return Send(Kind::RefreshToken, webrequest::REQUEST_POST, DocumentUrl("OAUTH_GET_TOKEN", ""), body, false);
    }
    uint32_t QueryUserFunction() override
    {
        // The last argument asks Send for the token header, so before a login this returns 0.
        return Send(Kind::UserFunction, webrequest::REQUEST_GET, DocumentUrl("INTERFACE_MEETING_FUNCTION", ""), "", true);
    }
    uint32_t QueryUserInfo() override
    {
        return Send(Kind::UserInfo, webrequest::REQUEST_GET, DocumentUrl("INTERFACE_QUERY_USERINFO", ""), "", true);
    }
    uint32_t QueryMeetingRoomSimpleInfo(uint32_t roomId) override
    {
        return Send(Kind::RoomInfo, webrequest::REQUEST_GET,
                    DocumentUrl("INTERFACE_QUERY_MEETINGROOMINFO_NEW", "?roomId=" + std::to_string(roomId)), "", false);
    }
    // A verified account asks with its token; a room-code user has none and asks the open
    // endpoint with its user id.
    uint32_t QueryPaasAuthInfo() override
    {
        return Send(Kind::PaasAuth, webrequest::REQUEST_GET, DocumentUrl("INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO", ""),
                    "", true);
    }
    uint32_t QueryPaasAuthInfo(int32_t userId) override
    {
        return Send(Kind::PaasAuth, webrequest::REQUEST_GET,
                    DocumentUrl("INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO", "?userId=" + std::to_string(userId)), "",
                    false);
    }
    ILoginContext* GetLoginContext() override { return &m_context; }
    uint32_t QueryAllServerAddress(const char* address, bool isPublic) override
    {
        if (!address) return 0;
        std::string url = address;
        // An entrance address may come without a scheme; any scheme but the web ones is refused.
        if (url.find("://") == std::string::npos) url = "https://" + url;
        return Send(Kind::AllServer, webrequest::REQUEST_GET,
                    url + (url.find('?') == std::string::npos ? "?" : "&") + "public=" + (isPublic ? "1" : "0"), "",
                    false);
    }
    uint32_t QueryNetFeature(int32_t companyId) override
    {
        // With no address set, what is left is "?companyId=5", which has no scheme, so Send
        // refuses it.
        return Send(Kind::NetFeature, webrequest::REQUEST_GET,
                    FeatureUrl("PRIVATE_CONFIG_NETFEATURES", "/netfeatures") + "?companyId=" + std::to_string(companyId),
                    "", false);
    }
    uint32_t QueryLocalFeature(const LocalFeatureRequest& request) override
    {
        // All five fields are sent, an empty one as "text3=" with nothing after it.
        std::string body = "text1=" + UrlEncode(request.text1) + "&text2=" + UrlEncode(request.text2) +
                           "&text3=" + UrlEncode(request.text3) + "&text4=" + UrlEncode(request.text4) +
                           "&text5=" + UrlEncode(request.text5);
        return Send(Kind::LocalFeature, webrequest::REQUEST_POST, FeatureUrl("PRIVATE_CONFIG_LOCALFEATURES", "/localfeatures"),
                    body, false);
    }
    HRESULT SetLoginText(const char* text) override { return SetText(m_loginText, text); }
    int32_t GetInsideValue() override { return g_insideValue.load(); }

private:
    // Null is refused and the field kept, while an empty text is stored and so clears it. It takes
    // m_lock, which is not recursive, so a caller must not hold it.
    HRESULT SetText(std::string& field, const char* text)
    {
        if (!text) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        field = text;
        return S_OK;
    }
    HRESULT SetAddress(std::string& field, const char* address)
    {
        if (!address) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        field = TrimSlash(address);
        return S_OK;
    }
    // Begins with '&' because it is appended to a form that already has fields. It takes m_lock
    // itself.
    std::string ClientForm()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return "&client_id=" + UrlEncode(m_clientId) + "&client_secret=" + UrlEncode(m_clientSecret);
    }
    // The document's path of `key` on the interface homepage, unless a whole address was set for
    // that key.
    std::string DocumentUrl(const char* key, const std::string& query)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto set = m_addresses.find(key);
        // An address set for the key is used whole, without the homepage or the document's path.
        if (set != m_addresses.end()) return set->second + query;
        auto path = m_paths.find(key);
        // An empty result means there is no address; Send turns it away as no web address.
        if (path == m_paths.end() || m_interfaceHome.empty()) return "";
        return m_interfaceHome + path->second + query;
    }
    std::string FeatureUrl(const char* key, const char* publicPath)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto set = m_addresses.find(key);
        // A set address counts only outside the public cloud and is used as it stands, without
        // `publicPath`.
        if (!m_public && set != m_addresses.end()) return set->second;
        return m_configHome.empty() ? "" : m_configHome + publicPath;
    }

    // The one way out for requests: it checks the address, builds the header lines, registers the
    // request and hands it over. A check that fails returns 0 before anything is registered.
    uint32_t Send(Kind kind, int32_t method, const std::string& url, const std::string& body, bool bearer)
    {
        // Held until the return, so that Deliver, which must take it too, cannot report a handle
        // the caller has not received yet. Requests from several threads therefore go out one
        // after another.
        std::lock_guard<std::recursive_mutex> issuing(m_core->issuing);
        webrequest::IWebRequest* web = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            web = m_web;
        }
        if (!web) return 0;
        if (!IsWebUrl(url)) {
            QZLOG("MeetingManager: no web address for the request.\n");
            return 0;
        }
        // True for the two token requests, whose form carries the secret, and for each request
        // with a token header.
        const bool carriesSecret = bearer || kind == Kind::AccessUser || kind == Kind::RefreshToken;
        if (carriesSecret && !IsHttpsUrl(url)) {
            QZLOG("MeetingManager: a request with credentials is refused over plain http: %s\n",
                  AddressForLog(url).c_str());
            return 0;
        }
        // The address document names the servers that later get the secret and the password.
        if (kind == Kind::AllServer && !IsHttpsUrl(url)) {
            QZLOG("MeetingManager: the server address document is refused over plain http: %s\n",
                  AddressForLog(url).c_str());
            return 0;
        }
        std::vector<std::string> lines;
        if (method == webrequest::REQUEST_POST) lines.push_back("Content-Type: application/x-www-form-urlencoded");
        if (bearer) {
            std::string token = GetAccessToken();
            // No login yet: the request is given up rather than sent without its token.
            if (token.empty()) return 0;
            lines.push_back("Authorization: Bearer " + token);
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_deviceId.empty()) lines.push_back("X-Device-Id: " + m_deviceId);
            if (!m_clientVersion.empty()) lines.push_back("X-Client-Version: " + m_clientVersion);
            lines.push_back("Accept-Language: " + std::to_string(m_language));
        }
        // One block of equal slots, filled with zeros; line i starts at i * HEADER_LINE_SIZE, so
        // the third begins at twice that size.
        std::vector<char> block(lines.size() * webrequest::HEADER_LINE_SIZE, 0);
        for (size_t i = 0; i < lines.size(); ++i) {
            // A line as long as the slot would leave no closing zero and run into the next one.
            // The request is refused, since a cut token or id would be wrong anyway.
            if (lines[i].size() >= webrequest::HEADER_LINE_SIZE) return 0;
            std::memcpy(block.data() + i * webrequest::HEADER_LINE_SIZE, lines[i].data(), lines[i].size());
        }
        webrequest::HeaderList headers;
        // At most five lines are built above, so the count fits the narrow type.
        headers.count = static_cast<uint8_t>(lines.size());
        headers.headers = block.data();
        webrequest::RequestInfo info;
        info.method = method;
        // `info` only borrows the address, body and header block, all of which end with this call.
        info.url = url.c_str();
        info.body = method == webrequest::REQUEST_POST ? body.c_str() : nullptr;
        info.headers = &headers;

        uint32_t handle = ++m_nextHandle;
        // 0 is the sign of a refused request, so the counter steps over it when it wraps round
        // after 4294967295.
        if (handle == 0) handle = ++m_nextHandle;
        {
            std::lock_guard<std::mutex> guard(m_core->lock);
            // Uninitialize may have stopped the worker since m_web was read; a request added now
            // would never be answered.
            if (m_core->stopping) return 0;
            // Registered before the component gets the request: the completion may come on another
            // thread before AsynRequestEx returns, and Complete would take an unregistered handle
            // for a cancelled one.
            m_core->requests[handle] = Request{kind, Clock::now() + std::chrono::milliseconds(RequestTimeoutMs())};
            ++g_pending;
        }
        // The worker may be asleep without a deadline, or with a later one than this request has,
        // so it has to work out its wait afresh.
        m_core->wake.notify_all();
        auto* pending = new PendingRequest(m_core, handle);
        if (web->AsynRequestEx(&info, pending) == 0) {
            // The refused object gets no completion to delete it, so it is deleted here. In the
            // other case it must not be touched again, as it may already be gone.
            delete pending;
            std::lock_guard<std::mutex> guard(m_core->lock);
            // A cancellation or a time-out may have removed the entry already and lowered the
            // count with it.
            if (m_core->requests.erase(handle)) --g_pending;
            QZLOG("MeetingManager: the web-request component refused request %u.\n", handle);
            return 0;
        }
        QZLOG("MeetingManager request %u: %s %s\n", handle, method == webrequest::REQUEST_POST ? "POST" : "GET",
              PathOfUrl(url).c_str());
        return handle;
    }

    // Read for each request: a test's value, else the configuration centre's, else the default.
    int64_t RequestTimeoutMs()
    {
        if (int64_t forced = g_timeoutMs.load()) return forced;
        int value = 0;
        // A setting that cannot be read, or is zero or negative, falls through to the 8000 ms
        // default.
        if (m_center && m_center->GetInt(kMeetingRequestTimeoutKey, &value) >= 0 && value > 0) return value;
        return kDefaultRequestTimeoutMs;
    }

    IConfigCenter* m_center = nullptr;
    // Guards the settings and m_web. It is not held while the worker is joined or while the
    // component is given a request.
    std::mutex m_lock;
    std::shared_ptr<Core> m_core;
    LoginContext m_context;
    webrequest::IWebRequest* m_web = nullptr;
    std::atomic<uint32_t> m_nextHandle{0};
    int m_language = 0;
    // Paths by key from the server document; m_addresses holds whole addresses, which win over
    // them in DocumentUrl.
    std::map<std::string, std::string> m_paths;
    std::map<std::string, std::string> m_addresses;
    std::map<std::string, H5PageInfo> m_pages;
    ErrorReportFtpInfo m_ftp;
    std::string m_deviceId, m_productId, m_clientVersion, m_clientId, m_clientSecret, m_interfaceHome, m_configHome,
        m_resourceUrl, m_loginText;
    bool m_public = false;
    bool m_uninitialized = false;
};

// Refuses to be part of an outer object. A null `framework` is accepted: the log is then not set
// up and no configuration centre is used.
FRAMEWORKSDK::INonDelegatingUnknown* CreateMeetingManager(IUnknown* outer, IUnknown* framework, HRESULT* result)
{
    if (!result) return nullptr;
    if (outer) {
        *result = componententry::CLASS_E_NOAGGREGATION;
        return nullptr;
    }
    if (framework) InitLogUtil(framework, 1, "MeetingManager");
    *result = S_OK;
    return new MeetingManager(framework);
}

const ComponentClassEntry kClasses[] = {
    {u"MeetingManager", &CLSID_MeetingManager, 0, &CreateMeetingManager},
};

HRESULT CanUnloadNow()
{
    // Asked as the framework goes, whose log centre goes with it: a request still waiting for its
    // answer keeps the library loaded and logs nothing until the next manager opens the module.
    ResetLogUtil();
    return componententry::CanUnloadNow<g_liveObjects>();
}

class TestControl : public IMeetingManagerTestControl {
public:
    // Zero or less removes the override. The value counts for requests sent afterwards, as a
    // waiting one already has its deadline.
    void SetRequestTimeoutMs(int64_t ms) override { g_timeoutMs = ms > 0 ? ms : 0; }
    int PendingRequests() override { return g_pending.load(); }
    int QueuedAnswers() override { return g_queuedAnswers.load(); }
    void SetInsideValue(int32_t value) override { g_insideValue = value; }
};

} // namespace

// Returns the library's single control object. It is static, so the caller must not delete it, and
// its settings apply to all managers.
extern "C" __attribute__((visibility("default"))) IMeetingManagerTestControl* MeetingManagerTestControl()
{
    static TestControl control;
    return &control;
}

// The library's entry point: fills the table with the functions for the version, the class list,
// the unload question and the class objects. The last is built on the same kClasses, so a new
// component needs only an entry there.
extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable* table)
{
    return componententry::FillModuleTable(table, &componententry::GetVersion,
                                           &componententry::GetClassTable<kClasses>, &CanUnloadNow,
                                           &componententry::GetClassObject<kClasses>);
}
