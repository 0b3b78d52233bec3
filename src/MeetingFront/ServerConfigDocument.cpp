/*
 * Builds the server configuration as an XML tree from constant tables, prints it to a string, and
 * reads an application key back out of such a text. BuildServerConfigDocument takes the six keys
 * from the client configuration or their built-in values, then adds the homepages and the grouped
 * URL and language lists. ReadAppKey relies on the shape written there: AppKey elements directly
 * under the root, told apart by their key attribute. Nothing is kept between calls, so a changed
 * setting shows only in a document built afterwards.
 */
#include "MeetingFront/ServerConfigDocument.h"

#include "CommonUtil/TextConvert.h"
#include "config/IAppConfig.h"

#include <tinyxml.h>

namespace serverconfig {
namespace {

// Deployment addresses of the built-in document.
constexpr const char* kInterfaceServer = "https://api.talvor.example";
constexpr const char* kMeetingWebServer = "https://meeting.talvor.example";
constexpr const char* kStaticPageServer = "https://static.talvor.example";
constexpr const char* kOauthServer = "https://oauth.talvor.example";

struct KeySetting {
    const char* element;
    const char* section;
    const char16_t* setting;
    const char* builtIn;
};

// Each element name appears twice, so only element and section together identify a row; the
// elements are written in table order.
const KeySetting kKeys[] = {
    {"AppKey", "public", kPublicAppKey, "5ca4781b5ac4113aa25a86d046fd6438"},
    {"OauthKey", "public", kPublicOauthKey, "vyn-meeting-client"},
    {"OauthSecret", "public", kPublicOauthSecret, "3f6d2b9e-8c41-4a7f-b05e-91d2c7a4e6f8"},
    {"AppKey", "private", kPrivateAppKey, "A725E95AE8A195D5E5216EF66A82E104"},
    {"OauthKey", "private", kPrivateOauthKey, "0e9b4c2a-6d17-4f35-9a8e-2c5b7d1f3e64"},
    {"OauthSecret", "private", kPrivateOauthSecret, "b8d1f6a3-2e94-47c0-8b5d-6f3a9e0c2d71"},
};

// A path is appended to its server as it stands, so it needs the leading slash. Its beginning also
// selects the server: a new path starting with /interface goes to kMeetingWebServer.
const char* const kInterfacePaths[][2] = {
    {"INTERFACE_QUERY_DEMO", "/open/rooms/demo"},
    {"INTERFACE_QUERY_MOBILECODE", "/open/smsservice/getverifycode"},
    {"INTERFACE_CHECK_MOBILECODE", "/open/users/"},
    {"INTERFACE_CREATE_USER", "/open/users"},
    {"INTERFACE_CREATE_USER_V2", "/open/users/v2"},
    {"INTERFACE_MOBLIE_AVAILABLE", "/open/smsservice/available"},
    {"INTERFACE_CREATE_BINDINFO", "/api/bind/:9443"},
    {"INTERFACE_REMOVE_BINDINFO", "/api/bind/:9443"},
    {"INTERFACE_QUERY_BINDINFO", "/api/bind/:9443"},
    {"INTERFACE_QUERY_USERLEVEL", "/security/userrightservice/getuserright"},
    {"INTERFACE_MEETING_FUNCTION", "/security/userrightservice/functions"},
    {"INTERFACE_QUERY_REMINDMESSAGE", "/security/productservice/remind"},
    {"INTERFACE_QUERY_USERINFO", "/api/users/myself"},
    {"INTERFACE_EDIT_USERINFO", "/api/users/"},
    {"INTERFACE_MEETING_SCHEDULE_PAGE", "/security/meeting/schedule/page"},
    {"INTERFACE_QUERY_ALLMEETINGROOM", "/security/roomlookupservice/having"},
    {"INTERFACE_QUERY_ALLMANAGERMEEINGROOM", "/security/roomlookupservice/mycreate"},
    {"INTERFACE_CREATE_MEETINGROOM", "/security/roomservice/create"},
    {"INTERFACE_EDIT_MEETINGROOM", "/security/roomservice/update"},
    {"INTERFACE_REMOVE_MEETINGROOM", "/security/roomservice/delete"},
    {"INTERFACE_QUERY_MEETINGROOMINFO", "/security/roomservice/getroominfo"},
    {"INTERFACE_QUERY_MEETINGROOMINFO_NEW", "/open/rooms/getroominfo"},
    {"INTERFACE_JOIN_MEETING_RECORD", "/security/meeting/record"},
    {"INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO", "/security/paasAuthInfo"},
    {"INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO", "/open/paasAuthInfo"},
    {"INTERFACE_INSTANT_MEETING", "/security/meeting/instant"},
    {"INTERFACE_ADD_INSTANT_MEETING_USER", "/security/meeting"},
    {"INTERFACE_QUERY_COMPANY_USERS", "/security/company/users"},
    {"INTERFACE_QUERY_COMPANY_DEPARTMENTS", "/security/company/departments"},
    {"INTERFACE_QUERY_DEPARTMENTS_USERS", "/security/departments"},
    {"INTERFACE_GROUPS", "/security/groups"},
    {"INTERFACE_REPORT_PRODUCT_LOG", "/meeting-resource-server/security/productlog"},
    {"INTERFACE_REPORT_PRODUCT_LOG_OPEN", "/meeting-resource-server/open/productlog"},
    {"INTERFACE_RECORD_TASK_LIST", "/meeting-resource-server/security/recordTaskList"},
    {"INTERFACE_RECORD_SHARE_TASK_LIST", "/meeting-resource-server/security/shareTaskList"},
    {"INTERFACE_RECORD_SHARE", "/meeting-resource-server/security/share"},
    {"INTERFACE_TERMINAL_UPLOAD", "/interface/security/terminal/upload"},
    {"INTERFACE_TV_QUERY_USER_LIST", "/interface/security/company/users"},
    {"INTERFACE_TERMINAL_CMD_CALLBACK", "/interface/security/terminal/callback"},
};

const char* const kWebPages[][2] = {
    {"register", "/boss/h5/dist/computer.html#/signup"},
    {"pictureVerify", "/boss/h5/dist/mobile.html#/order"},
    {"createMeeting", "/boss/h5/dist/computer.html#/order"},
    {"meetingDetail", "/boss/h5/dist/computer.html#/signup"},
    {"roomInfo", "/boss/h5/dist/computer.html#/roomInfo"},
    {"fileShare", "/boss/h5/dist/computer.html#/fileShare"},
    {"help", "/boss/h5/dist/computer.html#/help"},
    {"resetPassword", "/boss/h5/dist/computer.html#/reset"},
    {"onlineService", "/boss/h5/dist/computer.html#/middlepage"},
    {"share", "/boss/h5/dist/mobile.html#/share"},
};

// Falls back in steps: a null config, a null or empty setting, and a setting whose UTF-8 form is
// empty all end at the built-in text.
std::string KeyValue(meetingcore::IAppConfig* config, const KeySetting& key)
{
    if (config) {
        const char16_t* setting = config->GetAppCustomParam(key.setting);
        if (setting && *setting) {
            std::string value = commonutil::ToUtf8(setting);
            if (!value.empty()) return value;
        }
    }
    return key.builtIn;
}

// TinyXML's InsertEndChild stores a copy of the node it is given and returns that copy, which the
// parent owns. Children must be added through the returned pointer, which is valid only while the
// document lives; the local `element` is gone on return.
TiXmlElement* AddElement(TiXmlNode* parent, const char* name, const char* key, const std::string& text)
{
    TiXmlElement element(name);
    if (key) element.SetAttribute("key", key);
    // Without text no text node is made, which leaves group elements such as OauthUrl with nothing
    // but the children added later.
    if (!text.empty()) element.InsertEndChild(TiXmlText(text));
    return parent->InsertEndChild(element)->ToElement();
}

void AddUrl(TiXmlNode* parent, const char* key, const std::string& server, const char* path)
{
    AddElement(parent, "Url", key, server + path);
}

} // namespace

std::string BuildServerConfigDocument(meetingcore::IAppConfig* config)
{
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlNode* root = document.InsertEndChild(TiXmlElement("root"));
    for (const KeySetting& key : kKeys) AddElement(root, key.element, key.section, KeyValue(config, key));
    AddElement(root, "ChannelCoding", nullptr, "");
    AddElement(root, "CollectHome", "ANALYSIS_HOMEPAGE", "https://analysis.talvor.example");
    AddElement(root, "ConfigHome", "CONFIG_HOMEPAGE", "https://config.talvor.example");
    AddElement(root, "OpsHome", "OPS_HOMEPAGE", "http://ops.talvor.example");

    TiXmlElement* oauth = AddElement(root, "OauthUrl", nullptr, "");
    AddUrl(oauth, "OAUTH_GET_TOKEN", kOauthServer, "/oauth2/token");

    TiXmlElement* interfaces = AddElement(root, "InterfaceUrl", nullptr, "");
    for (const auto& entry : kInterfacePaths) {
        // rfind from position 0 can match only at the front, so this is a prefix test:
        // /interface/security/terminal/upload gives 0 and goes to the meeting web server, while
        // /meeting-resource-server/open/productlog gives npos and stays on the interface server.
        const bool onMeetingServer = std::string(entry[1]).rfind("/interface", 0) == 0;
        AddUrl(interfaces, entry[0], onMeetingServer ? kMeetingWebServer : kInterfaceServer, entry[1]);
    }

    TiXmlElement* pages = AddElement(root, "WebPageUrl", nullptr, "");
    for (const auto& entry : kWebPages) {
        TiXmlElement item("WebPageUrlItem");
        // Attributes are set before the insertion because InsertEndChild copies `item`; a later
        // change would not reach the document.
        item.SetAttribute("key", entry[0]);
        item.SetAttribute("url", std::string(kStaticPageServer) + entry[1]);
        item.SetAttribute("version", "1.0");
        pages->InsertEndChild(item);
    }

    TiXmlElement* live = AddElement(root, "LiveUrl", nullptr, "");
    AddUrl(live, "INTERFACE_LIVE_ROOM", kInterfaceServer, "/api/live/v1/room");
    AddUrl(live, "INTERFACE_QUERY_LIVE_PRODUCT", kInterfaceServer, "/api/live/v1/product");

    TiXmlElement* languages = AddElement(root, "Language", nullptr, "");
    // Ids 1033 and 0 share the name en-us, so only the id tells the entries apart.
    const char* const kLanguages[][2] = {{"2052", "zh-cn"}, {"1028", "zh-tw"}, {"1033", "en-us"}, {"0", "en-us"}};
    for (const auto& entry : kLanguages) {
        TiXmlElement item("LanguageItem");
        item.SetAttribute("id", entry[0]);
        item.SetAttribute("name", entry[1]);
        languages->InsertEndChild(item);
    }

    // The printer escapes characters such as & and < in texts and attributes, and parsing turns
    // them back, so a configured key holding them can still be read by ReadAppKey.
    TiXmlPrinter printer;
    document.Accept(&printer);
    return printer.Str();
}

// Leaves `appKey` untouched when it returns false; the first element with the wanted key wins. In
// a built document with isPublic false, the first AppKey is public and passed over, the sibling
// search skips OauthKey and OauthSecret by name, and the second AppKey supplies the text.
bool ReadAppKey(const std::string& document, bool isPublic, std::string& appKey)
{
    TiXmlDocument parsed;
    parsed.Parse(document.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // TinyXML reports an empty text as an error too, so that case ends here.
    if (parsed.Error()) return false;
    const TiXmlElement* root = parsed.RootElement();
    if (!root || root->ValueStr() != "root") return false;
    const char* wanted = isPublic ? "public" : "private";
    for (const TiXmlElement* element = root->FirstChildElement("AppKey"); element;
         element = element->NextSiblingElement("AppKey")) {
        const char* key = element->Attribute("key");
        if (!key || std::string(key) != wanted) continue;
        const char* text = element->GetText();
        // GetText returns null for an element without text, and a std::string must not be assigned
        // a null pointer.
        appKey = text ? text : "";
        return true;
    }
    return false;
}

} // namespace serverconfig
