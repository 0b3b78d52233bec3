// Body framing and the command envelope as they go over the wire: golden texts, the framing
// limits in both directions, and bad packets that must leave the codec usable.
#include <algorithm>
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "CommonUtil/XmlUtil.h"
#include "FakeConnection.h"
#include "protocol/ProtocolXmlUtil.h"
#include "session/SessionDataCodec.h"

using meetingcore::SessionDataCodec;

namespace {

using Bytes = std::vector<uint8_t>;

// Checks how SessionDataCodec turns a command element into a packet and back, where a packet is
// one flag byte followed by the text, plain for 0 and a zlib stream for 1. Plain, Compressed and
// Inflate build and open packets without the codec, so its two directions are checked against an
// independent form and not only against each other. CodecTest joins a codec to a
// RecordingConnection: SendText goes through Send and reads the recorded packet, while Receive
// feeds bytes to DecodeToXml. The codec must have been given a connection through Init before
// either direction works.
Bytes Plain(const std::string& text)
{
    // The zero fill supplies the flag byte, and no terminator is added: "ab" becomes the three
    // bytes 0, 'a', 'b'.
    Bytes packet(text.size() + 1, 0);
    std::copy(text.begin(), text.end(), packet.begin() + 1);
    return packet;
}

Bytes Compressed(const std::string& text)
{
    // compressBound gives the worst case, so compress cannot run out of room. It then overwrites
    // length with the real stream size, and the final resize trims the packet to that plus the
    // flag byte.
    uLongf length = compressBound(text.size());
    Bytes packet(length + 1);
    packet[0] = 1;
    EXPECT_EQ(compress(packet.data() + 1, &length, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
    packet.resize(length + 1);
    return packet;
}

std::string Inflate(const Bytes& packet)
{
    // Room for any text the codec sends, since 65535 bytes is its limit. uncompress replaces
    // length with the real size, which the resize then applies.
    std::string text(70000, '\0');
    uLongf length = text.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&text[0]), &length, packet.data() + 1, packet.size() - 1), Z_OK);
    text.resize(length);
    return text;
}

// The text of a packet the codec sent.
std::string TextOf(const Bytes& packet)
{
    if (packet.empty()) return {};
    if (packet[0] == 1) return Inflate(packet);
    return std::string(packet.begin() + 1, packet.end());
}

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(codec.Init(&connection)); }

    // Sends the element and returns the text that went out.
    std::string SendText(const TiXmlElement& cmd)
    {
        // Cleared so that the count below covers this send alone. It also invalidates references a
        // test still holds into the previous packets.
        connection.packets.clear();
        EXPECT_EQ(codec.Send(&cmd, 7), 0);
        EXPECT_EQ(connection.packets.size(), 1u);
        // EXPECT does not stop the function, so the empty case needs its own answer before back()
        // is called.
        return connection.packets.empty() ? std::string() : TextOf(connection.packets.back());
    }

    bool Receive(const Bytes& packet, TiXmlElement& out)
    {
        return codec.DecodeToXml(packet.data(), packet.size(), &out);
    }

    // A command whose text is exactly n bytes.
    static TiXmlElement CommandOfLength(size_t n)
    {
        TiXmlElement cmd("cmd");
        XmlSetCmdId(&cmd, 1);
        XmlAddValChild(&cmd, "a", "");
        std::string base;
        XmlPrintCompact(&cmd, base);
        // With an empty val the command prints as 30 bytes, and each 'x' adds exactly one because
        // it needs no escaping: n = 40 gives ten of them. n must not be below that base, or the
        // unsigned subtraction wraps to a huge length.
        cmd.FirstChildElement("a")->SetAttribute("val", std::string(n - base.size(), 'x'));
        return cmd;
    }

    RecordingConnection connection;
    SessionDataCodec codec;
};

void AddVals(TiXmlElement* e, std::initializer_list<std::pair<const char*, const char*>> values)
{
    // Children are added in list order and a name may repeat, as the two UserID entries of the
    // polling case do. A map would lose both properties, and the golden texts depend on them.
    for (const auto& v : values) XmlAddValChild(e, v.first, v.second);
}

using meetingcore::protocolxml::AddGroup;

} // namespace

TEST_F(CodecTest, GoldenTextsWrittenAndReadBackByteForByte)
{
    // Each entry holds its own copy of the element, so the local cmd of a block may go out of
    // scope.
    std::vector<std::pair<TiXmlElement, std::string>> goldens;

    {   // Front-server room logout.
        TiXmlElement cmd("cmd");
        XmlSetCmdId(&cmd, 30008);
        XmlSetCmdVer(&cmd, "2.0");
        XmlAddValChildInt(&cmd, "RoomID", 1234);
        XmlAddValChild(&cmd, "RoomNodeID", "A1");
        goldens.emplace_back(cmd, "<cmd id=\"30008\" ver=\"2.0\"><RoomID val=\"1234\" /><RoomNodeID val=\"A1\" /></cmd>");
    }
    {   // Relay, one receiver.
        TiXmlElement cmd("cmd");
        XmlSetCmdId(&cmd, 6700);
        XmlAddValChildInt(&cmd, "SrcUserID", 1001);
        XmlAddValChildInt(&cmd, "DstUserID", 1002);
        // The group is already part of cmd when it is returned, so what is added through the
        // pointer shows up in the parent's text. It must be filled before cmd is copied into
        // goldens.
        TiXmlElement* msg = AddGroup(&cmd, "msg");
        XmlSetCmdId(msg, 6701);
        XmlAddValChildInt(msg, "state", 1);
        goldens.emplace_back(cmd, "<cmd id=\"6700\"><SrcUserID val=\"1001\" /><DstUserID val=\"1002\" />"
                                  "<msg id=\"6701\"><state val=\"1\" /></msg></cmd>");
    }
    {   // Relay, receiver list and a GUID.
        TiXmlElement cmd("cmd");
        XmlSetCmdId(&cmd, 6700);
        XmlAddValChildInt(&cmd, "SrcUserID", 1001);
        TiXmlElement* list = AddGroup(&cmd, "DstUserList");
        XmlAddValChildInt(list, "UserID", 1002);
        XmlAddValChildInt(list, "UserID", 1003);
        TiXmlElement* msg = AddGroup(&cmd, "msg");
        XmlSetCmdId(msg, 6722);
        // The last eight bytes print in two groups: the first two as 0123, the other six as
        // 456789ABCDEF.
        XmlAddValChildGuid(msg, "GUID", GUID{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}});
        goldens.emplace_back(cmd, "<cmd id=\"6700\"><SrcUserID val=\"1001\" /><DstUserList><UserID val=\"1002\" />"
                                  "<UserID val=\"1003\" /></DstUserList><msg id=\"6722\"><GUID "
                                  "val=\"{01234567-89AB-CDEF-0123-456789ABCDEF}\" /></msg></cmd>");
    }
    {   // Room layout, one screen with one video block.
        TiXmlElement cmd("cmd");
        XmlSetCmdId(&cmd, 6513);
        AddVals(&cmd, {{"User", "101"}, {"Rand", "1000"}});
        TiXmlElement* v3 = AddGroup(&cmd, "V3");
        AddVals(v3, {{"ScreenID", "0"}, {"LayoutMode", "1"}, {"ShowUserAvatar", "254"}, {"FullDataType", "6"},
                     {"FullDataID", "0"}, {"FullUserData", "0"}, {"ValidFullMode", "0"}});
        AddVals(AddGroup(v3, "DataArea"), {{"ID", "1"}, {"ScreenID", "0"}, {"Style", "1"}, {"UserData", "0"}});
        TiXmlElement* area = AddGroup(v3, "DataArea");
        AddVals(area, {{"ID", "2"}, {"ScreenID", "0"}, {"Style", "2"}, {"UserData", "4"}});
        AddVals(AddGroup(area, "Item"), {{"Pos", "0"}, {"Data", "102"}, {"Type", "6"}, {"UserData", "1"}});
        AddVals(&cmd, {{"Mode", "1"}, {"Full", "0"}, {"DataActive", "1"}, {"VideoRelayID", "4"}, {"FullVideoID", "0"},
                       {"FullVideoMediaID", "0"}, {"ValidFullMode", "1"}});
        AddVals(AddGroup(&cmd, "Video"), {{"UserID", "102"}, {"MediaID", "1"}, {"Pos", "0"}});
        goldens.emplace_back(
            cmd, "<cmd id=\"6513\"><User val=\"101\" /><Rand val=\"1000\" /><V3><ScreenID val=\"0\" /><LayoutMode "
                 "val=\"1\" /><ShowUserAvatar val=\"254\" /><FullDataType val=\"6\" /><FullDataID val=\"0\" "
                 "/><FullUserData val=\"0\" /><ValidFullMode val=\"0\" /><DataArea><ID val=\"1\" /><ScreenID "
                 "val=\"0\" /><Style val=\"1\" /><UserData val=\"0\" /></DataArea><DataArea><ID val=\"2\" "
                 "/><ScreenID val=\"0\" /><Style val=\"2\" /><UserData val=\"4\" /><Item><Pos val=\"0\" /><Data "
                 "val=\"102\" /><Type val=\"6\" /><UserData val=\"1\" /></Item></DataArea></V3><Mode val=\"1\" "
                 "/><Full val=\"0\" /><DataActive val=\"1\" /><VideoRelayID val=\"4\" /><FullVideoID val=\"0\" "
                 "/><FullVideoMediaID val=\"0\" /><ValidFullMode val=\"1\" /><Video><UserID val=\"102\" /><MediaID "
                 "val=\"1\" /><Pos val=\"0\" /></Video></cmd>");
    }
    {   // Video polling operation: a group element carrying its own val.
        TiXmlElement cmd("cmd");
        XmlSetCmdId(&cmd, 6533);
        TiXmlElement* polling = AddGroup(&cmd, "VideoPolling");
        polling->SetAttribute("val", 3);
        AddVals(polling, {{"Operation", "1"}, {"Name", "P1"}, {"Screen", "0"}, {"Window", "1"}, {"Interval", "10000"},
                          {"Status", "1"}});
        TiXmlElement* users = AddGroup(polling, "UserList");
        AddVals(users, {{"UserID", "101"}, {"UserID", "102"}});
        goldens.emplace_back(cmd, "<cmd id=\"6533\"><VideoPolling val=\"3\"><Operation val=\"1\" /><Name val=\"P1\" />"
                                  "<Screen val=\"0\" /><Window val=\"1\" /><Interval val=\"10000\" /><Status val=\"1\" />"
                                  "<UserList><UserID val=\"101\" /><UserID val=\"102\" /></UserList></VideoPolling></cmd>");
    }

    for (auto& [cmd, golden] : goldens) {
        const std::string sent = SendText(cmd);
        EXPECT_EQ(sent, golden);
        const Bytes& packet = connection.packets.back();
        // The choice depends on text length alone: the room logout text stays below the limit and
        // goes plain, the much longer room layout goes compressed.
        EXPECT_EQ(packet[0], golden.size() > 256 ? 1 : 0);
        EXPECT_EQ(connection.lastSession, 7);

        // Read back from the packet, and from the golden text as another sender would frame it.
        for (const Bytes& received : {packet, Plain(golden), Compressed(golden)}) {
            TiXmlElement back("");
            ASSERT_TRUE(Receive(received, back)) << golden;
            std::string again;
            XmlPrintCompact(&back, again);
            EXPECT_EQ(again, golden);
        }
    }
}

TEST_F(CodecTest, GoldenValuesReadBack)
{
    TiXmlElement back("");
    ASSERT_TRUE(Receive(Plain("<cmd id=\"30008\" ver=\"2.0\"><RoomID val=\"1234\" /><RoomNodeID val=\"A1\" /></cmd>"),
                        back));
    uint16_t id = 0;
    // The getters signal a found value by a non-null return and deliver it through the out
    // parameter, so both are checked.
    EXPECT_NE(XmlGetCmdId(&back, &id), nullptr);
    EXPECT_EQ(id, 30008);
    EXPECT_STREQ(XmlGetCmdVer(&back), "2.0");
    int32_t room = 0;
    EXPECT_NE(XmlGetChildValInt(&back, "RoomID", &room), nullptr);
    EXPECT_EQ(room, 1234);
    std::string node;
    EXPECT_TRUE(XmlGetChildValString(&back, "RoomNodeID", node));
    EXPECT_EQ(node, "A1");
}

TEST_F(CodecTest, SendingBoundaries)
{
    // Both sides of each limit: 256 bytes is the longest plain text and 257 the first compressed
    // one; 65535 is the longest text accepted, and from 65536 on Send fails before anything
    // reaches the connection.
    struct {
        size_t textLength;
        HRESULT result;
        int flag;  // -1: nothing sent
    } cases[] = {
        {256, 0, 0},
        {257, 0, 1},
        {65535, 0, 1},
        {65536, E_FAIL, -1},
        {100000, E_FAIL, -1},
    };
    for (const auto& c : cases) {
        TiXmlElement cmd = CommandOfLength(c.textLength);
        connection.packets.clear();
        EXPECT_EQ(codec.Send(&cmd, 3), c.result) << c.textLength;
        if (c.flag < 0) {
            EXPECT_TRUE(connection.packets.empty()) << c.textLength;
            continue;
        }
        ASSERT_EQ(connection.packets.size(), 1u);
        const Bytes& packet = connection.packets[0];
        EXPECT_EQ(packet[0], c.flag) << c.textLength;
        if (c.flag == 0) {
            // The extra byte is the flag. The size of a compressed packet is left to zlib and not
            // checked here.
            EXPECT_EQ(packet.size(), c.textLength + 1);
        }
        EXPECT_EQ(TextOf(packet).size(), c.textLength);
        TiXmlElement back("");
        EXPECT_TRUE(Receive(packet, back)) << c.textLength;
    }

    // The connection's own result is handed back.
    connection.result = E_FAIL;
    TiXmlElement small = CommandOfLength(40);
    EXPECT_EQ(codec.Send(&small, 3), E_FAIL);
    // The last table row was refused and left the list empty, so this one packet belongs to the
    // failing send: it did reach the connection, and only the result was bad.
    EXPECT_EQ(connection.packets.size(), 1u);
}

TEST_F(CodecTest, EncodeCompressesWheneverZlibSucceeds)
{
    // Encode hands back a pointer and a length instead of a copy, so the codec's lock is held for
    // as long as data is read.
    WBASELIB::WAutoLock lock(&codec.Lock());
    // A fixed seed gives the same noise in each run, which keeps the size comparisons repeatable.
    std::mt19937 random(5);
    std::string noise(300, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(codec.Encode(noise.data(), noise.size(), &data, &length));
    EXPECT_EQ(data[0], 1);
    // Noise cannot shrink, and the zlib header, block header and checksum come on top. The 300
    // bytes plus flag would be 301 when sent plain, yet the longer compressed form is used.
    EXPECT_GT(length, noise.size() + 1);  // longer than the text, still compressed
    // The stream is zlib's compress at the default level, byte for byte.
    const Bytes reference = Compressed(noise);
    EXPECT_EQ(Bytes(data, data + length), reference);
    const std::string typical = "<cmd id=\"6512\">" + std::string(400, 'a') + "</cmd>";
    ASSERT_TRUE(codec.Encode(typical.data(), typical.size(), &data, &length));
    EXPECT_EQ(Bytes(data, data + length), Compressed(typical));

    // Incompressible 65535 bytes do not fit a 65535-byte stream: they go out plain.
    std::string big(65535, '\0');
    for (char& c : big) c = static_cast<char>(random());
    ASSERT_TRUE(codec.Encode(big.data(), big.size(), &data, &length));
    EXPECT_EQ(data[0], 0);
    // One flag byte plus the 65535 bytes of text.
    EXPECT_EQ(length, 65536u);
    EXPECT_EQ(std::memcmp(data + 1, big.data(), big.size()), 0);
}

TEST_F(CodecTest, ReceivedPacketsAsOneTable)
{
    const std::string good = "<cmd id=\"6605\"><UserID val=\"5\" /></cmd>";
    // The markup around the value is 30 bytes, so this text has 70030 bytes and lies well past the
    // limit, though it compresses to a small packet.
    std::string bigBody = "<cmd id=\"1\"><a val=\"" + std::string(70000, 'x') + "\" /></cmd>";
    std::string exact = "<cmd id=\"1\"><a val=\"\" /></cmd>";
    // The frame in exact is 30 bytes long, so 65506 fill bytes give 65536 in total, and 65505 in
    // the next line give 65535. The pair sits directly on both sides of the limit.
    std::string exact65536 = "<cmd id=\"1\"><a val=\"" + std::string(65536 - exact.size(), 'x') + "\" /></cmd>";
    std::string exact65535 = "<cmd id=\"1\"><a val=\"" + std::string(65535 - exact.size(), 'x') + "\" /></cmd>";
    ASSERT_EQ(exact65536.size(), 65536u);

    struct Case {
        const char* name;
        Bytes packet;
        bool accepted;
        const char* value;  // val of the first child, when accepted
    };
    // The lambdas that start from a packet of good change it in one place, so a refusal can be put
    // down to that change. Cutting three bytes reaches only into the four-byte checksum that ends
    // a zlib stream: the data is all there, but the stream is incomplete and must still be
    // refused. The limit rows come both plain and compressed, because it applies to the text and
    // not to the packet size.
    const std::vector<Case> cases = {
        {"empty packet", {}, false, nullptr},
        {"one byte", {0}, false, nullptr},
        {"flag 1 alone", {1}, false, nullptr},
        {"flag 2", [&] { Bytes b = Plain(good); b[0] = 2; return b; }(), false, nullptr},
        {"flag 1 with a plain body", [&] { Bytes b = Plain(good); b[0] = 1; return b; }(), false, nullptr},
        {"truncated zlib stream", [&] { Bytes b = Compressed(good); b.resize(b.size() - 3); return b; }(), false, nullptr},
        {"inflates past 65536 bytes", Compressed(bigBody), false, nullptr},
        {"inflates to exactly 65536 bytes", Compressed(exact65536), false, nullptr},
        {"plain body of 65536 bytes", Plain(exact65536), false, nullptr},
        {"plain body of 65535 bytes", Plain(exact65535), true, nullptr},
        {"compressed 65535 bytes", Compressed(exact65535), true, nullptr},
        {"compressed empty text", Compressed(""), false, nullptr},
        {"root named Cmd", Plain("<Cmd id=\"1\"><a val=\"1\" /></Cmd>"), false, nullptr},
        {"leading XML declaration", Plain("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + good), false, nullptr},
        {"trailing text after </cmd>", Plain(good + "<junk>&#x;"), true, "5"},
        {"embedded NUL ends the text", [&] { Bytes b = Plain(good); b.push_back(0); b.push_back('<'); return b; }(), true, "5"},
        {"value holding a double quote", Plain("<cmd id=\"1\"><a val='x&quot;y\"' /></cmd>"), true, "x\"y\""},
        {"control bytes as references", Plain("<cmd id=\"1\"><a val=\"&#x01;&#x1F;\" /></cmd>"), true, "\x01\x1F"},
        {"one-digit reference is literal", Plain("<cmd id=\"1\"><a val=\"&#x4;\" /></cmd>"), true, "&#x4;"},
        // Only the references the printer writes are decoded: the rest stay text, none fails the parse.
        {"two-digit non-hex reference is literal", Plain("<cmd id=\"1\"><a val=\"&#xZZ;\" /></cmd>"), true, "&#xZZ;"},
        {"NUL reference is literal", Plain("<cmd id=\"1\"><a val=\"a&#x00;b\" /></cmd>"), true, "a&#x00;b"},
        {"malformed XML", Plain("<cmd id=\"1\"><a val=\"1\" </cmd>"), false, nullptr},
        {"deep nesting", Plain("<cmd>" + [] { std::string s; for (int i = 0; i < 20000; ++i) s += "<a>"; return s; }()), false, nullptr},
    };
    for (const Case& c : cases) {
        TiXmlElement e("");
        EXPECT_EQ(Receive(c.packet, e), c.accepted) << c.name;
        // Refused rows carry no value, and the contents of the element are not looked at after a
        // refusal.
        if (c.accepted && c.value) {
            const TiXmlElement* first = e.FirstChildElement();
            ASSERT_NE(first, nullptr) << c.name;
            ASSERT_NE(first->Attribute("val"), nullptr) << c.name;
            EXPECT_EQ(std::string(first->Attribute("val")), c.value) << c.name;
        }
        // The codec stays usable after every packet.
        TiXmlElement next("");
        // A compressed packet is used so that both inflating and parsing are tried again after
        // each row. A leftover from a failed decode would show up here under the name of the row
        // that caused it.
        ASSERT_TRUE(Receive(Compressed(good), next)) << "after " << c.name;
        uint16_t id = 0;
        XmlGetCmdId(&next, &id);
        EXPECT_EQ(id, 6605);
    }
    // An id above 16 bits reads as its low bits.
    TiXmlElement e("");
    ASSERT_TRUE(Receive(Plain("<cmd id=\"65537\" />"), e));
    uint16_t id = 0;
    XmlGetCmdId(&e, &id);
    // 65537 is 65536 + 1, so 1 is what remains in the 16-bit id.
    EXPECT_EQ(id, 1);
}

TEST_F(CodecTest, UserTextSurvivesTheRoundTrip)
{
    // What a user may type into a chat or a name comes back exactly, NUL-free.
    const char* typed[] = {"&#x41;", "&#x00;", "&#x4;", "&#x;", "a & b < c > \"d\" 'e'", "line\nbreak\ttab",
                           "\xE4\xBC\x9A\xE8\xAE\xAE"};
    for (const char* text : typed) {
        TiXmlElement cmd("cmd");
        XmlSetCmdId(&cmd, 6512);
        XmlAddValChild(&cmd, "Text", text);
        // The same text also goes in as element content, so that both places where user text can
        // stand are covered, the attribute value and the body.
        XmlAddTextChild(&cmd, "Body", text);
        SendText(cmd);
        TiXmlElement back("");
        // The recorded packet is decoded rather than the text SendText returns, since the decoder
        // expects the framed bytes.
        ASSERT_TRUE(Receive(connection.packets.back(), back)) << text;
        EXPECT_STREQ(XmlGetChildVal(&back, "Text"), text);
        EXPECT_STREQ(XmlGetTextChild(&back, "Body"), text);
    }
}

TEST_F(CodecTest, SendersAndTheDecoderShareTheBuffersSafely)
{
    // Two senders (caller threads) and the decoding thread at once: every packet that reaches
    // the connection is whole, and every decode is right.
    TiXmlElement first = CommandOfLength(3000);
    TiXmlElement second = CommandOfLength(400);
    std::string firstText, secondText;
    XmlPrintCompact(&first, firstText);
    XmlPrintCompact(&second, secondText);
    const Bytes incoming = Compressed("<cmd id=\"6605\"><UserID val=\"5\" /></cmd>");
    connection.packets.clear();

    auto send = [&](const TiXmlElement* cmd) {
        // RecordingConnection::Send appends to a plain vector without a lock, so this also depends
        // on the codec never calling the connection from two threads at once.
        for (int i = 0; i < 200; ++i) EXPECT_EQ(codec.Send(cmd, 1), 0);
    };
    std::thread a(send, &first), b(send, &second);
    int decoded = 0;
    for (int i = 0; i < 400; ++i) {
        TiXmlElement e("");
        // The child is tested for null first, because building a std::string from a null pointer
        // is undefined.
        if (Receive(incoming, e) && XmlGetChildVal(&e, "UserID") && std::string(XmlGetChildVal(&e, "UserID")) == "5") {
            ++decoded;
        }
    }
    // Both senders must have finished before the packets are read, as the list has no lock of its
    // own.
    a.join();
    b.join();
    EXPECT_EQ(decoded, 400);
    ASSERT_EQ(connection.packets.size(), 400u);
    size_t ofFirst = 0;
    for (const Bytes& packet : connection.packets) {
        const std::string text = TextOf(packet);
        EXPECT_TRUE(text == firstText || text == secondText);
        // The comparison adds 1 or 0. With 400 packets that each match one of the two texts,
        // exactly 200 of the first leaves 200 of the second, so no send was lost or replaced by
        // the other thread's text.
        ofFirst += text == firstText;
    }
    EXPECT_EQ(ofFirst, 200u);
}

TEST(SessionDataCodecLifecycle, InitAndUseBeforeInit)
{
    // Built without the fixture, whose SetUp would already have called Init.
    SessionDataCodec codec;
    TiXmlElement cmd("cmd");
    XmlSetCmdId(&cmd, 1);
    const Bytes packet = Plain("<cmd id=\"1\" />");
    TiXmlElement e("");
    EXPECT_FALSE(codec.DecodeToXml(packet.data(), packet.size(), &e));
    EXPECT_EQ(codec.Send(&cmd, 1), E_FAIL);
    EXPECT_FALSE(codec.Init(nullptr));

    RecordingConnection first, second;
    ASSERT_TRUE(codec.Init(&first));
    // A second Init replaces the connection: the next send is counted on second and leaves first
    // at 0.
    ASSERT_TRUE(codec.Init(&second));
    EXPECT_EQ(codec.Send(&cmd, 1), 0);
    EXPECT_EQ(first.sends, 0u);
    EXPECT_EQ(second.sends, 1u);
    // Null arguments are tried only after a successful Init, so the refusals here come from the
    // argument and not from the missing connection tested above.
    EXPECT_EQ(codec.Send(nullptr, 1), E_FAIL);
    EXPECT_TRUE(codec.DecodeToXml(packet.data(), packet.size(), &e));
    EXPECT_FALSE(codec.DecodeToXml(nullptr, 4, &e));
    EXPECT_FALSE(codec.DecodeToXml(packet.data(), packet.size(), nullptr));
}
