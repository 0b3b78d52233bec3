// The server configuration document handed to the meeting manager: application and OAuth keys of
// the public cloud and of a private deployment, the homepages and the web addresses the manager
// calls. The keys and secrets are settings of the client configuration ("AppCustomParam"),
// whose built-in values are the defaults below; they are never logged.
#pragma once

#include <string>

namespace meetingcore {
class IAppConfig;
}

namespace serverconfig {

// Setting names of the keys; an empty or absent setting keeps the built-in value.
constexpr const char16_t* kPublicAppKey = u"PublicAppKey";
constexpr const char16_t* kPublicOauthKey = u"PublicOauthKey";
constexpr const char16_t* kPublicOauthSecret = u"PublicOauthSecret";
constexpr const char16_t* kPrivateAppKey = u"PrivateAppKey";
constexpr const char16_t* kPrivateOauthKey = u"PrivateOauthKey";
constexpr const char16_t* kPrivateOauthSecret = u"PrivateOauthSecret";

// The document as UTF-8 XML; `config` may be null (built-in keys only).
std::string BuildServerConfigDocument(meetingcore::IAppConfig* config);

// The text of the "AppKey" element under the root whose "key" attribute is "public" or
// "private". False when the document or the element is missing; an element without text gives
// an empty key.
bool ReadAppKey(const std::string& document, bool isPublic, std::string& appKey);

} // namespace serverconfig
