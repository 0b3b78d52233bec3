// Chat, verdict, subtitle and system-message writers and readers over small XML fixtures.
#include <gtest/gtest.h>

#include <string>

#include "protocol/MeetingChatProtocol.h"
#include "RoomStateTestUtil.h"

using namespace meetingcore;
using roomstatetest::Cmd;
using roomstatetest::Text;

namespace {

// A chat body needs both ids; RequiredKeys shows that leaving either one out gives no message. The
// other cases put this prefix first and vary only what follows it.
const std::string kSender = "<SrcUserID val=\"1001\" /><DstUserID val=\"0\" />";

// Returns whether the body gave a message. The out parameter is written only inside the callback,
// so after a false result it still holds its previous content; check the result before looking at
// the fields.
bool ReadChat(const std::string& body, ChatMsgInfo* out)
{
    auto cmd = Cmd(body);
    return DispatchSessionMsg<ChatMsgInfo>(ReadChatMsgRsp(cmd.get()), [&](ChatMsgInfo& info) { *out = info; });
}

// Builds the string from a pointer, so it reads up to the first zero unit and relies on FaceName
// being terminated within its 32 units.
std::u16string Face(const ChatFont& font)
{
    return std::u16string(font.FaceName);
}

// Compares field by field, so padding bytes play no part. All 32 units of FaceName are compared,
// so a stray character behind an early terminator also makes this false.
bool AllZero(const ChatFont& font)
{
    ChatFont zero;
    return font.Height == 0 && font.Width == 0 && font.Escapement == 0 && font.Orientation == 0 && font.Weight == 0 &&
           font.Italic == 0 && font.Underline == 0 && font.StrikeOut == 0 && font.CharSet == 0 &&
           font.OutPrecision == 0 && font.ClipPrecision == 0 && font.Quality == 0 && font.PitchAndFamily == 0 &&
           std::equal(font.FaceName, font.FaceName + 32, zero.FaceName);
}

} // namespace

TEST(ChatReader, RequiredKeys)
{
    ChatMsgInfo info;
    EXPECT_FALSE(ReadChat("<DstUserID val=\"0\" /><Text val=\"a\" />", &info));
    EXPECT_FALSE(ReadChat("<SrcUserID val=\"1\" /><Text val=\"a\" />", &info));
    EXPECT_FALSE(ReadChat(kSender, &info)) << "a missing Text gives no message";
    EXPECT_FALSE(ReadChat(kSender + "<Text />", &info)) << "a Text without val gives no message";
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte (0x80 to 0xBF), so
    // the conversion fails and the whole message is dropped rather than delivered with a damaged
    // text.
    EXPECT_FALSE(ReadChat(kSender + "<Text val=\"\xC3\x28\" />", &info)) << "a text that does not convert";
    EXPECT_FALSE(ReadChatMsgRsp(nullptr));

    // An empty val differs from a missing one: the key was given, so the message counts. The
    // checks below then pin the defaults for all the keys this body leaves out.
    ASSERT_TRUE(ReadChat(kSender + "<Text val=\"\" />", &info)) << "an empty text is still a message";
    EXPECT_TRUE(info.Text.empty());
    EXPECT_EQ(info.SerialNumber, -1);
    EXPECT_EQ(info.NeedCheck, 0);
    EXPECT_EQ(info.Color, 0);
    EXPECT_EQ(info.FontGiven, 0);
    EXPECT_TRUE(AllZero(info.Font));
    // No key in the body gives a time, so an exact value cannot be expected here. The lower bound
    // fails if the field is left at 0.
    EXPECT_GT(info.Time, 1600000000);

    // Longer than the 512-character buffer: converted whole.
    std::string longText;
    // Each character takes three bytes in UTF-8 but one UTF-16 unit, so 2100 bytes go in and 700
    // units must come out. A limit applied to either count would show up in the size.
    for (int i = 0; i < 700; ++i) longText += "聊";
    ASSERT_TRUE(ReadChat(kSender + "<Text val=\"" + longText + "\" />", &info));
    EXPECT_EQ(info.Text.size(), 700u);
}

TEST(ChatReader, FontAttributes)
{
    // One row holds a Font element and the values expected from it. Name decides everything:
    // without a non-empty Name the other attributes are ignored, even when they are present.
    struct Case {
        const char* what;
        std::string font;
        int given;
        std::u16string face;
        // Plain ints, so that the 8-bit font fields compare as numbers. CharSet 390 is 256 + 134,
        // of which the low byte 134 remains. In the long name, 26 letters and the digits 0 to 4
        // make up the 31 units kept.
        int height, width, weight, italic, underline, strike, charset;
    } cases[] = {
        {"no font", "", 0, u"", 0, 0, 0, 0, 0, 0, 0},
        {"font without name", "<Font Height=\"12\" />", 0, u"", 0, 0, 0, 0, 0, 0, 0},
        {"font with empty name", "<Font Name=\"\" Italic=\"1\" />", 0, u"", 0, 0, 0, 0, 0, 0, 0},
        {"name and italic only", "<Font Name=\"宋体\" Italic=\"1\" />", 1, u"宋体", 0, 0, 0, 1, 0, 0, 0},
        {"every attribute",
         "<Font Name=\"Arial\" Width=\"7\" Height=\"-16\" Weight=\"700\" Underline=\"1\" StrikeOut=\"1\" "
         "CharSet=\"134\" Italic=\"0\" />",
         1, u"Arial", -16, 7, 700, 0, 1, 1, 134},
        {"8-bit attributes keep the low byte", "<Font Name=\"A\" CharSet=\"390\" />", 1, u"A", 0, 0, 0, 0, 0, 0, 134},
        {"long face names are cut to 31", "<Font Name=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\" />", 1,
         u"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChatMsgInfo info;
        ASSERT_TRUE(ReadChat(kSender + "<Text val=\"t\" />" + c.font, &info));
        EXPECT_EQ(info.FontGiven, c.given);
        // A rejected font must leave no trace: the Height of 12 or the Italic of 1 in these rows
        // may not reach the record. The continue is needed because the checks below expect a
        // filled font, with PitchAndFamily at 0x30.
        if (!c.given) {
            EXPECT_TRUE(AllZero(info.Font));
            continue;
        }
        EXPECT_EQ(Face(info.Font), c.face);
        EXPECT_EQ(info.Font.Height, c.height);
        EXPECT_EQ(info.Font.Width, c.width);
        EXPECT_EQ(info.Font.Weight, c.weight);
        EXPECT_EQ(info.Font.Italic, c.italic);
        EXPECT_EQ(info.Font.Underline, c.underline);
        EXPECT_EQ(info.Font.StrikeOut, c.strike);
        EXPECT_EQ(info.Font.CharSet, c.charset);
        EXPECT_EQ(info.Font.Escapement, 0);
        EXPECT_EQ(info.Font.Orientation, 0);
        // None of the fixtures carries this attribute. The reader sets the fixed value itself once
        // a face name is accepted.
        EXPECT_EQ(info.Font.PitchAndFamily, 0x30);
    }
}

TEST(ChatReader, LiveUserRules)
{
    // SrcLiveUserName is the gate for the whole live-user group: ids and types count only when it
    // is present and not empty.
    struct Case {
        const char* what;
        std::string keys;
        // Without a live name the ids fall back to SrcUserID 1001 and DstUserID 0. With a name but
        // no id the source becomes 0, so the fallback must not run once the name has been
        // accepted.
        uint32_t srcLive, dstLive;
        int32_t srcType, dstType;
        std::u16string name;
    } cases[] = {
        {"no live user: the user ids stand in", "", 1001, 0, 0, 0, u""},
        {"live id without a name is not read", "<SrcLiveUserId val=\"7\" /><SrcUserType val=\"3\" />", 1001, 0, 0, 0,
         u""},
        {"empty name counts as none", "<SrcLiveUserName val=\"\" /><SrcLiveUserId val=\"7\" />", 1001, 0, 0, 0, u""},
        {"name without id: id 0, not the sender's", "<SrcLiveUserName val=\"主播\" />", 0, 0, 0, 0, u"主播"},
        {"every live key",
         "<SrcLiveUserName val=\"主播\" /><SrcLiveUserId val=\"7\" /><SrcUserType val=\"3\" />"
         "<DstLiveUserId val=\"9\" /><DstUserType val=\"4\" />",
         7, 9, 3, 4, u"主播"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChatMsgInfo info;
        ASSERT_TRUE(ReadChat(kSender + "<Text val=\"t\" />" + c.keys, &info));
        EXPECT_EQ(info.SrcLiveUserId, c.srcLive);
        EXPECT_EQ(info.DstLiveUserId, c.dstLive);
        EXPECT_EQ(info.SrcUserType, c.srcType);
        EXPECT_EQ(info.DstUserType, c.dstType);
        EXPECT_EQ(info.SrcLiveUserName, c.name);
    }
}

TEST(ChatWriter, BodyFontAndLiveUserPart)
{
    ChatMsgInfo info;
    info.SrcUserID = 1001;
    info.DstUserID = 1002;
    info.Color = 255;
    info.Text = u"你好 <世界> & \"朋友\"";
    TiXmlElement plain("cmd");
    ASSERT_TRUE(WriteSendChatMsgReq(&plain, info));
    // The text contains double quotes, so TinyXML encloses this one attribute in single quotes and
    // still escapes the inner quotes. No Font element appears because FontGiven was left at 0.
    EXPECT_EQ(Text(&plain), "<cmd id=\"6512\"><SrcUserID val=\"1001\" /><DstUserID val=\"1002\" /><Color val=\"255\" />"
                            "<Text val='你好 &lt;世界&gt; &amp; &quot;朋友&quot;' /></cmd>");

    // A live-user id without a live-user type writes no live-user keys.
    info.SrcLiveUserId = 5;
    info.SrcLiveUserName = u"n";
    TiXmlElement noType("cmd");
    WriteSendChatMsgReq(&noType, info);
    // The live-user id and name keys all contain this word, so a single search covers them on both
    // the source and the destination side.
    EXPECT_EQ(Text(&noType).find("Live"), std::string::npos);

    info.Text = u"hi";
    // Setting the types opens the live-user part. SrcLiveUserId still holds the 5 assigned above,
    // which is why the expected text below contains it.
    info.SrcUserType = 2;
    info.DstUserType = 3;
    info.DstLiveUserId = 6;
    info.SrcLiveUserName = u"主播";
    info.FontGiven = 1;
    std::u16string face = u"微软雅黑";
    // Copies four units and no terminator. The name ends correctly only because the rest of a
    // default ChatFont is already zero, as AllZero checks for the reader.
    std::copy(face.begin(), face.end(), info.Font.FaceName);
    info.Font.Height = -14;
    info.Font.Width = 0;
    info.Font.Weight = 400;
    info.Font.Underline = 1;
    info.Font.StrikeOut = 0;
    info.Font.CharSet = 134;
    // The value is written as the number 255 and not reduced to 1, so the 8-bit flag must go out
    // as an unsigned number and not as a character.
    info.Font.Italic = 255;
    TiXmlElement full("cmd");
    ASSERT_TRUE(WriteSendChatMsgReq(&full, info));
    EXPECT_EQ(Text(&full),
              "<cmd id=\"6512\"><SrcUserID val=\"1001\" /><DstUserID val=\"1002\" /><Color val=\"255\" />"
              "<Text val=\"hi\" /><Font Name=\"微软雅黑\" Width=\"0\" Height=\"-14\" Weight=\"400\" Underline=\"1\" "
              "StrikeOut=\"0\" CharSet=\"134\" Italic=\"255\" /><SrcUserType val=\"2\" /><SrcLiveUserId val=\"5\" />"
              "<SrcLiveUserName val=\"主播\" /><DstUserType val=\"3\" /><DstLiveUserId val=\"6\" /></cmd>");

    // The verdict carries the serial number and result before the body.
    info.SerialNumber = 12;
    TiXmlElement check("cmd");
    ASSERT_TRUE(WriteCheckChatMsgReq(&check, info, 1));
    // With a start position of 0, rfind can match only at offset 0, so this is a test for the
    // beginning of the text. What follows SrcUserID is left unchecked.
    EXPECT_EQ(Text(&check).rfind("<cmd id=\"6529\"><SerialNumber val=\"12\" /><CheckResult val=\"1\" />"
                                 "<SrcUserID val=\"1001\" />",
                                 0),
              0u);
    EXPECT_FALSE(WriteSendChatMsgReq(nullptr, info));
    EXPECT_FALSE(WriteCheckChatMsgReq(nullptr, info, 1));
}

// Runs a message through reader, writer and reader again. It depends on FontGiven and the
// live-user type being kept in the record, since the writer uses them to decide which parts to
// send.
TEST(ChatWriter, ReceivedMessageSentBackKeepsItsParts)
{
    ChatMsgInfo received;
    ASSERT_TRUE(ReadChat(kSender + "<Color val=\"7\" /><Text val=\"无字体\" />", &received));
    TiXmlElement back("cmd");
    WriteSendChatMsgReq(&back, received);
    EXPECT_EQ(Text(&back).find("Font"), std::string::npos) << "a message without font writes no Font element";

    ASSERT_TRUE(ReadChat(kSender + "<Text val=\"x\" /><Font Name=\"宋体\" Height=\"12\" Italic=\"1\" />"
                         "<SrcLiveUserName val=\"L\" /><SrcLiveUserId val=\"7\" /><SrcUserType val=\"3\" />",
                         &received));
    TiXmlElement again("cmd");
    WriteSendChatMsgReq(&again, received);
    ChatMsgInfo decoded;
    // The reader takes the written element directly, though its id is 6512 and received chat is
    // dispatched as 6612. It therefore must not depend on the command id.
    auto msg = ReadChatMsgRsp(&again);
    ASSERT_TRUE(DispatchSessionMsg<ChatMsgInfo>(msg, [&](ChatMsgInfo& info) { decoded = info; }));
    EXPECT_EQ(decoded.Text, u"x");
    EXPECT_EQ(Face(decoded.Font), u"宋体");
    EXPECT_EQ(decoded.Font.Height, 12);
    EXPECT_EQ(decoded.Font.Italic, 1);
    EXPECT_EQ(decoded.SrcLiveUserId, 7u);
    EXPECT_EQ(decoded.SrcUserType, 3);
    EXPECT_EQ(decoded.SrcLiveUserName, u"L");
}

TEST(ChatVerdict, ReaderDefaults)
{
    // Only SerialNumber is required. A result without it could not be matched to a message, so
    // nothing is delivered.
    EXPECT_FALSE(ReadCheckChatMsgRsp(Cmd("<CheckResult val=\"1\" />").get()));
    EXPECT_DISPATCH(DispatchSessionMsg<uint32_t, uint32_t, int32_t>(
        ReadCheckChatMsgRsp(Cmd("<SerialNumber val=\"12\" />").get()), [](uint32_t& serial, uint32_t& checker, int32_t& result) {
            EXPECT_EQ(serial, 12u);
            // A missing CheckUserID gives all bits set, which is -1 as an unsigned value. The
            // result defaults to -1 as well, so an absent CheckResult stays distinct from a
            // received 0.
            EXPECT_EQ(checker, 0xFFFFFFFFu);
            EXPECT_EQ(result, -1);
        }));
    EXPECT_DISPATCH(DispatchSessionMsg<uint32_t, uint32_t, int32_t>(
        ReadCheckChatMsgRsp(Cmd("<SerialNumber val=\"3\" /><CheckUserID val=\"1001\" /><CheckResult val=\"0\" />").get()),
        [](uint32_t& serial, uint32_t& checker, int32_t& result) {
            EXPECT_EQ(serial, 3u);
            EXPECT_EQ(checker, 1001u);
            EXPECT_EQ(result, 0);
        }));
}

TEST(Subtitle, WriterAndReader)
{
    MeetingSubtitle subtitle;
    subtitle.Duration = 30;
    subtitle.Type = 1;
    subtitle.Align = 2;
    subtitle.FontColor = 0xFF;
    subtitle.FontSize = 3;
    subtitle.Content = u"欢迎参加会议";
    TiXmlElement everyone("cmd");
    // An empty target list is written as the single UserID 0, not as an empty DstUser element. The
    // list {5, 9} below gives one UserID per target, in the given order.
    ASSERT_TRUE(WriteStartSubtitleReq(&everyone, {}, subtitle));
    EXPECT_EQ(Text(&everyone), "<cmd id=\"6515\"><Duration val=\"30\" /><DstUser><UserID val=\"0\" /></DstUser>"
                               "<Data><Type val=\"1\" /><Align val=\"2\" /><FontColor val=\"255\" />"
                               "<FontSize val=\"3\" /><Content val=\"欢迎参加会议\" /></Data></cmd>");
    TiXmlElement two("cmd");
    ASSERT_TRUE(WriteStartSubtitleReq(&two, {5, 9}, subtitle));
    EXPECT_NE(Text(&two).find("<DstUser><UserID val=\"5\" /><UserID val=\"9\" /></DstUser>"), std::string::npos);

    // What was written reads back.
    EXPECT_DISPATCH(DispatchSessionMsg<MeetingSubtitle>(ReadSubtitleRsp(&two), [](MeetingSubtitle& s) {
        // Duration stands directly under cmd while the other five values are inside Data. Reader
        // and writer must agree on this split, or the round trip loses the duration.
        EXPECT_EQ(s.Duration, 30);
        EXPECT_EQ(s.Type, 1);
        EXPECT_EQ(s.Align, 2);
        EXPECT_EQ(s.FontColor, 255);
        EXPECT_EQ(s.FontSize, 3);
        EXPECT_EQ(s.Content, u"欢迎参加会议");
    }));
    // Defaults; a Duration inside Data is not read.
    EXPECT_DISPATCH(DispatchSessionMsg<MeetingSubtitle>(ReadSubtitleRsp(Cmd("<Data><Duration val=\"9\" /></Data>").get()),
                                                    [](MeetingSubtitle& s) {
                                                        EXPECT_EQ(s.Duration, 0);
                                                        EXPECT_EQ(s.Type, 0);
                                                        EXPECT_EQ(s.Align, 1);
                                                        EXPECT_EQ(s.FontColor, 0xFF00);
                                                        EXPECT_EQ(s.FontSize, 2);
                                                        EXPECT_TRUE(s.Content.empty());
                                                    }));
    // The Data element is what makes a subtitle message; a Duration alone gives none, whereas a
    // Data without any known key still does.
    EXPECT_FALSE(ReadSubtitleRsp(Cmd("<Duration val=\"9\" />").get()));

    TiXmlElement stop("cmd");
    ASSERT_TRUE(WriteStopSubtitleReq(&stop));
    EXPECT_EQ(Text(&stop), "<cmd id=\"6550\" />");
    TiXmlElement sys("cmd");
    ASSERT_TRUE(WriteSendSysMsgReq(&sys, 1002));
    EXPECT_EQ(Text(&sys), "<cmd id=\"6518\"><DstUserID val=\"1002\" /><SysMsgID val=\"6\" /></cmd>");
}
