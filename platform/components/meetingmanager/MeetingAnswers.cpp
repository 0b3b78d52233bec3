/*
 * Turns JSON text from a web server into typed records for the meeting manager. Each reader parses
 * the body into a document of its own and copies what it needs, so nothing in a record points into
 * the document once that is gone. Most readers fill a local record, set its success mark last
 * where it has one (result 1, or code 0 for the address and feature records) and only then hand it
 * over. An early return therefore leaves the caller's record as it came in. No state is shared
 * between calls, so they may come in any order.
 */
#include "MeetingAnswers.h"

#include "CommonUtil/JsonUtil.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace meetingmanager {
namespace {

using rapidjson::Value;

// A bare array, string or number is valid JSON but fails here too: the readers go on to FindMember
// and MemberBegin, which rapidjson allows on objects only.
bool ParseObject(const std::string& body, rapidjson::Document& doc)
{
    return commonutil::ParseOutsideJson(doc, body) && doc.IsObject();
}

// With `required` false an absent member passes and leaves `out` as it was. A member that is
// present with another type, null included, fails either way.
bool GetString(const Value& object, const char* name, std::string& out, bool required = true)
{
    auto it = object.FindMember(name);
    if (it == object.MemberEnd()) return !required;
    if (!it->value.IsString()) return false;
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
}

// IsInt holds only for whole numbers that fit 32 signed bits: 2147483648 and 1.0 both fail instead
// of being cut down.
bool GetInt(const Value& object, const char* name, int32_t& out)
{
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsInt()) return false;
    out = it->value.GetInt();
    return true;
}

} // namespace

bool ReadAnswerTexts(const std::string& body, std::map<std::string, std::string>& texts)
{
    rapidjson::Document doc;
    if (!ParseObject(body, doc)) return false;
    // Nested objects, arrays and nulls are passed over without failing the answer. When a name
    // comes twice, the later scalar replaces the earlier one; entries already in `texts` under
    // other names stay.
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        std::string name(it->name.GetString(), it->name.GetStringLength());
        if (it->value.IsString()) {
            texts[name].assign(it->value.GetString(), it->value.GetStringLength());
        } else if (it->value.IsNumber() || it->value.IsBool()) {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            // The writer gives the value's JSON form, so 42 becomes "42" and true becomes "true".
            it->value.Accept(writer);
            texts[name] = buffer.GetString();
        }
    }
    return true;
}

bool ReadTokenAnswer(const std::string& body, TokenAnswer& out)
{
    rapidjson::Document doc;
    if (!ParseObject(body, doc)) return false;
    TokenAnswer read;
    // An empty access token counts as a failed answer, while a missing refresh token does not.
    if (!GetString(doc, "access_token", read.access_token) || read.access_token.empty()) return false;
    if (!GetString(doc, "refresh_token", read.refresh_token, false)) return false;
    auto it = doc.FindMember("expires_in");
    // 3600 passes; 0, -1, 3600.5 and "3600" are refused.
    if (it == doc.MemberEnd() || !it->value.IsInt64() || it->value.GetInt64() <= 0) return false;
    read.expires_in = it->value.GetInt64();
    out = std::move(read);
    return true;
}

bool ReadUserFunction(const std::string& body, UserFunction& out)
{
    rapidjson::Document doc;
    if (!ParseObject(body, doc)) return false;
    UserFunction read;
    if (!GetString(doc, "text", read.text, false)) return false;
    auto it = doc.FindMember("functions");
    if (it == doc.MemberEnd() || !it->value.IsArray()) return false;
    // An empty array is accepted, but one entry that is not a string refuses the whole list, so no
    // partial list of functions gets out.
    for (const Value& item : it->value.GetArray()) {
        if (!item.IsString()) return false;
        read.functions.emplace_back(item.GetString(), item.GetStringLength());
    }
    read.result = 1;
    out = std::move(read);
    return true;
}

bool ReadUserInfo(const std::string& body, UserInfo& out)
{
    rapidjson::Document doc;
    if (!ParseObject(body, doc)) return false;
    UserInfo read;
    // The checks stop at the first bad member. Only `token` may be absent.
    if (!GetInt(doc, "userId", read.user_id) || !GetInt(doc, "companyId", read.company_id) ||
        !GetInt(doc, "userWord", read.user_word) || !GetString(doc, "userText", read.user_text) ||
        !GetString(doc, "account", read.account) || !GetString(doc, "token", read.token, false) ||
        !GetString(doc, "displayName", read.display_name) || !GetString(doc, "userKey", read.user_key))
        return false;
    read.result = 1;
    out = std::move(read);
    return true;
}

bool ReadRoomSimpleInfo(const std::string& body, RoomSimpleInfo& out)
{
    rapidjson::Document doc;
    if (!ParseObject(body, doc)) return false;
    RoomSimpleInfo read;
    if (!GetInt(doc, "companyId", read.company_id) || !GetInt(doc, "roomWord", read.room_word)) return false;
    read.result = 1;
    out = read;
    return true;
}

bool ReadRoomRefusal(const std::string& body, int32_t& code)
{
    rapidjson::Document doc;
    int32_t read = 0;
    // The order counts: `doc` may be searched only once ParseObject has found it to be an object.
    if (!ParseObject(body, doc) || !GetInt(doc, "code", read) || read == 1) return false;
    code = read;
    return true;
}

bool ReadPaasAuthInfo(const std::string& body, PaasAuthInfo& out)
{
    rapidjson::Document doc;
    if (!ParseObject(body, doc)) return false;
    PaasAuthInfo read;
    auto it = doc.FindMember("appIds");
    if (it == doc.MemberEnd() || !it->value.IsObject()) return false;
    // The member names are themselves the keys, so they are not checked against a list. An empty
    // object passes and gives an empty map.
    for (auto app = it->value.MemberBegin(); app != it->value.MemberEnd(); ++app) {
        if (!app->value.IsString()) return false;
        read.app_ids[std::string(app->name.GetString(), app->name.GetStringLength())].assign(
            app->value.GetString(), app->value.GetStringLength());
    }
    if (!GetString(doc, "authUser", read.auth_user) || !GetString(doc, "authToken", read.auth_token)) return false;
    read.result = 1;
    out = std::move(read);
    return true;
}

bool ReadAllServerAddress(const std::string& body, AllServerAddressInfo& out)
{
    rapidjson::Document doc;
    if (!ParseObject(body, doc)) return false;
    // Written straight to `out`, since nothing can fail after the parse. The document serves only
    // as the check.
    out.code = 0;
    out.text = body;
    return true;
}

bool ReadNetFeature(const std::string& body, NetFeatureInfo& out)
{
    rapidjson::Document doc;
    if (!ParseObject(body, doc)) return false;
    NetFeatureInfo read;
    // `features` must be a JSON string; an object or array placed there directly fails.
    if (!GetString(doc, "features", read.features)) return false;
    read.code = 0;
    out = std::move(read);
    return true;
}

bool ReadLocalFeature(const std::string& body, LocalFeatureInfo& out)
{
    rapidjson::Document doc;
    if (!ParseObject(body, doc)) return false;
    LocalFeatureInfo read;
    if (!GetString(doc, "features", read.features) || !GetInt(doc, "version", read.version)) return false;
    auto it = doc.FindMember("isLatest");
    // Only a JSON true or false will do: 1 and "true" are refused.
    if (it == doc.MemberEnd() || !it->value.IsBool()) return false;
    read.is_latest = it->value.GetBool();
    read.code = 0;
    out = std::move(read);
    return true;
}

} // namespace meetingmanager
