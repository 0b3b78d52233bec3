// The connection component's library entry: QzDll, its class table with the one connection
// class, and the component object over the TCP transport.
#include "MediaLogin.h"
#include "TcpTransport.h"
#include "XvpConnection.h"
#include "XvpConnectionTestControl.h"

#include "CommonUtil/QzCLogUtil.h"
#include "ComponentEntryHelper.h"
#include "FrameWork.h"
#include "WBaseNotify.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <new>
#include <vector>

// Serves connection objects to a component host and keeps count of them, so that the host can ask
// whether the library may be unloaded. The exported entry fills a table of functions; a class
// request goes through GetClassObject to CreateConnection, which makes an object that owns one TCP
// transport and one media login. Session calls pass almost directly to the transport, while media
// login and start first ask MediaTransportAnswer for leave and then work on m_media. When the
// media connection is lost, the object logs in and starts again by itself, in that order, and
// reports the outcome to the watch record.
#define XVP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Connection objects alive in this library: raised by the constructor, lowered by the destructor
// and read by CanUnloadNow, which may run on different threads.
std::atomic<int32_t> g_objectCount{0};

// Time allowed for the media server to accept the connection and for each of its answers.
constexpr uint32_t kMediaAnswerTimeoutMs = 5000;

#ifdef VYN_TEST_POINTS
// Media transport operations refused by the test control, for every connection object. Only the
// builds that carry the tests have it: a shipped library neither exports nor reads it.
class XvpModuleControl final : public avcore::IXvpModuleTestControl {
public:
    // The two switches are independent, and an operation that is neither login nor start changes
    // nothing.
    void RefuseMediaTransport(int operation, bool on) override {
        if (operation == avcore::kXvpLoginMediaTransport) m_refuseLogin = on;
        if (operation == avcore::kXvpStartMediaTransport) m_refuseStart = on;
    }
    // Logins under way are left alone: a login still running will lower that counter when it ends,
    // and from a counter set to 0 the unsigned value would wrap round to 4294967295.
    void Reset() override {
        m_refuseLogin = m_refuseStart = false;
        RedirectMediaServer(nullptr);
        SetMediaKeepAlive(0);
        m_loginsCancelled = 0;
    }
    uint32_t MediaLoginsUnderWay() override { return m_loginsUnderWay.load(); }
    uint32_t MediaLoginsCancelled() override { return m_loginsCancelled.load(); }
    void LoginBegins() { ++m_loginsUnderWay; }
    // The cancelled count rises before the under-way count falls, so a test that waits for no
    // login under way and then reads the cancelled count finds this one included.
    void LoginEnded(bool endedByCancel) {
        if (endedByCancel) ++m_loginsCancelled;
        --m_loginsUnderWay;
    }
    void SetMediaKeepAlive(uint32_t milliseconds) override {
        xvptransport::MediaLogin::SetKeepAliveInterval(milliseconds);
    }
    void RedirectMediaServer(const char* address) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_redirect = address ? address : "";
    }
    // Whatever is not the login operation is answered with the start switch.
    bool Refused(int operation) const {
        return operation == avcore::kXvpLoginMediaTransport ? m_refuseLogin.load() : m_refuseStart.load();
    }
    // Returns a copy made under the lock, because another thread may replace the string while a
    // login reads it.
    std::string Redirect() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_redirect;
    }

private:
    std::atomic<bool> m_refuseLogin{false};
    std::atomic<bool> m_refuseStart{false};
    std::atomic<uint32_t> m_loginsUnderWay{0};
    std::atomic<uint32_t> m_loginsCancelled{0};
    std::mutex m_lock;
    std::string m_redirect;
};

// Built on first use and shared by the connection objects of the library, so a refusal or redirect
// set here reaches objects made before and after it.
XvpModuleControl& TheModuleControl() {
    static XvpModuleControl control;
    return control;
}

bool RefusedByTest(int operation) { return TheModuleControl().Refused(operation); }
std::string TestRedirect() { return TheModuleControl().Redirect(); }
void TestLoginBegins() { TheModuleControl().LoginBegins(); }
void TestLoginEnded(bool endedByCancel) { TheModuleControl().LoginEnded(endedByCancel); }
#else
bool RefusedByTest(int) { return false; }
std::string TestRedirect() { return std::string(); }
void TestLoginBegins() {}
void TestLoginEnded(bool) {}
#endif

// Has two IUnknown faces. The non-delegating one counts references on this object; the one
// inherited by the two interfaces forwards to the outer object when there is one. The outer object
// holds the non-delegating face and so controls this object's lifetime, while clients of the
// interfaces see a single identity.
class XvpConnectionObject final : public FRAMEWORKSDK::INonDelegatingUnknown,
                                  public avcore::IXvpConnection,
                                  public avcore::IXvpTestControl {
public:
    explicit XvpConnectionObject(IUnknown* outer)
        : m_outer(outer), m_aggregated(outer != nullptr) {
        ++g_objectCount;
        // Done in the constructor body, when the members declared after m_media exist too: the
        // callback comes on another thread and uses the call list, the watch lock and the watch
        // record.
        m_media.Watch([this] { OnMediaLost(); });
    }
    ~XvpConnectionObject() override {
        // Before any member goes: a loss being handled uses them.
        m_media.StopWatching();
        // Ends the open sessions and joins their workers, except one that is itself running this
        // destructor, before the lowered count can let CanUnloadNow answer S_OK.
        m_transport.Shutdown();
        --g_objectCount;
    }

    // Non-delegating face.
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == avcore::IID_IXvpConnection) {
            *object = static_cast<avcore::IXvpConnection*>(this);
        } else if (iid == avcore::IID_IXvpTestControl) {
            *object = static_cast<avcore::IXvpTestControl*>(this);
        } else if (iid == IID_IUnknown) {
            *object = static_cast<INonDelegatingUnknown*>(this);
            // Counted on this object even when aggregated, because the pointer handed out is the
            // non-delegating face and its release counts here as well.
            NonDelegatingAddRef();
            return S_OK;
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // For the two interfaces the reference goes where their Release will go: to the outer
        // object when aggregated, otherwise to m_refs.
        AddRef();
        return S_OK;
    }
    uint32_t NonDelegatingAddRef() override {
        int32_t n = ++m_refs;
        return n <= 1 ? 1u : uint32_t(n);
    }
    // The last release goes from 1 to 0, sets the count back to 1 and deletes. If destruction then
    // takes and drops a reference, the count runs 1, 2, 1 and stays above zero, so the delete is
    // not entered again.
    uint32_t NonDelegatingRelease() override {
        int32_t n = --m_refs;
        if (n > 0) return uint32_t(n);
        m_refs = 1;  // a reference taken while destroying cannot destroy twice
        delete this;
        return 0;
    }

    // IUnknown of the interfaces: through the controlling object.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (m_aggregated) return m_outer->QueryInterface(iid, object);
        return NonDelegatingQueryInterface(iid, object);
    }
    uint32_t AddRef() override { return m_aggregated ? m_outer->AddRef() : NonDelegatingAddRef(); }
    uint32_t Release() override { return m_aggregated ? m_outer->Release() : NonDelegatingRelease(); }

    // IXvpConnection.
    HRESULT Reserved4() override { return E_NOTIMPL; }
    void Shutdown() override {
        QZLOG("XvpConnection::Shutdown\n");
        // Comes first because it sets the flag that MediaTransportAnswer reads: a login or start
        // that asks from then on, including a renewal from OnMediaLost, gets E_FAIL.
        m_transport.Shutdown();
        // A media login or an answer under way is not waited for (End takes the lock it holds).
        m_media.Cancel(true);
        m_media.End();
    }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    // Both steps talk to the media server named by SetMediaServer, unless the test control refuses.
    HRESULT StartMediaTransport() override {
        // Recorded before the refusal check, so the list for the tests also holds calls that were
        // refused.
        RecordMediaCall(avcore::kXvpStartMediaTransport);
        HRESULT hr = MediaTransportAnswer(avcore::kXvpStartMediaTransport, "StartMediaTransport");
        if (hr < 0) return hr;
        hr = m_media.Start(kMediaAnswerTimeoutMs);
        QZLOG("XvpConnection::StartMediaTransport: %s.\n", hr < 0 ? "failed" : "ready");
        return hr;
    }
    HRESULT LoginMediaTransport() override {
        RecordMediaCall(avcore::kXvpLoginMediaTransport);
        HRESULT hr = MediaTransportAnswer(avcore::kXvpLoginMediaTransport, "LoginMediaTransport");
        if (hr < 0) {
            // A refused login also ends the media session that may exist from an earlier one; a
            // refused start leaves it as it is.
            m_media.End();
            return hr;
        }
        const std::string redirect = TestRedirect();
        if (!redirect.empty()) {
            avcore::XvpMediaServer server{};
            // The strict comparison leaves room for the terminating zero, which the cleared array
            // supplies. A redirect that does not fit is passed over and the login uses the server
            // already set.
            if (m_media.GetServer(&server) && redirect.size() < sizeof(server.address)) {
                std::memset(server.address, 0, sizeof(server.address));
                redirect.copy(server.address, redirect.size());
                m_media.SetServer(server);
                QZLOG("XvpConnection::LoginMediaTransport: redirected to %s by the test control.\n", redirect.c_str());
            }
        }
        TestLoginBegins();
        bool endedByCancel = false;
        hr = m_media.Login(kMediaAnswerTimeoutMs, &endedByCancel);
        // Counts as cancelled only when both signs agree: the login gave E_ABORT and reported that
        // the cancel ended it.
        TestLoginEnded(hr == E_ABORT && endedByCancel);
        QZLOG("XvpConnection::LoginMediaTransport: %s.\n", hr < 0 ? "failed" : "logged in");
        return hr;
    }

    // Returns 0 when no session is made, which is never a valid session number. The application id
    // is only logged.
    uint16_t CreateSession(const char* link, int32_t sessionType, uint16_t appId,
                           const WBASE_NOTIFY* notify) override {
        if (!link) return 0;
        if (sessionType != 0) {
            QZLOG("XvpConnection::CreateSession: session type %d is not served.\n", sessionType);
            return 0;
        }
        xvptransport::TcpTransport::NotifyFn fn;
        if (notify) {
            // The record is copied into the callback because the session's worker calls it long
            // after this function has returned. Without a record the callback stays empty, no
            // signal is sent, and the owner has to ask Receive by itself.
            WBASE_NOTIFY copy = *notify;
            // The result goes back to the transport, where 0 means not delivered and makes the
            // next packet signal again.
            fn = [copy](uint16_t session) { return WBaseNotifyCall(&copy, 0, session, 0); };
        }
        uint16_t session = m_transport.CreateSession(link, std::move(fn));
        QZLOG("XvpConnection::CreateSession link:%s, appid:%u, session:%u.\n", link, unsigned(appId),
              unsigned(session));
        return session;
    }
    HRESULT Send(uint16_t session, const void* data, uint32_t length) override {
        return m_transport.Send(session, data, length);
    }
    int32_t GetSessionAddress(uint16_t session, avcore::XvpSessionAddress* address) override {
        return m_transport.GetSessionAddress(session, address);
    }
    // The packet stays valid until the next Receive for the same session. The transport signals
    // when a packet enters an empty queue, so the owner should call this until it returns null:
    // with three packets waiting and one taken, a fourth brings no new signal.
    const avcore::SessionPacket* Receive(uint16_t session) override { return m_transport.Receive(session); }
    void CloseSession(uint16_t session) override {
        QZLOG("XvpConnection::CloseSession session:%u.\n", unsigned(session));
        m_transport.CloseSession(session);
    }
    HRESULT SetMediaServer(const avcore::XvpMediaServer* server) override {
        // The search for a zero stays within the array, so an address that fills it without a
        // terminator is turned down before it can be read as a string.
        if (!server || !std::memchr(server->address, 0, sizeof(server->address))) {
            QZLOG("XvpConnection::SetMediaServer: no record or an unterminated address.\n");
            return E_INVALIDARG;
        }
        m_media.SetServer(*server);
        return S_OK;
    }
    HRESULT GetMediaSession(avcore::XvpMediaSession* out) override { return m_media.Session(out); }
    HRESULT CancelMediaTransport(int32_t cancel) override {
        QZLOG("XvpConnection::CancelMediaTransport %d.\n", int(cancel != 0));
        m_media.Cancel(cancel != 0);
        return S_OK;
    }
    HRESULT SubscribeMedia(uint32_t user, uint8_t type, uint8_t id, int32_t on) override {
        HRESULT hr = m_media.Subscribe(user, type, id, on != 0, kMediaAnswerTimeoutMs);
        QZLOG("XvpConnection::SubscribeMedia user:%u type:%u id:%u on:%d: %s.\n", user, unsigned(type),
              unsigned(id), int(on != 0), hr < 0 ? "failed" : "done");
        return hr;
    }

    // Keeps a copy, so the caller's record need not outlive the call. Null ends the watch by
    // clearing the flag, and the old record is then ignored.
    HRESULT WatchMediaTransport(const WBASE_NOTIFY* notify) override {
        std::lock_guard<std::mutex> guard(m_watchLock);
        m_hasWatch = notify != nullptr;
        if (notify) m_watch = *notify;
        return S_OK;
    }
    // Gives the later of the two times: 5000 from the transport and 7200 from the media login give
    // 7200. Both must be on the same steady clock for this to mean anything.
    HRESULT GetLastReceiptTime(int64_t* steadyMs) override {
        if (!steadyMs) return E_POINTER;
        *steadyMs = std::max(m_transport.LastReceiptMs(), m_media.LastReceiptMs());
        return S_OK;
    }

    // IXvpTestControl.
    HRESULT DropSession(uint16_t session) override { return m_transport.DropSession(session); }
    void FailNextSends(uint32_t count) override { m_transport.FailNextSends(count); }
    void SetConnectTimeout(uint32_t ms) override { m_transport.SetConnectTimeout(ms); }
    void SetMaxPacketLength(uint32_t bytes) override { m_transport.SetMaxPacketLength(bytes); }
    uint32_t GetSessionCount() override { return m_transport.GetSessionCount(); }
    uint32_t GetNotifyCount(uint16_t session) override { return m_transport.GetNotifyCount(session); }
    // Swapping with an empty list hands over the calls in the order they were made and clears the
    // record in one step, so a call made meanwhile lands in the next list.
    std::vector<int> TakeMediaTransportCalls() override {
        std::lock_guard<std::mutex> guard(m_mediaCallLock);
        std::vector<int> calls;
        calls.swap(m_mediaCalls);
        return calls;
    }

private:
    std::atomic<int32_t> m_refs{0};
    IUnknown* m_outer;  // the controlling object when aggregated
    bool m_aggregated;
    xvptransport::TcpTransport m_transport;
    xvptransport::MediaLogin m_media;
    std::mutex m_mediaCallLock;
    std::vector<int> m_mediaCalls;
    std::mutex m_watchLock;
    bool m_hasWatch = false;
    WBASE_NOTIFY m_watch{};

    // On the media login's watching thread: the session is logged in and started again as the
    // caller did, and the outcome is told to the watch record.
    void OnMediaLost() {
        QZLOG("XvpConnection: the media control connection was lost, logging in again.\n");
        HRESULT hr = LoginMediaTransport();
        // Start is tried only after a successful login, so hr holds the first failure, and the
        // watcher hears "renewed" only when both steps worked.
        if (hr >= 0) hr = StartMediaTransport();
        WBASE_NOTIFY notify{};
        {
            // The record is copied under the lock and called after it is released, so a callback
            // that calls WatchMediaTransport does not block on a lock its own thread holds.
            std::lock_guard<std::mutex> guard(m_watchLock);
            if (!m_hasWatch) return;
            notify = m_watch;
        }
        WBaseNotifyCall(&notify, hr >= 0 ? avcore::kXvpMediaSessionRenewed : avcore::kXvpMediaSessionClosed, 0, 0);
    }

    // The gate before login and start: a negative result means the caller must stop before it
    // touches the media server.
    HRESULT MediaTransportAnswer(int operation, const char* name) {
        if (RefusedByTest(operation)) {
            QZLOG("XvpConnection::%s: refused.\n", name);
            return E_FAIL;
        }
        if (m_transport.IsShutDown()) {
            QZLOG("XvpConnection::%s: the connection is shut down.\n", name);
            return E_FAIL;
        }
        return S_OK;
    }
    void RecordMediaCall(int operation) {
        std::lock_guard<std::mutex> guard(m_mediaCallLock);
        m_mediaCalls.push_back(operation);
    }
};

// The new object starts with a count of zero, so whoever receives it must take the first
// reference. Failed allocation gives null and E_OUTOFMEMORY.
FRAMEWORKSDK::INonDelegatingUnknown* CreateConnection(IUnknown* outer, IUnknown* /*framework*/, HRESULT* result) {
    if (!result) return nullptr;
    auto* object = new (std::nothrow) XvpConnectionObject(outer);
    *result = object ? S_OK : E_OUTOFMEMORY;
    return object;
}

// Passed as a template argument to the entry helpers, so it has to remain an object with static
// storage.
const ComponentClassEntry g_classTable[] = {
    {u"XvpConnection", &avcore::CLSID_SessionManager2, 0, &CreateConnection},
};

// The answer is logged before the log is reset, and the reset happens even when objects are still
// alive.
HRESULT CanUnloadNow() {
    HRESULT answer = g_objectCount.load() == 0 ? S_OK : S_FALSE;
    QZLOG("XvpTransport WDllCanUnloadNow :%d.\n", int(answer));
    // The log centre may go with the framework; the next class request opens the module again.
    ResetLogUtil();
    return answer;
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IUnknown* framework, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Done on each request, since CanUnloadNow may have reset the log since the last one.
    InitLogUtil(framework, 1, "XvpTransport");
    // Aggregation asks for the inner object's IUnknown only.
    if (outer && iid != IID_IUnknown) return E_NOINTERFACE;
    return componententry::GetClassObject<g_classTable>(clsid, iid, outer, framework, object);
}

}  // namespace

#ifdef VYN_TEST_POINTS
XVP_EXPORT avcore::IXvpModuleTestControl* XvpModuleTestControl() { return &TheModuleControl(); }
#endif

// Exported under its plain C name so that it can be looked up by name; the host reaches the other
// functions through the table filled here.
XVP_EXPORT HRESULT QzDll(ComponentModuleTable* table) {
    return componententry::FillModuleTable(table, &componententry::GetVersion,
                                           &componententry::GetClassTable<g_classTable>, &CanUnloadNow,
                                           &GetClassObject);
}
