/*
 * Checks FormatWide, the printf-style formatter for UTF-16 text, by comparing its output with
 * exact strings or with output lengths. A table of cases covers conversions, length modifiers,
 * null strings and unknown specifiers. Further tests cover long output and the cut made to
 * oversized widths and precisions.
 */
#include "CommonUtil/StrFormatter.h"
#include "CommonUtil/WideFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

using commonutil::FormatWide;

namespace {

TEST(WideFormat, Conversions)
{
    struct Case {
        std::u16string got;
        std::u16string expected;
    };
    const char16_t* wide = u"\u4E2D\u6587";
    int dummy = 0;
    // The text of %p depends on the platform, so the expected value is rendered by snprintf and
    // widened character by character.
    char pointerText[32];
    std::snprintf(pointerText, sizeof(pointerText), "%p", static_cast<void*>(&dummy));
    std::u16string pointer;
    for (const char* p = pointerText; *p; ++p) pointer.push_back(static_cast<char16_t>(*p));
    // Short integer modifiers narrow the value first: 70000 as %hd gives 70000 - 65536 = 4464, and
    // 300 as %hhu gives 300 - 256 = 44.
    const Case cases[] = {
        {FormatWide(u"%s|%hs|%S", wide, "n\xC3\xA9", "x"), u"\u4E2D\u6587|n\u00E9|x"},
        {FormatWide(u"[%5s][%-5s][%.1s][%*s]", u"ab", u"ab", u"ab", 3, u"a"), u"[   ab][ab   ][a][  a]"},
        {FormatWide(u"%d %i %u %x %X %o %05d %+d", -5, 7, 4000000000u, 255, 255, 8, 42, 3),
         u"-5 7 4000000000 ff FF 10 00042 +3"},
        {FormatWide(u"%ld %lld %llu %zu %hd %hhu", -1L, LLONG_MIN, ULLONG_MAX, size_t{9}, 70000, 300),
         u"-1 -9223372036854775808 18446744073709551615 9 4464 44"},
        {FormatWide(u"%I64d %I64u", -3LL, 3ULL), u"-3 3"},
        {FormatWide(u"%.3f %e %g", 1.5, 1000.0, 0.25), u"1.500 1.000000e+03 0.25"},
        {FormatWide(u"%c%c %hc", u'\u4E2D', u'x', 'y'), u"\u4E2Dx y"},
        {FormatWide(u"%p", static_cast<void*>(&dummy)), pointer},
        {FormatWide(u"%s %hs", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
         u"(null) (null)"},
        {FormatWide(u"100%% %q %"), u"100% %q %"},
        {FormatWide(u"\U0001F600 %s", u"\U0001F600"), u"\U0001F600 \U0001F600"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    EXPECT_EQ(commonutil::FormatWideV(nullptr, nullptr), u"");
}

TEST(WideFormat, LongOutput)
{
    std::u16string big(5000, u'z');
    EXPECT_EQ(FormatWide(u"<%s>", big.c_str()), u"<" + big + u">");
    EXPECT_EQ(FormatWide(u"%0600d", 1).size(), 600u);
}

// A width or precision past a log line's size (or past int) is cut, not allocated.
TEST(WideFormat, WidthAndPrecisionAreCutToALogLine)
{
    const size_t line = static_cast<size_t>(commonutil::kMaxFieldWidth);
    EXPECT_EQ(FormatWide(u"%99999999999s|", u"ab").size(), line + 1);
    EXPECT_EQ(FormatWide(u"%*s", INT_MAX, u"ab").size(), line);
    EXPECT_EQ(FormatWide(u"%*s", INT_MIN, u"ab").size(), line);
    // A negative * width means left alignment, so the digit comes first, padding fills the field
    // to the cut width, and the bar follows.
    EXPECT_EQ(FormatWide(u"%-*d|", -100000000, 5), u"5" + std::u16string(line - 1, u' ') + u"|");
    EXPECT_EQ(FormatWide(u"%0134217727d", 1).size(), line);
    // The cut applies to the digits after the point, so "0." adds two characters.
    EXPECT_EQ(FormatWide(u"%.134217727f", 0.5).size(), line + 2);
    EXPECT_EQ(FormatWide(u"%.*f", 99999999, 0.5).size(), line + 2);
    // Zero printed with precision zero yields no digits, which leaves the first two fields empty.
    EXPECT_EQ(FormatWide(u"%.0d|%.d|%.2d", 0, 0, 5), u"||05");
}

} // namespace
