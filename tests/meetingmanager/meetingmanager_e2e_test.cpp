// The meeting manager as the SDK reaches it: created by class id through the framework core, with
// the web-request component, against the HTTPS meeting test server (a CA made for the run).
#include "TestSupport.h"
#include "TestWait.h"

#include "CommonUtil/FrameWorkLoader.h"
#include "CommonUtil/MonotonicClock.h"
#include "FrameWork.h"
#include "MeetingFront/ServerConfigDocument.h"
#include "ConfigCenter.h"
#include "KorvaneTestControl.h"
#include "MeetingManagerTestControl.h"
#include "MeetingManagers.h"
#include "WebRequest/IWebRequest.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/socket.h>
#include <netinet/in.h>
#include <thread>

using namespace meetingmanager;

namespace {

constexpr const char* kClientId = "test-client";
constexpr const char* kClientSecret = "test-client-secret";

// Records every answer with the thread it came on and whether the request call had returned.
class RecordingNotify : public IMeetingManagerNotify {
public:
    struct Answer {
        std::string what;
        uint32_t handle = 0;
        bool ok = false;
        int32_t code = 0;
        bool afterCall = false;
        std::thread::id thread;
        UserFunction function;
        UserInfo user;
        RoomSimpleInfo room;
        PaasAuthInfo paas;
        AllServerAddressInfo addresses;
        NetFeatureInfo net;
        LocalFeatureInfo local;
    };

    static Answer Make(const char* what, uint32_t handle, bool ok)
    {
        Answer a;
        a.what = what;
        a.handle = handle;
        a.ok = ok;
        return a;
    }

    void OnAccessUser(uint32_t h, bool ok) override { Add(Make("access", h, ok)); }
    void OnRefreshToken(uint32_t h, bool ok) override { Add(Make("refresh", h, ok)); }
    void OnQueryUserFunction(uint32_t h, const UserFunction& i) override
    {
        Answer a = Make("function", h, i.result == 1);
        a.function = i;
        Add(a);
    }
    void OnQueryUserInfo(uint32_t h, const UserInfo& i) override
    {
        Answer a = Make("user", h, i.result == 1);
        a.user = i;
        Add(a);
    }
    void OnQueryMeetingRoomSimpleInfo(uint32_t h, const RoomSimpleInfo& i) override
    {
        Answer a = Make("room", h, i.result == 1);
        a.room = i;
        Add(a);
    }
    void OnQueryPaasAuthInfo(uint32_t h, const PaasAuthInfo& i) override
    {
        Answer a = Make("paas", h, i.result == 1);
        a.paas = i;
        Add(a);
    }
    void OnQueryAllServerAddress(uint32_t h, const AllServerAddressInfo& i) override
    {
        Answer a = Make("addresses", h, i.code == 0);
        a.addresses = i;
        Add(a);
    }
    void OnQueryNetFeature(uint32_t h, const NetFeatureInfo& i) override
    {
        Answer a = Make("net", h, i.code == 0);
        a.net = i;
        Add(a);
    }
    void OnQueryLocalFeature(uint32_t h, const LocalFeatureInfo& i) override
    {
        Answer a = Make("local", h, i.code == 0);
        a.local = i;
        Add(a);
    }

    // Set on a thread while it is inside a request call: an answer delivered from within the call
    // would see it.
    static thread_local bool inCall;

    bool Has(uint32_t handle)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& a : m_answers)
            if (a.handle == handle) return true;
        return false;
    }
    Answer Get(uint32_t handle)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& a : m_answers)
            if (a.handle == handle) return a;
        return {};
    }

private:
    void Add(Answer a)
    {
        a.afterCall = !inCall;
        a.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> guard(m_lock);
        m_answers.push_back(a);
    }
    std::mutex m_lock;
    std::vector<Answer> m_answers;
};

class MeetingManagerE2E : public ::testing::Test {
protected:
    // The framework core, the web-request component and the CA are made once for the suite.
    static void SetUpTestSuite()
    {
        certs = webtest::InstallCaBundle();
        ASSERT_TRUE(certs->Ok());
        char dir[] = "/tmp/vyn-mmgr-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        logDir = new std::string(dir);
        std::u16string config(logDir->begin(), logDir->end());
        ASSERT_GE(FWInitFrameWorkFromPath(0, nullptr, config.c_str(), &framework,
                                          "libQzClientNetwork.so;libMeetingManager.so;", 0),
                  0);
        auto* factory = dynamic_cast<IComponentFactory*>(framework);
        ASSERT_NE(factory, nullptr);
        void* object = nullptr;
        ASSERT_GE(factory->CreateComponent(webrequest::CLSID_WebRequest, webrequest::IID_IWebRequest, nullptr, &object), 0);
        web = static_cast<webrequest::IWebRequest*>(object);
        ASSERT_EQ(web->Init(nullptr), S_OK);
    }

    static void TearDownTestSuite()
    {
        if (web) {
            web->UnInit();
            web->Release();
            web = nullptr;
        }
        if (framework) {
            framework->Release();
            framework = nullptr;
            FWUnInitFrameWork();
        }
        if (logDir) std::system(("rm -rf " + *logDir).c_str());
        delete logDir;
        logDir = nullptr;
        webtest::RemoveCaBundle(certs);
    }

    void SetUp() override
    {
        ASSERT_NE(web, nullptr);
        ASSERT_TRUE(server.Start("meetingserver.py", {"--cert", certs->Path("server.pem"), "--key",
                                                      certs->Path("server.key"), "--client-id", kClientId,
                                                      "--client-secret", kClientSecret}));
        void* object = nullptr;
        ASSERT_GE(dynamic_cast<IComponentFactory*>(framework)->CreateComponent(CLSID_MeetingManager,
                                                                                IID_IMeetingManager, nullptr, &object),
                  0);
        manager = static_cast<IMeetingManager*>(object);
        control = GetMeetingManagerTestControl();
        ASSERT_NE(control, nullptr);
        control->SetRequestTimeoutMs(30000);
        manager->SetDeviceId("device-1");
        manager->SetProductId("product-1");
        manager->SetClientVersion("1.0.0");
        ASSERT_EQ(manager->Initialize(web, 2052, serverconfig::BuildServerConfigDocument(nullptr).c_str(), 0), S_OK);
        manager->SetClientInfo(kClientId, kClientSecret);
        manager->SetInterfaceHomepage(Home().c_str());
        manager->SetServiceHomepages(Home().c_str(), Home().c_str(), Home().c_str());
        manager->SetPrivateConfigAddresses((Home() + "/checkupdate").c_str(), (Home() + "/netfeatures").c_str(),
                                           (Home() + "/localfeatures").c_str());
        ASSERT_EQ(manager->SetNotify(&notify), S_OK);
    }

    void TearDown() override
    {
        if (manager) {
            manager->CancelAllRequests();
            manager->Uninitialize();
            manager->Uninitialize(); // harmless when repeated
            manager->Release();
        }
        // Held requests end with the server; their late answers reach nobody.
        server.Stop();
        if (control) {
            EXPECT_TRUE(vyntest::WaitUntil([&] { return control->PendingRequests() == 0; }));
        }
    }

    std::string Home() { return "https://127.0.0.1:" + std::to_string(server.Port()); }

    // A control request to the test server, through the same web-request component.
    std::string Control(const std::string& path, const std::string& body = "")
    {
        std::string url = Home() + path;
        webrequest::RequestInfo request;
        request.url = url.c_str();
        request.method = body.empty() && path.find("requests") != std::string::npos ? webrequest::REQUEST_GET
                                                                                      : webrequest::REQUEST_POST;
        request.body = body.c_str();
        webrequest::Respond respond;
        web->SynRequest(&request, &respond);
        return respond.body ? std::string(respond.body, respond.length) : "";
    }

    // Starts a request as the SDK does, marked as in progress on this thread until it returns.
    template <class Call>
    uint32_t Start(Call call)
    {
        RecordingNotify::inCall = true;
        uint32_t handle = call();
        RecordingNotify::inCall = false;
        return handle;
    }

    RecordingNotify::Answer Wait(uint32_t handle)
    {
        EXPECT_NE(handle, 0u);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return notify.Has(handle); })) << "no answer for " << handle;
        auto answer = notify.Get(handle);
        EXPECT_TRUE(answer.afterCall);
        EXPECT_NE(answer.thread, std::this_thread::get_id());
        return answer;
    }

    void SignIn()
    {
        auto a = Wait(Start([&] { return manager->AccessUser("alice", "secret-1", "password"); }));
        ASSERT_TRUE(a.ok);
    }

    static webtest::TestCerts* certs;
    static std::string* logDir;
    static IUnknown* framework;
    static webrequest::IWebRequest* web;
    webtest::PyServer server;
    IMeetingManager* manager = nullptr;
    IMeetingManagerTestControl* control = nullptr;
    RecordingNotify notify;
};

thread_local bool RecordingNotify::inCall = false;
webtest::TestCerts* MeetingManagerE2E::certs = nullptr;
std::string* MeetingManagerE2E::logDir = nullptr;
IUnknown* MeetingManagerE2E::framework = nullptr;
webrequest::IWebRequest* MeetingManagerE2E::web = nullptr;

TEST_F(MeetingManagerE2E, EveryRequestSucceedsOnTheDefaultDeployment)
{
    EXPECT_EQ(manager->RefreshToken(), 0u) << "no refresh token before a sign-in";
    EXPECT_EQ(manager->QueryUserInfo(), 0u) << "no bearer request before a sign-in";
    SignIn();
    EXPECT_FALSE(manager->GetAccessToken().empty());
    EXPECT_GT(manager->GetTokenIssueTime(), 0);
    // Issued on the monotonic clock the SDK reads.
    EXPECT_LE(manager->GetTokenIssueTime(), static_cast<int64_t>(commonutil::GetSystemClock()->NowMs()));
    EXPECT_EQ(manager->GetTokenLifetime(), 7200);
    std::string first = manager->GetAccessToken();
    auto refresh = Wait(Start([&] { return manager->RefreshToken(); }));
    EXPECT_TRUE(refresh.ok);
    EXPECT_NE(manager->GetAccessToken(), first);

    auto function = Wait(Start([&] { return manager->QueryUserFunction(); }));
    EXPECT_EQ(function.function.result, 1);
    EXPECT_EQ(function.function.functions, (std::vector<std::string>{"MEETING", "SHARE", "RECORD"}));
    auto user = Wait(Start([&] { return manager->QueryUserInfo(); }));
    EXPECT_EQ(user.user.result, 1);
    EXPECT_EQ(user.user.user_id, 1001);
    EXPECT_EQ(user.user.company_id, 7);
    EXPECT_EQ(user.user.display_name, "Alice");
    EXPECT_EQ(user.user.user_key, "key-1001");
    auto room = Wait(Start([&] { return manager->QueryMeetingRoomSimpleInfo(1001); }));
    EXPECT_EQ(room.room.result, 1);
    EXPECT_EQ(room.room.room_word, 1001);
    // The user-id form is a room-code user's (no token, the open endpoint); the form without
    // argument a verified account's (its token, the secured endpoint).
    auto anonymous = Wait(Start([&] { return manager->QueryPaasAuthInfo(1001); }));
    EXPECT_EQ(anonymous.paas.result, 1);
    EXPECT_EQ(anonymous.paas.app_ids["PC"], "paas-pc");
    auto registered = Wait(Start([&] { return manager->QueryPaasAuthInfo(); }));
    EXPECT_EQ(registered.paas.result, 1);
    EXPECT_EQ(registered.paas.auth_token, "paas-token");
    auto addresses = Wait(Start([&] { return manager->QueryAllServerAddress((Home() + "/serveraddress").c_str(), false); }));
    EXPECT_EQ(addresses.addresses.code, 0);
    EXPECT_NE(addresses.addresses.text.find("PRIVATE_CONFIG_NETFEATURES"), std::string::npos);
    auto net = Wait(Start([&] { return manager->QueryNetFeature(7); }));
    EXPECT_EQ(net.net.code, 0);
    // Rule texts in the configuration channel's forms: net rules an array, local rules an object.
    rapidjson::Document netRules, localRules;
    netRules.Parse(net.net.features.c_str());
    ASSERT_FALSE(netRules.HasParseError()) << net.net.features;
    ASSERT_TRUE(netRules.IsArray());
    ASSERT_FALSE(netRules.Empty());
    EXPECT_TRUE(netRules[0]["code"].IsString());
    auto local = Wait(Start([&] { return manager->QueryLocalFeature(LocalFeatureRequest{"a", "b", "c", "d", "e"}); }));
    EXPECT_EQ(local.local.code, 0);
    EXPECT_EQ(local.local.version, 3);
    EXPECT_TRUE(local.local.is_latest);
    localRules.Parse(local.local.features.c_str());
    ASSERT_FALSE(localRules.HasParseError()) << local.local.features;
    ASSERT_TRUE(localRules.IsObject());
    ASSERT_FALSE(localRules.ObjectEmpty());
    EXPECT_TRUE(localRules.MemberBegin()->value.IsArray());

    // The requests went to the document's paths, the token grant with the configured client.
    rapidjson::Document record;
    record.Parse(Control("/_control/requests").c_str());
    ASSERT_TRUE(record.IsArray());
    std::vector<std::string> paths;
    for (auto& r : record.GetArray()) paths.push_back(r["path"].GetString());
    EXPECT_EQ(paths, (std::vector<std::string>{"/oauth2/token", "/oauth2/token", "/security/userrightservice/functions",
                                               "/api/users/myself", "/open/rooms/getroominfo", "/open/paasAuthInfo",
                                               "/security/paasAuthInfo", "/serveraddress", "/netfeatures",
                                               "/localfeatures"}));
    const auto& openPaas = record[5];
    EXPECT_STREQ(openPaas["query"].GetString(), "userId=1001");
    EXPECT_FALSE(openPaas["headers"].HasMember("authorization"));
    const auto& securedPaas = record[6];
    EXPECT_STREQ(securedPaas["query"].GetString(), "");
    ASSERT_TRUE(securedPaas["headers"].HasMember("authorization"));
    EXPECT_EQ(std::string(securedPaas["headers"]["authorization"].GetString()).rfind("Bearer ", 0), 0u);
    std::string tokenBody = record[0]["body"].GetString();
    EXPECT_NE(tokenBody.find("client_id=test-client&"), std::string::npos);
    EXPECT_NE(tokenBody.find("grant_type=password"), std::string::npos);

    auto kept = manager->GetResponse(user.handle);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->http_status, 200);
    EXPECT_EQ(kept->timed_out, 0);
    EXPECT_EQ(kept->texts.at("account"), "alice");
    EXPECT_EQ(manager->GetResponse(999999), nullptr);

    manager->GetLoginContext()->Clear();
    EXPECT_TRUE(manager->GetAccessToken().empty());
}

// What tests script beyond the defaults: a short token lifetime and further address entries.
// Requests that carry the client secret, a password or a token, and the address document that
// says where they go, are not started towards a plain http address; others still go there.
TEST_F(MeetingManagerE2E, CredentialsGoOnlyOverHttps)
{
    SignIn();
    webtest::PyServer plain;
    ASSERT_TRUE(plain.Start("meetingserver.py", {"--client-id", kClientId, "--client-secret", kClientSecret}));
    const std::string home = "http://127.0.0.1:" + std::to_string(plain.Port());
    manager->SetInterfaceHomepage(home.c_str());
    EXPECT_EQ(manager->AccessUser("alice", "secret-1", "password"), 0u);
    EXPECT_EQ(manager->RefreshToken(), 0u);
    EXPECT_EQ(manager->QueryUserFunction(), 0u);
    EXPECT_EQ(manager->QueryUserInfo(), 0u);
    EXPECT_EQ(manager->QueryPaasAuthInfo(), 0u);
    // The address document names where credentials go later: it is not fetched over plain http.
    EXPECT_EQ(manager->QueryAllServerAddress((home + "/serveraddress").c_str(), false), 0u);
    EXPECT_EQ(manager->QueryAllServerAddress(("HTTP" + home.substr(4) + "/serveraddress").c_str(), false), 0u);
    auto room = Wait(Start([&] { return manager->QueryMeetingRoomSimpleInfo(1001); }));
    EXPECT_EQ(room.room.result, 1);

    const std::string url = home + "/_control/requests";
    webrequest::RequestInfo request;
    request.url = url.c_str();
    webrequest::Respond respond;
    ASSERT_EQ(web->SynRequest(&request, &respond), 0);
    rapidjson::Document record;
    ASSERT_NE(respond.body, nullptr);
    record.Parse(respond.body);
    ASSERT_TRUE(record.IsArray());
    ASSERT_EQ(record.Size(), 1u);
    EXPECT_STREQ(record[0]["path"].GetString(), "/open/rooms/getroominfo");
    EXPECT_FALSE(record[0]["headers"].HasMember("authorization"));
}

TEST_F(MeetingManagerE2E, ScriptedTokenLifetimeAndAddressEntries)
{
    Control("/_control/script", R"({"/oauth2/token": {"expires_in": 60},)"
                                R"( "/serveraddress": {"entries": {"XVP_ACCESS": "tcp://127.0.0.1:7000"}}})");
    auto token = Wait(Start([&] { return manager->AccessUser("alice", "secret-1", "password"); }));
    ASSERT_TRUE(token.ok);
    EXPECT_EQ(manager->GetTokenLifetime(), 60);
    auto addresses = Wait(Start([&] { return manager->QueryAllServerAddress((Home() + "/serveraddress").c_str(), false); }));
    EXPECT_EQ(addresses.addresses.code, 0);
    EXPECT_NE(addresses.addresses.text.find(R"("type": "XVP_ACCESS", "addresses": [{"url": "tcp://127.0.0.1:7000"}])"),
              std::string::npos)
        << addresses.addresses.text;
}

TEST_F(MeetingManagerE2E, OAuthErrorsCarryTheGrantTexts)
{
    auto wrong = Wait(Start([&] { return manager->AccessUser("alice", "wrong", "password"); }));
    EXPECT_FALSE(wrong.ok);
    auto response = manager->GetResponse(wrong.handle);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->http_status, 400);
    EXPECT_EQ(response->texts.at("error"), "invalid_grant");
    EXPECT_EQ(response->texts.at("resCode"), "10003");
    EXPECT_EQ(response->texts.at("grant_code"), "1007");
    EXPECT_EQ(response->texts.at("grant_error_count"), "1");
    auto again = Wait(Start([&] { return manager->AccessUser("alice", "wrong", "password"); }));
    EXPECT_EQ(manager->GetResponse(again.handle)->texts.at("grant_error_count"), "2");
    EXPECT_TRUE(manager->GetAccessToken().empty());

    auto unknown = Wait(Start([&] { return manager->AccessUser("nobody", "secret-1", "password"); }));
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(manager->GetResponse(unknown.handle)->texts.at("grant_code"), "1006");
    Control("/_control/script", R"({"/oauth2/token": {"locked": {"alice": 15}}})");
    auto locked = Wait(Start([&] { return manager->AccessUser("alice", "secret-1", "password"); }));
    EXPECT_FALSE(locked.ok);
    EXPECT_EQ(manager->GetResponse(locked.handle)->texts.at("grant_code"), "1008");
    EXPECT_EQ(manager->GetResponse(locked.handle)->texts.at("grant_wait_time"), "15");
    Control("/_control/reset");

    // A room the deployment does not have: the server's code reaches the record.
    auto missing = Wait(Start([&] { return manager->QueryMeetingRoomSimpleInfo(4321); }));
    EXPECT_EQ(missing.room.result, 20401);
    EXPECT_EQ(manager->GetResponse(missing.handle)->http_status, 404);

    // Another client: the server refuses it.
    manager->SetClientInfo("someone-else", "guess");
    auto client = Wait(Start([&] { return manager->AccessUser("alice", "secret-1", "password"); }));
    EXPECT_FALSE(client.ok);
    EXPECT_EQ(manager->GetResponse(client.handle)->texts.at("error"), "invalid_client");
    EXPECT_EQ(manager->GetResponse(client.handle)->http_status, 401);
}

// Scripted failures of every request: each one fails with the right record and response.
TEST_F(MeetingManagerE2E, ScriptedFailuresFailEachRequest)
{
    SignIn();
    struct Case {
        const char* path;
        const char* script;
        int status;
    };
    const Case cases[] = {
        {"/security/userrightservice/functions", R"({"status": 401})", 401},
        {"/api/users/myself", R"({"status": 403})", 403},
        {"/open/rooms/getroominfo", R"({"bad_json": true})", 200},
        {"/open/paasAuthInfo", R"({"body": "{\"appIds\": \"PC\", \"authUser\": \"u\", \"authToken\": \"t\"}"})", 200},
        {"/serveraddress", R"({"body": "[1, 2]"})", 200},
        {"/netfeatures", R"({"body": "{\"features\": 5}"})", 200},
        {"/localfeatures", R"({"status": 500})", 500},
    };
    for (const Case& c : cases) {
        Control("/_control/reset");
        Control("/_control/script", std::string("{\"") + c.path + "\": " + c.script + "}");
        uint32_t handle = 0;
        std::string path = c.path;
        if (path == "/security/userrightservice/functions") handle = Start([&] { return manager->QueryUserFunction(); });
        if (path == "/api/users/myself") handle = Start([&] { return manager->QueryUserInfo(); });
        if (path == "/open/rooms/getroominfo") handle = Start([&] { return manager->QueryMeetingRoomSimpleInfo(1001); });
        if (path == "/open/paasAuthInfo") handle = Start([&] { return manager->QueryPaasAuthInfo(5); });
        if (path == "/serveraddress")
            handle = Start([&] { return manager->QueryAllServerAddress((Home() + path).c_str(), false); });
        if (path == "/netfeatures") handle = Start([&] { return manager->QueryNetFeature(7); });
        if (path == "/localfeatures") handle = Start([&] { return manager->QueryLocalFeature({}); });
        auto answer = Wait(handle);
        EXPECT_FALSE(answer.ok) << path;
        auto response = manager->GetResponse(handle);
        ASSERT_NE(response, nullptr) << path;
        EXPECT_EQ(response->http_status, c.status) << path;
        EXPECT_EQ(response->transport_error, 0) << path;
    }
    // A token answer that is no JSON fails the sign-in and keeps no token.
    manager->GetLoginContext()->Clear();
    Control("/_control/script", R"({"/oauth2/token": {"bad_json": true}})");
    auto bad = Wait(Start([&] { return manager->AccessUser("alice", "secret-1", "password"); }));
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(manager->GetAccessToken().empty());
}

TEST_F(MeetingManagerE2E, TransportFailuresTimeOutAndRefusedPort)
{
    // An aborted connection: a transfer error, no status.
    Control("/_control/script", R"({"/open/paasAuthInfo": {"abort": true}})");
    auto aborted = Wait(Start([&] { return manager->QueryPaasAuthInfo(5); }));
    EXPECT_FALSE(aborted.ok);
    EXPECT_NE(manager->GetResponse(aborted.handle)->transport_error, 0);

    // A server that never answers: the request times out and its late answer is dropped.
    control->SetRequestTimeoutMs(300);
    Control("/_control/script", R"({"/open/rooms/getroominfo": {"hang": true}})");
    auto hung = Wait(Start([&] { return manager->QueryMeetingRoomSimpleInfo(9); }));
    EXPECT_EQ(hung.room.result, 0);
    EXPECT_EQ(manager->GetResponse(hung.handle)->timed_out, 1);
    EXPECT_EQ(control->PendingRequests(), 0);
    Control("/_control/release");
    control->SetRequestTimeoutMs(30000);

    // Without a test's value the configuration centre's setting decides.
    void* object = nullptr;
    ASSERT_GE(framework->QueryInterface(IID_IConfigCenter, &object), 0);
    auto* center = static_cast<IConfigCenter*>(object);
    ASSERT_EQ(center->Set(kMeetingRequestTimeoutKey, "300"), S_OK);
    control->SetRequestTimeoutMs(0);
    Control("/_control/script", R"({"/netfeatures": {"hang": true}})");
    auto silent = Wait(Start([&] { return manager->QueryNetFeature(7); }));
    EXPECT_NE(silent.net.code, 0);
    EXPECT_EQ(manager->GetResponse(silent.handle)->timed_out, 1);
    Control("/_control/release");
    center->ClearNet();
    center->Release();
    control->SetRequestTimeoutMs(30000);

    // A port where nothing listens.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    std::string refused = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/serveraddress";
    auto closed = Wait(Start([&] { return manager->QueryAllServerAddress(refused.c_str(), false); }));
    close(probe);
    EXPECT_FALSE(closed.ok);
    EXPECT_NE(closed.addresses.code, 0);
    EXPECT_NE(manager->GetResponse(closed.handle)->transport_error, 0);
    // No web address, no request.
    EXPECT_EQ(manager->QueryAllServerAddress("file:///etc/passwd", false), 0u);
}

TEST_F(MeetingManagerE2E, CancelledRequestsAnswerNobodyButKeepTheResponse)
{
    Control("/_control/script", R"({"/open/paasAuthInfo": {"hang": true}, "/netfeatures": {"hang": true}})");
    uint32_t one = Start([&] { return manager->QueryPaasAuthInfo(5); });
    uint32_t two = Start([&] { return manager->QueryNetFeature(1); });
    uint32_t three = Start([&] { return manager->QueryNetFeature(2); });
    ASSERT_NE(one, 0u);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Control("/_control/held").find("\"held\": 3") != std::string::npos; }));
    manager->CancelRequest(one);
    manager->CancelAllRequests();
    manager->CancelAllRequests();
    EXPECT_EQ(control->PendingRequests(), 0);
    Control("/_control/release");
    for (uint32_t handle : {one, two, three})
        EXPECT_TRUE(vyntest::WaitUntil([&] { return manager->GetResponse(handle) != nullptr; })) << handle;
    EXPECT_EQ(manager->GetResponse(one)->http_status, 200);
    // A later request's answer comes after every cancelled one was handled: none reached us.
    auto later = Wait(Start([&] { return manager->QueryMeetingRoomSimpleInfo(1001); }));
    EXPECT_TRUE(later.ok);
    EXPECT_FALSE(notify.Has(one));
    EXPECT_FALSE(notify.Has(two));
    EXPECT_FALSE(notify.Has(three));
}

// Two answers come together and the manager stops while its worker tells the first: the second,
// queued behind it, is dropped with the worker. Kept, its task would hold the manager's shared
// state, which holds the task: a cycle nothing points into, which LeakSanitizer reports at exit.
TEST_F(MeetingManagerE2E, AnAnswerQueuedWhenTheManagerStopsIsDropped)
{
    // Holds the worker inside the first answer it tells until let go.
    struct HoldingNotify : RecordingNotify {
        void OnQueryPaasAuthInfo(uint32_t, const PaasAuthInfo&) override { Hold(); }
        void OnQueryNetFeature(uint32_t, const NetFeatureInfo&) override { Hold(); }
        void Hold()
        {
            if (entered.exchange(true)) return;
            // Bounded: a test that never lets go fails here instead of hanging.
            EXPECT_TRUE(vyntest::WaitUntil([this] { return letGo.load(); })) << "the worker was held past the wait";
        }
        std::atomic<bool> entered{false}, letGo{false};
    } holding;
    ASSERT_EQ(manager->SetNotify(&holding), S_OK);
    // On every way out: the worker is let go and has left `holding` before it goes out of scope
    // (the removal waits for a call in progress).
    const vyntest::AtScopeEnd release([&] {
        holding.letGo = true;
        manager->RemoveNotify(&holding);
    });
    Control("/_control/script", R"({"/open/paasAuthInfo": {"hang": true}, "/netfeatures": {"hang": true}})");
    ASSERT_NE(Start([&] { return manager->QueryPaasAuthInfo(5); }), 0u);
    ASSERT_NE(Start([&] { return manager->QueryNetFeature(1); }), 0u);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Control("/_control/held").find("\"held\": 2") != std::string::npos; }));
    Control("/_control/release");
    ASSERT_TRUE(vyntest::WaitUntil([&] { return holding.entered.load(); }));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return control->QueuedAnswers() == 1; })) << "the second answer never came";
    // The stop clears the request the queued answer belongs to, then waits for the worker.
    std::thread stopper([&] { manager->Uninitialize(); });
    EXPECT_TRUE(vyntest::WaitUntil([&] { return control->PendingRequests() == 0; }));
    holding.letGo = true;
    stopper.join();
    EXPECT_EQ(control->QueuedAnswers(), 0) << "an answer stays queued with nobody to run it";
}

} // namespace

namespace {

TEST_F(MeetingManagerE2E, NothingStartsWithoutAnInitializedManager)
{
    // A second Initialize and an unreadable document are refused; the first one stays.
    EXPECT_NE(manager->Initialize(web, 2052, "<root>", 0), S_OK);
    EXPECT_NE(manager->Initialize(web, 2052, "<root><OauthUrl/></root>", 0), S_OK);
    SignIn();
    manager->Uninitialize();
    EXPECT_EQ(manager->AccessUser("alice", "secret-1", "password"), 0u);
    EXPECT_EQ(manager->QueryPaasAuthInfo(), 0u);
    EXPECT_NE(manager->Initialize(web, 2052, serverconfig::BuildServerConfigDocument(nullptr).c_str(), 0), S_OK);
    EXPECT_EQ(manager->QueryPaasAuthInfo(), 0u);
}

// The library stays mapped past its framework (here the test holds it; a request still in flight
// at the SDK's release did so): each framework's manager logs through that framework's log
// centre, never through the freed one of the framework before.
TEST(MeetingManagerLibrary, EachFrameworksManagerLogsThroughItsOwnLogCentre)
{
    const char* bin = std::getenv("VYN_BIN_DIR");
    void* library = dlopen((std::string(bin ? bin : ".") + "/libMeetingManager.so").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    char dir[] = "/tmp/vyn-mmgr-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = dir;
    const std::u16string config(folder.begin(), folder.end());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        IUnknown* framework = nullptr;
        ASSERT_GE(FWInitFrameWorkFromPath(0, nullptr, config.c_str(), &framework,
                                          "libQzClientNetwork.so;libMeetingManager.so;", 0),
                  0);
        IKorvaneTestControl* korvane = GetKorvaneTestControl();
        ASSERT_NE(korvane, nullptr);
        korvane->SetCapture(true);
        auto* factory = dynamic_cast<IComponentFactory*>(framework);
        void* object = nullptr;
        ASSERT_GE(factory->CreateComponent(webrequest::CLSID_WebRequest, webrequest::IID_IWebRequest, nullptr, &object), 0);
        auto* web = static_cast<webrequest::IWebRequest*>(object);
        ASSERT_GE(factory->CreateComponent(CLSID_MeetingManager, IID_IMeetingManager, nullptr, &object), 0);
        auto* manager = static_cast<IMeetingManager*>(object);
        // A server document that cannot be read is refused, and logged.
        EXPECT_EQ(manager->Initialize(web, 2052, "not a document", 0), E_INVALIDARG);
        bool logged = false;
        for (const KorvaneLogLine& line : korvane->TakeCapturedLines())
            logged = logged || (line.module == "MeetingManager" &&
                                line.text.find("the server document is not readable") != std::string::npos);
        EXPECT_TRUE(logged);
        korvane->SetCapture(false);
        // A host sees the line in the module's file of the day, as it sees every other component's.
        const std::string file = korvane->GetLogFilePath("MeetingManager");
        ASSERT_FALSE(file.empty());
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("the server document is not readable"), std::string::npos) << file;
        manager->Release();
        web->Release();
        framework->Release();
        FWUnInitFrameWork();
    }
    dlclose(library);
    std::system(("rm -rf " + folder).c_str());
}

} // namespace
