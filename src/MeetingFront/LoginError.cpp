/*
 * Turns a login error record into the code the host receives and into a log line, and reads server
 * answers into such records. GetVerifyUserError and GetRequestError fill the code, detail and
 * transport fields; the caller adds the stage and kind, which decide how those fields are read
 * afterwards. GetSdkErrorCode picks a code by stage and then applies corrections that cut across
 * stages, while BuildLoginErrorText joins the stage, kind and detail texts. The functions keep no
 * state between calls beyond constant tables, and several of those tables are indexed directly by
 * stage or kind, so their order is part of their meaning.
 */
#include "MeetingFront/LoginError.h"

#include "CommonUtil/StringUtil.h"
#include "CommonUtil/WideFormat.h"
#include "SdkErrorCode.h"

#include <vector>

namespace loginerror {
namespace {

using namespace XV_SDK;

// The texts are formatted into buffers of 512 UTF-16 units.
constexpr size_t kMaxText = 511;

// Longer text loses its tail without notice: 600 units come back as the first 511, which leaves
// one unit of the buffer for the terminator.
std::u16string Cut(std::u16string text)
{
    if (text.size() > kMaxText) text.resize(kMaxText);
    return text;
}

// Indexed by the stage number itself, so stage 3 reads VERIFY_USER. An entry added or removed here
// also moves the upper bound of 11 in BuildLoginStageText.
const char16_t* const kStageNames[] = {
    u"NONE",         u"QUERY_CONFIG_CENTER", u"QUERY_ALL_SERVER",   u"VERIFY_USER",
    u"VERIFY_ROOM",  u"VERIFY_ANONYMOUS_STARTUP", u"QUERY_FEATURE", u"INIT_COMPONENT",
    u"LOGIN_PAAS",   u"INIT_MEETING_FRONT",  u"INIT_STARTUP",       u"REFRESH_TOKEN",
};

// The names of a stage's kinds, where the position in a row is the kind number: stage 1 with kind
// 6 is SERVER_LOWER_VERSION. The rows differ in length, so callers must check the kind against
// size(). The reference stays valid because the tables are function statics.
const std::vector<const char16_t*>& KindNames(int32_t stage)
{
    static const std::vector<const char16_t*> kNone;
    // The empty first row stands for stage 0, so that stages 1 to 8 index the array without an
    // offset. Stage 12 is too far from the others to share it and has its own list.
    static const std::vector<const char16_t*> kKinds[] = {
        {},
        {u"QUERY_PARAM_ERROR", u"CONNECT_FAIL", u"RESPONSE_ERROR", u"SESSION_CREATE_FAIL(0x1002)",
         u"SESSION_CLOSED(0x1003)", u"UNKNOW_ERROR", u"SERVER_LOWER_VERSION"},
        {u"QUERY_PARAM_ERROR", u"QUERY_FAIL", u"PARSE_RESOUT_FAIL"},
        {u"VERIFY_PARAM_ERROR", u"VERIFY_USER_FAIL", u"QUERY_USER_INFO_FAIL"},
        {u"VERIFY_PARAM_ERROR", u"VERIFY_FAIL"},
        {u"VERITY_USER_PARAM_ERROR", u"VERIFY_USER_FAIL", u"STARTUP_CONNECT_SERVER_FAIL", u"VERITY_ROOM_PARAM_ERROR",
         u"VERIFY_ROOM_FAIL"},
        {u"QUERY_PARAM_ERROR", u"QUERY_FAIL", u"CONTENT_EMPTY"},
        {u"INIT_FAIL", u"NOT_SURPPORT_PAAS", u"INIT_XVP_FAIL", u"NOT_SURPPORT_CASCADE"},
        {u"QUERY_KEY_PARAM_ERROR", u"QUERY_KEY_FAIL", u"LOGIN_PAAS_PARAM_ERROR", u"LOGIN_PAAS_FAIL",
         u"LOGIN_PAAS_CONFLICT", u"FORCE_LOGIN_PAAS_FAIL", u"XVP_SS_CONFIG_ERROR", u"QUERY_ACCESS_FAIL"},
    };
    static const std::vector<const char16_t*> kTokenRefresh = {u"NO_EXCUTE", u"REFRESH_FAIL"};
    if (stage >= 1 && stage <= 8) return kKinds[stage];
    if (stage == 12) return kTokenRefresh;
    return kNone;
}

std::u16string HttpText(const LoginErrorInfo& e)
{
    return commonutil::FormatWide(u"HTTP Status=%d, libcurl error=%d", e.code, e.transport_error);
}

struct OAuthName {
    const char* text;
    int32_t number;
};

// Compared exactly, including case. The numbers for an unknown account, a wrong password and a
// locked account have no text here, because GetVerifyUserError derives them from the grant code
// instead.
const OAuthName kOAuthNames[] = {
    {"invalid_request", OAUTH_INVALID_REQUEST},
    {"invalid_client", OAUTH_INVALID_CLIENT},
    {"invalid_grant", OAUTH_INVALID_GRANT},
    {"unauthorized_client", OAUTH_UNAUTHORIZED_CLIENT},
    {"unsupported_grant_type", OAUTH_UNSUPPORTED_GRANT_TYPE},
    {"invalid_scope", OAUTH_INVALID_SCOPE},
    {"invalid_sms_code", OAUTH_INVALID_SMS_CODE},
    {"invalid_user_status", OAUTH_INVALID_USER_STATUS},
    {"invalid_grant_terminal", OAUTH_INVALID_GRANT_TERMINAL},
};

// Null means the key is absent, while a key with an empty value gives a pointer to an empty
// string. The pointer leads into the response's own map, so the caller must keep the response
// alive while using it.
const std::string* FindText(const meetingmanager::Response& response, const char* key)
{
    auto found = response.texts.find(key);
    return found == response.texts.end() ? nullptr : &found->second;
}

// Without a response both fields become 0, which later reads as no time-out and no transport
// error.
void CopyTransport(const meetingmanager::Response* response, LoginErrorInfo& out)
{
    out.timed_out = response ? response->timed_out : 0;
    out.transport_error = response ? response->transport_error : 0;
}

} // namespace

// GetSdkErrorCode passes the record's kind here for a failed start-up. A kind of 0 therefore gives
// ERR_SUCCESS, which is why LoginImpl::CreateMeetingResult writes a record of its own when the
// steps succeeded but no meeting could be made.
int ServerResultToSdkCode(int serverCode)
{
    switch (serverCode) {
    case 0: return ERR_SUCCESS;
    case 4101: return ERR_LOGIN_USER_NOTFOUND;
    case 4103: return ERR_ROOM_ACCESS_DENIED;
    case 8448: return ERR_SVR_RES_OVER_FLOW;
    case 8451: return ERR_ROOM_FULL;
    case 8455: return ERR_SVR_OVER_FLOW;
    case 8456: return ERR_LOGIN_USER_EXISTED;
    case 8457: return ERR_LOGIN_ROOM_PWD;
    case 8458: return ERR_ROOM_LOCKED;
    case 8459: return ERR_ROOM_OVERTIME;
    case 8461: return ERR_ROOM_DENY_KNOCK;
    case 8462: return ERR_ROOM_USER_LOCK;
    case 8470: return ERR_LOGIN_NICKNAME;
    case 8473: return ERR_LOGIN_CODE_ERROR;
    case 8474: return ERR_LOGIN_CODE_EXPIRES;
    case 8476: return ERR_ROOM_NOT_START;
    default: return ERR_LOGIN_FAILED;
    }
}

// The stage's branch chooses a first code, then the two blocks after the switch may replace it.
// Their order matters, as the last match wins.
int GetSdkErrorCode(const LoginErrorInfo& e)
{
    int code = ERR_FAIL;
    bool final = false;
    switch (e.stage) {
    case LOGIN_STAGE_QUERY_CONFIG_CENTER:
        // By the names in KindNames these three kinds are a failed connection, a session that
        // could not be created and a session that was closed, so they share the connection error.
        if (e.kind == 1 || e.kind == 3 || e.kind == 4) {
            code = ERR_SVR_CONNECT_ERR;
        } else if (e.kind == 6) {
            code = ERR_SVR_VER_UNSUPPORT;
            final = true;
        } else {
            code = ERR_SVR_CONFIG_CENTER;
        }
        break;
    case LOGIN_STAGE_QUERY_ALL_SERVER:
        // Refused as a plain http service address is: the login cannot be verified safely.
        code = e.kind == kAddressDocumentNotHttps ? ERR_LOGIN_VERIFY_FAILED : ERR_SVR_REQ_ADDR_ERR;
        break;
    case LOGIN_STAGE_VERIFY_USER:
        // Here the code is the OAuth number from GetVerifyUserError, not an HTTP status, and the
        // kind plays no part in this switch. Numbers without a case, such as
        // OAUTH_UNAUTHORIZED_CLIENT, end as a failed verification.
        switch (e.code) {
        case OAUTH_INVALID_REQUEST: code = ERR_INVALID_PARAM; break;
        case OAUTH_INVALID_CLIENT: code = ERR_LOGIN_VERIFY_FAILED; break;
        case OAUTH_INVALID_GRANT: code = ERR_LOGIN_ACCOUT_PWD; break;
        case OAUTH_UNSUPPORTED_GRANT_TYPE: code = ERR_SVR_TOKEN_UNSUPPORT; break;
        case OAUTH_INVALID_SCOPE: code = ERR_SVR_REQ_TYPE_INVALID; break;
        case OAUTH_ACCOUNT_UNEXIST: code = ERR_LOGIN_ACCOUT_UNEXIST; break;
        // A wrong account password is reported with the room-password code, as SdkErrorCode.h tells hosts.
        case OAUTH_WRONG_PASSWORD: code = ERR_LOGIN_ROOM_PWD; break;
        case OAUTH_ACCOUNT_LOCKED: code = ERR_LOGIN_ACCOUT_LOCK; break;
        case OAUTH_INVALID_SMS_CODE: code = ERR_LOGIN_CODE_ERR; break;
        case OAUTH_INVALID_USER_STATUS: code = ERR_LOGIN_ACCOUT_BAN; break;
        case OAUTH_UNKNOWN: code = ERR_FAIL; break;
        default: code = ERR_LOGIN_VERIFY_FAILED; break;
        }
        break;
    case LOGIN_STAGE_VERIFY_ROOM:
        // A transport error is tested first and hides the code: 20401 gives ERR_ROOM_NOT_FOUND
        // only when transport_error is 0, otherwise ERR_LOGIN_VERIFY_CODE.
        if (e.transport_error != 0)
            code = ERR_LOGIN_VERIFY_CODE;
        else if (e.code == -1)
            code = ERR_SVR_INLINE_ERR;
        else if (e.code == 20401)
            code = ERR_ROOM_NOT_FOUND;
        else if (e.code == 20501 || e.code == 20502)
            code = ERR_LOGIN_USER_EXISTED;
        else
            code = ERR_LOGIN_VERIFY_CODE;
        break;
    case LOGIN_STAGE_VERIFY_ANONYMOUS_STARTUP:
        // Three sources are tried in order: the kind, then the transport error, then the code.
        // With kind 2 the result is a connection error whatever the code says.
        if (e.kind == 2) {
            code = ERR_SVR_CONNECT_ERR;
            final = true;
        } else if (e.transport_error == 4102) {
            code = ERR_LOGIN_VERIFY_FAILED;
        } else {
            switch (e.code) {
            case 4098: code = ERR_FAIL; break;
            case 4099: code = ERR_SVR_INLINE_ERR; break;
            case 4100: code = ERR_SESSION_INVALID; break;
            case 4101: code = ERR_LOGIN_USER_NOTFOUND; break;
            case 4102: code = ERR_LOGIN_VERIFY_FAILED; break;
            case 4103: code = ERR_ROOM_ACCESS_DENIED; break;
            case 4104: code = ERR_INVALID_PARAM; break;
            case 4105: code = ERR_SVR_STOP_RUN; break;
            case 4106: code = ERR_SVR_VISIT_OVER; break;
            // Codes 1 to 99 count as connection errors, so 28 gives ERR_SVR_CONNECT_ERR, while 0
            // and 100 give ERR_LOGIN_VERIFY_CODE.
            default: code = (e.code >= 1 && e.code <= 99) ? ERR_SVR_CONNECT_ERR : ERR_LOGIN_VERIFY_CODE; break;
            }
        }
        break;
    case LOGIN_STAGE_QUERY_FEATURE:
        if (e.kind == 2) {
            code = ERR_SVR_QFE_EMPTY;
            final = true;
        } else {
            // The one place where timed_out changes the code; for the other stages a time-out
            // shows only through their kind, code or transport error.
            code = e.timed_out ? ERR_SVR_QFE_TIMEOUR : ERR_SVR_QFE_GET_ERR;
        }
        break;
    case LOGIN_STAGE_INIT_COMPONENT:
        if (e.kind == 1) {
            code = ERR_SVR_UNSURPPORT_PAAS;
        } else if (e.kind == 2) {
            code = ERR_SVR_INIT_XVP_FAIL;
            final = true;
        } else if (e.kind == 3) {
            code = ERR_SVR_UNSURPPORT_CASCADE;
            final = true;
        } else {
            code = ERR_SVR_INIT_XVP_FAIL;
        }
        break;
    case LOGIN_STAGE_LOGIN_PAAS:
        if (e.code == 36) {
            code = ERR_LOGIN_USER_EXISTED;
        } else if (e.kind == 23) {
            code = ERR_LOGIN_XVP_SUCCESS;
            final = true;
        } else {
            code = ERR_LOGIN_PASS_FAILED;
        }
        break;
    case LOGIN_STAGE_INIT_MEETING_FRONT: code = ERR_LOGIN_INIT_FAILED; break;
    case LOGIN_STAGE_INIT_STARTUP: code = ERR_LOGIN_FAILED; break;
    case LOGIN_STAGE_REFRESH_TOKEN:
    case LOGIN_STAGE_TOKEN_REFRESH: code = ERR_FAIL; break;
    case LOGIN_STAGE_STARTUP_FAILED:
        // For this stage the kind holds the meeting server's result code rather than an index into
        // the kind names. 8450 is handled here because ServerResultToSdkCode has no case for it
        // and would answer ERR_LOGIN_FAILED.
        if (e.kind == 8450) {
            code = ERR_ROOM_NOT_FOUND;
            final = true;
        } else {
            code = ServerResultToSdkCode(e.kind);
        }
        break;
    default: code = ERR_FAIL; break;
    }
    // For kind 1 a code of 401 or 403 outranks the stage's choice, so the host learns that the
    // token is the problem. A room check with kind 1 and code 401 first gets ERR_LOGIN_VERIFY_CODE
    // and leaves here as ERR_TOKEN_ERROR.
    if (!final && e.kind == 1) {
        if (e.code == 401) code = ERR_TOKEN_ERROR;
        if (e.code == 403) code = ERR_TOKEN_INVALID;
    }
    // Refines the switch's answer by kind. Code 36 alone means ERR_LOGIN_USER_EXISTED, with kind 3
    // it becomes ERR_LOGIN_OTHER_DEVICE, and kind 4 gives ERR_LOGIN_IN_ROOM whatever the code is.
    if (e.stage == LOGIN_STAGE_LOGIN_PAAS) {
        if (e.kind == 4) code = ERR_LOGIN_IN_ROOM;
        if (e.kind == 3 && e.code == 36) code = ERR_LOGIN_OTHER_DEVICE;
    }
    return code;
}

// Stages outside the name table are printed as numbers, and this includes stage 12 although its
// kinds do have names.
std::u16string BuildLoginStageText(const LoginErrorInfo& e)
{
    if (e.stage >= 0 && e.stage <= 11) return Cut(commonutil::FormatWide(u"LoginStage=%s", kStageNames[e.stage]));
    return Cut(commonutil::FormatWide(u"LoginStage=%d", e.stage));
}

// Falls back to the number whenever the kind has no name: stage 12 with kind 1 gives
// stageError=REFRESH_FAIL, with kind 2 stageError=2.
std::u16string BuildStageErrorText(const LoginErrorInfo& e)
{
    const bool named = (e.stage >= 1 && e.stage <= 8) || e.stage == 12;
    const std::vector<const char16_t*>& names = KindNames(e.stage);
    if (named && e.kind >= 0 && static_cast<size_t>(e.kind) < names.size())
        return Cut(commonutil::FormatWide(u"stageError=%s", names[e.kind]));
    return Cut(commonutil::FormatWide(u"stageError=%d", e.kind));
}

// What code and transport_error mean depends on stage and kind, so each pair picks its own
// wording. An empty result means that this kind has no further detail; stages without a case, 7
// among them, print both raw numbers.
std::u16string BuildStageDetailText(const LoginErrorInfo& e)
{
    const int32_t kind = e.kind;
    switch (e.stage) {
    case 2:
        if (kind == 1 || kind == 2) return Cut(commonutil::FormatWide(u"UMSAgent Code=%d", e.code));
        return {};
    case 3:
        if (kind == 1) return BuildOAuthErrorText(e.code, e.detail);
        if (kind == 2) return Cut(HttpText(e));
        return {};
    case 4:
        if (kind == 1) return Cut(HttpText(e));
        return {};
    case 5:
        if (kind == 1 || kind == 2 || kind == 4) return Cut(commonutil::FormatWide(u"Connect Server Code=%d", e.code));
        return {};
    case 6:
        // The code is a pair of flags, bit 0 for net and bit 1 for local: 2 gives net=succ,
        // local=fail, and 3 reports both as failed.
        if (kind == 1 || kind == 2)
            return Cut(commonutil::FormatWide(u"net=%s, local=%s", (e.code & 1) ? u"fail" : u"succ",
                                              (e.code & 2) ? u"fail" : u"succ"));
        return {};
    case 8:
        switch (kind) {
        case 1: return Cut(HttpText(e));
        // Code 1 adds no detail text; other codes are printed.
        case 2: return e.code == 1 ? std::u16string() : Cut(commonutil::FormatWide(u"errcode=%d", e.code));
        case 3:
        case 5: return BuildPaasErrorText(e.code);
        case 4: return u"在会中";
        case 7: return u"Query paas access fail.";
        default: return {};
        }
    default: return Cut(commonutil::FormatWide(u"ret=%d, error=%d", e.transport_error, e.code));
    }
}

// For stage 4, kind 1, code 404 and no transport error this gives LoginStage=VERIFY_ROOM,
// stageError=VERIFY_FAIL, HTTP Status=404, libcurl error=0. Without a detail text the line ends in
// the second separator. The parts are already cut, but their sum can exceed the limit, so the
// whole is cut again.
std::u16string BuildLoginErrorText(const LoginErrorInfo& e)
{
    return Cut(BuildLoginStageText(e) + u", " + BuildStageErrorText(e) + u", " + BuildStageDetailText(e));
}

// The detail matters for two codes only: the minutes to wait for a locked account and the number
// of failed tries for a wrong password. A number without a case gives an empty text.
std::u16string BuildOAuthErrorText(int32_t code, int32_t detail)
{
    switch (code) {
    case OAUTH_UNKNOWN: return u"未知错误(UNKNOW_ERROR)";
    case OAUTH_INVALID_USER_STATUS: return u"INVALD_USER_STATUS()";
    case OAUTH_INVALID_SMS_CODE: return u"INVALID_SMS_CODE(SMS verification code does not exist)";
    case OAUTH_ACCOUNT_LOCKED: return Cut(commonutil::FormatWide(u"账户被锁，等待%dm后重试", detail));
    case OAUTH_WRONG_PASSWORD: return Cut(commonutil::FormatWide(u"密码错误，错误%d次", detail));
    case OAUTH_ACCOUNT_UNEXIST: return u"账号不存在";
    case OAUTH_INVALID_SCOPE:
        return u"INVALID_SCOPE(The requested scope is invalid, or exceeds the scope granted by the resource owner)";
    case OAUTH_UNSUPPORTED_GRANT_TYPE:
        return u"UNSUPPORTED_GRANT_TYPE(The authorization grant type is not supported by the authorization server)";
    case OAUTH_UNAUTHORIZED_CLIENT:
        return u"UNAUTHORIZED_CLIENT(The authenticated client is not authorized to use this authorization grant type)";
    case OAUTH_INVALID_GRANT: return u"INVALID_GRANT(The provided authorization grant)";
    case OAUTH_INVALID_CLIENT: return u"INVALID_CLIENT(Client authentication failed)";
    case OAUTH_INVALID_REQUEST:
        return u"INVALID_REQUEST(The request is missing a required parameter, includes an unsupported parameter "
               u"value)";
    default: return {};
    }
}

// An unlisted code still leaves its number in the log: 7 gives err=(7).
std::u16string BuildPaasErrorText(int32_t code)
{
    const char16_t* text = u"";
    switch (code) {
    case 1: text = u"非法参数"; break;
    case 2: text = u"非法状态"; break;
    case 30: text = u"网络连接失败"; break;
    case 31: text = u"没加入组"; break;
    case 32: text = u"认证失败"; break;
    case 33: text = u"app不存在，或者app被删除"; break;
    case 34: text = u"相同userid已经加入同一个组，无法再加入"; break;
    case 35: text = u"没有登录"; break;
    case 36: text = u"重复登录错误"; break;
    case 70: text = u"账户余额不足"; break;
    case 71: text = u"没有视频权限"; break;
    case 72: text = u"没有音频权限"; break;
    case 301: text = u"服务内部错误"; break;
    case 302: text = u"操作失败"; break;
    default: break;
    }
    return Cut(commonutil::FormatWide(u"err=%s(%d)", text, code));
}

// The key "error" wins over "resCode" by being present, not by being understood: with an
// unrecognised "error" the result is OAUTH_UNKNOWN and "resCode" is not looked at.
int32_t ParseOAuthError(const meetingmanager::Response* response)
{
    if (!response) return OAUTH_UNKNOWN;
    const std::string* value = FindText(*response, "error");
    if (!value) value = FindText(*response, "resCode");
    if (!value) return OAUTH_UNKNOWN;
    for (const OAuthName& name : kOAuthNames)
        if (*value == name.text) return name.number;
    return OAUTH_UNKNOWN;
}

// Without a manager the record stays at its defaults; with a manager but no response the code is
// OAUTH_UNKNOWN. The shared pointer is held to the end because the texts found below point into
// the response.
LoginErrorInfo GetVerifyUserError(meetingmanager::IMeetingManager* manager, uint32_t handle)
{
    LoginErrorInfo out;
    if (!manager) return out;
    std::shared_ptr<const meetingmanager::Response> response = manager->GetResponse(handle);
    out.code = ParseOAuthError(response.get());
    // Only an invalid grant is refined, by its grant code. With grant_code 1007 and
    // grant_error_count 3 the record gets OAUTH_WRONG_PASSWORD and detail 3, which
    // BuildOAuthErrorText prints as the count. Any other or missing grant code leaves
    // OAUTH_INVALID_GRANT.
    if (response && out.code == OAUTH_INVALID_GRANT) {
        if (const std::string* grant = FindText(*response, "grant_code")) {
            if (*grant == "1006") {
                out.code = OAUTH_ACCOUNT_UNEXIST;
            } else if (*grant == "1007") {
                out.code = OAUTH_WRONG_PASSWORD;
                if (const std::string* count = FindText(*response, "grant_error_count"))
                    commonutil::ReadAllDigits(*count, out.detail);
            } else if (*grant == "1008") {
                out.code = OAUTH_ACCOUNT_LOCKED;
                if (const std::string* wait = FindText(*response, "grant_wait_time"))
                    commonutil::ReadAllDigits(*wait, out.detail);
            }
        }
    }
    CopyTransport(response.get(), out);
    return out;
}

// The caller's code is kept even when no response is found for the handle; the response adds only
// the time-out and transport fields. With a null manager the default record is returned, without
// the given code.
LoginErrorInfo GetRequestError(meetingmanager::IMeetingManager* manager, uint32_t handle, int32_t code)
{
    LoginErrorInfo out;
    if (!manager) return out;
    out.code = code;
    std::shared_ptr<const meetingmanager::Response> response = manager->GetResponse(handle);
    CopyTransport(response.get(), out);
    return out;
}

} // namespace loginerror
