/*
 * Flattens the entries ParseLink returns into one string per case and compares it with the
 * expected text, so that spaces around an entry, empty entries, unusable hosts or ports and other
 * schemes are each shown to drop or keep just their own entry.
 */
#include "TcpTransport.h"

#include <gtest/gtest.h>

using xvptransport::LinkEntry;
using xvptransport::ParseLink;

namespace {

// Both separators are written out, so one string comparison covers count, order, hosts and ports.
std::string Flatten(const std::vector<LinkEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out += e.host + "|" + std::to_string(e.port) + ";";
    return out;
}

TEST(LinkParse, EntriesInOrderAndBadOnesSkipped) {
    struct Case {
        const char* link;
        const char* expected;
    } cases[] = {
        {"tcp:10.0.0.1:2000;", "10.0.0.1|2000;"},
        {"tcp:A:1089;tcp:B:1089;", "A|1089;B|1089;"},
        {"tcp:a:1;tcp:b:65535", "a|1;b|65535;"},
        {" tcp:a:5 ;;tcp:b:6;", "a|5;b|6;"},
        {"", ""},
        {";;", ""},
        {"tcp:a:0;tcp:b:65536;tcp:c:x1;tcp::80;tcp:d:;", ""},
        {"udp:a:80;tcp:b:81;", "b|81;"},
        {"a:80;tcp:c:82", "c|82;"},
        {"tcp:host.example:123456;tcp:h:-1;", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Flatten(ParseLink(c.link)), c.expected) << c.link;
    }
}

}  // namespace
