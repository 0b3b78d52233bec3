/*
 * Turns a server's address list into link text, skipping entries that cannot be used and keeping
 * the order of the rest.
 */
#include "config/ServerParam.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"

namespace meetingcore {

namespace {
// Each entry was formatted into a 128-character buffer; longer entries are refused.
constexpr size_t kMaxLinkEntry = 127;
}

void FormatServerAddressList(const std::vector<ServerAddress>& addresses, std::u16string& link)
{
    for (const ServerAddress& address : addresses) {
        if (address.Host.empty())
            continue;
        const int32_t port = address.Port == 0 ? kDefaultServerPort : address.Port;
        std::u16string entry = u"tcp:";
        entry += address.Host;
        entry += u':';
        entry += commonutil::ToUtf16(std::to_string(port));
        entry += u';';
        // The limit covers the whole entry: with port 1089 the fixed parts take 10 characters,
        // leaving 117 for the host.
        if (entry.size() > kMaxLinkEntry) {
            QZLOG("FormatServerAddressList: address entry of %zu characters refused.\n", entry.size());
            continue;
        }
        link += entry;
    }
}

bool EntranceServerInfo::BuildAddressList(ServerParam& param)
{
    if (param.Addresses.empty())
        return false;
    // Needed because the formatter appends. An empty list returns earlier, so the old link
    // survives in that case.
    param.Link.clear();
    FormatServerAddressList(param.Addresses, param.Link);
    return !param.Link.empty();
}

} // namespace meetingcore
