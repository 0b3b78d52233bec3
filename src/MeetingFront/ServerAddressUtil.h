// Reading the deployment's server-address answer (JSON) and the small string functions the login
// steps use on addresses.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace meetingmanager {
class IMeetingManager;
}
namespace webrequest {
class IWebRequest;
}

namespace serveraddress {

struct ServerAddressEntry {
    std::string url;
    std::vector<std::pair<std::string, std::string>> attributes;
};
// Address type ("FRONT", ...) -> its entries in the order of the answer.
using ServerAddressTable = std::map<std::string, std::vector<ServerAddressEntry>>;

struct ResponseCallbacks {
    std::function<void(const std::string& type, const std::string& url)> address;
    std::function<void(const std::string& type, const std::string& url,
                       const std::pair<std::string, std::string>& attribute)>
        attribute;
    std::function<void(const std::string& page, const std::string& url, const std::string& version)> page;
    std::function<void(const std::string& url, const std::string& serverPath, const std::string& userName,
                       const std::string& userPassword)>
        errorReport;
};

// The JSON reader. False for text that is not an object with members, a "code" that is not an
// integer or not 0, or a "result" that is not an array. Mistyped elements are skipped.
bool ParseServerAddressResponse(const std::string& text, int& code, std::string& message,
                                ServerAddressTable& table, const ResponseCallbacks& callbacks);

// Hands the addresses to the meeting manager and the host resolves to the web-request component
// (either may be null) and checks that the addresses the login needs are there.
bool ParseServerAddressAnswer(const std::string& text, meetingmanager::IMeetingManager* manager,
                              webrequest::IWebRequest* web, ServerAddressTable& table, bool isPublic,
                              const std::string& source);

// The answer with "accounts" and every member named like a password, token or secret masked;
// a text that is not JSON gives only its length.
std::string RedactServerAddressAnswer(const std::string& text);

std::string GetFirstServerAddress(const ServerAddressTable& table, const std::string& type);
std::string FormatServerAddresses(const ServerAddressTable& table, const std::string& type,
                                  const std::string& scheme, int defaultPort);
// Writes the whole list into `out`; an empty list leaves `out` as it was. Returns the list.
std::u16string FormatServerAddresses(const ServerAddressTable& table, const std::string& type,
                                     const std::string& scheme, int defaultPort, std::u16string& out);

// Empty pieces are kept; an empty text returns 0 and leaves `out` untouched.
size_t SplitString(const std::string& text, const std::string& delimiter, std::vector<std::string>& out);
size_t SplitWString(const std::u16string& text, const std::u16string& delimiter, std::vector<std::u16string>& out);
std::string JoinPath(const std::string& a, const std::string& b, char separator);
// Whether `text` starts with `lowerPrefix` (given in lower case) in any case: URL schemes.
bool StartsWithNoCase(const std::string& text, const std::string& lowerPrefix);
// True also for an empty range.
bool IsAllDigits(std::string::const_iterator begin, std::string::const_iterator end);
std::string HostOfUrl(const std::string& url);
std::string FirstUrlWithHost(const std::string& list, const std::string& delimiter);

} // namespace serveraddress
