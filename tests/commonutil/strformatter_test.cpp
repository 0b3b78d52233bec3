// The printf-style formatter fed one typed argument at a time.
#include "CommonUtil/StrFormatter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

using commonutil::StrFormatter;

namespace {

struct IntCase {
    const char* format;
    std::vector<int32_t> args;
    const char* expected;
};

std::string FormatInts(const IntCase& c)
{
    StrFormatter f(c.format);
    for (int32_t a : c.args) f.AddArgument(a);
    return f.Str();
}

TEST(StrFormatterTest, IntegerTable)
{
    const IntCase cases[] = {
        {"%d_%d\\vbg_%d.jpg", {1, 2, 3}, "1_2\\vbg_3.jpg"},
        {"%5d", {42}, "   42"},
        {"%-5d|", {42}, "42   |"},
        {"%05d", {-42}, "-0042"},
        {"%+05d", {7}, "+0007"},
        {"%+d", {7}, "+7"},
        {"%+d", {0}, "0"},
        {"%d", {0}, "0"},
        {"%d", {INT_MIN}, "-2147483648"},
        {"%i", {-5}, "-5"},
        {"%s", {12}, "12"}, // any other letter is signed decimal
        {"%X", {255}, "FF"},
        {"%x", {255}, "ff"},
        {"%x", {-1}, "ffffffff"},
        {"%o", {8}, "10"},
        {"%u", {-1}, "4294967295"},
        {"%c", {0x141}, "A"},
        {"%ld|%lld", {5, 6}, "5|6"},
        {"%2d", {12345}, "12345"}, // wider than the width: no padding
        {"%*d", {5}, "5"},         // "*" takes no argument
        {"%.3d", {5}, "5"},        // precision only matters to f
        {"100%%", {}, "100%"},
        {"%%d %d", {9}, "%d 9"},
        {"50%", {}, "50%"},                      // a lone "%" is literal
        {"%d and %d!", {1}, "1 and %d!"},        // a conversion without argument stays as it is
        {"%d", {1, 2}, "1"},                     // arguments beyond the last conversion are dropped
        {"no conversion", {1}, "no conversion"},
        {"%5!", {1}, "!"},                       // no letter: nothing for the argument
        {"", {}, ""},
    };
    for (const IntCase& c : cases) EXPECT_EQ(FormatInts(c), c.expected) << c.format;
}

struct FixedCase {
    const char* format;
    double value;
    const char* expected;
};

TEST(StrFormatterTest, FixedPointTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const FixedCase cases[] = {
        {"%.2f", 3, "3.00"},
        {"%f", -1, "-1.000000"},
        {"%.2f", 0.096, "0.10"},
        {"%.2f", 0.999, "1.00"},      // carry through the fraction into the integer part
        {"%.2f", 99.999, "100.00"},   // and into a new integer digit
        {"%.1f", 0.05, "0.1"},        // half up (0.05 is a hair above in binary)
        {"%.0f", 2.5, "3"},           // P < 1: half up into the integer part, no point
        {"%.0f", 2.4, "2"},
        {"%.0f", 9.5, "10"},
        {"%.f", 1.5, "1.500000"},     // "." without digits leaves the precision unset
        {"%+.1f", 2, "+2.0"},
        {"%+.1f", -2, "-2.0"},
        {"%.2f", -0.001, "-0.00"},
        {"%08.2f", -1, "-0001.00"},
        {"%-8.1f|", 1.25, "1.3     |"},
        {"%.3f", 0, "0.000"},
        {"%.20f", 0.1, "0.10000000000000000000"},      // noise past 16 digits reads as 0
        {"%.3f", 123456789012345678.0, "123456789012345600.000"},
        {"%.1f", 1e20, "100000000000000000000.0"},
        {"%.2f", 1e300, nullptr},                       // only checked for shape below
        {"%f", nan, "#NAN"},
        {"%f", inf, "#INF"},
        {"%f", -inf, "#INF"},
        {"%F", 1.5, "1.500000"},
    };
    for (const FixedCase& c : cases) {
        StrFormatter f(c.format);
        double v = c.value;
        f.AddArgument([&f, v](char letter) { return letter == 'f' ? f.FormatFixed(v) : nullptr; });
        std::string out = f.Str();
        if (c.expected) {
            EXPECT_EQ(out, c.expected) << c.format << " " << c.value;
        } else {
            ASSERT_EQ(out.size(), 301u + 3u) << out;
            EXPECT_EQ(out.substr(0, 16), "1000000000000000");
            EXPECT_EQ(out.find_first_not_of('0', 16), out.size() - 3);
        }
    }
}

// One conversion cannot ask for a 100 MB field: width and precision stop at a log line's size.
TEST(StrFormatterTest, WidthAndPrecisionAreCutToALogLine)
{
    const std::string wide = FormatInts({"%999999999999d|", {7}, nullptr});
    EXPECT_EQ(wide.size(), static_cast<size_t>(commonutil::kMaxFieldWidth) + 1);
    EXPECT_EQ(wide.substr(wide.size() - 2), "7|");
    EXPECT_EQ(FormatInts({"%-134217727d", {1}, nullptr}).size(), static_cast<size_t>(commonutil::kMaxFieldWidth));
    EXPECT_EQ(FormatInts({"%4096d", {1}, nullptr}).size(), 4096u);

    StrFormatter f("%.134217727f");
    f.AddArgument([&f](char letter) { return letter == 'f' ? f.FormatFixed(0.5) : nullptr; });
    const std::string fixed = f.Str();
    EXPECT_EQ(fixed.size(), 2u + static_cast<size_t>(commonutil::kMaxFieldWidth));
    EXPECT_EQ(fixed.substr(0, 4), "0.50");
}

TEST(StrFormatterTest, IntegerThroughF)
{
    StrFormatter f("%.2f|%f");
    f.AddArgument(3);
    f.AddArgument(-1);
    EXPECT_EQ(f.Str(), "3.00|-1.000000");
}

TEST(StrFormatterTest, ResetAndNewFormatStartOver)
{
    StrFormatter f("%d-%d");
    f.AddArgument(1);
    f.AddArgument(2);
    EXPECT_EQ(f.Str(), "1-2");
    EXPECT_EQ(f.Str(), "1-2"); // output stays until Reset
    f.Reset();
    f.AddArgument(3);
    f.AddArgument(4);
    EXPECT_EQ(f.Str(), "3-4");
    f.SetFormat("<%X>");
    f.AddArgument(171);
    EXPECT_EQ(f.Str(), "<AB>");
    // The upper-case flag belongs to one conversion only.
    f.SetFormat("%X %x");
    f.AddArgument(171);
    f.AddArgument(171);
    EXPECT_EQ(f.Str(), "AB ab");
}

TEST(StrFormatterTest, NullChunkOutputsNothingButConsumesTheConversion)
{
    StrFormatter f("[%q]%d");
    f.AddArgument([](char) -> StrFormatter::Chunk* { return nullptr; });
    f.AddArgument(5);
    EXPECT_EQ(f.Str(), "[]5");
}

} // namespace
