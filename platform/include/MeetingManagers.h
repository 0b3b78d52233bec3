// The three outside managers the login side drives: the online manager (PaaS presence, its
// reconnection and the meeting tunnel), the meeting manager (the login's web requests) and the
// login manager (runs the login sequences built from the steps the SDK registers).
//
// Operations keep, in a comment, the number by which other parts of the system name them
// (QueryInterface being 1). Only those numbers are fixed; the stand-ins and the SDK compile from
// this one header, so nothing depends on the place of an operation in the table.
#pragma once

#include "PlatformTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace webrequest {
class IWebRequest;
}

namespace onlinemanager {

// {4022BD11-A92F-4F6D-9031-EEB92E998806}
constexpr GUID CLSID_OnlineManager = {0x4022BD11, 0xA92F, 0x4F6D, {0x90, 0x31, 0xEE, 0xB9, 0x2E, 0x99, 0x88, 0x06}};
// {36E271A8-9587-4184-A36E-4816B33820AA}
constexpr GUID IID_IOnlineManager = {0x36E271A8, 0x9587, 0x4184, {0xA3, 0x6E, 0x48, 0x16, 0xB3, 0x38, 0x20, 0xAA}};

// The PaaS login parameters: one shared record per login.
struct LoginParam {
    int32_t user_id = 0;
    int32_t company_id = 0;
    uint8_t account_verified = 0;  // 1 once the user was verified by account
    std::u16string app_id;         // the PaaS authorisation's entry for "PC"
    int32_t terminal_type = 0;     // the current terminal type of the client
    std::u16string device_id;      // the client's device identifier
    std::u16string auth_user;      // first narrow text of the PaaS authorisation
    std::u16string auth_token;     // second narrow text of the PaaS authorisation
    std::u16string access_address; // the PaaS access address
    std::u16string extra_text;
};

// What the PaaS-online object, its user state and the meeting tunnel answer: the first byte says
// whether the operation succeeded.
struct OnlineResult {
    uint8_t success = 0;
    int32_t code = 0;
};

class IReconnectionNotify {
public:
    virtual void OnReadyReconnect(int disconnectType) { (void)disconnectType; }
    virtual void OnReconnectStart(int disconnectType) { (void)disconnectType; }
    virtual void OnReconnectSucess(int disconnectType) { (void)disconnectType; }
    virtual void OnReconnectFailed(int disconnectType, int reason)
    {
        (void)disconnectType;
        (void)reason;
    }

protected:
    virtual ~IReconnectionNotify() = default;
};

class IPaasOnlineNotify : public IReconnectionNotify {
public:
    virtual void OnOnline() {}
    virtual void OnOffline(int code) { (void)code; }
};

// Supplied by the SDK: the online manager asks it when to try a reconnection.
class IReconnectionStrategy {
public:
    virtual ~IReconnectionStrategy() = default;
    // 1 = reconnect now, 0 = not yet.
    virtual int ShouldReconnect() = 0;
    virtual bool Reset(unsigned value) = 0;
};

// The user's presence state text kept by the PaaS connection.
class IPaasUserState {
public:
    virtual OnlineResult SetText(const char16_t* text) = 0;
    virtual OnlineResult GetText(char16_t* buffer, int capacity) = 0;

protected:
    virtual ~IPaasUserState() = default;
};

// The PaaS-online object; plain member calls, owned by the online manager.
class IPaasOnline {
public:
    virtual void AddNotify(IPaasOnlineNotify* notify) = 0;
    virtual void RemoveNotify(IPaasOnlineNotify* notify) = 0;
    virtual OnlineResult QueryPaasAccess(LoginParam* param) = 0;
    virtual OnlineResult LoginPaas(LoginParam* param, bool force) = 0;
    // The text of state `kind` into `buffer` (capacity in UTF-16 units, terminator included).
    // Kind 0 becomes "true" once the connection can carry the meeting tunnel.
    virtual OnlineResult GetStateValue(int kind, char16_t* buffer, int capacity) = 0;
    virtual int GetUserState(IPaasUserState** state) = 0;
    virtual OnlineResult Logout() = 0;
    virtual OnlineResult AcknowledgeReconnect() = 0;
    // Null removes the strategy.
    virtual void SetReconnectionStrategy(IReconnectionStrategy* strategy) = 0;

protected:
    virtual ~IPaasOnline() = default;
};

class IMeetingTunnelNotify {
public:
    virtual void OnJoinMeeting(int error) { (void)error; }
    virtual void OnTunnelEvent2(int value) { (void)value; }
    virtual void OnTunnelEvent3(int value) { (void)value; }
    virtual void OnTunnelEvent4(int value) { (void)value; }

protected:
    virtual ~IMeetingTunnelNotify() = default;
};

// The join input of a tunnel to the meeting's AV server (tunnel type 2).
struct TunnelJoinParam {
    GUID group{};               // the AV server's id
    uint32_t room_user_id = 0;
    uint32_t check_code = 0;
    uint16_t app_id = 0;
    std::u16string address;     // first address of the AV server, may be empty
};

class IMeetingTunnel {
public:
    virtual void AddNotify(IMeetingTunnelNotify* notify) = 0;
    virtual void RemoveNotify(IMeetingTunnelNotify* notify) = 0;
    // Success means the join was accepted; its outcome comes through OnJoinMeeting.
    virtual OnlineResult JoinMeeting(const TunnelJoinParam* param) = 0;
    virtual OnlineResult LeaveMeeting() = 0;

protected:
    virtual ~IMeetingTunnel() = default;
};

class IOnlineManager : public IUnknown {
public:
    // 4: initialisation with the web-request component; 0 on success.
    virtual HRESULT Init(webrequest::IWebRequest* webRequest) = 0;
    // 5: 0 with the PaaS-online object.
    virtual int GetPaasOnline(IPaasOnline** online) = 0;
    // 6: 0 with a tunnel of `type` (1 through the PaaS connection, 2 to the AV server).
    virtual int GetMeetingTunnel(int type, IMeetingTunnel** tunnel) = 0;
    // 8: shutdown, before the last release.
    virtual void UnInit() = 0;
    // The connection the media processor logs in through, no new reference; 0 with it.
    virtual int GetXvpConnectionForAVMP(IUnknown** connection) = 0;
};

} // namespace onlinemanager

namespace meetingmanager {

// {B6F5A8BE-8E17-45D4-B0B6-10AE7C4F621B}
constexpr GUID CLSID_MeetingManager = {0xB6F5A8BE, 0x8E17, 0x45D4, {0xB0, 0xB6, 0x10, 0xAE, 0x7C, 0x4F, 0x62, 0x1B}};
// {CA781C74-474C-411A-B80F-89B615ED205C}
constexpr GUID IID_IMeetingManager = {0xCA781C74, 0x474C, 0x411A, {0xB8, 0x0F, 0x89, 0xB6, 0x15, 0xED, 0x20, 0x5C}};

// The answer records carry named fields. Where callers count words of the original records, the
// names stand for these words (word 1 is the first 32-bit word):
//
//   record              word / position            field
//   RoomSimpleInfo      word 1                     result (1 = success)
//                       word 9                     company_id
//                       word 10                    room_word
//   UserInfo            word 1                     result (1 = success)
//                       word 26                    user_id
//                       word 57, "third integer"   company_id
//                       "fourth integer"           user_word
//                       text after word 50         user_text (first text)
//                       second text                account
//                       third text                 token
//                       ninth text                 display_name
//                       last text                  user_key
//   response            first byte                 timed_out
//                       second word                transport_error (libcurl error)
//                       third word                 http_status
//                       text map                   texts
//   PaasAuthInfo        word 1                     result (1 = success)
//   UserFunction        word 1                     result (1 = success)
//   AllServerAddressInfo, NetFeatureInfo, LocalFeatureInfo: code first, 0 = success.

// What the manager keeps of a finished request (GetResponse).
struct Response {
    uint8_t timed_out = 0;
    int32_t transport_error = 0;
    int32_t http_status = 0;
    std::map<std::string, std::string> texts; // the answer's keys and values
};

struct UserFunction {
    int32_t result = 0;
    std::string text;
    std::vector<std::string> functions; // the user's function codes
};

struct UserInfo {
    int32_t result = 0;
    int32_t user_id = 0;
    int32_t company_id = 0;
    int32_t user_word = 0;
    std::string user_text;
    std::string account;
    std::string token;
    std::string display_name;
    std::string user_key;
};

struct RoomSimpleInfo {
    int32_t result = 0;
    int32_t company_id = 0;
    int32_t room_word = 0;
};

struct PaasAuthInfo {
    int32_t result = 0;
    std::map<std::string, std::string> app_ids; // by platform: "PC", ...
    std::string auth_user;
    std::string auth_token;
};

struct AllServerAddressInfo {
    int32_t code = 0;
    std::string text; // the JSON answer
};

struct NetFeatureInfo {
    int32_t code = 0;
    std::string features;
};

struct LocalFeatureInfo {
    int32_t code = 0;
    std::string features;
    int32_t version = 0;
    bool is_latest = false;
};

// Five UTF-8 texts describing this computer for the local-feature query.
struct LocalFeatureRequest {
    std::string text1;
    std::string text2;
    std::string text3;
    std::string text4;
    std::string text5;
};

struct H5PageInfo {
    std::string url;
    std::string version;
};

struct ErrorReportFtpInfo {
    std::string url;
    std::string server_path;
    std::string user_name;
    std::string user_password;
};

// Answers of the requests, each with the request's handle; called on the manager's threads.
class IMeetingManagerNotify {
public:
    virtual void OnAccessUser(uint32_t handle, bool ok) = 0;
    virtual void OnRefreshToken(uint32_t handle, bool ok) = 0;
    virtual void OnQueryUserFunction(uint32_t handle, const UserFunction& info) = 0;
    virtual void OnQueryUserInfo(uint32_t handle, const UserInfo& info) = 0;
    virtual void OnQueryMeetingRoomSimpleInfo(uint32_t handle, const RoomSimpleInfo& info) = 0;
    virtual void OnQueryPaasAuthInfo(uint32_t handle, const PaasAuthInfo& info) = 0;
    virtual void OnQueryAllServerAddress(uint32_t handle, const AllServerAddressInfo& info) = 0;
    virtual void OnQueryNetFeature(uint32_t handle, const NetFeatureInfo& info) = 0;
    virtual void OnQueryLocalFeature(uint32_t handle, const LocalFeatureInfo& info) = 0;

protected:
    virtual ~IMeetingManagerNotify() = default;
};

// The login context of the signed-in user; cleared at logout.
class ILoginContext {
public:
    virtual void Clear() = 0;

protected:
    virtual ~ILoginContext() = default;
};

// Requests return a handle, 0 when not started; their answers come through the notify.
// Setter results are not looked at by the SDK.
class IMeetingManager : public IUnknown {
public:
    virtual HRESULT Initialize(webrequest::IWebRequest* webRequest, int language, const char* serverConfig,
                               int flags) = 0;
    // Called before Initialize, in this order.
    virtual HRESULT SetDeviceId(const char* id) = 0;
    virtual HRESULT SetProductId(const char* id) = 0;
    virtual HRESULT SetClientVersion(const char* version) = 0;
    virtual HRESULT SetClientInfo(const char* clientId, const char* secret) = 0;
    virtual HRESULT SetInterfaceHomepage(const char* address) = 0;
    virtual HRESULT SetServiceHomepages(const char* analysis, const char* config, const char* ops) = 0;
    virtual HRESULT SelectPublicCloud() = 0;
    virtual HRESULT SetPrivateConfigAddresses(const char* first, const char* second, const char* third) = 0;
    virtual HRESULT SetResourceServerUrl(const char* url) = 0;
    virtual std::string GetAccessToken() = 0;
    virtual int64_t GetTokenIssueTime() = 0; // ms
    virtual int64_t GetTokenLifetime() = 0;  // s
    // The kept response of a request; null when the handle is unknown.
    virtual std::shared_ptr<const Response> GetResponse(uint32_t handle) = 0;
    // 28: the second shutdown step; harmless when repeated.
    virtual void Uninitialize() = 0;
    virtual HRESULT ResetServerAddresses() = 0;
    virtual HRESULT SetServerAddress(const char* type, const char* address) = 0;
    virtual HRESULT SetH5Page(const char* page, const H5PageInfo& info) = 0;
    virtual HRESULT SetErrorReportFtpInfo(const ErrorReportFtpInfo& info) = 0;
    virtual HRESULT ApplyServerType() = 0;
    virtual void CancelRequest(uint32_t handle) = 0;
    // 39: the first shutdown step; harmless when repeated.
    virtual void CancelAllRequests() = 0;
    virtual HRESULT SetNotify(IMeetingManagerNotify* notify) = 0;
    virtual HRESULT RemoveNotify(IMeetingManagerNotify* notify) = 0;
    virtual uint32_t AccessUser(const char* account, const char* password, const char* grantType) = 0;
    virtual uint32_t RefreshToken() = 0;
    virtual uint32_t QueryUserFunction() = 0;
    virtual uint32_t QueryUserInfo() = 0;
    virtual uint32_t QueryMeetingRoomSimpleInfo(uint32_t roomId) = 0;
    virtual uint32_t QueryPaasAuthInfo() = 0;
    virtual uint32_t QueryPaasAuthInfo(int32_t userId) = 0;
    virtual ILoginContext* GetLoginContext() = 0;
    virtual uint32_t QueryAllServerAddress(const char* address, bool isPublic) = 0;
    virtual uint32_t QueryNetFeature(int32_t companyId) = 0;
    virtual uint32_t QueryLocalFeature(const LocalFeatureRequest& request) = 0;
    virtual HRESULT SetLoginText(const char* text) = 0;
    // 70: a value of the deployment that the meeting-inside layer reads once and only carries.
    virtual int32_t GetInsideValue() = 0;
};

} // namespace meetingmanager

namespace loginmanager {

// {B1798E81-CA00-462C-A9EB-20A06CD3D414}
constexpr GUID CLSID_LoginManager = {0xB1798E81, 0xCA00, 0x462C, {0xA9, 0xEB, 0x20, 0xA0, 0x6C, 0xD3, 0xD4, 0x14}};
// {9A3398DD-3ED3-4290-9285-4E073A7998DB}
constexpr GUID IID_ILoginManager = {0x9A3398DD, 0x3ED3, 0x4290, {0x92, 0x85, 0x4E, 0x07, 0x3A, 0x79, 0x98, 0xDB}};

// The step's outcome: result 0 = ran and succeeded, 2 = anything else; code = the step's code.
using WorkFlowDoneCallback = void (*)(void* userData, int32_t result, int32_t code);
// Creates and runs the step of one id; `context` is the value given at registration.
using WorkFlowFactory = void (*)(void* userData, void* context, WorkFlowDoneCallback done);

// Base of what OnActionResult carries.
class ActionData {
public:
    virtual ~ActionData() = default;
};

// Action type 1: the entrance server's answer.
class EntranceServerData : public ActionData {
public:
    int32_t state = 0; // 0 answered, 1 unchanged, other failed
    int32_t error = 0; // 4098 session not created, 4099 session closed
    std::u16string server_type;
    std::u16string server_version;
    std::u16string address_list; // ';'-separated entrance addresses
};

// Records the data source fills; their sizes are fixed by the login manager. Texts end with a
// terminator inside their array; narrow texts are UTF-8.
struct ClientVersionInfo {
    int32_t terminal_type;
    char16_t version[64];
    char16_t device_id[64];
};
static_assert(sizeof(ClientVersionInfo) == 260, "ClientVersionInfo is 260 bytes");
static_assert(offsetof(ClientVersionInfo, device_id) == 132, "ClientVersionInfo layout");

struct LoginSessionInfo {
    int32_t user_id;
    int32_t room_id;
    int32_t company_id;
    int32_t session_id;
    int32_t user_word;
    char account[64];
    char display_name[64];
    char room_name[64];
    char reserved[64];
    char av_server_id[64];
    char user_key[64];
    char client_kind[64];
    char product_name[64];
    char version[64];
    char device_id[64];
    char app_key[64];
};
static_assert(sizeof(LoginSessionInfo) == 724, "LoginSessionInfo is 724 bytes");
static_assert(offsetof(LoginSessionInfo, account) == 20, "LoginSessionInfo layout");
static_assert(offsetof(LoginSessionInfo, av_server_id) == 276, "LoginSessionInfo layout");
static_assert(offsetof(LoginSessionInfo, app_key) == 660, "LoginSessionInfo layout");

struct LoginEntranceInfo {
    uint16_t app_id;
    char16_t entrance[512];
    uint8_t refresh_wanted;
    uint8_t background_update;
};
static_assert(sizeof(LoginEntranceInfo) == 1028, "LoginEntranceInfo is 1028 bytes");
static_assert(offsetof(LoginEntranceInfo, refresh_wanted) == 1026, "LoginEntranceInfo layout");

// Progress reports of the login manager; may come on any thread.
class INotify {
public:
    virtual void OnNotify() {}
    virtual void OnNotify1(int value) { (void)value; }
    virtual void OnNotify2(int first, int second)
    {
        (void)first;
        (void)second;
    }
    virtual void OnActionResult(int type, ActionData* data) = 0;
    virtual void OnUpdateServerStart() = 0;
    virtual void OnUpdateServerCompleted(bool ok) = 0;
    virtual void OnUpdateServerAllActionCompleted(bool ok) = 0;
    virtual void OnAccountLoginStart() {}
    virtual void OnAccountLoginCompleted(bool ok) = 0;
    virtual void OnStartupStart() {}
    virtual void OnStartupCompleted(bool ok) = 0;
    virtual void OnAnonymousLoginStart() {}
    virtual void OnAnonymousLoginCompleted(bool ok) = 0;
    virtual void OnStartLoginPaasCompleted(bool ok) = 0;
    virtual void SaveNetFeature() = 0;
    virtual void RestoreNetFeature() = 0;
    virtual void OnNotify3(int value) { (void)value; }
    virtual void OnLoginText(const char* text) = 0;

protected:
    virtual ~INotify() = default;
};

class IDataSource {
public:
    virtual void GetClientVersionInfo(ClientVersionInfo* info) = 0;
    virtual void GetLoginSessionInfo(LoginSessionInfo* info) = 0;
    virtual void GetLoginEntranceInfo(LoginEntranceInfo* info) = 0;
    virtual bool IsXvpLoginEnabled() = 0;
    virtual bool IsPublicCloud() = 0;

protected:
    virtual ~IDataSource() = default;
};

// A start call that returns 0 is followed by exactly one completion callback; another value
// starts nothing.
class ILoginManager : public IUnknown {
public:
    // 4: once, before any start.
    virtual HRESULT SetNotify(INotify* notify, IDataSource* source) = 0;
    // 5: uninitialisation (after 10).
    virtual void UnInit() = 0;
    // 6: the factory of step `id` (2 to 14).
    virtual HRESULT RegisterWorkFlow(int id, WorkFlowFactory factory, void* context) = 0;
    // 7: ends with OnUpdateServerAllActionCompleted.
    virtual int StartUpdateServer() = 0;
    // 8: ends with OnAccountLoginCompleted.
    virtual int StartAccountLogin() = 0;
    // 9: ends with OnAnonymousLoginCompleted; 1 for a reconnection.
    virtual int StartAnonymousLogin(int startFlag) = 0;
    // 10: stops a running sequence (the first shutdown step).
    virtual void StopLogin() = 0;
    // 11: ends with OnStartupCompleted.
    virtual int StartStartup(bool notOwnRoom, int reconnect) = 0;
    // 12: the meeting ended.
    virtual void EndMeeting() = 0;
};

} // namespace loginmanager
