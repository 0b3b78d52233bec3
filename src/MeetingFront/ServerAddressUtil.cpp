/*
 * Turns the JSON answer of an address server into a table of addresses by type and into settings
 * of the meeting manager. ParseServerAddressResponse walks the answer and reports what it finds
 * through callbacks; ParseServerAddressAnswer supplies those callbacks, then reads the filled
 * table to check that the required types are there. Both return false on failure, but what was
 * already set by then is not undone. The remaining functions are text helpers for urls, paths and
 * lists, and a redaction of the answer that masks members with secret names.
 */
#include "MeetingFront/ServerAddressUtil.h"

#include "CommonUtil/JsonUtil.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingManagers.h"
#include "WebRequest/IWebRequest.h"

#include <arpa/inet.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>

namespace serveraddress {

namespace {

const char kMask[] = "******";

std::string StringMember(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject()) return {};
    auto found = object.FindMember(name);
    if (found == object.MemberEnd() || !found->value.IsString()) return {};
    // The length is passed along, so a text with a zero character inside is not cut short.
    return std::string(found->value.GetString(), found->value.GetStringLength());
}

// StringMember returns an empty text both for a missing member and for an empty one; this tells
// the two apart where a member is mandatory but may be empty.
bool HasStringMember(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject()) return false;
    auto found = object.FindMember(name);
    return found != object.MemberEnd() && found->value.IsString();
}

std::string CompactJson(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string Lower(std::string text)
{
    // std::tolower is undefined for negative values, which a plain char can hold for bytes above
    // 127, hence the unsigned parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsSecretName(const std::string& name)
{
    const std::string lower = Lower(name);
    // "accounts" has to match as a whole name, while the other words match anywhere in it:
    // "user_password" and "AccessToken" both count.
    return lower == "accounts" || lower.find("password") != std::string::npos ||
           lower.find("token") != std::string::npos || lower.find("secret") != std::string::npos;
}

void Redact(rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator)
{
    if (value.IsObject()) {
        for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
            const std::string name(member->name.GetString(), member->name.GetStringLength());
            // The whole value is replaced, whatever its kind, so nothing below a secret name
            // survives: {"accounts":[{"user_name":"x"}]} becomes {"accounts":"******"}. Other
            // values are searched further down, through objects and arrays.
            if (IsSecretName(name))
                member->value.SetString(kMask, allocator);
            else
                Redact(member->value, allocator);
        }
    } else if (value.IsArray()) {
        for (auto& element : value.GetArray()) Redact(element, allocator);
    }
}

bool IsIpAddress(const std::string& text)
{
    // Sixteen bytes hold the larger of the two forms, an IPv6 address. The bytes are thrown away;
    // what counts is that inet_pton returns 1 for a well-formed address and 0 for other text, such
    // as a host name.
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// The port of a host-resolve element: a decimal text (or number) from 1 to 65535, else 0.
int ResolvePort(const rapidjson::Value& port)
{
    int32_t value = 0;
    if (port.IsString()) {
        if (!commonutil::ReadAllDigits(std::string(port.GetString(), port.GetStringLength()), value)) return 0;
    } else if (port.IsInt()) {
        value = port.GetInt();
    } else {
        return 0;
    }
    // 0 doubles as the refusal value, which works because 0 is outside the accepted range: "443"
    // gives 443, while "0" and "70000" both give 0.
    return value >= 1 && value <= 65535 ? value : 0;
}

// Host resolves redirect the later HTTPS requests, so they are taken only from an answer that
// came over verified HTTPS, for the entry's own host, with a real port and an IP address.
void ApplyHostResolves(webrequest::IWebRequest* web, bool overHttps, const std::string& url,
                       const std::string& value)
{
    rapidjson::Document doc;
    if (!commonutil::ParseOutsideJson(doc, value) || !doc.IsArray()) return;
    const std::string host = HostOfUrl(url);
    for (const auto& element : doc.GetArray()) {
        // The members are tested first because element["port"] below requires the member to exist;
        // rapidjson asserts on a missing one.
        if (!element.IsObject() || !element.HasMember("ip") || !element.HasMember("port")) continue;
        const std::string ip = StringMember(element, "ip");
        const int port = ResolvePort(element["port"]);
        if (!overHttps || host.empty() || port == 0 || !IsIpAddress(ip)) {
            QZLOG("ParseServerAddressAnswer host resolve of %s refused (https:%d, port:%d, ip:%s).\n", url.c_str(),
                  overHttps ? 1 : 0, port, ip.c_str());
            // A refused element does not end the loop, so the others in the same list are still
            // applied.
            continue;
        }
        web->SetHostResolve(host.c_str(), port, ip.c_str());
    }
}

void ReadPages(const rapidjson::Value& addresses, const ResponseCallbacks& callbacks)
{
    for (const auto& address : addresses.GetArray()) {
        const std::string url = StringMember(address, "url");
        if (url.empty()) continue;
        auto attrs = address.FindMember("attrs");
        if (attrs == address.MemberEnd() || !attrs->value.IsObject()) continue;
        const auto& a = attrs->value;
        // All three texts must be present, though they may be empty; an entry lacking one is
        // skipped without affecting the others.
        if (!HasStringMember(a, "page") || !HasStringMember(a, "version") || !HasStringMember(a, "terminal")) continue;
        const std::string page = StringMember(a, "page");
        const std::string version = StringMember(a, "version");
        const std::string terminal = StringMember(a, "terminal");
        if (terminal == "PC") {
            if (callbacks.page) callbacks.page(page, url, version);
        } else if (terminal == "MOBILE" && page == "roomInfo" && url.size() > 8) {
            // The 8 characters cut off are the length of "roomInfo", so a url ending in
            // "/roomInfo" becomes one ending in "/share". The size test above makes sure that
            // something is left in front.
            if (callbacks.page) callbacks.page("share", url.substr(0, url.size() - 8) + "share", version);
        }
    }
}

void ReadErrorReport(const rapidjson::Value& addresses, const ResponseCallbacks& callbacks)
{
    for (const auto& address : addresses.GetArray()) {
        // The url may be a list separated by semicolons; the first piece with a host stands for
        // the entry.
        const std::string url = FirstUrlWithHost(StringMember(address, "url"), ";");
        if (url.empty()) continue;
        auto attrs = address.FindMember("attrs");
        if (attrs == address.MemberEnd() || !attrs->value.IsObject()) continue;
        auto accounts = attrs->value.FindMember("accounts");
        if (accounts == attrs->value.MemberEnd() || !accounts->value.IsArray() || accounts->value.Empty()) continue;
        // Just the first account of an entry is looked at. If it is incomplete the next address is
        // tried, and the first complete one ends the search, so the callback runs at most once per
        // call.
        const auto& account = accounts->value[0];
        if (!HasStringMember(account, "user_password") || !HasStringMember(account, "user_name") ||
            !HasStringMember(account, "server_path"))
            continue;
        if (callbacks.errorReport)
            callbacks.errorReport(url, StringMember(account, "server_path"), StringMember(account, "user_name"),
                                  StringMember(account, "user_password"));
        return;
    }
}

void ReadAddresses(const std::string& type, const rapidjson::Value& addresses, ServerAddressTable& table,
                   const ResponseCallbacks& callbacks)
{
    // This creates the type's list even if no address below has a url, so readers of the table
    // must expect an empty list. Entries are appended: a type that occurs twice, or a table that
    // is used again, keeps its earlier addresses in front.
    auto& entries = table[type];
    for (const auto& address : addresses.GetArray()) {
        const std::string url = StringMember(address, "url");
        if (url.empty()) continue;
        if (callbacks.address) callbacks.address(type, url);
        ServerAddressEntry entry;
        entry.url = url;
        auto attrs = address.FindMember("attrs");
        if (attrs != address.MemberEnd() && attrs->value.IsObject()) {
            for (auto member = attrs->value.MemberBegin(); member != attrs->value.MemberEnd(); ++member) {
                // A value that is not a text is kept as compact JSON, so 5 becomes "5" and an
                // array becomes its JSON text. A host-resolve list can therefore arrive as an
                // array or as a text holding one; ApplyHostResolves parses both alike.
                std::pair<std::string, std::string> pair(
                    std::string(member->name.GetString(), member->name.GetStringLength()),
                    member->value.IsString()
                        ? std::string(member->value.GetString(), member->value.GetStringLength())
                        : CompactJson(member->value));
                // The callback comes before the move, which would leave the pair without its
                // texts.
                if (callbacks.attribute) callbacks.attribute(type, url, pair);
                entry.attributes.push_back(std::move(pair));
            }
        }
        entries.push_back(std::move(entry));
    }
}

} // namespace

bool StartsWithNoCase(const std::string& text, const std::string& lowerPrefix)
{
    return text.size() >= lowerPrefix.size() && Lower(text.substr(0, lowerPrefix.size())) == lowerPrefix;
}

// The code is written as soon as an integer one is found, so it is also valid after a false caused
// by a nonzero code; the message is filled for code 0. True means that the result list was walked,
// not that it held anything usable, so the caller has to look into the table for the types it
// needs.
bool ParseServerAddressResponse(const std::string& text, int& code, std::string& message,
                                ServerAddressTable& table, const ResponseCallbacks& callbacks)
{
    rapidjson::Document doc;
    std::string error;
    if (!commonutil::ParseOutsideJson(doc, text, &error)) {
        QZLOG("ParseServerAddressResponse: the answer is not usable JSON (%s).\n", error.c_str());
        return false;
    }
    if (!doc.IsObject() || doc.MemberCount() == 0) return false;
    auto codeMember = doc.FindMember("code");
    if (codeMember == doc.MemberEnd() || !codeMember->value.IsInt()) {
        QZLOG("ParseServerAddressResponse: the answer has no integer code.\n");
        return false;
    }
    code = codeMember->value.GetInt();
    if (code != 0) return false;
    message = StringMember(doc, "message");
    auto result = doc.FindMember("result");
    if (result == doc.MemberEnd() || !result->value.IsArray()) return false;
    for (const auto& element : result->value.GetArray()) {
        if (!element.IsObject()) continue;
        auto addresses = element.FindMember("addresses");
        if (addresses == element.MemberEnd() || !addresses->value.IsArray() || addresses->value.Empty()) continue;
        if (!HasStringMember(element, "type")) {
            QZLOG("ParseServerAddressResponse: an element without a text type is skipped.\n");
            continue;
        }
        const std::string type = StringMember(element, "type");
        // Entries of these two types go to their callbacks alone and do not enter the table, so
        // GetFirstServerAddress finds nothing for them there.
        if (type == "MEETING_H5_PAGE")
            ReadPages(addresses->value, callbacks);
        else if (type == "ERR_HOMEPAGE")
            ReadErrorReport(addresses->value, callbacks);
        else
            ReadAddresses(type, addresses->value, table, callbacks);
    }
    return true;
}

bool ParseServerAddressAnswer(const std::string& text, meetingmanager::IMeetingManager* manager,
                              webrequest::IWebRequest* web, ServerAddressTable& table, bool isPublic,
                              const std::string& source)
{
    std::vector<std::string> sources;
    SplitString(source, ";", sources);
    if (sources.empty()) return false;
    const std::string first = sources.front();
    const bool overHttps = StartsWithNoCase(first, "https://");
    // Comes before the parse because the callbacks write to the manager while the answer is being
    // read; a later reset would wipe what they set.
    if (manager) manager->ResetServerAddresses();

    ResponseCallbacks callbacks;
    callbacks.address = [&](const std::string& type, const std::string& url) {
        if (manager) manager->SetServerAddress(type.c_str(), (isPublic ? url : JoinPath(first, url, '/')).c_str());
    };
    callbacks.attribute = [&](const std::string&, const std::string& url,
                              const std::pair<std::string, std::string>& attribute) {
        // The attribute's name is not looked at. A value that does not parse as a JSON array is
        // dropped inside ApplyHostResolves, so ordinary attributes pass through without effect.
        if (web) ApplyHostResolves(web, overHttps, url, attribute.second);
    };
    callbacks.page = [&](const std::string& page, const std::string& url, const std::string& version) {
        if (!manager) return;
        meetingmanager::H5PageInfo info;
        info.url = isPublic ? url : JoinPath(first, url, '/');
        info.version = version;
        manager->SetH5Page(page.c_str(), info);
    };
    callbacks.errorReport = [&](const std::string& url, const std::string& path, const std::string& user,
                                const std::string& password) {
        if (!manager) return;
        meetingmanager::ErrorReportFtpInfo info{url, path, user, password};
        manager->SetErrorReportFtpInfo(info);
    };
    int code = 0;
    std::string message;
    if (!ParseServerAddressResponse(text, code, message, table, callbacks)) return false;

    bool ok = true;
    std::string checkUpdate, netFeatures, localFeatures;
    if (!isPublic) {
        // Each lookup runs only if the one before it found something, so a filled localFeatures
        // proves that all three addresses are there and one test is enough.
        checkUpdate = GetFirstServerAddress(table, "PRIVATE_CONFIG_CHECKUPDATE");
        if (!checkUpdate.empty()) netFeatures = GetFirstServerAddress(table, "PRIVATE_CONFIG_NETFEATURES");
        if (!netFeatures.empty()) localFeatures = GetFirstServerAddress(table, "PRIVATE_CONFIG_LOCALFEATURES");
        ok = !localFeatures.empty();
    }
    if (ok && GetFirstServerAddress(table, "FRONT").empty()) ok = false;

    // Without an interface homepage the first source takes its place, together with a resource
    // path. The result is stored before ok is tested, so the data container gets a homepage even
    // when a required type is missing.
    std::string homepage = GetFirstServerAddress(table, "INTERFACE_HOMEPAGE");
    std::string resourcePath;
    if (homepage.empty()) {
        homepage = first;
        resourcePath = "meeting-resource-server/";
    }
    MeetingFrontDataContainer::Instance()->SetInterfaceHomepage(homepage, resourcePath);
    if (!ok) return false;

    std::string analysis, config, ops;
    // Chained like the private addresses above: a filled ops stands for all three. They are
    // mandatory for a public answer only, because a private one uses the first source for each of
    // these homepages.
    analysis = GetFirstServerAddress(table, "ANALYSIS_HOMEPAGE");
    if (!analysis.empty()) config = GetFirstServerAddress(table, "CONFIG_HOMEPAGE");
    if (!config.empty()) ops = GetFirstServerAddress(table, "OPS_HOMEPAGE");
    if (ops.empty() && isPublic) return false;

    if (manager) {
        if (isPublic) {
            manager->SelectPublicCloud();
            manager->SetServiceHomepages(analysis.c_str(), config.c_str(), ops.c_str());
        } else {
            manager->SetPrivateConfigAddresses(checkUpdate.c_str(), netFeatures.c_str(), localFeatures.c_str());
            manager->SetServiceHomepages(first.c_str(), first.c_str(), first.c_str());
        }
    }
    return true;
}

std::string RedactServerAddressAnswer(const std::string& text)
{
    rapidjson::Document doc;
    // For text that does not parse just the size is given, because without member names there is
    // nothing to tell which parts to mask.
    if (!commonutil::ParseOutsideJson(doc, text)) return "(not JSON, " + std::to_string(text.size()) + " bytes)";
    Redact(doc, doc.GetAllocator());
    return CompactJson(doc);
}

std::string GetFirstServerAddress(const ServerAddressTable& table, const std::string& type)
{
    if (type.empty()) return {};
    auto found = table.find(type);
    if (found == table.end() || found->second.empty()) return {};
    return found->second.front().url;
}

std::string FormatServerAddresses(const ServerAddressTable& table, const std::string& type,
                                  const std::string& scheme, int defaultPort)
{
    if (type.empty()) return {};
    auto found = table.find(type);
    if (found == table.end()) return {};
    std::string prefix = scheme + ":";
    if (prefix.compare(0, 4, "http") == 0) prefix += "//";
    std::string result;
    for (const auto& entry : found->second) {
        std::string u = Lower(entry.url);
        // The whole url is in lower case from here on, its path included.
        if (u.find('.') == std::string::npos) continue;
        if (u.compare(0, scheme.size(), scheme) != 0) u = prefix + u;
        const size_t lastColon = u.rfind(':');
        if (defaultPort != 0 && (lastColon == std::string::npos || lastColon == scheme.size()))
            u += ":" + std::to_string(defaultPort);
        if (u.empty() || u.back() != ';') u += ";";
        result += u;
    }
    return result;
}

std::u16string FormatServerAddresses(const ServerAddressTable& table, const std::string& type,
                                     const std::string& scheme, int defaultPort, std::u16string& out)
{
    const std::string narrow = FormatServerAddresses(table, type, scheme, defaultPort);
    if (narrow.empty()) return {};
    std::u16string wide = commonutil::ToUtf16(narrow);
    // When there is no address or the conversion gives nothing, out keeps its former content and
    // the returned text is empty.
    if (!wide.empty()) out = wide;
    return wide;
}

namespace {
// Empty pieces are kept: "a;;b" gives "a", "" and "b", and "a;" gives "a" and "". An empty
// delimiter gives the text as one piece. An empty text returns 0 before the clear, so out keeps
// what it held; the callers here pass a new vector.
template <typename Text>
size_t SplitText(const Text& text, const Text& delimiter, std::vector<Text>& out)
{
    if (text.empty()) return 0;
    out.clear();
    size_t start = 0;
    const size_t step = delimiter.empty() ? 1 : delimiter.size();
    while (true) {
        const size_t next = delimiter.empty() ? Text::npos : text.find(delimiter, start);
        if (next == Text::npos) {
            out.push_back(text.substr(start));
            return out.size();
        }
        out.push_back(text.substr(start, next - start));
        start = next + step;
    }
}
} // namespace

size_t SplitString(const std::string& text, const std::string& delimiter, std::vector<std::string>& out)
{
    return SplitText(text, delimiter, out);
}

size_t SplitWString(const std::u16string& text, const std::u16string& delimiter, std::vector<std::u16string>& out)
{
    return SplitText(text, delimiter, out);
}

// Puts exactly one separator at the joint if both sides are filled: "h/" with "/p", "h" with "p"
// and "h/" with "p" all give "h/p". An empty side returns the other unchanged, with no separator
// added.
std::string JoinPath(const std::string& a, const std::string& b, char separator)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    const bool aEnds = a.back() == separator;
    const bool bStarts = b.front() == separator;
    if (aEnds && bStarts) return a + b.substr(1);
    if (!aEnds && !bStarts) return a + separator + b;
    return a + b;
}

bool IsAllDigits(std::string::const_iterator begin, std::string::const_iterator end)
{
    // An empty range counts as all digits, so a caller that needs a number has to test for
    // emptiness itself.
    return std::all_of(begin, end, [](char c) { return c >= '0' && c <= '9'; });
}

std::string HostOfUrl(const std::string& url)
{
    if (url.empty()) return {};
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    const size_t end = url.find_first_of(":/", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string FirstUrlWithHost(const std::string& list, const std::string& delimiter)
{
    std::vector<std::string> pieces;
    SplitString(list, delimiter, pieces);
    for (const auto& piece : pieces)
        if (!piece.empty() && !HostOfUrl(piece).empty()) return piece;
    return {};
}

} // namespace serveraddress
