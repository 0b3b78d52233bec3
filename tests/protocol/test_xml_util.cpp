// Value helpers on command elements: both value shapes, the envelope attributes, the fixed
// conversion buffers and the wire text form (printer and reading rule).
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <string>

#include "CommonUtil/XmlUtil.h"

namespace {

std::string Print(const TiXmlElement& e)
{
    std::string out;
    XmlPrintCompact(&e, out);
    return out;
}

// Parses a full text; asserts success.
void ParseInto(TiXmlElement& e, const std::string& text)
{
    ASSERT_NE(XmlParseCmd(&e, text.c_str(), text.size()), nullptr) << text;
}

// The last eight bytes span two groups of the text form: 01 23 makes the fourth group and the
// other six bytes the fifth. The varied digits make a swapped byte or group visible in a
// comparison.
const GUID kGuid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

} // namespace

TEST(XmlEnvelope, IdVersionAndLow16Bits)
{
    TiXmlElement cmd("cmd");
    EXPECT_FALSE(XmlSetCmdId(nullptr, 1));
    ASSERT_TRUE(XmlSetCmdId(&cmd, 6601));
    uint16_t id = 0;
    // The getter delivers the id twice: the attribute text as the return value and the converted
    // number through the pointer.
    ASSERT_STREQ(XmlGetCmdId(&cmd, &id), "6601");
    EXPECT_EQ(id, 6601);
    EXPECT_EQ(XmlGetCmdVer(&cmd), nullptr);
    EXPECT_FALSE(XmlSetCmdVer(&cmd, nullptr));
    ASSERT_TRUE(XmlSetCmdVer(&cmd, "2.0"));
    EXPECT_STREQ(XmlGetCmdVer(&cmd), "2.0");
    EXPECT_EQ(Print(cmd), "<cmd id=\"6601\" ver=\"2.0\" />");

    // The number is parsed first and then cut to its low 16 bits: 70000 - 65536 = 4464, and -1
    // becomes 0xFFFF. Leading space is skipped and parsing stops at the first non-digit. The last
    // row shows that an overlong number saturates before the cut, since plain wrapping of
    // 99999999999 would leave 59391.
    struct {
        const char* text;
        uint16_t expected;
    } cases[] = {{"70000", 4464}, {"65537", 1}, {"-1", 65535}, {" 12abc", 12}, {"abc", 0}, {"99999999999", 65535}};
    for (const auto& c : cases) {
        TiXmlElement e("cmd");
        e.SetAttribute("id", c.text);
        uint16_t out = 7;
        // Non-null means that the attribute exists, not that it held a number: "abc" also returns
        // its text, with an id of 0.
        EXPECT_NE(XmlGetCmdId(&e, &out), nullptr);
        EXPECT_EQ(out, c.expected) << c.text;
    }
    TiXmlElement noId("cmd");
    // A missing attribute leaves the output alone, so the caller's earlier value survives and the
    // return value has to be checked.
    id = 42;
    EXPECT_EQ(XmlGetCmdId(&noId, &id), nullptr);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(XmlGetCmdId(nullptr, &id), nullptr);
}

TEST(XmlValChild, AddSetGetAndFirstChildWins)
{
    TiXmlElement cmd("cmd");
    EXPECT_FALSE(XmlAddValChild(nullptr, "a", "1"));
    EXPECT_FALSE(XmlAddValChild(&cmd, nullptr, "1"));
    EXPECT_FALSE(XmlAddValChild(&cmd, "a", nullptr));
    EXPECT_TRUE(XmlAddValChild(&cmd, "Name", "first"));
    // Adding appends without looking for an existing child of the same name, so both elements are
    // printed; the getters and setters below work on the first one.
    EXPECT_TRUE(XmlAddValChild(&cmd, "Name", "second"));
    EXPECT_TRUE(XmlAddValChildInt(&cmd, "Num", -1));
    EXPECT_TRUE(XmlAddValChildW(&cmd, "Wide", u"\u4F1A\u8BAE"));
    EXPECT_EQ(Print(cmd), "<cmd><Name val=\"first\" /><Name val=\"second\" /><Num val=\"-1\" />"
                          "<Wide val=\"\xE4\xBC\x9A\xE8\xAE\xAE\" /></cmd>");

    EXPECT_STREQ(XmlGetChildVal(&cmd, "Name"), "first");
    std::u16string wide;
    EXPECT_TRUE(XmlGetChildValWString(&cmd, "Wide", wide));
    EXPECT_EQ(wide, u"\u4F1A\u8BAE");
    int32_t n = 0;
    EXPECT_STREQ(XmlGetChildValInt(&cmd, "Num", &n), "-1");
    // Unsigned 32-bit values travel as signed decimals. -1 and 4294967295 share the same bits, so
    // a cast restores the unsigned value.
    EXPECT_EQ(static_cast<uint32_t>(n), 4294967295u);

    // Setting changes an existing child and does not create one; a caller who needs the child has
    // to add it first.
    EXPECT_FALSE(XmlSetChildVal(&cmd, "Missing", "x"));
    EXPECT_EQ(cmd.FirstChildElement("Missing"), nullptr);
    EXPECT_TRUE(XmlSetChildVal(&cmd, "Name", "changed"));
    EXPECT_STREQ(XmlGetChildVal(&cmd, "Name"), "changed");
    EXPECT_TRUE(XmlSetChildValW(&cmd, "Name", u"w"));
    EXPECT_STREQ(XmlGetChildVal(&cmd, "Name"), "w");

    // An unpaired surrogate does not convert: the child is added but keeps no val.
    const char16_t broken[] = {u'a', 0xD800, 0};
    EXPECT_FALSE(XmlAddValChildW(&cmd, "Broken", broken));
    ASSERT_NE(cmd.FirstChildElement("Broken"), nullptr);
    EXPECT_EQ(cmd.FirstChildElement("Broken")->Attribute("val"), nullptr);
    // A failed set keeps the old value, unlike a failed add, which leaves an element without val
    // behind.
    EXPECT_FALSE(XmlSetChildValW(&cmd, "Name", broken));
    EXPECT_STREQ(XmlGetChildVal(&cmd, "Name"), "w");
}

TEST(XmlValChild, IntegersOnMissingAndValLessChildren)
{
    TiXmlElement cmd("cmd");
    cmd.LinkEndChild(new TiXmlElement("NoVal"));
    XmlAddValChild(&cmd, "Five", "5xyz");

    // The output tells two failures apart that both return null: a child without val sets it to 0,
    // while a missing child or a null parent leaves the 99 in place.
    int32_t out = 99;
    EXPECT_EQ(XmlGetChildValInt(&cmd, "NoVal", &out), nullptr);
    EXPECT_EQ(out, 0);
    out = 99;
    EXPECT_EQ(XmlGetChildValInt(&cmd, "Missing", &out), nullptr);
    EXPECT_EQ(out, 99);
    EXPECT_EQ(XmlGetChildValInt(nullptr, "Five", &out), nullptr);
    EXPECT_EQ(out, 99);
    // Conversion takes the leading digits and ignores the rest, so "5xyz" gives 5 and the full
    // text is still returned.
    EXPECT_STREQ(XmlGetChildValInt(&cmd, "Five", &out), "5xyz");
    EXPECT_EQ(out, 5);

    EXPECT_TRUE(XmlGetChildValIntOr(&cmd, "Five", &out, 7));
    EXPECT_EQ(out, 5);
    // The variant with a fallback writes it where the plain getter would leave 0 or the old value.
    // The result is false, so the caller can tell a fallback of 7 from a received 7.
    EXPECT_FALSE(XmlGetChildValIntOr(&cmd, "NoVal", &out, 7));
    EXPECT_EQ(out, 7);
    uint8_t byte = 0;
    // 0x1FF is 511, which does not fit a byte. The byte getter keeps the low eight bits, 0xFF, and
    // still reports success.
    XmlAddValChildInt(&cmd, "Big", 0x1FF);
    EXPECT_TRUE(XmlGetChildValByteOr(&cmd, "Big", &byte, 3));
    EXPECT_EQ(byte, 0xFF);
    EXPECT_FALSE(XmlGetChildValByteOr(&cmd, "Missing", &byte, 3));
    EXPECT_EQ(byte, 3);
}

TEST(XmlValChild, CallerBufferAndFixedConversionBuffers)
{
    TiXmlElement cmd("cmd");
    XmlAddValChild(&cmd, "V", "abcd");
    char small[4] = {'x', 'x', 'x', 'x'};
    // "abcd" needs five bytes with its terminator. A buffer of four is refused as a whole and
    // stays untouched, so no truncated value can be mistaken for a real one.
    EXPECT_EQ(XmlGetChildVal(&cmd, "V", small, sizeof(small)), nullptr);
    EXPECT_EQ(std::memcmp(small, "xxxx", 4), 0);
    // An exact fit is accepted here. The text child getters are stricter and want one more unit of
    // room.
    char fits[5];
    EXPECT_STREQ(XmlGetChildVal(&cmd, "V", fits, sizeof(fits)), "abcd");
    EXPECT_STREQ(fits, "abcd");

    // 1024-unit getters: 1022 characters read, 1023 read as empty.
    XmlAddValChild(&cmd, "L1022", std::string(1022, 'a').c_str());
    // With the terminator this makes 1024, and the fixed buffer demands a total below its size;
    // 1022 + 1 = 1023 still passes.
    XmlAddValChild(&cmd, "L1023", std::string(1023, 'a').c_str());
    XmlAddValChild(&cmd, "Empty", "");
    // Both outputs start with old contents to show that a failed read clears them, in contrast to
    // the integer getter, which keeps the old value for a missing child.
    std::string narrow = "stale";
    std::u16string wide = u"stale";
    EXPECT_TRUE(XmlGetChildValString(&cmd, "L1022", narrow));
    EXPECT_EQ(narrow.size(), 1022u);
    EXPECT_FALSE(XmlGetChildValString(&cmd, "L1023", narrow));
    EXPECT_TRUE(narrow.empty());
    EXPECT_TRUE(XmlGetChildValWString(&cmd, "L1022", wide));
    EXPECT_FALSE(XmlGetChildValWString(&cmd, "L1023", wide));
    EXPECT_TRUE(wide.empty());
    narrow = "stale";
    // An empty value and a missing child look the same to the caller: false and an empty string.
    EXPECT_FALSE(XmlGetChildValString(&cmd, "Empty", narrow));
    EXPECT_TRUE(narrow.empty());
    narrow = "stale";
    EXPECT_FALSE(XmlGetChildValString(&cmd, "Missing", narrow));
    EXPECT_TRUE(narrow.empty());

    // Counted in UTF-16 units for wide output: 1022 CJK characters are 3066 UTF-8 bytes.
    std::string cjk;
    for (int i = 0; i < 1022; ++i) cjk += "\xE4\xBC\x9A";
    XmlAddValChild(&cmd, "Cjk", cjk.c_str());
    EXPECT_TRUE(XmlGetChildValWString(&cmd, "Cjk", wide));
    EXPECT_EQ(wide.size(), 1022u);
    // The narrow getter counts bytes, so the same value that fits as 1022 wide units is refused at
    // 3066 bytes.
    EXPECT_FALSE(XmlGetChildValString(&cmd, "Cjk", narrow));

    // Malformed UTF-8 reads as empty.
    XmlAddValChild(&cmd, "Bad", "\xFF\xFE");
    // The bytes 0xFF and 0xFE cannot occur in valid UTF-8, so the conversion fails.
    EXPECT_FALSE(XmlGetChildValWString(&cmd, "Bad", wide));

    cmd.SetAttribute("nick", "\xE4\xBC\x9A");
    // The attribute getters read from the element itself, not from a child with a val.
    EXPECT_TRUE(XmlGetAttrWString(&cmd, "nick", wide));
    EXPECT_EQ(wide, u"\u4F1A");
    EXPECT_TRUE(XmlGetAttrString(&cmd, "nick", narrow));
    EXPECT_EQ(narrow, "\xE4\xBC\x9A");
    EXPECT_FALSE(XmlGetAttrString(&cmd, "none", narrow));
}

TEST(XmlValChild, GuidTextRoundTrip)
{
    TiXmlElement cmd("cmd");
    EXPECT_TRUE(XmlAddValChildGuid(&cmd, "GUID", kGuid));
    EXPECT_STREQ(XmlGetChildVal(&cmd, "GUID"), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    GUID g{};
    ASSERT_NE(XmlGetChildValGuid(&cmd, "GUID", &g), nullptr);
    EXPECT_EQ(g, kGuid);

    // The reader wants the whole form: an empty text, missing braces, a digit outside hex, a wrong
    // separator and a trailing character are each refused.
    const char* bad[] = {"", "01234567-89AB-CDEF-0123-456789ABCDEF", "{01234567-89AB-CDEF-0123-456789ABCDEG}",
                         "{01234567+89AB-CDEF-0123-456789ABCDEF}", "{01234567-89AB-CDEF-0123-456789ABCDEF}x"};
    for (const char* text : bad) {
        TiXmlElement e("cmd");
        XmlAddValChild(&e, "G", text);
        // A refused text must leave the caller's GUID as it was.
        GUID untouched = kGuid;
        EXPECT_EQ(XmlGetChildValGuid(&e, "G", &untouched), nullptr) << text;
        EXPECT_EQ(untouched, kGuid);
    }
    TiXmlElement lower("cmd");
    // Hex digits are accepted in lower case too, although the writer prints upper case.
    XmlAddValChild(&lower, "G", "{01234567-89ab-cdef-0123-456789abcdef}");
    EXPECT_NE(XmlGetChildValGuid(&lower, "G", &g), nullptr);
    EXPECT_EQ(g, kGuid);
}

TEST(XmlTextChild, AddAndReadBack)
{
    TiXmlElement cmd("cmd");
    XmlAddTextChild(&cmd, "T", "hello");
    XmlAddTextChildInt(&cmd, "N", 5);
    XmlAddTextChildW(&cmd, "W", u"\u4F1A");
    XmlAddTextChildGuid(&cmd, "G", kGuid);
    XmlAddTextChild(&cmd, "E", "");
    XmlAddTextChild(nullptr, "T", "x");
    // The wide text goes through a fixed conversion buffer with the same limit of 1022 units.
    // Beyond it the child is left out altogether, where the val form with an unconvertible text
    // leaves an empty element.
    XmlAddTextChildW(&cmd, "TooLong", std::u16string(1023, u'a').c_str());
    EXPECT_EQ(cmd.FirstChildElement("TooLong"), nullptr);
    XmlAddTextChildW(&cmd, "Longest", std::u16string(1022, u'a').c_str());
    EXPECT_NE(cmd.FirstChildElement("Longest"), nullptr);
    // Taken out again so that the expected text below stays short.
    cmd.RemoveChild(cmd.FirstChildElement("Longest"));

    const std::string text = Print(cmd);
    EXPECT_EQ(text, "<cmd><T>hello</T><N>5</N><W>\xE4\xBC\x9A</W><G>{01234567-89AB-CDEF-0123-456789ABCDEF}</G>"
                    "<E></E></cmd>");

    TiXmlElement parsed("");
    ParseInto(parsed, text + "");
    EXPECT_STREQ(XmlGetTextChild(&parsed, "T"), "hello");
    int32_t n = 0;
    EXPECT_STREQ(XmlGetTextChildInt(&parsed, "N", &n), "5");
    EXPECT_EQ(n, 5);
    GUID g{};
    EXPECT_NE(XmlGetTextChildGuid(&parsed, "G", &g), nullptr);
    EXPECT_EQ(g, kGuid);
    // A child without content, written empty or as an empty start and end tag, has no text.
    EXPECT_EQ(XmlGetTextChild(&parsed, "E"), nullptr);
    n = 9;
    // Differs from the val form: there a present but empty element sets the output to 0, here the
    // 9 is kept.
    EXPECT_EQ(XmlGetTextChildInt(&parsed, "E", &n), nullptr);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(XmlGetTextChild(&parsed, "Missing"), nullptr);

    // The buffer rule: the text with its terminator must be smaller than the buffer.
    char narrow[7];
    // "hello" and its terminator take 6 bytes, which is below 7. With a size of 6 the same text is
    // refused, although it would just fit.
    EXPECT_STREQ(XmlGetTextChildA(&parsed, "T", narrow, sizeof(narrow)), "hello");
    EXPECT_STREQ(narrow, "hello");
    EXPECT_EQ(XmlGetTextChildA(&parsed, "T", narrow, 6), nullptr);
    char16_t wide[3];
    // The return value is the original UTF-8 text and the buffer receives the UTF-16 form. One
    // character and the terminator make 2 units, so a size of 3 passes and 2 fails.
    EXPECT_STREQ(XmlGetTextChildW(&parsed, "W", wide, 3), "\xE4\xBC\x9A");
    EXPECT_EQ(std::u16string(wide), u"\u4F1A");
    EXPECT_EQ(XmlGetTextChildW(&parsed, "W", wide, 2), nullptr);
}

// The wire text form: quoting, entities and control bytes, and the reading rule of "&#x".
TEST(XmlWireText, PrinterEscapesAsTheWireFormatSays)
{
    // A value that contains a double quote is printed in single quotes, and the quote inside is
    // escaped as well. Control bytes become two-digit upper-case references, so 0x1F prints as
    // &#x1F;.
    struct {
        const char* value;
        const char* printed;
    } cases[] = {
        {"plain", "<cmd><V val=\"plain\" /></cmd>"},
        {"say \"hi\"", "<cmd><V val='say &quot;hi&quot;' /></cmd>"},
        {"<a&b>'", "<cmd><V val=\"&lt;a&amp;b&gt;&apos;\" /></cmd>"},
        {"tab\there\x01\x1F", "<cmd><V val=\"tab&#x09;here&#x01;&#x1F;\" /></cmd>"},
        // Always "&amp;", also before "#x", two characters and ';'.
        {"&#x41;", "<cmd><V val=\"&amp;#x41;\" /></cmd>"},
        {"&#x4;", "<cmd><V val=\"&amp;#x4;\" /></cmd>"},
        {"&#x00;", "<cmd><V val=\"&amp;#x00;\" /></cmd>"},
    };
    for (const auto& c : cases) {
        TiXmlElement cmd("cmd");
        XmlAddValChild(&cmd, "V", c.value);
        const std::string text = Print(cmd);
        EXPECT_EQ(text, c.printed);
        TiXmlElement back("");
        ParseInto(back, text);
        // Has to stop the test on null, because building a std::string from a null pointer is
        // undefined.
        ASSERT_NE(XmlGetChildVal(&back, "V"), nullptr);
        // The round trip returns the exact input. A literal "&#x41;" goes out with its ampersand
        // escaped and comes back as the same six characters, not as "A".
        EXPECT_EQ(std::string(XmlGetChildVal(&back, "V")), c.value) << "read back of " << c.printed;
    }
}

TEST(XmlWireText, ReadingRuleOfReceivedTexts)
{
    // Each row gives a received text, whether it parses, and the value of V afterwards. The root
    // must be a lower-case cmd that is closed; leading white space and anything after the closing
    // tag are tolerated, while a declaration or comment in front is refused.
    struct {
        const char* text;
        bool parses;
        std::string value;
    } cases[] = {
        // Only the references the printer writes (control bytes) are decoded; any other stays
        // text, so none can cut a value at a NUL or slip in a character the sender never wrote.
        {"<cmd><V val=\"&#x41;\" /></cmd>", true, "&#x41;"},
        {"<cmd><V val=\"a&#x00;b\" /></cmd>", true, "a&#x00;b"},
        {"<cmd><V val=\"a&#0;b&#65;\" /></cmd>", true, "a&#0;b&#65;"},
        {"<cmd><V val=\"&#x20;&#xZ1;&#x7F;\" /></cmd>", true, "&#x20;&#xZ1;&#x7F;"},
        {"<cmd><V val=\"x&#x4;y\" /></cmd>", true, "x&#x4;y"},
        {"<cmd><V val=\"&#x;\" /></cmd>", true, "&#x;"},
        {"<cmd><V val=\"&#x123;\" /></cmd>", true, "&#x123;"},
        {"<cmd><V val=\"end&#x4\" /></cmd>", true, "end&#x4"},
        {"<cmd><V val=\"end&#\" /></cmd>", true, "end&#"},
        {"<cmd><V val=\"&#x0A;&#x1f;&#x01;\" /></cmd>", true, "\n\x1F\x01"},
        {"<cmd><V val='q&quot;' /></cmd>", true, "q\""},
        {"  \n<cmd><V val=\"1\" /></cmd>", true, "1"},
        {"<cmd><V val=\"1\" /></cmd>trailing <junk", true, "1"},
        {"<?xml version=\"1.0\"?><cmd><V val=\"1\" /></cmd>", false, ""},
        {"<!-- c --><cmd><V val=\"1\" /></cmd>", false, ""},
        {"<Cmd><V val=\"1\" /></Cmd>", false, ""},
        {"<msg><V val=\"1\" /></msg>", false, ""},
        {"<cmd><V val=\"1\" />", false, ""},
        {"not xml", false, ""},
    };
    for (const auto& c : cases) {
        TiXmlElement e("");
        // The result is the position behind the closing tag, or null when the text is refused.
        const char* end = XmlParseCmd(&e, c.text, std::strlen(c.text));
        EXPECT_EQ(end != nullptr, c.parses) << c.text;
        if (end && c.parses) {
            EXPECT_EQ(std::string(XmlGetChildVal(&e, "V")), c.value) << c.text;
        }
    }
    // Text content follows the same rule.
    const char* text = "<cmd><V>a&#x00;b&#x01;</V></cmd>";
    TiXmlElement content("");
    ASSERT_NE(XmlParseCmd(&content, text, std::strlen(text)), nullptr);
    // The child must have text before a string is built from it below.
    ASSERT_NE(XmlGetTextChild(&content, "V"), nullptr);
    EXPECT_EQ(std::string(XmlGetTextChild(&content, "V")), "a&#x00;b\x01");

    EXPECT_EQ(XmlParseCmd(nullptr, "<cmd/>", 6), nullptr);
    TiXmlElement e("");
    EXPECT_EQ(XmlParseCmd(&e, nullptr, 6), nullptr);
    // A length of 0 counts as no text, even though the pointer leads to a valid command.
    EXPECT_EQ(XmlParseCmd(&e, "<cmd/>", 0), nullptr);
}

TEST(XmlWireText, ParseEndPositionPointsIntoTheCallersText)
{
    // Rewritten references before the end must not shift the reported end.
    const std::string text = "<cmd><V val=\"&#x4;&#x;\" /></cmd>rest";
    TiXmlElement e("");
    // The returned pointer can serve as the start of whatever follows in the caller's buffer, so
    // it has to be an offset into that buffer and not into a rewritten copy.
    const char* end = XmlParseCmd(&e, text.c_str(), text.size());
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(end, "rest");

    // Only `length` bytes are read.
    const std::string longer = "<cmd><V val=\"1\" /></cmd><cmd>";
    // Ten bytes end inside the first V element, at "<cmd><V va". A parser that ignored the length
    // would find a complete command and succeed.
    EXPECT_EQ(XmlParseCmd(&e, longer.c_str(), 10), nullptr);
}

TEST(XmlWireText, ReusedElementIsClearedAndDeepNestingRefused)
{
    TiXmlElement e("");
    ParseInto(e, "<cmd id=\"1\"><A val=\"1\" /></cmd>");
    // Parsing into a used element drops its earlier attributes and children; otherwise A from the
    // first text would still be found beside B.
    ParseInto(e, "<cmd id=\"2\"><B val=\"2\" /></cmd>");
    EXPECT_STREQ(e.Attribute("id"), "2");
    EXPECT_EQ(e.FirstChildElement("A"), nullptr);

    std::string deep = "<cmd>";
    // TinyXML descends one call level per nested element, so text of this depth has to be turned
    // down before it can use up the stack.
    for (int i = 0; i < 20000; ++i) deep += "<a>";
    EXPECT_EQ(XmlParseCmd(&e, deep.c_str(), deep.size()), nullptr);

    std::string nested = "<cmd>";
    // A hundred levels are still accepted. The "/>" inside the quotes is attribute data and does
    // not close the tag.
    for (int i = 0; i < 100; ++i) nested += "<a x='/>'>";
    for (int i = 0; i < 100; ++i) nested += "</a>";
    nested += "</cmd>";
    EXPECT_NE(XmlParseCmd(&e, nested.c_str(), nested.size()), nullptr);
    // Closing tags hidden in a comment do not hide depth.
    std::string hidden = "<cmd>";
    // Each closing tag lies inside a comment, so the elements really nest 600 deep although a
    // plain count of tags would balance at every step.
    for (int i = 0; i < 600; ++i) hidden += "<a><!-- > </a> -->";
    EXPECT_EQ(XmlParseCmd(&e, hidden.c_str(), hidden.size()), nullptr);
}
