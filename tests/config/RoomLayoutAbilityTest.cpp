/*
 * Checks the layout lists that a default-constructed RoomLayoutAbility carries, and the shared
 * code tables. The lists are comma-separated text, so the tests cut them into items and then
 * compare count, order and membership. Position matters here: several checks name the first, last
 * or neighbouring items.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "config/RoomRecords.h"

using meetingcore::RoomLayoutAbility;

namespace {

// std::getline gives no item for the end of the text after a final comma, so "A," yields one item,
// while "A,,B" yields three with an empty one in the middle.
std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
        items.push_back(item);
    return items;
}

bool Contains(const std::vector<std::string>& items, const std::string& item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

TEST(RoomLayoutAbilityTest, OwnLayoutsAreThe32CodesWithoutW2)
{
    const RoomLayoutAbility ability;
    const std::vector<std::string> codes = Split(ability.OwnLayouts);
    // Must stop the test on a short list, because the iterator range and back() below need the
    // items to exist.
    ASSERT_EQ(codes.size(), 32u);
    EXPECT_EQ(std::vector<std::string>(codes.begin(), codes.begin() + 5),
              (std::vector<std::string>{"WVA", "WFA", "WFS", "W1", "WVT"}));
    EXPECT_EQ(codes.back(), "WDFA");
    EXPECT_FALSE(Contains(codes, "W2"));
    EXPECT_EQ(ability.OwnLayouts.find(' '), std::string::npos);
    // Split drops a trailing comma unseen, so the raw text is checked for it.
    EXPECT_NE(ability.OwnLayouts.back(), ',');
}

TEST(RoomLayoutAbilityTest, OwnDualLayoutsAreThe76Pairs)
{
    const RoomLayoutAbility ability;
    const std::vector<std::string> pairs = Split(ability.OwnDualLayouts);
    ASSERT_EQ(pairs.size(), 76u);
    EXPECT_EQ(std::vector<std::string>(pairs.begin(), pairs.begin() + 7),
              (std::vector<std::string>{"WVA_WFS", "WFA_WFS", "WFS_WVA", "WDFA_WFS", "WDFS_WVA", "W1_WV1", "W1_WV2"}));
    EXPECT_EQ(pairs.back(), "WC12_WV1");
    EXPECT_FALSE(Contains(pairs, "W1_WVT"));
    EXPECT_FALSE(Contains(pairs, "W1_W2"));
    // W1 pairs with 23 codes, WV1_WV1 opens the WV1 run, the two-screen codes pair only with WV1.
    EXPECT_EQ(std::count_if(pairs.begin(), pairs.end(), [](const std::string& p) { return p.rfind("W1_", 0) == 0; }), 23);
    // rfind with position 0 matches only at the start, and the underscore keeps WV12_ pairs out of
    // the WV1_ count.
    EXPECT_EQ(std::count_if(pairs.begin(), pairs.end(), [](const std::string& p) { return p.rfind("WV1_", 0) == 0; }), 23);
    const auto wvt = std::find(pairs.begin(), pairs.end(), "WVT_WV1");
    ASSERT_NE(wvt, pairs.end());
    EXPECT_EQ(*(wvt + 1), "WDVUD_WV1");
    EXPECT_EQ(*(wvt + 2), "W3_WV1");
    EXPECT_EQ(*(wvt + 3), "WV1_WV1");
    // No pair twice.
    std::vector<std::string> sorted = pairs;
    std::sort(sorted.begin(), sorted.end());
    // std::unique compares neighbours only, hence the sort, and returns the end when it found no
    // duplicate.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

TEST(RoomLayoutAbilityTest, RoomFieldsCopyTheOwnOnes)
{
    const RoomLayoutAbility ability;
    EXPECT_EQ(ability.ScreenCount, 1);
    EXPECT_EQ(ability.RoomLayouts, ability.OwnLayouts);
    EXPECT_EQ(ability.RoomDualLayouts, ability.OwnDualLayouts);
    EXPECT_FALSE(ability.AbilityRenegotiation);
}

TEST(RoomLayoutAbilityTest, SharedCodeTables)
{
    const auto& codes = meetingcore::LayoutModeCodes();
    // One more than the 32 own layouts: W2 is in this table, between W1 and the codes that follow.
    ASSERT_EQ(codes.size(), 33u);
    EXPECT_EQ(codes.front(), "WVA");
    EXPECT_EQ(codes[4], "W2");
    EXPECT_EQ(codes.back(), "WDFA");
    EXPECT_EQ(meetingcore::DualScreenLayoutCodes(), (std::set<std::string>{"W1", "W2", "W3", "WDVUD", "WVT"}));
}

} // namespace
