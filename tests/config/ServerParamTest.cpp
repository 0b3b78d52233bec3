/*
 * Checks how a server's address list becomes link text of the form tcp:host:port; with one such
 * piece per usable address. The formatter appends to the text it is given, whereas
 * BuildAddressList replaces the record's link and reports whether there is one to use.
 */
#include <gtest/gtest.h>

#include "config/ServerParam.h"

using meetingcore::EntranceServerInfo;
using meetingcore::FormatServerAddressList;
using meetingcore::ServerAddress;
using meetingcore::ServerParam;

namespace {

struct LinkCase {
    const char* name;
    std::vector<ServerAddress> addresses;
    std::u16string expected;
};

TEST(ServerParamTest, LinkTextFromAddressList)
{
    // The longest piece that fits is 4 + 117 + 6 = 127 characters.
    const std::u16string longHost(118, u'h'); // "tcp:" + 118 + ":2000;" = 128 characters
    const std::u16string fittingHost(117, u'h');
    const LinkCase cases[] = {
        {"two hosts on the default port", {{0, u"A"}, {0, u"B"}}, u"tcp:A:1089;tcp:B:1089;"},
        {"explicit port", {{2000, u"10.0.0.1"}}, u"tcp:10.0.0.1:2000;"},
        {"empty host skipped", {{0, u""}, {5, u"C"}}, u"tcp:C:5;"},
        {"only empty hosts", {{0, u""}, {1089, u""}}, u""},
        {"127 characters fit", {{2000, fittingHost}}, u"tcp:" + fittingHost + u":2000;"},
        {"128 characters refused, next kept", {{2000, longHost}, {0, u"D"}}, u"tcp:D:1089;"},
    };
    for (const LinkCase& c : cases) {
        // The text already there must survive, and it does not count towards the limit: with it
        // the longest accepted result has 132 characters.
        std::u16string link = u"keep;";
        FormatServerAddressList(c.addresses, link);
        EXPECT_EQ(link, u"keep;" + c.expected) << c.name;
    }
}

TEST(ServerParamTest, BuildAddressListReplacesTheLink)
{
    ServerParam param;
    param.Link = u"tcp:old:1;";
    EXPECT_FALSE(EntranceServerInfo::BuildAddressList(param)); // no addresses: link untouched
    EXPECT_EQ(param.Link, u"tcp:old:1;");

    param.Addresses = {{0, u"A"}, {0, u"B"}};
    EXPECT_TRUE(EntranceServerInfo::BuildAddressList(param));
    EXPECT_EQ(param.Link, u"tcp:A:1089;tcp:B:1089;");

    // Unlike an empty list, a list with only empty hosts clears the old link before the call
    // returns false.
    param.Addresses = {{0, u""}};
    EXPECT_FALSE(EntranceServerInfo::BuildAddressList(param));
    EXPECT_TRUE(param.Link.empty());
}

TEST(ServerParamTest, NewRecordIsEmpty)
{
    const ServerParam param;
    EXPECT_EQ(param.Kind, 0);
    EXPECT_EQ(param.AppID, 0);
    EXPECT_EQ(param.CheckCode, 0);
    EXPECT_EQ(param.Guid, GUID{});
    EXPECT_TRUE(param.Addresses.empty());
    EXPECT_TRUE(param.Link.empty());
    EXPECT_TRUE(param.SecondText.empty());
}

} // namespace
