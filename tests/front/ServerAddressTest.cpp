// The server-address step: the JSON reader and its checks, the string functions, and the step
// against a scripted meeting manager that answers on its own thread after the request returned.
#include "FrontFixture.h"
#include "TestWait.h"

#include "CommonUtil/JsonUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingFront/LoginError.h"
#include "MeetingFront/ServerAddressUtil.h"
#include "NestedJson.h"
#include "SdkErrorCode.h"
#include "MeetingFront/WFQueryAllServerAddress.h"
#include "MeetingFront/WorkFlowFactories.h"
#include "WebRequest/IWebRequest.h"

#include <gtest/gtest.h>

#include <thread>

using namespace serveraddress;

namespace {

// Stands in for the web request and keeps only the host resolves it is given; the other calls
// return fixed values. The reference counts are constant, so the object never deletes itself and
// can live on a test's stack.
class RecordingWebRequest : public webrequest::IWebRequest {
public:
    HRESULT QueryInterface(REFIID, void** object) override
    {
        // COM callers expect the output pointer to be null when the interface is refused.
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT Init(webrequest::IRespondNotify*) override { return S_OK; }
    int32_t SetProxy(const webrequest::ProxyInfo*) override { return 0; }
    HRESULT SetHostResolve(const char* host, int port, const char* address) override
    {
        resolves.push_back(std::string(host) + " " + std::to_string(port) + " " + address);
        return S_OK;
    }
    HRESULT SetHeaders(const webrequest::HeaderList*) override { return S_OK; }
    int32_t SynRequest(webrequest::RequestInfo*, webrequest::Respond*) override { return 0; }
    uint32_t AsynRequest(webrequest::RequestInfo*, const WBASE_NOTIFY*) override { return 0; }
    uint32_t AsynRequestEx(webrequest::RequestInfo*, webrequest::IRespondNotify*) override { return 0; }
    uint32_t AsynRequestExDefault(webrequest::RequestInfo*) override { return 0; }
    uint32_t NewRequestId() override { return 0; }
    HRESULT UnInit() override { return S_OK; }
    HRESULT ResetCacheCurlPool() override { return S_OK; }
    std::vector<std::string> resolves;
};

// Builds one entry of the answer's result array. Both arguments are pasted in unescaped, so
// addresses must already be valid JSON objects separated by commas.
std::string Element(const std::string& type, const std::string& addresses)
{
    return "{\"type\":\"" + type + "\",\"addresses\":[" + addresses + "]}";
}
// Wraps the entries in an answer with code 0. The step fixture has a member of the same name that
// hides this one, which is why its tests write ::Answer.
std::string Answer(const std::string& elements) { return "{\"code\":0,\"message\":\"ok\",\"result\":[" + elements + "]}"; }

// The three addresses with which a private deployment's answer passes its check.
const std::string kPrivateTypes = Element("PRIVATE_CONFIG_CHECKUPDATE", "{\"url\":\"cu\"}") + "," +
                                  Element("PRIVATE_CONFIG_NETFEATURES", "{\"url\":\"nf\"}") + "," +
                                  Element("PRIVATE_CONFIG_LOCALFEATURES", "{\"url\":\"lf\"}");
// One address has neither scheme nor port and the other has both, with the scheme in capitals.
// Together they show defaults being filled in and an existing scheme being lower-cased.
const std::string kFront = Element("FRONT", "{\"url\":\"10.0.0.5\"},{\"url\":\"TCP:10.0.0.6:2000\"}");
// The three service homepages that let a public cloud answer pass its check.
const std::string kHomepages = Element("ANALYSIS_HOMEPAGE", "{\"url\":\"https://a.example\"}") + "," +
                               Element("CONFIG_HOMEPAGE", "{\"url\":\"https://c.example\"}") + "," +
                               Element("OPS_HOMEPAGE", "{\"url\":\"https://o.example\"}");

TEST(ServerAddressStrings, SplitJoinHostAndDigits)
{
    // The initial element shows that splitting an empty string returns 0 and leaves the output
    // alone, while the next split replaces what was there.
    std::vector<std::string> out{"kept"};
    EXPECT_EQ(SplitString("", ";", out), 0u);
    EXPECT_EQ(out, std::vector<std::string>{"kept"});
    // Empty pieces are kept, including the one after the last separator: "a;;b;" gives "a", "",
    // "b" and "", so 4.
    EXPECT_EQ(SplitString("a;;b;", ";", out), 4u);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "", "b", ""}));
    std::vector<std::u16string> wide;
    EXPECT_EQ(SplitWString(u";x", u";", wide), 2u);
    EXPECT_EQ(wide, (std::vector<std::u16string>{u"", u"x"}));

    struct JoinCase {
        const char* a;
        const char* b;
        const char* joined;
    };
    // Two non-empty parts are joined by exactly one separator, whether neither, one or both of
    // them bring it. If a part is empty, the other is returned unchanged.
    for (const JoinCase& c : {JoinCase{"", "b", "b"}, JoinCase{"a", "", "a"}, JoinCase{"a/", "/b", "a/b"},
                              JoinCase{"a", "b", "a/b"}, JoinCase{"a/", "b", "a/b"}, JoinCase{"a", "/b", "a/b"}})
        EXPECT_EQ(JoinPath(c.a, c.b, '/'), c.joined) << c.a << " + " << c.b;

    struct HostCase {
        const char* url;
        const char* host;
    };
    for (const HostCase& c : {HostCase{"", ""}, HostCase{"https://h.example:443/x", "h.example"},
                              HostCase{"h.example/x", "h.example"}, HostCase{"ftp://", ""}, HostCase{"://h", "h"},
                              HostCase{":80", ""}})
        EXPECT_EQ(HostOfUrl(c.url), c.host) << c.url;
    // The first two pieces, "" and ":1", have no host and are passed over. The third is returned
    // whole, with its scheme and path.
    EXPECT_EQ(FirstUrlWithHost(";:1;ftp://f.example/p;x", ";"), "ftp://f.example/p");
    EXPECT_EQ(FirstUrlWithHost(";;", ";"), "");

    const std::string digits = "0123", mixed = "12a", empty;
    EXPECT_TRUE(IsAllDigits(digits.begin(), digits.end()));
    EXPECT_FALSE(IsAllDigits(mixed.begin(), mixed.end()));
    // An empty range counts as all digits, so a caller that needs at least one digit has to test
    // for emptiness itself.
    EXPECT_TRUE(IsAllDigits(empty.begin(), empty.end()));
}

TEST(ServerAddressStrings, FormatAddresses)
{
    ServerAddressTable table;
    // Starts at a value the answer does not contain, so the 0 expected later must have been
    // written by the parser.
    int parsedCode = -1;
    std::string parsedMessage;
    ASSERT_TRUE(ParseServerAddressResponse(
        Answer(kFront + "," + Element("XVP_ACCESS", "{\"url\":\"udp:10.0.0.7:5000\"}") + "," +
               Element("WEB", "{\"url\":\"nodot\"},{\"url\":\"Web.Example\"}")),
        parsedCode, parsedMessage, table, {}));
    EXPECT_EQ(parsedCode, 0);
    EXPECT_EQ(parsedMessage, "ok");
    // The first address takes the default scheme and port. The second keeps its own port 2000
    // instead of 1089, and its "TCP" becomes "tcp". Every entry ends with a semicolon, the last
    // one too.
    EXPECT_EQ(FormatServerAddresses(table, "FRONT", "tcp", 1089), "tcp:10.0.0.5:1089;tcp:10.0.0.6:2000;");
    EXPECT_EQ(FormatServerAddresses(table, "XVP_ACCESS", "udp", 0), "udp:10.0.0.7:5000;");
    // An address without a dot, here "nodot", is left out of the text, and the host that remains
    // is lower-cased.
    EXPECT_EQ(FormatServerAddresses(table, "WEB", "https", 443), "https://web.example:443;");
    EXPECT_EQ(FormatServerAddresses(table, "", "tcp", 1), "");
    EXPECT_EQ(FormatServerAddresses(table, "NONE", "tcp", 1), "");
    // This returns the address as the answer gave it, with no scheme or port added.
    EXPECT_EQ(GetFirstServerAddress(table, "FRONT"), "10.0.0.5");
    EXPECT_EQ(GetFirstServerAddress(table, "NONE"), "");

    // The wide form keeps a list of any length and leaves the target alone for an empty one.
    ServerAddressTable many;
    std::string entries;
    for (int i = 0; i < 40; ++i) entries += std::string(i ? "," : "") + "{\"url\":\"10.0.0." + std::to_string(i) + "\"}";
    int code = 0;
    std::string message;
    ASSERT_TRUE(ParseServerAddressResponse(Answer(Element("FRONT", entries)), code, message, many, {}));
    std::u16string out = u"old";
    EXPECT_GT(FormatServerAddresses(many, "FRONT", "tcp", 1089, out).size(), 256u);
    EXPECT_EQ(commonutil::ToUtf8(out), FormatServerAddresses(many, "FRONT", "tcp", 1089));
    std::u16string untouched = u"old";
    FormatServerAddresses(many, "NONE", "tcp", 1089, untouched);
    EXPECT_EQ(untouched, u"old");
}

TEST(ServerAddressResponse, MalformedAndMistypedAnswers)
{
    // frontEntries is how many FRONT addresses must survive parsing; ok is whether the answer as a
    // whole is accepted.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        size_t frontEntries;
    };
    // A wrong top level, code or result rejects the whole answer, but a wrong type further down
    // only drops that piece. In the last case the elements [1] and 7, the numeric type, the object
    // given as addresses, the url 5, the empty url and the bare 7 all go. Only "a.b" stays, even
    // though its attrs is an array.
    const std::vector<Case> cases = {
        {"not json", "{", false, 0},
        {"empty object", "{}", false, 0},
        {"array", "[1]", false, 0},
        {"code is text", "{\"code\":\"0\",\"result\":[]}", false, 0},
        {"code not 0", "{\"code\":4,\"result\":[]}", false, 0},
        {"result not array", "{\"code\":0,\"result\":{}}", false, 0},
        {"empty result", "{\"code\":0,\"result\":[]}", true, 0},
        {"mistyped elements skipped",
         "{\"code\":0,\"message\":5,\"result\":[[1],7,{\"type\":3,\"addresses\":[{\"url\":\"x.y\"}]},"
         "{\"type\":\"FRONT\",\"addresses\":{}},{\"type\":\"FRONT\",\"addresses\":[{\"url\":5},{\"url\":\"\"},"
         "7,{\"url\":\"a.b\",\"attrs\":[1]}]}]}",
         true, 1},
    };
    for (const Case& c : cases) {
        ServerAddressTable table;
        int code = 0;
        std::string message;
        EXPECT_EQ(ParseServerAddressResponse(c.text, code, message, table, {}), c.ok) << c.name;
        // Counting first avoids indexing a missing key, which would insert an empty FRONT entry
        // into the table.
        EXPECT_EQ(table.count("FRONT") ? table["FRONT"].size() : 0u, c.frontEntries) << c.name;
    }
}

// Every reader of the answer (the table, the whole answer with its host resolves, the redaction for
// the log) refuses a document nested past the limit as not JSON, on a thread's default stack.
TEST(ServerAddressResponse, NestingDepths)
{
    // The extra member sits in the answer object, one level.
    vyntest::RunOnDefaultStack([&] {
        for (const vyntest::JsonDepthCase& c : vyntest::JsonDepthCases(1)) {
            // The part before "x" is a complete, acceptable answer, so the depth of the extra
            // member alone decides whether the text is accepted.
            const std::string text =
                R"({"code":0,"result":[{"type":"FRONT","addresses":[{"url":"f.example:1089"}]}],"x":)" +
                vyntest::NestedJsonArrays(c.depth) + "}";
            ServerAddressTable table;
            int code = -1;
            std::string message;
            EXPECT_EQ(ParseServerAddressResponse(text, code, message, table, {}), c.accepted) << c.name;
            EXPECT_EQ(table.count("FRONT"), c.accepted ? 1u : 0u) << c.name;
            ServerAddressTable second;
            // Null is passed for both the meeting manager and the web request, so the parser has
            // to cope without them here.
            EXPECT_EQ(ParseServerAddressAnswer(text, nullptr, nullptr, second, true, "https://e.example"), false)
                << c.name;  // a public answer without its service homepages is refused either way
            // An accepted document comes back as JSON text that still starts with its code. A
            // refused one is replaced by a note of its size, with none of its content.
            const std::string redacted = RedactServerAddressAnswer(text);
            if (c.accepted)
                EXPECT_EQ(redacted.rfind("{\"code\":0,", 0), 0u) << c.name;
            else
                EXPECT_EQ(redacted, "(not JSON, " + std::to_string(text.size()) + " bytes)") << c.name;
        }
    });
}

TEST(ServerAddressResponse, PagesAccountsAndAttributes)
{
    // All three callbacks append to one list, so the comparison below checks their order as well
    // as their arguments.
    std::vector<std::string> calls;
    ResponseCallbacks callbacks;
    callbacks.page = [&](const std::string& page, const std::string& url, const std::string& version) {
        calls.push_back("page " + page + " " + url + " " + version);
    };
    callbacks.errorReport = [&](const std::string& url, const std::string& path, const std::string& user,
                                const std::string& password) {
        calls.push_back("ftp " + url + " " + path + " " + user + " " + password);
    };
    callbacks.attribute = [&](const std::string& type, const std::string& url,
                              const std::pair<std::string, std::string>& pair) {
        calls.push_back("attr " + type + " " + url + " " + pair.first + "=" + pair.second);
    };
    // The PC page is reported as it stands. The mobile roomInfo page is reported as "share", with
    // its url ending changed to match. The mobile page "other" and the page whose name is a number
    // are not reported. Among the error-report addresses, the first has an incomplete account, so
    // the second is used and the complete third is ignored.
    const std::string text = Answer(
        Element("MEETING_H5_PAGE",
                "{\"url\":\"https://h/pc\",\"attrs\":{\"page\":\"home\",\"version\":\"1\",\"terminal\":\"PC\"}},"
                "{\"url\":\"https://h/m/roomInfo\",\"attrs\":{\"page\":\"roomInfo\",\"version\":\"2\",\"terminal\":\"MOBILE\"}},"
                "{\"url\":\"https://h/m/x\",\"attrs\":{\"page\":\"other\",\"version\":\"2\",\"terminal\":\"MOBILE\"}},"
                "{\"url\":\"https://h/bad\",\"attrs\":{\"page\":1,\"version\":\"2\",\"terminal\":\"PC\"}}") +
        "," +
        Element("ERR_HOMEPAGE",
                "{\"url\":\";ftp://f.example/up\",\"attrs\":{\"accounts\":[{\"user_name\":\"u\"}]}},"
                "{\"url\":\"ftp://g.example/up\",\"attrs\":{\"accounts\":[{\"user_password\":\"pw\",\"user_name\":\"u\","
                "\"server_path\":\"/p\"}]}},"
                "{\"url\":\"ftp://h.example\",\"attrs\":{\"accounts\":[{\"user_password\":\"pw2\",\"user_name\":\"v\","
                "\"server_path\":\"/q\"}]}}") +
        "," + Element("FRONT", "{\"url\":\"f.example\",\"attrs\":{\"name\":\"n\",\"list\":[1, 2],\"n\":3}}"));
    ServerAddressTable table;
    int code = -1;
    std::string message;
    ASSERT_TRUE(ParseServerAddressResponse(text, code, message, table, callbacks));
    // Text attributes arrive without quotes, while other values arrive as compact JSON: "[1, 2]"
    // becomes "[1,2]" and 3 becomes "3". The attrs of the page and error-report entries do not
    // reach the attribute callback.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "page home https://h/pc 1", "page share https://h/m/share 2",
                         "ftp ftp://g.example/up /p u pw", "attr FRONT f.example name=n",
                         "attr FRONT f.example list=[1,2]", "attr FRONT f.example n=3"}));
    ASSERT_EQ(table["FRONT"].size(), 1u);
    EXPECT_EQ(table["FRONT"][0].attributes.size(), 3u);
}

TEST(ServerAddressResponse, RedactionMasksAccountsAndSecrets)
{
    // The secrets sit under four differently written keys: an accounts array, a token, a
    // mixed-case secret and a camel-case password. The url beside them must survive, so masking
    // goes by key and does not blank the whole object.
    const std::string redacted = RedactServerAddressAnswer(
        "{\"code\":0,\"result\":[{\"attrs\":{\"accounts\":[{\"user_password\":\"pw1\"}],\"access_token\":\"tk1\","
        "\"Client_Secret\":\"sc1\",\"userPassword\":\"pw2\",\"url\":\"keep.example\"}}]}");
    for (const char* secret : {"pw1", "tk1", "sc1", "pw2"}) EXPECT_EQ(redacted.find(secret), std::string::npos);
    EXPECT_NE(redacted.find("keep.example"), std::string::npos);
    // Text that cannot be parsed has no keys to mask by, so only its length, here 14 bytes, is
    // returned and the password fragment is not repeated.
    EXPECT_EQ(RedactServerAddressAnswer("{\"password\":\"x"), "(not JSON, 14 bytes)");
}

// Adds an initialised frame to the front fixture, so that parsing an answer can act on the fake
// meeting manager and the shared container. Tests then look at the calls the fake logged.
class ServerAddressAnswerTest : public fronttest::FrontFixture {
protected:
    void SetUp() override
    {
        FrontFixture::SetUp();
        ASSERT_TRUE(InitFrame());
    }
    // Returns the logged calls that begin with prefix, in log order. A prefix may include
    // arguments, as in "mm.SetServerAddress FRONT", to pick out one address type.
    std::vector<std::string> Matching(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const auto& call : log.Calls())
            if (call.rfind(prefix, 0) == 0) out.push_back(call);
        return out;
    }
};

TEST_F(ServerAddressAnswerTest, PublicAndPrivateChecksAndHomepage)
{
    meetingmanager::IMeetingManager* mm = &meetingManager;
    ServerAddressTable table;
    // Public cloud without OPS_HOMEPAGE fails; private with its three addresses succeeds.
    const std::string noOps = Answer(kPrivateTypes + "," + kFront);
    EXPECT_FALSE(ParseServerAddressAnswer(noOps, mm, nullptr, table, true, "https://e.example;x"));
    // The homepage is the first usable url of the source list, and it is stored even though the
    // answer was refused.
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetInterfaceHomepage(), "https://e.example");
    log.Take();
    // Each parse starts from an empty table, so an address left from an earlier answer cannot
    // influence a later check.
    table.clear();
    EXPECT_TRUE(ParseServerAddressAnswer(noOps, mm, nullptr, table, false, "https://e.example;x"));
    // This answer names no service homepages, so for a private deployment the source's url fills
    // all three places.
    EXPECT_EQ(Matching("mm.SetServiceHomepages"),
              std::vector<std::string>{"mm.SetServiceHomepages https://e.example https://e.example https://e.example"});
    EXPECT_EQ(Matching("mm.SetServerAddress FRONT").front(), "mm.SetServerAddress FRONT https://e.example/10.0.0.5");
    EXPECT_EQ(Matching("mm.SetPrivateConfigAddresses").size(), 1u);
    // Private without a check-update address fails; no source fails at once.
    table.clear();
    EXPECT_FALSE(ParseServerAddressAnswer(Answer(kFront), mm, nullptr, table, false, "https://e.example"));
    EXPECT_FALSE(ParseServerAddressAnswer(Answer(kFront), mm, nullptr, table, false, ""));
    // Public with everything.
    log.Take();
    table.clear();
    // An INTERFACE_HOMEPAGE in the answer takes precedence over the source url, as the stored
    // homepage shows at the end.
    EXPECT_TRUE(ParseServerAddressAnswer(
        Answer(kFront + "," + kHomepages + "," + Element("INTERFACE_HOMEPAGE", "{\"url\":\"https://i.example\"}")),
        mm, nullptr, table, true, "https://e.example"));
    EXPECT_EQ(Matching("mm.SelectPublicCloud").size(), 1u);
    EXPECT_EQ(Matching("mm.SetServerAddress FRONT").front(), "mm.SetServerAddress FRONT 10.0.0.5");
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetInterfaceHomepage(), "https://i.example");
}

TEST_F(ServerAddressAnswerTest, HostResolvesOnlyOverHttpsForTheEntrysHost)
{
    // Only the first and fifth of these eight entries may be used. The others have a name in place
    // of an IP address, port 0, port 70000, a numeric ip, no ip at all, or are not an object. A
    // valid port may be text or a number.
    const std::string resolves =
        "[{\"ip\":\"10.1.1.1\",\"port\":\"8443\"},{\"ip\":\"evil.example\",\"port\":\"443\"},"
        "{\"ip\":\"10.1.1.2\",\"port\":\"0\"},{\"ip\":\"10.1.1.3\",\"port\":\"70000\"},{\"ip\":\"::1\",\"port\":443},"
        "{\"ip\":5,\"port\":\"1\"},{\"port\":\"1\"},7]";
    std::string escaped;
    // The resolve attribute is a JSON string that itself contains JSON, so its quotes must be
    // escaped. The list contains no backslashes, so nothing else needs escaping.
    for (char c : resolves) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    const std::string text = Answer(kFront + "," + kHomepages + "," +
                                    Element("API", "{\"url\":\"https://api.example:9/x\",\"attrs\":{\"resolve\":\"" +
                                                       escaped + "\"}}"));
    struct Case {
        const char* source;
        std::vector<std::string> expected;
    };
    // The scheme of the source decides, in any case of letters. Over plain http the answer is
    // still accepted, but its resolves are dropped. The host comes from the entry's url, whose
    // port 9 plays no part.
    for (const Case& c : {Case{"https://e.example", {"api.example 8443 10.1.1.1", "api.example 443 ::1"}},
                          Case{"HTTPS://e.example", {"api.example 8443 10.1.1.1", "api.example 443 ::1"}},
                          Case{"http://e.example", {}}}) {
        RecordingWebRequest web;
        ServerAddressTable table;
        EXPECT_TRUE(ParseServerAddressAnswer(text, nullptr, &web, table, true, c.source));
        EXPECT_EQ(web.resolves, c.expected) << c.source;
    }
}

// The step on its engine, answered from another thread after each request returned.
class ServerAddressStepTest : public ServerAddressAnswerTest {
protected:
    // Stores the entrance list and starts step 3 on its engine. The requests may go out after this
    // returns, so tests wait for the logged queries before they answer.
    void Run(const std::u16string& list)
    {
        MeetingFrontDataContainer::Instance()->UpdateServerInfo([&](ServerInfo& info) {
            info.address_list.text = list;
            info.server_type = u"public";
        });
        engine = MeetingFrontDataContainer::Instance()->GetWorkFlowEngine(3);
        workflowfactory::GetStepFactory(3)(this, engine, &Done);
    }
    // Static because the step takes a plain function and a context pointer, which here is the
    // fixture. The lock is needed because the step may report from a thread other than the test's.
    static void Done(void* self, int32_t result, int32_t code)
    {
        auto* test = static_cast<ServerAddressStepTest*>(self);
        std::lock_guard<std::mutex> guard(test->lock);
        test->results.emplace_back(result, code);
    }
    // Delivers an answer for one handle from a separate thread. The join means the notification
    // has returned, which keeps info alive long enough, but the result may still follow later, so
    // tests wait for it. The fake numbers its queries from 1 in the order they were sent.
    void Answer(uint32_t handle, int code, const std::string& text)
    {
        meetingmanager::AllServerAddressInfo info;
        info.code = code;
        info.text = text;
        std::thread([&] { meetingManager.Notify()->OnQueryAllServerAddress(handle, info); }).join();
    }
    // Tests wait for this count to reach the expected value before they read results directly.
    size_t ResultCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return results.size();
    }
    std::mutex lock;
    std::vector<std::pair<int, int>> results;
    commonutil::WorkFlowEngine* engine = nullptr;
};

TEST_F(ServerAddressStepTest, FirstSuccessWinsLaterAnswersDropped)
{
    const std::string good = ::Answer(kFront + "," + kHomepages + "," +
                                      Element("XVP_ACCESS", "{\"url\":\"udp:10.0.0.7:5000\"}"));
    // The empty entry and the repeated b.example are dropped, so five pieces lead to three
    // queries, sent in list order and answered as handles 1 to 3.
    Run(u"https://a.example;https://b.example;;https://b.example;https://c.example");
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Matching("mm.QueryAllServerAddress").size() == 3; }));
    EXPECT_EQ(Matching("mm.QueryAllServerAddress"),
              (std::vector<std::string>{"mm.QueryAllServerAddress https://a.example",
                                        "mm.QueryAllServerAddress https://b.example",
                                        "mm.QueryAllServerAddress https://c.example"}));
    // One failed entrance reports nothing while others are still pending.
    Answer(1, 5, "");
    EXPECT_EQ(ResultCount(), 0u);
    Answer(2, 0, good);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return ResultCount() == 1; }));
    // This answer is as good as the one before, but the step has finished. The single
    // SelectPublicCloud call below shows that it was not applied a second time.
    Answer(3, 0, good);
    EXPECT_EQ(results.front().first, workflowfactory::kSucceeded);
    const ServerInfo info = MeetingFrontDataContainer::Instance()->GetServerInfo();
    EXPECT_EQ(info.front.text, u"tcp:10.0.0.5:1089;tcp:10.0.0.6:2000;");
    EXPECT_EQ(info.xvp_access.text, u"udp:10.0.0.7:5000;");
    // After a success the list is narrowed to the entrance that answered.
    EXPECT_EQ(info.address_list.text, u"https://b.example");
    EXPECT_EQ(Matching("mm.SelectPublicCloud").size(), 1u);
    // Stopping an engine whose step has already reported must not produce another result.
    engine->Stop(true);
    EXPECT_EQ(ResultCount(), 1u);
}

TEST_F(ServerAddressStepTest, AllFailedReportsOnceWithTheLastCode)
{
    Run(u"https://a.example;https://b.example");
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Matching("mm.QueryAllServerAddress").size() == 2; }));
    Answer(1, 5, "");
    // The repeated answer for handle 1 must not be counted as the missing answer for handle 2;
    // otherwise the step would fail here with code 5 instead of later with 7.
    Answer(1, 5, "");
    EXPECT_EQ(ResultCount(), 0u);
    Answer(2, 7, "");
    ASSERT_TRUE(vyntest::WaitUntil([&] { return ResultCount() == 1; }));
    EXPECT_EQ(results.front().first, workflowfactory::kFailed);
    const LoginErrorInfo error = MeetingFrontDataContainer::Instance()->GetLoginError();
    EXPECT_EQ(error.stage, LOGIN_STAGE_QUERY_ALL_SERVER);
    EXPECT_EQ(error.kind, 1);
    EXPECT_EQ(error.code, 7);
}

// The meeting manager refuses to ask a plain http configuration centre for the address document:
// when every entrance is one, written in any case, the login fails with the code of an address
// document that cannot be fetched safely; any other refusal keeps the address error.
TEST_F(ServerAddressStepTest, EntrancesThatAreAllPlainHttpInAnyCaseFailAsUnsafe)
{
    // Pairs an entrance list with the SDK code expected after the refusal. One https entrance in
    // the list, a missing scheme or a scheme that merely starts with "http", such as "httpx", is
    // enough to get the address error.
    struct Row {
        const char16_t* list;
        int code;
    } rows[] = {
        {u"http://a.example", XV_SDK::ERR_LOGIN_VERIFY_FAILED},
        {u"HTTP://a.example", XV_SDK::ERR_LOGIN_VERIFY_FAILED},
        {u"Http://a.example;hTTp://b.example", XV_SDK::ERR_LOGIN_VERIFY_FAILED},
        {u"HTTP://a.example;HTTPS://b.example", XV_SDK::ERR_SVR_REQ_ADDR_ERR},
        {u"a.example", XV_SDK::ERR_SVR_REQ_ADDR_ERR},
        {u"httpx://a.example", XV_SDK::ERR_SVR_REQ_ADDR_ERR},
    };
    // Every query is refused when it is made, so no answer is delivered in this test and the step
    // has to finish by itself.
    meetingManager.refuseAllServerQueries = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(commonutil::ToUtf8(row.list));
        // Results pile up over the rows because the fixture is shared, so each run is expected to
        // add exactly one to the count before it.
        const size_t before = ResultCount();
        Run(row.list);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return ResultCount() == before + 1; }));
        EXPECT_EQ(results.back().first, workflowfactory::kFailed);
        const LoginErrorInfo error = MeetingFrontDataContainer::Instance()->GetLoginError();
        EXPECT_EQ(error.stage, LOGIN_STAGE_QUERY_ALL_SERVER);
        EXPECT_EQ(loginerror::GetSdkErrorCode(error), row.code);
    }
}

TEST_F(ServerAddressStepTest, BadAnswerWritesKindTwoAndNoRequestWritesTheStage)
{
    // Puts unrelated values in the error first, so the stage and kind checked below must have been
    // written by the step.
    MeetingFrontDataContainer::Instance()->SetLoginError(LoginErrorInfo{6, 1, 0, 0, 2, 0});
    // With no entrance there is nothing to query. The step fails by itself and leaves kind 0.
    Run(u"");
    ASSERT_TRUE(vyntest::WaitUntil([&] { return ResultCount() == 1; }));
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetLoginError().stage, LOGIN_STAGE_QUERY_ALL_SERVER);
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetLoginError().kind, 0);

    Run(u"https://a.example");
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Matching("mm.QueryAllServerAddress").size() == 1; }));
    // The query succeeds and the homepages are present, but the only FRONT address has no dot and
    // yields no usable entry. That gives kind 2, where a failed query gives kind 1.
    Answer(1, 0, ::Answer(Element("FRONT", "{\"url\":\"nodot\"}") + "," + kHomepages));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return ResultCount() == 2; }));
    EXPECT_EQ(results.back().first, workflowfactory::kFailed);
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetLoginError().kind, 2);
}

TEST_F(ServerAddressStepTest, AnswerLoggedWithoutTheFtpPassword)
{
    Run(u"https://a.example");
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Matching("mm.QueryAllServerAddress").size() == 1; }));
    SdkLines();
    Answer(1, 0, ::Answer(kFront + "," + kHomepages + "," +
                          Element("ERR_HOMEPAGE", "{\"url\":\"ftp://g.example/up\",\"attrs\":{\"accounts\":[{"
                                                  "\"user_password\":\"ftpSecret9\",\"user_name\":\"u\","
                                                  "\"server_path\":\"/p\"}]}}")));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return ResultCount() == 1; }));
    const auto lines = SdkLines();
    // Confirms that the answer was logged at all; without this, the missing password would prove
    // nothing.
    EXPECT_TRUE(Has(lines, "OnParseServerAddr respond:"));
    EXPECT_FALSE(Has(lines, "ftpSecret9"));
}

TEST_F(ServerAddressStepTest, ABackgroundUpdateOnlyRebuildsTheTexts)
{
    // Set before Run, which changes only the list and the server type, so the flag is still on
    // when the step starts.
    MeetingFrontDataContainer::Instance()->UpdateServerInfo([](ServerInfo& info) { info.background_update = 1; });
    Run(u"https://a.example");
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Matching("mm.QueryAllServerAddress").size() == 1; }));
    // Clears the log, so the calls checked below can only come from handling the answer.
    log.Take();
    Answer(1, 0, ::Answer(kFront + "," + kHomepages));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return ResultCount() == 1; }));
    EXPECT_EQ(results.front().first, workflowfactory::kSucceeded);
    // The address texts are still rebuilt from the answer, with the same defaults as in a normal
    // login.
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetServerInfo().front.text, u"tcp:10.0.0.5:1089;tcp:10.0.0.6:2000;");
    // Nothing but the homepage reaches the meeting manager (it goes there in every case).
    for (const char* call : {"mm.SelectPublicCloud", "mm.ResetServerAddresses", "mm.SetServerAddress",
                             "mm.SetServiceHomepages", "mm.SetPrivateConfigAddresses"})
        EXPECT_TRUE(Matching(call).empty()) << call;
}

TEST_F(ServerAddressStepTest, AnAnswerForAStepThatIsGoneReachesNothing)
{
    Run(u"https://a.example");
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Matching("mm.QueryAllServerAddress").size() == 1; }));
    // Stopping ends the step and clearing the workflow removes it, yet its request is still open
    // in the fake and can be answered.
    engine->Stop(true);
    engine->ClearWorkFlow();
    // Taken after the stop, which may itself have reported a result, so the comparison covers only
    // what the late answer adds.
    const size_t reported = ResultCount();
    Answer(1, 0, ::Answer(kFront + "," + kHomepages));
    EXPECT_EQ(ResultCount(), reported);
    // The late answer holds valid FRONT addresses under the right handle, so an empty text shows
    // that it was never processed.
    EXPECT_TRUE(MeetingFrontDataContainer::Instance()->GetServerInfo().front.text.empty());
}

} // namespace
