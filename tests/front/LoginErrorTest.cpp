// Login errors: the SDK code of every row of the mapping, the log texts, the server result
// codes and the readings of OAuth answers.
#include "FrontFakes.h"
#include "MeetingFront/LoginError.h"

#include <gtest/gtest.h>

namespace {

using namespace loginerror;

// The arguments are positional and default to zero, so a row spells out only what its case needs:
// Error(4, 0, -1, 7) is code -1 with transport error 7, and Error(6, 2, 0, 0, 1) passes two zeros
// just to reach timedOut.
LoginErrorInfo Error(int32_t stage, int32_t kind, int32_t code = 0, int32_t transport = 0, uint8_t timedOut = 0,
                     int32_t detail = 0)
{
    // The fields are assigned by name, so the rows below don't depend on the order in which
    // LoginErrorInfo declares them.
    LoginErrorInfo e;
    e.stage = stage;
    e.kind = kind;
    e.code = code;
    e.transport_error = transport;
    e.timed_out = timedOut;
    e.detail = detail;
    return e;
}

struct CodeCase {
    LoginErrorInfo error;
    int expected;
};

// Names the failing row in a test message. It leaves out detail, so rows that differ only there
// would read the same. timed_out is a uint8_t, which std::to_string widens to int, so it prints as
// a digit and not as a raw character.
std::string Describe(const LoginErrorInfo& e)
{
    return "stage " + std::to_string(e.stage) + " kind " + std::to_string(e.kind) + " code " + std::to_string(e.code) +
           " transport " + std::to_string(e.transport_error) + " timed out " + std::to_string(e.timed_out);
}

// Pins both the mapping and the order of its checks. A final row keeps its code whatever the HTTP
// status: Error(5, 2, 401) stays 41, while Error(1, 1, 401) starts from a row that is not final
// and turns from 41 into 3.
TEST(LoginErrorTest, SdkCodeOfEveryRow)
{
    // Several rows exist for precedence or for a boundary. Error(4, 0, -1) gives 47, but adding
    // transport error 7 gives 10. In stage 5, codes 1 and 99 give 41 while their neighbours 0 and
    // 100 give 10. In stage 13 the kind carries the server result, so 8457 gives 6 just as in the
    // table of the next test.
    const CodeCase cases[] = {
        // Stage 1: connection kinds, the version kind (final), the rest.
        {Error(1, 1), 41}, {Error(1, 3), 41}, {Error(1, 4), 41}, {Error(1, 6), 42}, {Error(1, 0), 45},
        {Error(1, 5), 45},
        // Stage 2: always the address query.
        {Error(2, 0), 46}, {Error(2, 2, 500), 46},
        // Stage 3: by OAuth number; -8 keeps the room-password code hosts rely on.
        {Error(3, 0, -1), 5}, {Error(3, 0, -2), 24}, {Error(3, 0, -3), 14}, {Error(3, 0, -4), 24},
        {Error(3, 0, -5), 43}, {Error(3, 0, -6), 44}, {Error(3, 0, -7), 19}, {Error(3, 0, -8), 6},
        {Error(3, 0, -9), 17}, {Error(3, 0, -10), 15},
        {Error(3, 0, -11), 18}, {Error(3, 0, -12), 24}, {Error(3, 0, -99), 71}, {Error(3, 2, 0), 24},
        // Stage 4: a transport error first, then the code.
        {Error(4, 0, -1, 7), 10}, {Error(4, 0, -1), 47}, {Error(4, 0, 20401), 28}, {Error(4, 0, 20501), 12},
        {Error(4, 0, 20502), 12}, {Error(4, 0, 5), 10},
        // Stage 5: kind 2 (final), transport 4102, then the codes.
        {Error(5, 2, 4103), 41}, {Error(5, 0, 0, 4102), 24}, {Error(5, 0, 4098), 71}, {Error(5, 0, 4099), 47},
        {Error(5, 0, 4100), 61}, {Error(5, 0, 4101), 7}, {Error(5, 0, 4102), 24}, {Error(5, 0, 4103), 29},
        {Error(5, 0, 4104), 5}, {Error(5, 0, 4105), 48}, {Error(5, 0, 4106), 49}, {Error(5, 0, 1), 41},
        {Error(5, 0, 99), 41}, {Error(5, 0, 100), 10}, {Error(5, 0, 0), 10},
        // Stage 6: empty content (final), time-out, the rest.
        {Error(6, 2, 0, 0, 1), 51}, {Error(6, 1, 0, 0, 1), 52}, {Error(6, 0), 50},
        // Stage 7.
        {Error(7, 1), 53}, {Error(7, 2), 54}, {Error(7, 3), 55}, {Error(7, 0), 54}, {Error(7, 9), 54},
        // Stage 8: code 36, kind 23 (final), the rest; then the in-room and other-device rules.
        {Error(8, 2, 36), 12}, {Error(8, 23), 23}, {Error(8, 0), 22}, {Error(8, 4, 36), 26}, {Error(8, 4), 26},
        {Error(8, 3, 36), 13}, {Error(8, 3, 35), 22},
        // Stages 9 to 12.
        {Error(9, 0), 20}, {Error(10, 0), 21}, {Error(11, 0), 71}, {Error(12, 1), 71},
        // Stage 13: not found (final), else the server result table.
        {Error(13, 8450), 28}, {Error(13, 8457), 6}, {Error(13, 0), 0}, {Error(13, 4101), 7},
        // A record nobody wrote, and stages outside the table.
        {Error(0, 0), 71}, {Error(14, 0), 71}, {Error(-1, 0), 71},
        // 401 and 403 only for kind 1 and only after a row that is not final.
        {Error(1, 1, 401), 3}, {Error(1, 1, 403), 4}, {Error(1, 0, 401), 45}, {Error(3, 1, 401), 3},
        {Error(4, 1, 403), 4}, {Error(5, 2, 401), 41}, {Error(13, 1, 403), 4}, {Error(2, 1, 402), 46},
        {Error(2, kAddressDocumentNotHttps), 24},
        {Error(7, 1, 401), 3},
    };
    // EXPECT instead of ASSERT lets the loop run on after a mismatch, so one run reports every
    // wrong row.
    for (const CodeCase& c : cases) EXPECT_EQ(GetSdkErrorCode(c.error), c.expected) << Describe(c.error);
}

// Calls the server result table directly, without the stage 13 rule in front of it. That is why
// 8450 gives 21 here but 28 through GetSdkErrorCode.
TEST(LoginErrorTest, ServerResultTable)
{
    // The last four rows cover the fallback: results without an entry of their own, negative ones
    // included, become 21. Zero is not among them and stays 0.
    const std::pair<int, int> rows[] = {{0, 0},       {4101, 7},    {4103, 29},   {8448, 56}, {8451, 30},
                                        {8455, 40},   {8456, 12},   {8457, 6},    {8458, 31}, {8459, 32},
                                        {8461, 34},   {8462, 33},   {8470, 11},   {8473, 8},  {8474, 9},
                                        {8476, 35},   {8450, 21},   {-1, 21},     {1, 21},    {8477, 21}};
    for (const auto& row : rows) EXPECT_EQ(ServerResultToSdkCode(row.first), row.second) << row.first;
}

struct TextCase {
    LoginErrorInfo error;
    std::u16string text;
};

// A text is the stage, the stage error and a tail chosen by both. A stage or kind without a name
// is printed as its number, as in Error(2, 5), and an empty tail still leaves the closing comma
// and space.
TEST(LoginErrorTest, LogTexts)
{
    // The texts are compared character by character, spelling and trailing blanks included, so a
    // change of wording has to be made here too. In the general tail, ret is the transport error
    // and error is the code: Error(12, 1, 7, 3) reads ret=3, error=7. For stage 6 the code tells
    // which source failed: 1 is the net, 2 the local one.
    const TextCase cases[] = {
        {Error(3, 1, -9, 0, 0, 5), u"LoginStage=VERIFY_USER, stageError=VERIFY_USER_FAIL, 账户被锁，等待5m后重试"},
        {Error(3, 1, -8, 0, 0, 2), u"LoginStage=VERIFY_USER, stageError=VERIFY_USER_FAIL, 密码错误，错误2次"},
        {Error(12, 1, 7, 3), u"LoginStage=12, stageError=REFRESH_FAIL, ret=3, error=7"},
        {Error(2, 5), u"LoginStage=QUERY_ALL_SERVER, stageError=5, "},
        {Error(2, 1, 9), u"LoginStage=QUERY_ALL_SERVER, stageError=QUERY_FAIL, UMSAgent Code=9"},
        {Error(3, 2, 500, 28),
         u"LoginStage=VERIFY_USER, stageError=QUERY_USER_INFO_FAIL, HTTP Status=500, libcurl error=28"},
        {Error(4, 1, 404, 0), u"LoginStage=VERIFY_ROOM, stageError=VERIFY_FAIL, HTTP Status=404, libcurl error=0"},
        {Error(5, 4, 4103),
         u"LoginStage=VERIFY_ANONYMOUS_STARTUP, stageError=VERIFY_ROOM_FAIL, Connect Server Code=4103"},
        {Error(5, 3, 4103), u"LoginStage=VERIFY_ANONYMOUS_STARTUP, stageError=VERITY_ROOM_PARAM_ERROR, "},
        {Error(6, 1, 1), u"LoginStage=QUERY_FEATURE, stageError=QUERY_FAIL, net=fail, local=succ"},
        {Error(6, 2, 2), u"LoginStage=QUERY_FEATURE, stageError=CONTENT_EMPTY, net=succ, local=fail"},
        {Error(8, 1, 401, 6), u"LoginStage=LOGIN_PAAS, stageError=QUERY_KEY_FAIL, HTTP Status=401, libcurl error=6"},
        {Error(8, 2, 1), u"LoginStage=LOGIN_PAAS, stageError=LOGIN_PAAS_PARAM_ERROR, "},
        {Error(8, 2, 5), u"LoginStage=LOGIN_PAAS, stageError=LOGIN_PAAS_PARAM_ERROR, errcode=5"},
        {Error(8, 3, 36), u"LoginStage=LOGIN_PAAS, stageError=LOGIN_PAAS_FAIL, err=重复登录错误(36)"},
        {Error(8, 5, 99), u"LoginStage=LOGIN_PAAS, stageError=FORCE_LOGIN_PAAS_FAIL, err=(99)"},
        {Error(8, 4), u"LoginStage=LOGIN_PAAS, stageError=LOGIN_PAAS_CONFLICT, 在会中"},
        {Error(8, 7), u"LoginStage=LOGIN_PAAS, stageError=QUERY_ACCESS_FAIL, Query paas access fail."},
        {Error(8, 8), u"LoginStage=LOGIN_PAAS, stageError=8, "},
        {Error(1, 6, 3, 2), u"LoginStage=QUERY_CONFIG_CENTER, stageError=SERVER_LOWER_VERSION, ret=2, error=3"},
        {Error(7, 3, 1, 4), u"LoginStage=INIT_COMPONENT, stageError=NOT_SURPPORT_CASCADE, ret=4, error=1"},
        {Error(9, 2, 5, 1), u"LoginStage=INIT_MEETING_FRONT, stageError=2, ret=1, error=5"},
        {Error(13, 8457), u"LoginStage=13, stageError=8457, ret=0, error=0"},
        {Error(0, 0), u"LoginStage=NONE, stageError=0, ret=0, error=0"},
        {Error(-3, -1), u"LoginStage=-3, stageError=-1, ret=0, error=0"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(BuildLoginErrorText(c.error), c.text) << Describe(c.error);
}

// Checks the two tail builders on their own. OAuth codes -8 and -9, whose texts carry a number
// taken from detail, are covered by the first two rows of LogTexts.
TEST(LoginErrorTest, OAuthAndPaasTexts)
{
    EXPECT_EQ(BuildOAuthErrorText(-99, 0), u"未知错误(UNKNOW_ERROR)");
    EXPECT_EQ(BuildOAuthErrorText(-11, 0), u"INVALD_USER_STATUS()");
    EXPECT_EQ(BuildOAuthErrorText(-10, 0), u"INVALID_SMS_CODE(SMS verification code does not exist)");
    EXPECT_EQ(BuildOAuthErrorText(-7, 0), u"账号不存在");
    EXPECT_EQ(BuildOAuthErrorText(-3, 0), u"INVALID_GRANT(The provided authorization grant)");
    EXPECT_EQ(BuildOAuthErrorText(-2, 0), u"INVALID_CLIENT(Client authentication failed)");
    // Code -12 is one the parser can return, yet it has no text, so it can't be told from 0 by the
    // text alone.
    EXPECT_EQ(BuildOAuthErrorText(-12, 0), u"");
    EXPECT_EQ(BuildOAuthErrorText(0, 0), u"");
    // For these four only the presence of a text is checked; its wording is free.
    for (int code : {-1, -4, -5, -6}) EXPECT_FALSE(BuildOAuthErrorText(code, 0).empty()) << code;

    EXPECT_EQ(BuildPaasErrorText(1), u"err=非法参数(1)");
    EXPECT_EQ(BuildPaasErrorText(33), u"err=app不存在，或者app被删除(33)");
    EXPECT_EQ(BuildPaasErrorText(302), u"err=操作失败(302)");
    // A PaaS code without a description still shows its number, with nothing in front of the
    // bracket.
    EXPECT_EQ(BuildPaasErrorText(-4), u"err=(-4)");
}

TEST(LoginErrorTest, ParseOAuthError)
{
    // A null response is accepted and reads as the unknown error, the same value as an
    // unrecognised name.
    EXPECT_EQ(ParseOAuthError(nullptr), -99);
    // Names match exactly and by case: invalid_grant gives -3, but Invalid_Grant falls to -99, as
    // does an empty name.
    const std::pair<const char*, int> names[] = {
        {"invalid_request", -1},     {"invalid_client", -2},         {"invalid_grant", -3},
        {"unauthorized_client", -4}, {"unsupported_grant_type", -5}, {"invalid_scope", -6},
        {"invalid_sms_code", -10},   {"invalid_user_status", -11},   {"invalid_grant_terminal", -12},
        {"Invalid_Grant", -99},      {"", -99},                      {"server_error", -99},
    };
    // Each name is tried under both keys in separate responses, which shows that resCode is enough
    // when error is absent.
    for (const auto& name : names) {
        meetingmanager::Response response;
        response.texts["error"] = name.first;
        EXPECT_EQ(ParseOAuthError(&response), name.second) << name.first;
        meetingmanager::Response byResCode;
        byResCode.texts["resCode"] = name.first;
        EXPECT_EQ(ParseOAuthError(&byResCode), name.second) << name.first;
    }
    // With both keys present, error wins: the result is -6 for invalid_scope, not -2 for
    // invalid_client.
    meetingmanager::Response both;
    both.texts["error"] = "invalid_scope";
    both.texts["resCode"] = "invalid_client";
    EXPECT_EQ(ParseOAuthError(&both), -6);
    // A known name under any other key, here message, is not looked at.
    meetingmanager::Response neither;
    neither.texts["message"] = "invalid_client";
    EXPECT_EQ(ParseOAuthError(&neither), -99);
}

// GetVerifyUserError refines a plain invalid_grant by its grant_code: 1006 becomes -7, 1007
// becomes -8 with the error count in detail, and 1008 becomes -9 with the wait time in detail.
TEST(LoginErrorTest, VerifyUserAndRequestErrors)
{
    fronttest::CallLog log;
    fronttest::FakeMeetingManager manager(log);
    // All the responses share the same time-out, transport error and HTTP status. The loop below
    // can therefore expect 1 and 28 for each handle, and the codes it expects show that the 400 is
    // not used as the code.
    auto grant = [&](uint32_t handle, std::map<std::string, std::string> texts) {
        auto response = std::make_shared<meetingmanager::Response>();
        response->timed_out = 1;
        response->transport_error = 28;
        response->http_status = 400;
        response->texts = std::move(texts);
        manager.SetResponse(handle, response);
    };
    grant(1, {{"error", "invalid_grant"}, {"grant_code", "1006"}});
    grant(2, {{"error", "invalid_grant"}, {"grant_code", "1007"}, {"grant_error_count", "3"}});
    grant(3, {{"error", "invalid_grant"}, {"grant_code", "1008"}, {"grant_wait_time", "15"}});
    // A count that isn't wholly a number is not read up to the bad character: "3x" gives detail 0,
    // while the code stays -8.
    grant(4, {{"error", "invalid_grant"}, {"grant_code", "1007"}, {"grant_error_count", "3x"}});
    // An unlisted grant_code leaves the general -3 in place.
    grant(5, {{"error", "invalid_grant"}, {"grant_code", "1009"}});
    // The grant_code counts only together with invalid_grant, so invalid_client stays -2 despite
    // the 1006.
    grant(6, {{"error", "invalid_client"}, {"grant_code", "1006"}});
    // 99999999999 doesn't fit an int32_t, whose maximum is 2147483647. The expected detail is 0,
    // neither a clamped nor a wrapped value.
    grant(7, {{"error", "invalid_grant"}, {"grant_code", "1008"}, {"grant_wait_time", "99999999999"}});

    const struct {
        uint32_t handle;
        int32_t code;
        int32_t detail;
    } rows[] = {{1, -7, 0}, {2, -8, 3}, {3, -9, 15}, {4, -8, 0}, {5, -3, 0}, {6, -2, 0}, {7, -9, 0}};
    for (const auto& row : rows) {
        LoginErrorInfo e = GetVerifyUserError(&manager, row.handle);
        EXPECT_EQ(e.code, row.code) << row.handle;
        EXPECT_EQ(e.detail, row.detail) << row.handle;
        EXPECT_EQ(e.timed_out, 1) << row.handle;
        EXPECT_EQ(e.transport_error, 28) << row.handle;
        // The stage is not filled in from the answer and stays 0.
        EXPECT_EQ(e.stage, 0);
    }

    // No response: unknown, nothing from the transport.
    LoginErrorInfo none = GetVerifyUserError(&manager, 99);
    // This value comes from the missing response and only happens to resemble the handle number.
    EXPECT_EQ(none.code, -99);
    EXPECT_EQ(none.timed_out, 0);
    EXPECT_EQ(none.transport_error, 0);
    // No manager: all zero.
    LoginErrorInfo noManager = GetVerifyUserError(nullptr, 1);
    // A missing manager is kept apart from a missing response: 0 here, -99 above.
    EXPECT_EQ(noManager.code, 0);

    // The code is the one passed in, while the time-out and transport error come from the stored
    // response. Response 3 holds a wait time of 15, but this reading ignores the OAuth texts, so
    // detail stays 0.
    LoginErrorInfo request = GetRequestError(&manager, 3, 404);
    EXPECT_EQ(request.code, 404);
    EXPECT_EQ(request.timed_out, 1);
    EXPECT_EQ(request.transport_error, 28);
    EXPECT_EQ(request.detail, 0);
    // Without a manager even the passed code is dropped, and the record stays zero.
    EXPECT_EQ(GetRequestError(nullptr, 3, 404).code, 0);
    EXPECT_EQ(GetRequestError(&manager, 42, 7).transport_error, 0);
}

} // namespace
