// Recording fakes of the three outside managers for the front side's tests. Each call is written
// into one shared log (in call order across the fakes); a fake is put in place of its class id
// through the framework stand-in's test control, so the meeting application creates it as it
// would create the real component.
#pragma once

#include "CallLog.h"
#include "KorvaneTestControl.h"
#include "MeetingManagers.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fronttest {

using vyntest::CallLog;

// Reference counting of a fake the test owns: the count is kept for checks, nothing is deleted.
template <typename Interface>
class FakeObject : public Interface {
public:
    // The log is kept by reference and must outlive the fake. The given id is the one interface,
    // besides IUnknown, that QueryInterface will answer.
    FakeObject(CallLog& log, const IID& iid) : m_log(log), m_iid(iid) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid != IID_IUnknown && iid != m_iid) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Interface*>(this);
        // The caller receives its own reference, as COM requires, and has to release it.
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return ++m_refs; }
    // Returns the count that is left and deletes nothing at zero, because the test owns the
    // object.
    uint32_t Release() override { return --m_refs; }
    // The signed count lets a test see one release too many as -1, where Release itself would
    // return a huge unsigned number.
    int References() const { return m_refs.load(); }

protected:
    CallLog& m_log;

private:
    IID m_iid;
    std::atomic<int> m_refs{0};
};

// Handed out by FakeMeetingManager as a plain pointer without reference counting; it lives as long
// as that manager.
class FakeLoginContext : public meetingmanager::ILoginContext {
public:
    explicit FakeLoginContext(CallLog& log) : m_log(log) {}
    void Clear() override { m_log.Add("mm.LoginContext.Clear"); }

private:
    CallLog& m_log;
};

// Setters log their name and text through Text and succeed. Requests go through Request, which
// logs the name and returns a new handle but sends no answer: the test delivers that itself
// through Notify(), with the same handle.
class FakeMeetingManager : public FakeObject<meetingmanager::IMeetingManager> {
public:
    explicit FakeMeetingManager(CallLog& log)
        : FakeObject(log, meetingmanager::IID_IMeetingManager), m_context(log)
    {
    }

    // Handles are handed out from 1 upwards, so a response can be stored before its request is
    // made. A second call for the same handle replaces the first response.
    void SetResponse(uint32_t handle, std::shared_ptr<const meetingmanager::Response> response)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_responses[handle] = std::move(response);
    }
    // Null until SetNotify has been called and again after a matching RemoveNotify, so wait for
    // the registration before using it.
    meetingmanager::IMeetingManagerNotify* Notify() const { return m_notify.load(); }
    // Returns a copy taken under the lock, so the caller can read it while another thread runs
    // Initialize.
    std::string Document()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_document;
    }

    HRESULT Initialize(webrequest::IWebRequest*, int language, const char* serverConfig, int flags) override
    {
        {
            // The inner block ends the lock before the log is written, so this lock is not held
            // while calling into the log.
            std::lock_guard<std::mutex> guard(m_lock);
            // A null configuration is kept as an empty document, since a std::string must not be
            // built from null.
            m_document = serverConfig ? serverConfig : "";
        }
        m_log.Add("mm.Initialize " + std::to_string(language) + " " + std::to_string(flags));
        return S_OK;
    }
    HRESULT SetDeviceId(const char* id) override { return Text("mm.SetDeviceId", id); }
    HRESULT SetProductId(const char* id) override { return Text("mm.SetProductId", id); }
    HRESULT SetClientVersion(const char* version) override { return Text("mm.SetClientVersion", version); }
    HRESULT SetClientInfo(const char*, const char*) override { return Text("mm.SetClientInfo", ""); }
    HRESULT SetInterfaceHomepage(const char* address) override { return Text("mm.SetInterfaceHomepage", address); }
    HRESULT SetServiceHomepages(const char* analysis, const char* config, const char* ops) override
    {
        // The three addresses are joined with blanks into one log entry; none of them may be null,
        // as they go straight into std::string.
        return Text("mm.SetServiceHomepages", (std::string(analysis) + " " + config + " " + ops).c_str());
    }
    HRESULT SelectPublicCloud() override { return Text("mm.SelectPublicCloud", ""); }
    HRESULT SetPrivateConfigAddresses(const char*, const char*, const char*) override
    {
        // The entry carries no arguments, so a test can check that the call was made but not which
        // addresses it had.
        return Text("mm.SetPrivateConfigAddresses", "");
    }
    HRESULT SetResourceServerUrl(const char* url) override { return Text("mm.SetResourceServerUrl", url); }
    std::string GetAccessToken() override { return {}; }
    int64_t GetTokenIssueTime() override { return tokenIssueTime.load(); }
    int64_t GetTokenLifetime() override { return tokenLifetime.load(); }
    std::shared_ptr<const meetingmanager::Response> GetResponse(uint32_t handle) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_responses.find(handle);
        // An unknown handle gives null, which callers must expect when no response was stored.
        return found == m_responses.end() ? nullptr : found->second;
    }
    void Uninitialize() override { m_log.Add("mm.Uninitialize"); }
    HRESULT ResetServerAddresses() override { return Text("mm.ResetServerAddresses", ""); }
    HRESULT SetServerAddress(const char* type, const char* address) override
    {
        return Text("mm.SetServerAddress", (std::string(type) + " " + address).c_str());
    }
    HRESULT SetH5Page(const char* page, const meetingmanager::H5PageInfo& info) override
    {
        return Text("mm.SetH5Page", (std::string(page) + " " + info.url + " " + info.version).c_str());
    }
    HRESULT SetErrorReportFtpInfo(const meetingmanager::ErrorReportFtpInfo&) override
    {
        return Text("mm.SetErrorReportFtpInfo", "");
    }
    HRESULT ApplyServerType() override { return Text("mm.ApplyServerType", ""); }
    void CancelRequest(uint32_t handle) override { m_log.Add("mm.CancelRequest " + std::to_string(handle)); }
    void CancelAllRequests() override { m_log.Add("mm.CancelAllRequests"); }
    HRESULT SetNotify(meetingmanager::IMeetingManagerNotify* notify) override
    {
        // There is one slot: a later registration replaces the earlier one.
        m_notify = notify;
        return Text("mm.SetNotify", "");
    }
    HRESULT RemoveNotify(meetingmanager::IMeetingManagerNotify* notify) override
    {
        // Clears the slot only if it still holds this notify, so a late removal by an old listener
        // does not drop a newer one. The call is logged either way.
        m_notify.compare_exchange_strong(notify, nullptr);
        return Text("mm.RemoveNotify", "");
    }
    uint32_t AccessUser(const char*, const char*, const char*) override { return Request("mm.AccessUser"); }
    uint32_t RefreshToken() override { return Request("mm.RefreshToken"); }
    uint32_t QueryUserFunction() override { return Request("mm.QueryUserFunction"); }
    uint32_t QueryUserInfo() override { return Request("mm.QueryUserInfo"); }
    uint32_t QueryMeetingRoomSimpleInfo(uint32_t) override { return Request("mm.QueryMeetingRoomSimpleInfo"); }
    uint32_t QueryPaasAuthInfo() override { return Request("mm.QueryPaasAuthInfo"); }
    // Logs the same text as the overload without a parameter, so the log does not show which of
    // the two was called.
    uint32_t QueryPaasAuthInfo(int32_t) override { return Request("mm.QueryPaasAuthInfo"); }
    meetingmanager::ILoginContext* GetLoginContext() override { return &m_context; }
    uint32_t QueryAllServerAddress(const char* address, bool) override
    {
        const std::string call = "mm.QueryAllServerAddress " + std::string(address);
        // A refused query returns 0, uses up no handle and does not run onRequest. Accepted
        // requests start at 1, so 0 cannot be mistaken for one of them here.
        if (refuseAllServerQueries.load()) {
            m_log.Add(call + " refused");
            return 0;
        }
        return Request(call.c_str());
    }
    uint32_t QueryNetFeature(int32_t) override { return Request("mm.QueryNetFeature"); }
    uint32_t QueryLocalFeature(const meetingmanager::LocalFeatureRequest&) override
    {
        return Request("mm.QueryLocalFeature");
    }
    HRESULT SetLoginText(const char* text) override { return Text("mm.SetLoginText", text); }
    int32_t GetInsideValue() override { return 0; }

    std::atomic<int64_t> tokenIssueTime{0}; // ms
    std::atomic<int64_t> tokenLifetime{0};  // s
    // The address document's queries are refused as the real manager refuses a plain http one.
    std::atomic<bool> refuseAllServerQueries{false};
    // Runs inside every request with its handle, before the request returns it.
    std::function<void(uint32_t)> onRequest;

private:
    // Null or empty text adds nothing, not even the blank. For example, SetProductId("p1") logs
    // "mm.SetProductId p1", while SetProductId(nullptr) logs just "mm.SetProductId".
    HRESULT Text(const char* name, const char* text)
    {
        std::string call = name;
        if (text && *text) call += std::string(" ") + text;
        m_log.Add(call);
        return S_OK;
    }
    uint32_t Request(const char* name)
    {
        // Logged before the handle is made and the hook runs, so calls made from inside the hook
        // appear after this entry.
        m_log.Add(name);
        const uint32_t handle = ++m_nextHandle;
        // Runs on the caller's thread without m_lock held, so the hook may call SetResponse for
        // this handle. An answer sent from here reaches the listener before the request has
        // returned the handle.
        if (onRequest) onRequest(handle);
        return handle;
    }

    // Guards m_responses and m_document; the notify pointer and the handle counter are atomic
    // instead.
    std::mutex m_lock;
    std::map<uint32_t, std::shared_ptr<const meetingmanager::Response>> m_responses;
    std::string m_document;
    std::atomic<meetingmanager::IMeetingManagerNotify*> m_notify{nullptr};
    // Incremented before use, so the first request gets 1.
    std::atomic<uint32_t> m_nextHandle{0};
    FakeLoginContext m_context;
};

// Records the start and stop calls without running a login. The test drives the rest by calling
// the stored notify and source itself.
class FakeLoginManager : public FakeObject<loginmanager::ILoginManager> {
public:
    explicit FakeLoginManager(CallLog& log) : FakeObject(log, loginmanager::IID_ILoginManager) {}

    HRESULT SetNotify(loginmanager::INotify* notify, loginmanager::IDataSource* source) override
    {
        // The parameters hide the members of the same name, so this-> is needed to reach the
        // members.
        this->notify = notify;
        this->source = source;
        m_log.Add("lm.SetNotify");
        return S_OK;
    }
    void UnInit() override { m_log.Add("lm.UnInit"); }
    // The factory is not kept, so registered steps are never created by this fake; the log shows
    // just the id.
    HRESULT RegisterWorkFlow(int id, loginmanager::WorkFlowFactory, void*) override
    {
        m_log.Add("lm.RegisterWorkFlow " + std::to_string(id));
        return S_OK;
    }
    int StartUpdateServer() override
    {
        m_log.Add("lm.StartUpdateServer");
        // The call is already logged and the start has not yet returned, which lets a test act in
        // between, for instance by changing startResult for this very call.
        if (onUpdateServer) onUpdateServer();
        return startResult.load();
    }
    int StartAccountLogin() override
    {
        m_log.Add("lm.StartAccountLogin");
        return startResult.load();
    }
    int StartAnonymousLogin(int flag) override
    {
        m_log.Add("lm.StartAnonymousLogin " + std::to_string(flag));
        return startResult.load();
    }
    void StopLogin() override { m_log.Add("lm.StopLogin"); }
    int StartStartup(bool notOwnRoom, int reconnect) override
    {
        // The flag is written as 0 or 1: StartStartup(true, 2) logs "lm.StartStartup 1 2".
        m_log.Add("lm.StartStartup " + std::to_string(notOwnRoom) + " " + std::to_string(reconnect));
        return startResult.load();
    }
    void EndMeeting() override { m_log.Add("lm.EndMeeting"); }

    std::atomic<loginmanager::INotify*> notify{nullptr};
    std::atomic<loginmanager::IDataSource*> source{nullptr};
    std::atomic<int> startResult{0}; // what every start call returns
    std::function<void()> onUpdateServer; // runs inside StartUpdateServer, before it returns
};

// The user's presence text; GetText fails while getOk is off.
class FakeUserState : public onlinemanager::IPaasUserState {
public:
    explicit FakeUserState(CallLog& log) : m_log(log) {}
    onlinemanager::OnlineResult SetText(const char16_t* text) override
    {
        // Null is treated as empty text.
        std::u16string value = text ? text : u"";
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_text = value;
        }
        // Each UTF-16 unit is narrowed to one char, so the log entry is faithful for ASCII text
        // only; the stored text keeps its full width.
        m_log.Add("state.SetText " + std::string(value.begin(), value.end()));
        return onlinemanager::OnlineResult{1, 0};
    }
    onlinemanager::OnlineResult GetText(char16_t* buffer, int capacity) override
    {
        m_log.Add("state.GetText " + std::to_string(capacity));
        std::lock_guard<std::mutex> guard(m_lock);
        // The terminator needs room as well: a text of 5 units fails with capacity 5 and fits with
        // 6. On failure the buffer is left untouched, nothing is cut.
        if (!getOk || !buffer || capacity <= 0 || m_text.size() >= static_cast<size_t>(capacity))
            return onlinemanager::OnlineResult{0, 1};
        std::copy(m_text.begin(), m_text.end(), buffer);
        buffer[m_text.size()] = 0;
        return onlinemanager::OnlineResult{1, 0};
    }
    // Sets the text without a log entry, so a test can prepare it without disturbing the calls it
    // checks.
    void Put(const std::u16string& text)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text = text;
    }

    std::atomic<bool> getOk{true};

private:
    CallLog& m_log;
    std::mutex m_lock;
    std::u16string m_text;
};

// Outcomes are chosen in advance through the public switches, and the calls return at once. Later
// events have to be sent by the test through the stored notify or strategy pointer.
class FakePaasOnline : public onlinemanager::IPaasOnline {
public:
    explicit FakePaasOnline(CallLog& log) : m_log(log), m_state(log) {}
    void AddNotify(onlinemanager::IPaasOnlineNotify* notify) override
    {
        this->notify = notify;
        m_log.Add("paas.AddNotify");
    }
    void RemoveNotify(onlinemanager::IPaasOnlineNotify* notify) override
    {
        // A listener that is no longer the registered one changes nothing. On a mismatch the
        // exchange overwrites just the local parameter.
        this->notify.compare_exchange_strong(notify, nullptr);
        m_log.Add("paas.RemoveNotify");
    }
    onlinemanager::OnlineResult QueryPaasAccess(onlinemanager::LoginParam*) override
    {
        return Done("QueryPaasAccess", accessOk);
    }
    onlinemanager::OnlineResult LoginPaas(onlinemanager::LoginParam*, bool force) override
    {
        // Forced logins get their own log text, so a test can tell the two kinds apart.
        return Done(force ? "LoginPaas force" : "LoginPaas", loginOk);
    }
    onlinemanager::OnlineResult GetStateValue(int kind, char16_t* buffer, int capacity) override
    {
        std::u16string text;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Copied under the lock, so the caller's buffer is filled without holding it.
            text = m_stateText;
        }
        if (buffer && capacity > 0) {
            // Unlike GetText of the user state, this cuts a long text and keeps one unit for the
            // terminator: "abcdef" with capacity 4 becomes "abc".
            const size_t count = std::min(text.size(), static_cast<size_t>(capacity - 1));
            std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), buffer);
            buffer[count] = 0;
        }
        return Done(("GetStateValue " + std::to_string(kind)).c_str(), true);
    }
    int GetUserState(onlinemanager::IPaasUserState** state) override
    {
        // While userStateOk is off the caller's pointer is set to null and -1 is returned. The
        // state object is a member, so no reference is counted.
        if (state) *state = userStateOk ? &m_state : nullptr;
        m_log.Add("paas.GetUserState");
        return userStateOk ? 0 : -1;
    }
    onlinemanager::OnlineResult Logout() override { return Done("Logout", true); }
    onlinemanager::OnlineResult AcknowledgeReconnect() override { return Done("AcknowledgeReconnect", true); }
    void SetReconnectionStrategy(onlinemanager::IReconnectionStrategy* strategy) override
    {
        this->strategy = strategy;
        // Removing the strategy is logged differently from setting one, so tests can check that it
        // was taken back.
        m_log.Add(strategy ? "paas.SetReconnectionStrategy" : "paas.SetReconnectionStrategy null");
    }
    void SetStateText(const std::u16string& text)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stateText = text;
    }

    std::atomic<bool> accessOk{true};
    std::atomic<bool> loginOk{true};
    std::atomic<onlinemanager::IPaasOnlineNotify*> notify{nullptr};
    std::atomic<onlinemanager::IReconnectionStrategy*> strategy{nullptr};
    std::atomic<bool> userStateOk{false};
    FakeUserState& UserState() { return m_state; }

private:
    // Shared ending of the calls that report success or failure: it adds the "paas." prefix, logs,
    // and turns the switch into the success field.
    onlinemanager::OnlineResult Done(const char* name, bool ok)
    {
        m_log.Add(std::string("paas.") + name);
        onlinemanager::OnlineResult result;
        result.success = ok ? 1 : 0;
        return result;
    }
    CallLog& m_log;
    std::mutex m_lock;
    std::u16string m_stateText;
    FakeUserState m_state;
};

// Offers one online service, the member m_paas. Tunnels and the extra connection are refused with
// -1 and a null pointer, and those refusals are not logged.
class FakeOnlineManager : public FakeObject<onlinemanager::IOnlineManager> {
public:
    explicit FakeOnlineManager(CallLog& log) : FakeObject(log, onlinemanager::IID_IOnlineManager), m_paas(log) {}

    HRESULT Init(webrequest::IWebRequest*) override
    {
        m_log.Add("om.Init");
        return S_OK;
    }
    int GetPaasOnline(onlinemanager::IPaasOnline** online) override
    {
        m_log.Add("om.GetPaasOnline");
        // Logged before this check, so a failed attempt is visible too. On failure the caller's
        // pointer is not written.
        if (!online || failPaasOnline) return -1;
        *online = &m_paas;
        return 0;
    }
    int GetMeetingTunnel(int, onlinemanager::IMeetingTunnel** tunnel) override
    {
        if (tunnel) *tunnel = nullptr;
        return -1;
    }
    void UnInit() override { m_log.Add("om.UnInit"); }
    int GetXvpConnectionForAVMP(IUnknown** connection) override
    {
        if (connection) *connection = nullptr;
        return -1;
    }
    // Gives the test the same object the application gets from GetPaasOnline, so switches set here
    // affect its calls.
    FakePaasOnline& Paas() { return m_paas; }
    std::atomic<bool> failPaasOnline{false};

private:
    FakePaasOnline m_paas;
};

} // namespace fronttest
