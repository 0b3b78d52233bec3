// Front-server writers (field by field, as they go on the wire) and readers, and the entrance
// server's command 1000 and reply 1100.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <string>

#include "CommonUtil/XmlUtil.h"
#include "session/EntranceServer.h"
#include "FakeConnection.h"
#include "protocol/FrontServerProtocol.h"
#include "protocol/MeetingImplementUtil.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionEventProcess.h"
#include "XvpConnection.h"

using namespace meetingcore;

namespace {

// Returns the element as compact XML, so a whole command can be compared as one string: element
// order, attribute quoting and escaping all count, not just the values.
std::string Text(const TiXmlElement& element)
{
    std::string out;
    XmlPrintCompact(&element, out);
    return out;
}

// Parses with an explicit length and hands back the element by value. A parse failure is recorded
// with EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value; the
// caller then goes on with whatever the element holds.
TiXmlElement Parse(const std::string& text)
{
    TiXmlElement element("cmd");
    EXPECT_NE(XmlParseCmd(&element, text.c_str(), text.size()), nullptr) << text;
    return element;
}

// Answers GetSessionAddress with a fixed result; nothing else is used by the writers.
class AddressConnection : public NullConnection {
public:
    // What the lookup returns. The tests use 1 for a known address and -1 for one that cannot be
    // told.
    int32_t result = 1;
    uint8_t ip[4] = {127, 0, 0, 1};
    uint16_t port = 4321;
    uint16_t askedSession = 0;

    int32_t GetSessionAddress(uint16_t session, avcore::XvpSessionAddress* address) override
    {
        // The id is kept so that the test can check which session the writer asked about; it stays
        // 0 if the lookup was not made.
        askedSession = session;
        std::memcpy(address->ipv4, ip, 4);
        address->port = port;
        return result;
    }
};

// Fields that are easy to mix up get different values, so the expected XML shows which one was
// used: TerminalType is 1 but CurTerminalType is 21, and the wire carries 21. In the same way the
// ProductName element carries ProductID, "VynPC", and the text "not sent" must not appear.
AppConfigParam Config()
{
    AppConfigParam config;
    config.ClientType = 3;
    config.TerminalType = 1;
    config.CurTerminalType = 21;
    config.RoomAppID = 7;
    config.ProductID = u"VynPC";
    config.ProductName = u"not sent";
    config.Version = u"5.2.1";
    config.AppDeviceID = u"dev-\u4e2d";
    return config;
}

// The token contains a double quote, so a login written from it also exercises attribute escaping.
// The kind becomes UserType on the wire: 1 gives "1" and 0 gives "0".
LoginParam Login(int32_t kind, std::u16string password)
{
    LoginParam login;
    login.account_type = kind;
    login.user_name = u"alice";
    login.password = std::move(password);
    login.token = u"tok\"en";
    return login;
}

} // namespace

TEST(FrontWriters, UserLoginFieldsInOrderWithRealSecretsOnTheWire)
{
    AddressConnection connection;
    const AppConfigParam config = Config();
    // Three characters outside ASCII, each three bytes in UTF-8, so the expected UserPassword is
    // nine bytes long. A writer that narrowed the UTF-16 units instead of converting them would
    // fail here.
    const LoginParam login = Login(1, u"\u5bc6\u7801\u554a");
    TiXmlElement cmd("cmd");
    ASSERT_TRUE(WriteFrontUserLoginReq(&cmd, 9, &login, &config, &connection));
    EXPECT_EQ(connection.askedSession, 9);
    // The comparison covers the order of the fields as well as their values. The token is the one
    // value in single quotes: TinyXML switches the quote sign when a value holds a double quote,
    // and still escapes that quote as &quot;.
    EXPECT_EQ(Text(cmd),
              "<cmd id=\"30000\" ver=\"2.0\"><ClientType val=\"3\" /><TerminalType val=\"21\" />"
              "<AppType val=\"7\" /><ProductName val=\"VynPC\" /><UserType val=\"1\" />"
              "<UserLoginType val=\"1\" /><UserName val=\"alice\" />"
              "<UserPassword val=\"\xe5\xaf\x86\xe7\xa0\x81\xe5\x95\x8a\" />"
              "<Token val='tok&quot;en' /><LoginServerAddr val=\"127.0.0.1:4321\" /></cmd>");

    // Kind 0 is an anonymous login; a connection that cannot tell the address leaves it out.
    connection.result = -1;
    TiXmlElement anonymous("cmd");
    const LoginParam guest = Login(0, u"");
    ASSERT_TRUE(WriteFrontUserLoginReq(&anonymous, 9, &guest, &config, &connection));
    // XmlGetChildVal tells an empty value from a missing element: the guest's UserPassword is
    // present and gives "", while LoginServerAddr is absent and gives nullptr.
    EXPECT_EQ(XmlGetChildVal(&anonymous, "UserType"), std::string("0"));
    EXPECT_EQ(XmlGetChildVal(&anonymous, "UserPassword"), std::string(""));
    EXPECT_EQ(XmlGetChildVal(&anonymous, "LoginServerAddr"), nullptr);
    // A null connection is accepted. The login is still written, just without LoginServerAddr, the
    // same outcome as a failed lookup.
    TiXmlElement noConnection("cmd");
    ASSERT_TRUE(WriteFrontUserLoginReq(&noConnection, 9, &guest, &config, nullptr));
    EXPECT_EQ(XmlGetChildVal(&noConnection, "LoginServerAddr"), nullptr);
}

TEST(FrontWriters, UserLoginRefusesAPasswordThatDoesNotFit)
{
    const AppConfigParam config = Config();
    // The limit is on UTF-8 bytes, not on characters, and lies between 258 and 259. Plain letters
    // take one byte each, so 258 of them pass and 259 do not; the other character takes three, so
    // 86 pass and 87 do not. Too long a password refuses the call and is not cut short.
    struct Case {
        std::u16string password;
        bool sent;
    } cases[] = {
        {std::u16string(258, u'a'), true},
        {std::u16string(259, u'a'), false},
        {std::u16string(86, u'\u5bc6'), true},   // 258 bytes of UTF-8
        {std::u16string(87, u'\u5bc6'), false},  // 261 bytes
        {std::u16string(1, u'\xd800'), false},   // no UTF-8 form at all
    };
    for (const Case& c : cases) {
        const LoginParam login = Login(1, c.password);
        TiXmlElement cmd("cmd");
        EXPECT_EQ(WriteFrontUserLoginReq(&cmd, 1, &login, &config, nullptr), c.sent) << c.password.size();
        if (c.sent) {
            // Checks that an accepted password went out whole. For 86 three-byte characters the
            // length is 86 * 3 = 258, while for plain letters it equals the number of characters.
            EXPECT_EQ(std::strlen(XmlGetChildVal(&cmd, "UserPassword")), c.password.size() == 86 ? 258u : c.password.size());
        }
    }
    // The element, the login and the config are each required. Every call below passes a single
    // null among these three, so each refusal is tied to its own argument; the null connection is
    // allowed and cannot be the cause.
    TiXmlElement cmd("cmd");
    const LoginParam login = Login(1, u"x");
    EXPECT_FALSE(WriteFrontUserLoginReq(nullptr, 1, &login, &config, nullptr));
    EXPECT_FALSE(WriteFrontUserLoginReq(&cmd, 1, nullptr, &config, nullptr));
    EXPECT_FALSE(WriteFrontUserLoginReq(&cmd, 1, &login, nullptr, nullptr));
}

// A secret that cannot be converted must not leave the log's mask on the wire as the credential.
TEST(FrontWriters, UnconvertibleSecretsRefuseTheCall)
{
    const AppConfigParam config = Config();
    // The password converts without trouble, so the refusal below can come only from the token,
    // whose 0xdc00 is a low surrogate with no high one before it.
    LoginParam login = Login(1, u"pw");
    login.token = u"t\xdc00k";
    TiXmlElement userLogin("cmd");
    EXPECT_FALSE(WriteFrontUserLoginReq(&userLogin, 1, &login, &config, nullptr));

    // A high surrogate followed by an ordinary letter instead of a low surrogate. The writer gets
    // a bare pointer without a length, so the closing 0 is needed to end the text.
    const char16_t password[] = {u'r', 0xd83d, u'p', 0};
    TiXmlElement roomLogin("cmd");
    EXPECT_FALSE(WriteLoginFrontRoomReq(&roomLogin, 1234, password, "A1", 5));
}

TEST(FrontWriters, RoomCommandsFieldByField)
{
    // The writers take different arguments, so each row wraps its call in a lambda without
    // captures, which converts to the plain function pointer. The rows also fix how nulls are
    // written: a null room password still gives an empty RoomPassword element, while a null node
    // id or token leaves its element out. Room ids are printed as signed 32-bit numbers, so
    // 4294967295 becomes "-1". The exit command differs from the others in having no ver
    // attribute.
    struct Case {
        const char* name;
        bool (*write)(TiXmlElement*);
        const char* text;
    } cases[] = {
        {"room list", [](TiXmlElement* e) { return WriteQueryUserRoomListReq(e, 1); },
         "<cmd id=\"30002\" ver=\"2.0\"><IsGetAllList val=\"1\" /><IsGetRoomDesc val=\"0\" /></cmd>"},
        {"room login", [](TiXmlElement* e) { return WriteLoginFrontRoomReq(e, 1234, u"\u5bc6\u7801", "A1", 5); },
         "<cmd id=\"30004\" ver=\"2.0\"><RoomID val=\"1234\" /><RoomPassword val=\"\xe5\xaf\x86\xe7\xa0\x81\" />"
         "<RoomNodeID val=\"A1\" /><RoomAppID val=\"5\" /><PreferServer val=\"\" /></cmd>"},
        {"room login, no password or node", [](TiXmlElement* e) { return WriteLoginFrontRoomReq(e, 4294967295u, nullptr, nullptr, 0); },
         "<cmd id=\"30004\" ver=\"2.0\"><RoomID val=\"-1\" /><RoomPassword val=\"\" /><RoomAppID val=\"0\" />"
         "<PreferServer val=\"\" /></cmd>"},
        {"free room", [](TiXmlElement* e) { return WriteFreeFrontRoomReq(e, 1234, "A1", "T<1>"); },
         "<cmd id=\"30006\" ver=\"2.0\"><RoomID val=\"1234\" /><RoomNodeID val=\"A1\" /><Token val=\"T&lt;1&gt;\" /></cmd>"},
        {"free room, no texts", [](TiXmlElement* e) { return WriteFreeFrontRoomReq(e, 1, nullptr, nullptr); },
         "<cmd id=\"30006\" ver=\"2.0\"><RoomID val=\"1\" /></cmd>"},
        {"room logout", [](TiXmlElement* e) { return WriteLogoutFrontRoomReq(e, 1234, "A1"); },
         "<cmd id=\"30008\" ver=\"2.0\"><RoomID val=\"1234\" /><RoomNodeID val=\"A1\" /></cmd>"},
        {"exit", [](TiXmlElement* e) { return WriteExitFrontServerReq(e); }, "<cmd id=\"30010\" />"},
    };
    for (const Case& c : cases) {
        TiXmlElement cmd("cmd");
        ASSERT_TRUE(c.write(&cmd)) << c.name;
        EXPECT_EQ(Text(cmd), c.text) << c.name;
    }
    EXPECT_FALSE(WriteExitFrontServerReq(nullptr));
    EXPECT_FALSE(WriteLogoutFrontRoomReq(nullptr, 1, "A"));
}

TEST(FrontReaders, UserLoginReply)
{
    EXPECT_EQ(ReadFrontUserLoginRsp(nullptr), nullptr);
    // The ver attribute is read whatever the result, but the node and user ids only on success:
    // with result 5 they stay empty and 0 although the reply carries them. A reply without Result
    // reads as -1. Result 0 without a node id is still delivered here, whereas the room list
    // reader drops such a reply.
    struct Case {
        const char* xml;
        int32_t result;
        int32_t userId;
        const char* nodeId;
        const char* version;
    } cases[] = {
        {"<cmd id=\"30001\" ver=\"2.0\"><Result val=\"0\" /><LocalNodeID val=\"N1\" /><LocalUserID val=\"77\" /></cmd>",
         0, 77, "N1", "2.0"},
        {"<cmd id=\"30001\" ver=\"2.1\"><Result val=\"5\" /><LocalNodeID val=\"N1\" /><LocalUserID val=\"77\" /></cmd>",
         5, 0, "", "2.1"},
        {"<cmd id=\"30001\"><LocalNodeID val=\"N1\" /></cmd>", -1, 0, "", ""},
        {"<cmd id=\"30001\"><Result val=\"0\" /></cmd>", 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        TiXmlElement element = Parse(c.xml);
        // The expectations run inside the callback, so a message that never reached it would pass
        // unnoticed; the returned value is checked afterwards for that reason.
        bool called = DispatchSessionMsg<int32_t, LocalDoMainInfo>(
            ReadFrontUserLoginRsp(&element), [&](int32_t& result, LocalDoMainInfo& info) {
                EXPECT_EQ(result, c.result) << c.xml;
                EXPECT_EQ(info.LocalUserID, c.userId) << c.xml;
                EXPECT_EQ(info.LocalNodeID, c.nodeId) << c.xml;
                EXPECT_EQ(info.Version, c.version) << c.xml;
            });
        EXPECT_TRUE(called) << c.xml;
    }
}

TEST(FrontReaders, RoomListReply)
{
    EXPECT_EQ(ReadQueryUserRoomListRsp(nullptr), nullptr);
    // The node id and the top-node flag stand once at command level, beside the rooms. The two
    // RoomInfo entries are separated by an unrelated element, so the reader has to step over it
    // and go on rather than stop there.
    TiXmlElement rooms = Parse(
        "<cmd id=\"30003\"><Result val=\"0\" /><RoomNodeID val=\"R1\" /><IsTopNode val=\"1\" />"
        "<RoomInfo><RoomID val=\"11\" /><Name val=\"\xe4\xb8\xad\" /><RoomAppID val=\"2\" /><MaxUserCount val=\"16\" />"
        "<CurUserCount val=\"3\" /></RoomInfo><Other /><RoomInfo><Name val=\"B\" /></RoomInfo></cmd>");
    ASSERT_TRUE((DispatchSessionMsg<int32_t, std::list<RoomInfo>, int32_t>(
        ReadQueryUserRoomListRsp(&rooms), [](int32_t& result, std::list<RoomInfo>& list, int32_t& top) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(top, 1);
            // ASSERT leaves only the lambda, not the test, but that is enough to keep front() and
            // back() from being used on an empty list.
            ASSERT_EQ(list.size(), 2u);
            const RoomInfo& a = list.front();
            // In a room list the RoomID element ends up in RealRoomID; the RoomID field keeps its
            // default of 0. The room login reader fills both fields, each from an element of its
            // own.
            EXPECT_EQ(a.RealRoomID, 11u);
            EXPECT_EQ(a.RoomID, 0u);
            EXPECT_EQ(a.Name, u"\u4e2d");
            EXPECT_EQ(a.RoomAppID, 2);
            EXPECT_EQ(a.MaxUserCount, 16);
            EXPECT_EQ(a.CurUserCount, 3);
            // The command-level values are copied into each room, including the second one, which
            // has nothing but a name.
            for (const RoomInfo& room : list) {
                EXPECT_EQ(room.RoomNodeID, "R1");
                EXPECT_EQ(room.IsTopNode, 1);
                EXPECT_EQ(room.RoomUserID, 0u);
            }
            EXPECT_EQ(list.back().Name, u"B");
            EXPECT_EQ(list.back().RealRoomID, 0u);
        })));

    // Result 0 without a node id is dropped; no Result gives -1; another result only itself.
    TiXmlElement noNode = Parse("<cmd id=\"30003\"><Result val=\"0\" /><RoomInfo /></cmd>");
    EXPECT_EQ(ReadQueryUserRoomListRsp(&noNode), nullptr);
    TiXmlElement emptyNode = Parse("<cmd id=\"30003\"><Result val=\"0\" /><RoomNodeID val=\"\" /></cmd>");
    EXPECT_EQ(ReadQueryUserRoomListRsp(&emptyNode), nullptr);
    // Both replies carry a node id and a RoomInfo, yet the list must come out empty and the flag
    // 0: without result 0 the rest of the reply is not read. The message itself is still created,
    // so the caller learns of the failure.
    for (const char* xml : {"<cmd id=\"30003\"><RoomNodeID val=\"R\" /><RoomInfo /></cmd>",
                            "<cmd id=\"30003\"><Result val=\"4\" /><RoomNodeID val=\"R\" /><IsTopNode val=\"1\" /><RoomInfo /></cmd>"}) {
        TiXmlElement element = Parse(xml);
        EXPECT_TRUE((DispatchSessionMsg<int32_t, std::list<RoomInfo>, int32_t>(
            ReadQueryUserRoomListRsp(&element), [&](int32_t& result, std::list<RoomInfo>& list, int32_t& top) {
                EXPECT_EQ(result, std::strstr(xml, "Result") ? 4 : -1);
                EXPECT_TRUE(list.empty());
                EXPECT_EQ(top, 0);
            })));
    }
}

TEST(FrontReaders, RoomLoginReply)
{
    EXPECT_EQ(ReadLoginFrontRoomRsp(nullptr), nullptr);
    // Values chosen for their conversions: RealRoomID "-2" is stored unsigned as 2^32 - 2 =
    // 4294967294, and UserRight 258 is 0x102, of which the low byte 2 is kept. Of the four servers
    // the second has an empty name and the third no address, so the first and the fourth remain,
    // in that order. The address "x" is accepted, so its form is not checked.
    TiXmlElement element = Parse(
        "<cmd id=\"30005\"><Result val=\"0\" /><RoomID val=\"1234\" /><RealRoomID val=\"-2\" /><UserRight val=\"258\" />"
        "<RoomVerifyMode val=\"2\" /><RoomUserID val=\"99\" /><RoomNodeID val=\"A1\" /><RoomSrvNodeID val=\"S1\" />"
        "<Token val=\"tk\" /><Server><SrvAddr val=\"tcp:1.2.3.4:1089;\" /><SrvName val=\"m1\" /></Server>"
        "<Server><SrvAddr val=\"tcp:5.6.7.8:1089;\" /><SrvName val=\"\" /></Server>"
        "<Server><SrvName val=\"m3\" /></Server><Server><SrvAddr val=\"x\" /><SrvName val=\"m4\" /></Server></cmd>");
    ASSERT_TRUE((DispatchSessionMsg<int32_t, RoomInfo>(ReadLoginFrontRoomRsp(&element), [](int32_t& result, RoomInfo& room) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(room.RoomID, 1234u);
        EXPECT_EQ(room.RealRoomID, 4294967294u);
        EXPECT_EQ(room.UserRight, 2);  // the low byte
        EXPECT_EQ(room.RoomVerifyMode, 2);
        EXPECT_EQ(room.RoomUserID, 99u);
        EXPECT_EQ(room.RoomNodeID, "A1");
        EXPECT_EQ(room.RoomSrvNodeID, "S1");
        EXPECT_EQ(room.Token, "tk");
        ASSERT_EQ(room.Servers.size(), 2u);  // the entries without a name or an address are skipped
        EXPECT_EQ(room.Servers[0].SrvAddr, "tcp:1.2.3.4:1089;");
        EXPECT_EQ(room.Servers[0].SrvName, u"m1");
        EXPECT_EQ(room.Servers[1].SrvName, u"m4");
    })));
    // A missing Result reads as -1 and a failure keeps its code, 3. In both cases RoomID stays 0
    // although the reply contains 1, so a caller must look at the result before using the room.
    for (const char* xml : {"<cmd id=\"30005\"><RoomID val=\"1\" /></cmd>", "<cmd id=\"30005\"><Result val=\"3\" /><RoomID val=\"1\" /></cmd>"}) {
        TiXmlElement other = Parse(xml);
        EXPECT_TRUE((DispatchSessionMsg<int32_t, RoomInfo>(ReadLoginFrontRoomRsp(&other), [&](int32_t& result, RoomInfo& room) {
            EXPECT_EQ(result, std::strstr(xml, "Result") ? 3 : -1);
            EXPECT_EQ(room.RoomID, 0u);
        })));
    }
}

TEST(EntranceCommands, QueryWriter)
{
    const AppConfigParam config = Config();
    TiXmlElement cmd("cmd");
    ASSERT_TRUE(WriteQueryServerReq(&cmd, &config));
    // The terminal type again comes from CurTerminalType, 21, and the device id is converted to
    // UTF-8: its last character becomes three bytes.
    EXPECT_EQ(Text(cmd), "<cmd id=\"1000\" ver=\"1.0\"><TerminalType val=\"21\" /><ClientVersion val=\"5.2.1\" />"
                         "<DeviceID val=\"dev-\xe4\xb8\xad\" /></cmd>");
    EXPECT_FALSE(WriteQueryServerReq(&cmd, nullptr));
    EXPECT_FALSE(WriteQueryServerReq(nullptr, &config));
}

TEST(EntranceCommands, ReplyWithHostResolve)
{
    EXPECT_EQ(ReadQueryServerRsp(nullptr), nullptr);
    // The resolve values cover the format "port:address,address". Three are malformed and skipped
    // without ending the scan: a port that is not a number, no address after the colon, and no
    // colon at all. The element without a val attribute does end it, so the entry for port 81
    // behind it must not show up.
    TiXmlElement element = Parse(
        "<cmd id=\"1100\"><PlatformType val=\"P\" /><Version val=\"V\" /><ConfigCenterAddr val=\"https://10.1.2.3:8443/a//b\" />"
        "<ConfigCenterResolve val=\"443:1.1.1.1,2.2.2.2,3.3.3.3\" /><ConfigCenterResolve val=\"abc:1.1.1.1\" />"
        "<ConfigCenterResolve val=\"443:\" /><ConfigCenterResolve val=\"443\" /><ConfigCenterResolve val=\"80:a,,b\" />"
        "<ConfigCenterResolve /><ConfigCenterResolve val=\"81:after\" /></cmd>");
    ASSERT_TRUE((DispatchSessionMsg<std::u16string, std::u16string, std::u16string, HostResolve>(
        ReadQueryServerRsp(&element),
        [](std::u16string& platform, std::u16string& version, std::u16string& addr, HostResolve& resolve) {
            EXPECT_EQ(platform, u"P");
            EXPECT_EQ(version, u"V");
            EXPECT_EQ(addr, u"https://10.1.2.3:8443/a//b");
            // The host is the text after the first "//", with port and path kept. The second "//"
            // inside the path must not move the cut.
            EXPECT_EQ(resolve.Host, "10.1.2.3:8443/a//b");
            // Entries up to the first one without a value; malformed values are skipped.
            ASSERT_EQ(resolve.Entries.size(), 2u);
            EXPECT_EQ(resolve.Entries[0].Port, 443);
            EXPECT_EQ(resolve.Entries[0].Addresses, (std::vector<std::string>{"1.1.1.1", "2.2.2.2", "3.3.3.3"}));
            EXPECT_EQ(resolve.Entries[1].Port, 80);
            // The value "80:a,,b" is split at each comma and keeps the empty middle part, so an
            // address in the list can be an empty string.
            EXPECT_EQ(resolve.Entries[1].Addresses, (std::vector<std::string>{"a", "", "b"}));
        })));

    // With one field present, the others read as empty and the message is still delivered.
    TiXmlElement bare = Parse("<cmd id=\"1100\"><ConfigCenterAddr val=\"host:1\" /></cmd>");
    ASSERT_TRUE((DispatchSessionMsg<std::u16string, std::u16string, std::u16string, HostResolve>(
        ReadQueryServerRsp(&bare), [](std::u16string& platform, std::u16string&, std::u16string&, HostResolve& resolve) {
            EXPECT_TRUE(platform.empty());
            EXPECT_EQ(resolve.Host, "host:1");  // no "//": taken whole
            EXPECT_TRUE(resolve.Entries.empty());
        })));
}

TEST(PrintXmlSecrets, SecretKeys)
{
    // Values under these names must be masked in the log. A newly added secret element needs its
    // name recognised by IsSecretXmlKey too, or its value would be logged in clear.
    for (const char* key : {"Token", "CheckCode", "UserPassword", "RoomPassword", "ChairPwd", "MeetPwd", "Secret"})
        EXPECT_TRUE(IsSecretXmlKey(key)) << key;
    // Containing a secret word is not enough: TokenType and PasswordHint stay readable. Empty and
    // null names are simply not secret.
    for (const char* key : {"TokenType", "RoomID", "PasswordHint", "UserName", ""})
        EXPECT_FALSE(IsSecretXmlKey(key)) << key;
    EXPECT_FALSE(IsSecretXmlKey(nullptr));
}

TEST(EventProcesses, EntranceAndFrontTablesUseTheirReaders)
{
    // The front flag picks the processor. The last two rows give each processor a reply belonging
    // to the other, which it must turn down.
    struct Case {
        bool front;
        const char* xml;
        bool handled;
    } cases[] = {
        {false, "<cmd id=\"1100\"><PlatformType val=\"P\" /></cmd>", true},
        {false, "<cmd id=\"1100\" />", true},  // an empty reply still ends the query
        {true, "<cmd id=\"30001\" />", true},
        {true, "<cmd id=\"30003\"><Result val=\"1\" /></cmd>", true},
        {true, "<cmd id=\"30003\"><Result val=\"0\" /></cmd>", false},  // no RoomNodeID: dropped
        {true, "<cmd id=\"30005\" />", true},
        {true, "<cmd id=\"1100\" />", false},
        {false, "<cmd id=\"30001\" />", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        TiXmlElement element = Parse(c.xml);
        SessionData* data = SessionData::Create(3);
        std::unique_ptr<ISessionEventProcess> process;
        if (c.front)
            process = std::make_unique<FrontServerEventProcess>();
        else
            process = std::make_unique<EntranceServerEventProcess>();
        // The return value and the message have to agree: a handled reply leaves a message in the
        // data, a dropped or foreign one leaves it empty.
        EXPECT_EQ(process->Process(&element, data), c.handled);
        EXPECT_EQ(static_cast<bool>(data->message), c.handled);
        // Create and Release are paired by hand in each round, and the release comes last because
        // the message is read through data before it.
        data->Release();
    }
    TiXmlElement reply = Parse("<cmd id=\"1100\"><PlatformType val=\"P\" /></cmd>");
    SessionData* data = SessionData::Create(3);
    EntranceServerEventProcess entrance;
    ASSERT_TRUE(entrance.Process(&reply, data));
    // The return value alone would not show which reader ran; the concrete message type does.
    EXPECT_NE(std::dynamic_pointer_cast<QueryServerMsg>(data->message), nullptr);
    data->Release();
}
