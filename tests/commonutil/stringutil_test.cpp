// Text, time and identifier helpers.
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace commonutil;

namespace {

// ---- the buffer rule ----

struct WideCase {
    const char* name;
    const char* text;
    // Capacity passed to the converter, in UTF-16 units. The array in the test has 16 units
    // whatever this says, so a small value tests the converter's own check.
    int size;
    // Counts the terminator: "abc" gives 4. A refused or malformed text gives 0.
    int result;             // expected return
    // With a result of 0 this field selects the check instead: a non-null pointer means the buffer
    // must be untouched (too small), nullptr means the text must have been cleared (malformed).
    const char16_t* stored; // expected text when converted
};

class NarrowToWideRule : public ::testing::TestWithParam<WideCase> {};

TEST_P(NarrowToWideRule, NeedsOneUnitMoreThanTextAndTerminator)
{
    const WideCase& c = GetParam();
    // Both converters face the same rows with the same expected values, so the ANSI one is held to
    // reading its input as UTF-8 too.
    for (auto convert : {&AnsiToWide, &Utf8ToWide}) {
        char16_t buffer[16];
        // Refilled for each converter, so that a unit left alone can be told from one that was
        // written and nothing carries over from the previous pass.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(convert(c.text, buffer, c.size), c.result) << c.name;
        if (c.result > 0) {
            EXPECT_EQ(std::u16string(buffer), std::u16string(c.stored)) << c.name;
            // The result already includes the first terminator, so it indexes the unit after it:
            // for "abc" the text ends at buffer[3] and buffer[4] must be 0 as well. That second
            // zero is why 3 letters need 5 units and not 4.
            EXPECT_EQ(buffer[c.result], 0) << "second terminator, " << c.name;
        } else if (c.stored) {
            EXPECT_EQ(buffer[0], u'#') << "nothing written, " << c.name;
        } else {
            EXPECT_EQ(buffer[0], 0) << "empty text on error, " << c.name;
        }
    }
}

// The row names contain spaces, which GoogleTest does not accept in test names, so the generator
// uses the row's index and the name appears in failure messages instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, NarrowToWideRule,
    ::testing::Values(
        WideCase{"three letters into 4", "abc", 4, 0, u""},
        WideCase{"three letters into 5", "abc", 5, 4, u"abc"},
        WideCase{"empty into 1", "", 1, 0, u""},
        WideCase{"empty into 2", "", 2, 1, u""},
        // One Chinese character: 3 UTF-8 bytes, 1 UTF-16 unit.
        WideCase{"cjk counted in units", "\xE4\xB8\xAD", 3, 2, u"\u4E2D"},
        // Outside the basic plane: 4 bytes, 2 UTF-16 units.
        WideCase{"surrogate pair into 3", "\xF0\x9F\x98\x80", 3, 0, u""},
        WideCase{"surrogate pair into 4", "\xF0\x9F\x98\x80", 4, 3, u"\U0001F600"},
        WideCase{"malformed", "a\xFF", 16, 0, nullptr}),
    [](const ::testing::TestParamInfo<WideCase>& info) { return "case" + std::to_string(info.index); });

TEST(StringUtilTest, WideToNarrowCountsBytes)
{
    char buffer[16];
    for (auto convert : {&WideToUtf8, &WideToAnsi}) {
        // The second converter would otherwise start with the first one's leftovers, and the check
        // for an untouched buffer would fail.
        std::fill(std::begin(buffer), std::end(buffer), '#');
        // U+4E2D is 3 bytes; with its terminator 4; so 4 bytes are too few and 5 enough.
        EXPECT_EQ(convert(u"\u4E2D", buffer, 4), 0);
        EXPECT_EQ(buffer[0], '#');
        EXPECT_EQ(convert(u"\u4E2D", buffer, 5), 4);
        EXPECT_STREQ(buffer, "\xE4\xB8\xAD");
        EXPECT_EQ(buffer[4], 0);
        // An unpaired surrogate is a conversion error: empty text, 0.
        const char16_t lone[] = {u'a', 0xD800, 0};
        // 0xD800 is the first half of a pair and the terminator follows it. The valid 'a' before
        // it must not survive as partial output, hence the check of buffer[0].
        EXPECT_EQ(convert(lone, buffer, 16), 0);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(convert(nullptr, buffer, 16), 0);
        EXPECT_EQ(convert(u"x", nullptr, 16), 0);
    }
}

// The text stays the same bytes, but the size rule and the UTF-8 check still apply: 3 bytes plus a
// terminator return 4 and need a size of 5. A lead byte with no continuation byte is an error that
// clears the buffer.
TEST(StringUtilTest, Utf8ToAnsiChecksAndCopies)
{
    char buffer[8];
    EXPECT_EQ(Utf8ToAnsi("h\xC3\xA9", buffer, 5), 4);
    EXPECT_STREQ(buffer, "h\xC3\xA9");
    EXPECT_EQ(Utf8ToAnsi("h\xC3\xA9", buffer, 4), 0);
    EXPECT_EQ(Utf8ToAnsi("\xC3", buffer, 8), 0);
    EXPECT_EQ(buffer[0], 0);
}

TEST(StringUtilTest, StringObjectConversionsKeepOutputOnEmptyInput)
{
    std::u16string wide = u"old";
    // Empty input leaves the old value in place, so a caller that reuses a string can't take its
    // content as proof of a conversion.
    Utf8ToWString("", &wide);
    EXPECT_EQ(wide, u"old");
    Utf8ToWString("\xE4\xB8\xAD!", &wide);
    EXPECT_EQ(wide, u"\u4E2D!");
    // Nothing to compare here: the call passes if it returns without touching the null output.
    Utf8ToWString("x", nullptr);

    std::string narrow = "old";
    WStringToUtf8(u"", &narrow);
    EXPECT_EQ(narrow, "old");
    WStringToUtf8(u"\u4E2D!", &narrow);
    EXPECT_EQ(narrow, "\xE4\xB8\xAD!");
    WStringToUtf8(u"x", nullptr);
}

// ---- identifiers and numbers ----

TEST(StringUtilTest, IPv4LowestByteFirst)
{
    char buffer[16];
    // The lowest byte, 0x7F, is printed first as 127, and the highest, 0x01, last. The return
    // value is the 9 characters without the terminator, unlike the converters above, which count
    // it.
    EXPECT_EQ(IPv4ToString(0x0100007Fu, buffer), 9);
    EXPECT_STREQ(buffer, "127.0.0.1");
    // The longest address: 15 characters and the terminator fill the 16 bytes exactly.
    EXPECT_EQ(IPv4ToString(0xFFFFFFFFu, buffer), 15);
    EXPECT_STREQ(buffer, "255.255.255.255");
}

TEST(StringUtilTest, GuidTextRoundTrip)
{
    // The first three fields print as whole numbers, high digits first. The eight bytes print in
    // array order, with a hyphen after the second. Distinct digits make a swapped byte or field
    // show up.
    const GUID guid = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    std::string text;
    GuidToString(guid, text);
    EXPECT_EQ(text, "{0123ABCD-4567-89EF-0123-456789ABCDEF}");
    GUID back{};
    ASSERT_TRUE(StringToGuid(text, back));
    EXPECT_EQ(back, guid);

    std::u16string wide;
    GuidToWString(guid, wide);
    EXPECT_EQ(wide, u"{0123ABCD-4567-89EF-0123-456789ABCDEF}");
    GUID wideBack{};
    ASSERT_TRUE(WStringToGuid(wide, wideBack));
    EXPECT_EQ(wideBack, guid);

    // Lower case reads as well.
    GUID lower{};
    ASSERT_TRUE(StringToGuid("{0123abcd-4567-89ef-0123-456789abcdef}", lower));
    EXPECT_EQ(lower, guid);

    // Leading zeros are kept.
    std::string zeros;
    GuidToString(GUID{1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 4}}, zeros);
    EXPECT_EQ(zeros, "{00000001-0002-0003-0000-000000000004}");
}

TEST(StringUtilTest, MalformedGuidTextIsRefused)
{
    // A recognizable value in the output shows that a refused text leaves it unchanged, even when
    // the fault is at the very end and most digits have been read.
    const GUID sentinel = {7, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};
    for (const char* bad : {
             "",
             "0123ABCD-4567-89EF-0123-456789ABCDEF",    // no braces
             "{0123ABCD-4567-89EF-0123-456789ABCDEF",   // no closing brace
             "{0123ABCD-4567-89EF-0123-456789ABCDE}",   // short
             "{0123ABCD-4567-89EF-0123-456789ABCDEF0}", // long
             "{0123ABCD-4567-89EF-0123-456789ABCDEG}",  // not hex
             "{0123ABCD+4567-89EF-0123-456789ABCDEF}",  // wrong separator
             "{0123ABC-D4567-89EF-0123-456789ABCDEF}",  // separator moved
         }) {
        GUID out = sentinel;
        EXPECT_FALSE(StringToGuid(bad, out)) << bad;
        EXPECT_EQ(out, sentinel) << bad;
    }
    GUID out = sentinel;
    // U+FF26 is a full-width F. The text has the right length of 38 units and its separators in
    // place, so it has to be refused for the character itself.
    const char16_t nonAscii[] = u"{0123ABCD-4567-89EF-0123-456789ABCDE\uFF26}";
    EXPECT_FALSE(WStringToGuid(nonAscii, out));
}

TEST(StringUtilTest, UIntToWString)
{
    std::u16string out = u"junk";
    UIntToWString(0, out);
    EXPECT_EQ(out, u"0");
    // The largest 32-bit value; treated as signed it would come out as -1. The earlier "0" must be
    // replaced, not appended to.
    UIntToWString(4294967295u, out);
    EXPECT_EQ(out, u"4294967295");
}

TEST(StringUtilTest, MakeOddNumberText)
{
    struct Case {
        std::u16string in;
        bool ok;
        std::u16string out;
    };
    // An even number goes up by one and an odd one stays. Empty text counts as 0 and so becomes 1,
    // whereas text without a leading number fails.
    const Case cases[] = {
        {u"6", true, u"7"},
        {u"7", true, u"7"},
        {u"", true, u"1"},
        {u"0", true, u"1"},
        {u"12abc", true, u"13"},              // leading number read, the rest ignored
        {u"abc", false, u"abc"},              // no number: unchanged
        {u"99999999999", false, u"99999999999"}, // outside 32 bits: unchanged
    };
    for (const Case& c : cases) {
        std::u16string text = c.in;
        EXPECT_EQ(MakeOddNumberText(&text), c.ok) << ToUtf8(c.in);
        EXPECT_EQ(text, c.out) << ToUtf8(c.in);
    }
    EXPECT_FALSE(MakeOddNumberText(nullptr));
}

TEST(StringUtilTest, ParseVersionNumbers)
{
    struct Case {
        std::u16string in;
        std::vector<int32_t> out;
    };
    // Reading stops at the first part that is not entirely digits or does not fit, and the parts
    // before it are kept: "5.2b.1" yields 5 alone, not 5 and 2. A sign is not a digit, so "-1.2"
    // yields nothing.
    const Case cases[] = {
        {u"5.2.1", {5, 2, 1}},
        {u"5.2b.1", {5}},
        {u"x5", {}},
        {u"", {}},
        {u"10.0.19041", {10, 0, 19041}},
        {u"1..2", {1}},
        {u"3.", {3}},
        {u".3", {}},
        {u"1.99999999999.2", {1}},
        {u"-1.2", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseVersionNumbers(c.in), c.out) << ToUtf8(c.in);
}

// ---- time and random bytes ----

class LocalTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        // Kept apart from the text because an unset TZ and an empty one are different settings,
        // and TearDown has to restore the right one.
        m_hadTz = tz != nullptr;
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (tz) m_oldTz = tz;
        setenv("TZ", "UTC", 1);
        // The C library caches the zone; tzset makes it read the changed variable. TearDown needs
        // the same call after restoring, or later tests in this process would keep UTC.
        tzset();
    }
    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

TEST_F(LocalTimeTest, FormatsTheDateOfTheLogFolder)
{
    std::u16string out;
    FormatLocalTime(u"%F", out, 1700000000); // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(out, u"2023-11-14");
    FormatLocalTime(u"%H:%M:%S \u4E2D", out, 1700000000);
    EXPECT_EQ(out, u"22:13:20 \u4E2D");
}

TEST_F(LocalTimeTest, TooLongOrEmptyFormatGivesEmptyText)
{
    std::u16string out = u"junk";
    // 511 units is the longest result accepted; one more gives empty text rather than a cut one.
    FormatLocalTime(std::u16string(511, u'x').c_str(), out, 0);
    EXPECT_EQ(out.size(), 511u);
    FormatLocalTime(std::u16string(512, u'x').c_str(), out, 0);
    EXPECT_EQ(out, u"");
    // Set again before each call, since the previous one left the string empty and a call that did
    // nothing would pass.
    out = u"junk";
    FormatLocalTime(u"", out, 0);
    EXPECT_EQ(out, u"");
    out = u"junk";
    FormatLocalTime(nullptr, out, 0);
    EXPECT_EQ(out, u"");
}

TEST(StringUtilTest, LocalTimeStringShape)
{
    // A 9 stands for any digit; the other characters must match exactly. The size is asserted
    // first because the loop indexes the text by this shape's length.
    std::string text = ToUtf8(GetLocalTimeString());
    // dddd-dd-dd dd:dd:dd
    const std::string shape = "9999-99-99 99:99:99";
    ASSERT_EQ(text.size(), shape.size()) << text;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '9')
            EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << text;
        else
            EXPECT_EQ(text[i], shape[i]) << text;
    }
}

TEST(StringUtilTest, RandomBytesDifferAndUseTheWholeByteRange)
{
    unsigned char a[16], b[16];
    EXPECT_EQ(GenerateRandomBytes(a), a);
    GenerateRandomBytes(b);
    // Same second, different bytes (a clock-seeded generator repeats here).
    EXPECT_NE(std::string(a, a + 16), std::string(b, b + 16));
    // 2000 rounds of 16 bytes make 32000 draws, about 125 for each of the 256 values, so a uniform
    // generator missing one is practically impossible. A range that stops at 254 would leave 255
    // values.
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        GenerateRandomBytes(a);
        seen.insert(a, a + 16);
    }
    EXPECT_EQ(seen.size(), 256u); // 255 included
}

// ---- strings and paths ----

TEST(StringUtilTest, StringReplaceAll)
{
    struct Case {
        std::string text, search, replacement, result;
        int count;
    };
    // Inserted text is not searched again: "aaa" with "a" to "aa" ends after 3 replacements, where
    // a rescan would never finish. An empty search text matches nothing.
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa", 3},
        {"abc", "x", "y", "abc", 0},
        {"a.b.c", ".", "", "abc", 2},
        {"xyxy", "xy", "z", "zz", 2},
        {"", "a", "b", "", 0},
        {"abc", "", "z", "abc", 0},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(StringReplaceAll(text, c.search, c.replacement), c.count) << c.text;
        EXPECT_EQ(text, c.result) << c.text;
    }
}

TEST(StringUtilTest, JoinPath)
{
    struct Case {
        std::u16string left, right;
        char16_t separator;
        std::u16string result;
    };
    // Exactly one separator ends up at the joint, whether neither, one or both sides bring it, and
    // none is added when a side is empty. A separator at the far end of the right side is kept.
    const Case cases[] = {
        {u"C:\\a\\", u"\\b", u'\\', u"C:\\a\\b"},
        {u"C:\\a", u"b", u'\\', u"C:\\a\\b"},
        {u"", u"b", u'\\', u"b"},
        {u"a", u"", u'\\', u"a"},
        {u"", u"", u'/', u""},
        {u"/data/", u"log", u'/', u"/data/log"},
        {u"/data", u"/log", u'/', u"/data/log"},
        {u"/data/", u"/log/", u'/', u"/data/log/"},
        {u"/data/log", u"/", u'/', u"/data/log/"},
        {u"/data/log/", u"/", u'/', u"/data/log/"},
    };
    for (const Case& c : cases) {
        std::u16string out = u"junk";
        JoinPath(out, c.left, c.right, c.separator);
        EXPECT_EQ(out, c.result) << ToUtf8(c.left) << " + " << ToUtf8(c.right);
    }
    std::u16string out;
    JoinPath(out, u"/a", u"b");
    EXPECT_EQ(out, u"/a/b"); // '/' by default
}

TEST(StringUtilTest, ModuleDirectoryOfTheProgramAndOfALibrary)
{
    std::string program = ToUtf8(GetModuleDirectory(nullptr));
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.front(), '/');
    EXPECT_EQ(program.back(), '/');
    char exe[4096];
    // readlink does not terminate its result, so one byte is held back for the zero written at
    // exe[n].
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    // Being a prefix of the program's path is not enough, since "/" would pass. With no further
    // slash after the prefix, it must be the folder directly holding the program.
    EXPECT_EQ(std::string(exe).substr(0, program.size()), program);
    EXPECT_EQ(std::string(exe).find('/', program.size()), std::string::npos);

    // An address inside the C library gives that library's folder.
    std::string libc = ToUtf8(GetModuleDirectory(reinterpret_cast<const void*>(&::getpid)));
    ASSERT_FALSE(libc.empty());
    EXPECT_EQ(libc.back(), '/');
    struct stat st;
    EXPECT_EQ(stat(libc.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // made.
        char pattern[] = "/tmp/vyn_stringutil_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_root + "'").c_str()); }
    std::string m_root;
};

TEST_F(TempDirTest, CreateDirectoryRecursive)
{
    // None of a, b and the last folder exists yet, so one call has to make three levels, the last
    // with a name outside ASCII.
    std::u16string deep = ToUtf16(m_root + "/a/b/\u4E2D");
    EXPECT_TRUE(CreateDirectoryRecursive(deep.c_str()));
    struct stat st;
    ASSERT_EQ(stat(ToUtf8(deep).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Existing: still success.
    EXPECT_TRUE(CreateDirectoryRecursive(deep.c_str()));
    // Trailing separator.
    std::u16string trailing = ToUtf16(m_root + "/c/d/");
    EXPECT_TRUE(CreateDirectoryRecursive(trailing.c_str()));
    EXPECT_EQ(stat((m_root + "/c/d").c_str(), &st), 0);
    // Below a plain file nothing can be made.
    std::ofstream(m_root + "/file") << "x";
    // The stream above is a temporary, closed at the end of its statement, so the plain file
    // exists by now and blocks the path.
    std::u16string underFile = ToUtf16(m_root + "/file/sub/dir");
    EXPECT_FALSE(CreateDirectoryRecursive(underFile.c_str()));
    EXPECT_FALSE(CreateDirectoryRecursive(nullptr));
    EXPECT_FALSE(CreateDirectoryRecursive(u""));
}

TEST(StringUtilTest, IsJsonValueEmpty)
{
    struct Case {
        const char* text;
        bool empty;
    };
    // Empty means blank text, null, "", [] or {}, with white space allowed around and inside the
    // brackets. The whole text has to match: "null null" and "[]]" start with an empty value but
    // have something left over.
    const Case cases[] = {
        {"", true},       {" \"\" ", true}, {"\"\"", true},   {" null ", true}, {"null", true},
        {"[ ]", true},    {"[]", true},     {"{}", true},     {" { \n} ", true}, {"\t", true},
        {"0", false},     {"[1]", false},   {"nul", false},   {"\"a\"", false}, {"{\"a\":1}", false},
        {"null null", false}, {"[]]", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsJsonValueEmpty(c.text), c.empty) << "[" << c.text << "]";
    EXPECT_TRUE(IsJsonValueEmpty(nullptr));
}

// Rule texts come from a server: a long run of white space must not exhaust the stack.
TEST(StringUtilTest, IsJsonValueEmptyOnLongTexts)
{
    // Long enough that a matcher recursing once per character would need 200000 nested calls.
    const std::string spaces(200000, ' ');
    struct Case {
        std::string text;
        bool empty;
    };
    // The run stands before, after and inside the value. The last three rows are refused only
    // after a long run has been passed, which covers the failing path as well.
    const Case cases[] = {
        {spaces, true},
        {spaces + "\"\"" + spaces, true},
        {spaces + "null" + spaces, true},
        {"[" + spaces + "]", true},
        {spaces + "{" + spaces + "}" + spaces, true},
        {spaces + "0", false},
        {"[" + spaces + "1]", false},
        {spaces + "nul" + spaces, false},
    };
    // Reports the length, as printing the text would flood the log with spaces.
    for (const Case& c : cases) EXPECT_EQ(IsJsonValueEmpty(c.text.c_str()), c.empty) << c.text.size();
}

} // namespace
