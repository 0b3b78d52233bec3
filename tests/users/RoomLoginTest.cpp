// The room-login request 6501 and its reply 6601.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "CommonUtil/XmlUtil.h"
#include "protocol/MeetingServerProtocol.h"
#include "UserTestUtil.h"
#include "XvpConnection.h"

using namespace meetingcore;
using userstest::CaptureLog;
using userstest::ParseCmd;
using userstest::Text;

namespace {

// A connection that only answers GetSessionAddress, with a chosen status.
class AddressOnlyConnection : public avcore::IXvpConnection {
public:
    // The status is what GetSessionAddress will return; the other overrides are fixed answers that
    // satisfy the interface.
    explicit AddressOnlyConnection(int32_t status) : m_status(status) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The count is constant and Release deletes nothing, so a test can keep the object on its
    // stack.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT Reserved4() override { return E_FAIL; }
    void Shutdown() override {}
    HRESULT Reserved6() override { return E_FAIL; }
    HRESULT Reserved7() override { return E_FAIL; }
    HRESULT Reserved8() override { return E_FAIL; }
    HRESULT StartMediaTransport() override { return E_FAIL; }
    HRESULT LoginMediaTransport() override { return E_FAIL; }
    HRESULT SetMediaServer(const avcore::XvpMediaServer*) override { return E_NOTIMPL; }
    HRESULT GetMediaSession(avcore::XvpMediaSession*) override { return E_FAIL; }
    HRESULT SubscribeMedia(uint32_t, uint8_t, uint8_t, int32_t) override { return E_FAIL; }
    uint16_t CreateSession(const char*, int32_t, uint16_t, const WBASE_NOTIFY*) override { return 0; }
    HRESULT Send(uint16_t, const void*, uint32_t) override { return E_FAIL; }
    int32_t GetSessionAddress(uint16_t session, avcore::XvpSessionAddress* address) override
    {
        // Kept so that a test can check that the session number given to the writer is the one it
        // asks about.
        lastSession = session;
        // Filled even on failure, so a writer that trusts a failed call shows it.
        const uint8_t ip[4] = {10, 0, 0, 7};
        std::memcpy(address->ipv4, ip, 4);
        address->port = 1089;
        return m_status;
    }
    const avcore::SessionPacket* Receive(uint16_t) override { return nullptr; }
    void CloseSession(uint16_t) override {}

    uint16_t lastSession = 0;

private:
    int32_t m_status;
};

// Holds the inputs of a request that is accepted as it stands, so each test changes just the
// fields it is about.
struct LoginFixture {
    AppConfigParam config;
    LoginParam login;
    RoomInfo room;
    RoomLayoutAbility ability;

    LoginFixture()
    {
        login.user_name = u"\u5f20\u4e09";
        // The quote and the angle bracket both need escaping in an attribute value, which the
        // request test looks for.
        login.room_password = u"p\"w<";
        // RoomID is left at its default here, which makes the writer fall back to this number.
        room.RealRoomID = 77;
        room.Token = "tok";
        // The two lists differ so that the written Layout shows which one was chosen.
        ability.OwnLayouts = "W1,WV4";
        ability.OwnDualLayouts = "WVA_WFS";
    }
    // Runs the writer on a fresh element and returns the element's text. Without a connection
    // there is nobody to ask for the server address, so that element stays out. A refused request
    // fails the test here, but the text is still returned.
    std::string Write(avcore::IXvpConnection* connection = nullptr)
    {
        TiXmlElement cmd("cmd");
        EXPECT_TRUE(WriteLoginMeetingRoomReq(&cmd, &config, connection, 5, login, room, 936, ability));
        return Text(&cmd);
    }
};

} // namespace

// Each call leaves out one of the two required pointers while the other is valid, so each refusal
// is tied to its own pointer. The null connection is no reason to refuse, since Write passes one
// as well.
TEST(RoomLoginRequest, RefusedWithoutElementOrConfiguration)
{
    LoginFixture f;
    TiXmlElement cmd("cmd");
    EXPECT_FALSE(WriteLoginMeetingRoomReq(&cmd, nullptr, nullptr, 1, f.login, f.room, 936, f.ability));
    EXPECT_FALSE(WriteLoginMeetingRoomReq(nullptr, &f.config, nullptr, 1, f.login, f.room, 936, f.ability));
}

TEST(RoomLoginRequest, RoomIdLayoutsAndUserType)
{
    LoginFixture f;
    std::string text = f.Write();
    // A search backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(text.rfind("<cmd id=\"6501\" ver=\"4.0\">", 0), 0u);
    EXPECT_NE(text.find("<RoomID val=\"77\" />"), std::string::npos); // RoomID 0: the real room id
    EXPECT_NE(text.find("<Layout val=\"W1,WV4\" />"), std::string::npos);
    EXPECT_NE(text.find("<UserType val=\"0\" />"), std::string::npos);
    // The expected name is spelled as its UTF-8 bytes: the two characters of the fixture's UTF-16
    // name become three bytes each.
    EXPECT_NE(text.find("<UserName val=\"\xE5\xBC\xA0\xE4\xB8\x89\" />"), std::string::npos);
    // The value holds a double quote, so the XML writer puts the attribute in single quotes and
    // escapes the quote inside as well.
    EXPECT_NE(text.find("<RoomPassword val='p&quot;w&lt;' />"), std::string::npos) << text;
    EXPECT_EQ(text.find("LoginServerAddr"), std::string::npos);

    // RealRoomID is still 77, so finding 78 shows that a RoomID other than 0 takes precedence.
    f.room.RoomID = 78;
    // With two screens the layouts come from OwnDualLayouts instead of OwnLayouts.
    f.ability.ScreenCount = 2;
    // Account type 5 is written as UserType 1, where the fixture's untouched account type gave 0.
    f.login.account_type = 5;
    text = f.Write();
    EXPECT_NE(text.find("<RoomID val=\"78\" />"), std::string::npos);
    EXPECT_NE(text.find("<Layout val=\"WVA_WFS\" />"), std::string::npos);
    EXPECT_NE(text.find("<ScreenCount val=\"2\" />"), std::string::npos);
    EXPECT_NE(text.find("<UserType val=\"1\" />"), std::string::npos);
}

TEST(RoomLoginRequest, ServerAddressOnlyFromASuccessfulQuery)
{
    // Only status 1 counts as success. 0 has to be treated as a failure here, although it would
    // pass a usual "not negative" check, so the writer cannot use such a check on this call.
    struct Case {
        int32_t status;
        bool added;
    } cases[] = {{1, true}, {0, false}, {static_cast<int32_t>(E_FAIL), false}, {static_cast<int32_t>(E_INVALIDARG), false}};
    for (const Case& c : cases) {
        LoginFixture f;
        AddressOnlyConnection connection(c.status);
        std::string text = f.Write(&connection);
        // 5 is the session number that Write passes. The query is made in every case; only the use
        // of its answer depends on the status.
        EXPECT_EQ(connection.lastSession, 5);
        EXPECT_EQ(text.find("<LoginServerAddr val=\"10.0.0.7:1089\" />") != std::string::npos, c.added) << c.status;
        // Looks for the bare element name too: in the failing cases the check above would also
        // pass if the element were written with some other value.
        EXPECT_EQ(text.find("LoginServerAddr") != std::string::npos, c.added) << c.status;
    }
}

TEST(RoomLoginRequest, PasswordAndTokenNeverReachTheLog)
{
    // Must exist before Write runs, because the writer prints the request while it builds it.
    CaptureLog log;
    LoginFixture f;
    f.login.room_password = u"hunter22";
    f.room.Token = "token-abc";
    std::string text = f.Write();
    // The text is taken after the request was logged, so these two checks also show that masking
    // works on the printed form and leaves the element to be sent unchanged.
    EXPECT_NE(text.find("<RoomPassword val=\"hunter22\" />"), std::string::npos);
    EXPECT_NE(text.find("<Token val=\"token-abc\" />"), std::string::npos);
    std::string logged = log.All();
    // Proves that the request was printed at all; on an empty log the two checks for absence below
    // would pass without meaning anything.
    EXPECT_NE(logged.find("PrintXml:<cmd id=\"6501\""), std::string::npos);
    EXPECT_EQ(logged.find("hunter22"), std::string::npos);
    EXPECT_EQ(logged.find("token-abc"), std::string::npos);
    // The mask is six stars for a password of eight characters, so it does not give away the
    // length.
    EXPECT_NE(logged.find("<RoomPassword val=\"******\" />"), std::string::npos);
}

// Sent empty, a password that does not fit would only come back as a wrong password: the login
// is refused instead.
TEST(RoomLoginRequest, OverlongOrUnconvertiblePasswordRefusesTheLogin)
{
    // The limit is 258 bytes of UTF-8, not 258 characters. An ASCII letter takes one byte, so 258
    // fit and 259 do not; the Chinese character takes three, so 86 fit (86 * 3 = 258) and 87 do
    // not (261). A lone surrogate, high or low, cannot be converted and refuses the login even
    // after valid letters.
    struct Case {
        std::u16string password;
        bool sent;
    } cases[] = {
        {std::u16string(258, u'a'), true},
        {std::u16string(259, u'a'), false},
        {std::u16string(300, u'a'), false},
        {std::u16string(86, u'\u5f20'), true},  // 258 bytes of UTF-8
        {std::u16string(87, u'\u5f20'), false}, // 261 bytes
        {std::u16string(1, u'\xd800'), false},  // no UTF-8 form at all
        {u"ab" + std::u16string(1, u'\xdfff'), false},
    };
    for (const Case& c : cases) {
        LoginFixture f;
        f.login.room_password = c.password;
        TiXmlElement cmd("cmd");
        EXPECT_EQ(WriteLoginMeetingRoomReq(&cmd, &f.config, nullptr, 5, f.login, f.room, 936, f.ability), c.sent)
            << c.password.size();
        if (c.sent) {
            // Both accepted cases come to exactly 258 bytes, so this shows that a password at the
            // limit is written whole and not cut.
            EXPECT_EQ(std::strlen(XmlGetChildVal(&cmd, "RoomPassword")), 258u);
        }
    }
}

namespace {

// Receives copies of everything the reply's message hands to its handler. delivered stays false if
// the handler was not reached, which keeps a reply that was never dispatched apart from one whose
// values are simply the defaults.
struct LoginReply {
    bool delivered = false;
    int32_t result = 0;
    std::list<DeptNodeInfo> depts;
    RoomSrvInfo servers;
    RoomInfo room;
    RoomConfig config;
    RoomDefaultAVConfig av;
    RoomUserInfo user;
    UserPermissionList permissions;
    RoomLayoutAbility ability;
};

// Takes a reply the whole way: the text is parsed, ReadLoginMeetingRoomRsp turns the element into
// a message, and DispatchSessionMsg unpacks that message into the handler's parameters.
LoginReply ReadReply(const std::string& text)
{
    LoginReply r;
    auto cmd = ParseCmd(text);
    // An EXPECT and not an ASSERT, because gtest's fatal checks return without a value and so
    // cannot be used in a function that returns one.
    EXPECT_TRUE(cmd) << text;
    // The type list names the same nine types in the same order as the handler's parameters. A
    // part added to the message has to be added in both places and to LoginReply.
    r.delivered = DispatchSessionMsg<int32_t, std::list<DeptNodeInfo>, RoomSrvInfo, RoomInfo, RoomConfig,
                                     RoomDefaultAVConfig, RoomUserInfo, UserPermissionList, RoomLayoutAbility>(
        ReadLoginMeetingRoomRsp(cmd.get()),
        [&](int32_t& result, std::list<DeptNodeInfo>& depts, RoomSrvInfo& servers, RoomInfo& room, RoomConfig& config,
            RoomDefaultAVConfig& av, RoomUserInfo& user, UserPermissionList& permissions, RoomLayoutAbility& ability) {
            // The parameters are references into what is being dispatched, so the values are
            // copied to be usable after the call.
            r.result = result;
            r.depts = depts;
            r.servers = servers;
            r.room = room;
            r.config = config;
            r.av = av;
            r.user = user;
            r.permissions = permissions;
            r.ability = ability;
        });
    return r;
}

} // namespace

TEST(RoomLoginReply, ResultDecidesWhatIsRead)
{
    // The layouts are compared with those of a new record, so the test does not depend on what the
    // default value is.
    const RoomLayoutAbility defaults;
    // A missing Result is read as -1, and like any result but 0 in these rows it ends the reading
    // early. The first two rows carry elements that would otherwise be read, a display name and an
    // AVServer, so their absence from the outcome shows that they were skipped.
    struct Case {
        const char* what;
        std::string text;
        int32_t result;
        size_t servers;
    } cases[] = {
        {"no Result", "<cmd id=\"6601\"><UserInfo><DisplayName val=\"x\" /></UserInfo></cmd>", -1, 0},
        {"Result 7", "<cmd id=\"6601\" ver=\"9\"><Result val=\"7\" /><AVServer><AppID val=\"1\" /></AVServer></cmd>", 7, 0},
        {"Result 0 without servers", "<cmd id=\"6601\"><Result val=\"0\" /></cmd>", 0, 5},
    };
    for (const Case& c : cases) {
        LoginReply r = ReadReply(c.text);
        // A failed login is delivered as well; the handler learns of the failure from the result,
        // not from silence.
        ASSERT_TRUE(r.delivered) << c.what;
        EXPECT_EQ(r.result, c.result) << c.what;
        // These three room switches have the same values in every row, so they are set without
        // regard to the result.
        EXPECT_EQ(r.room.EnableSendFile, 1) << c.what;
        EXPECT_EQ(r.room.EnableAssistUser, 1) << c.what;
        EXPECT_EQ(r.room.EnableMultiDataSharer, 0) << c.what;
        EXPECT_EQ(r.servers.Servers.size(), c.servers) << c.what;
        // The second row does have a ver attribute, so an empty version shows that it too is taken
        // only from a successful reply.
        EXPECT_TRUE(r.servers.Version.empty()) << c.what;
        EXPECT_TRUE(r.user.Contact.DisplayName.empty()) << c.what;
        EXPECT_EQ(r.user.BuyServer, 0) << c.what; // no UserInfo element: nothing read
        EXPECT_EQ(r.ability.RoomLayouts, defaults.RoomLayouts) << c.what;
        EXPECT_FALSE(r.ability.AbilityRenegotiation) << c.what;
        EXPECT_EQ(r.config.AudioBrdCount, 0) << c.what; // no RoomInfo element: the zeros of a new record
    }
    // The five server entries of a successful reply exist even without their elements.
    LoginReply r = ReadReply("<cmd id=\"6601\"><Result val=\"0\" /></cmd>");
    for (int32_t kind = 3; kind <= 7; ++kind) {
        // Stops the test if the key is missing, since at() in the next lines would throw.
        ASSERT_EQ(r.servers.Servers.count(kind), 1u) << kind;
        EXPECT_EQ(r.servers.Servers.at(kind).Kind, 0) << kind;
        EXPECT_TRUE(r.servers.Servers.at(kind).Addresses.empty()) << kind;
    }
    // Without an element there is no message at all, unlike a reply without a Result, which still
    // gives one.
    EXPECT_EQ(ReadLoginMeetingRoomRsp(nullptr), nullptr);
}

// One reply with nearly every part filled in. Some parts are left out or empty on purpose, such as
// three of the five servers and the address of FilesServer, to pin down what a reader finds in
// their place.
TEST(RoomLoginReply, EveryPartOfASuccessfulReply)
{
    LoginReply r = ReadReply(
        "<cmd id=\"6601\" ver=\"4.0.1\"><Result val=\"0\" />"
        "<DeptInfo><Dept><NodeID val=\"1\" /><NodeName val=\"Root\" /><ParentNodeID val=\"0\" /></Dept>"
        "<Dept><NodeID val=\"2\" /><NodeName val=\"Sales\" /><ParentNodeID val=\"1\" /></Dept></DeptInfo>"
        "<RoomInfo><Name val=\"Demo\" /><CompanyID val=\"9\" /><RoomConfig><VideoBrdCount val=\"4\" />"
        "<Layout val=\"W1,WV4\" /></RoomConfig></RoomInfo>"
        "<AVSetting><UseSetting val=\"1\" /><VideoSize val=\"7\" /><VideoBitrate val=\"800\" /></AVSetting>"
        "<UserInfo><Role val=\"host\" /><DisplayName val=\"me\" /><Tel val=\"1\" /><BuyServer val=\"3\" /></UserInfo>"
        "<UserPermission><Chat val=\"1\" /><Share val=\"2\" /><Record val=\"0\" /></UserPermission>"
        "<SupportXVP val=\"1\" /><SupportFeatures val=\"Foo,AbilityRenegotiation,Bar\" />"
        "<AVServer><AppID val=\"3\" /><CheckCode val=\"7\" /><Addr val=\"10.0.0.1\" />"
        "<Guid val=\"{00000000-0000-0000-0000-000000000003}\" /></AVServer>"
        "<FilesServer><AppID val=\"5\" /><Addr val=\"\" /></FilesServer></cmd>");
    ASSERT_TRUE(r.delivered);
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(r.depts.size(), 2u);
    EXPECT_EQ(r.depts.back().Kind, 1);
    EXPECT_EQ(r.depts.back().Name, u"Sales");
    EXPECT_EQ(r.depts.back().ParentID, u"1");
    EXPECT_EQ(r.room.Name, u"Demo");
    EXPECT_EQ(r.room.CompanyID, 9);
    EXPECT_EQ(r.room.EnableAssistUser, 1); // 1 when absent from RoomInfo too
    EXPECT_EQ(r.config.VideoBrdCount, 4);
    // The same Layout string is used twice: split at the comma into a set for the room's
    // configuration, and kept whole for the layout ability below.
    EXPECT_EQ(r.config.LayoutCodes, (std::set<std::string>{"W1", "WV4"}));
    EXPECT_EQ(r.ability.RoomLayouts, "W1,WV4");
    EXPECT_EQ(r.av.UseSetting, 1);
    // The reply has no width; it is derived from the VideoSize code, where 7 gives 1280.
    EXPECT_EQ(r.av.VideoWidth, 1280);
    EXPECT_EQ(r.av.VideoBitrate, 800);
    EXPECT_EQ(r.user.Role, u"host");
    EXPECT_EQ(r.user.Contact.DisplayName, u"me");
    EXPECT_EQ(r.user.BuyServer, 3);
    EXPECT_EQ(r.user.UserID, 0u); // set by the data container, not by the reply
    // Chat 1 becomes granted and Record 0 denied, while Share 2 gives no entry. Comparing the
    // whole list is what shows that Share is absent.
    UserPermissionList permissions = {{u"Chat", PS_GRANTED}, {u"Record", PS_DENIED}};
    EXPECT_EQ(r.permissions, permissions);
    EXPECT_EQ(r.servers.Version, "4.0.1");
    EXPECT_EQ(r.servers.SupportXVP, 1);
    // The feature list is stored unsplit with the room, and the one feature looked for in it sets
    // a flag of its own in the layout ability.
    EXPECT_EQ(r.room.SupportFeatures, u"Foo,AbilityRenegotiation,Bar");
    EXPECT_TRUE(r.ability.AbilityRenegotiation);
    // Only AVServer and FilesServer are in the reply, yet all five keys from 3 to 7 are there. A
    // Kind of 0 marks an entry whose element was missing, so the presence of a key does not tell
    // whether the server exists.
    ASSERT_EQ(r.servers.Servers.size(), 5u);
    const ServerParam& av = r.servers.Servers.at(3);
    EXPECT_EQ(av.Kind, 3);
    EXPECT_EQ(av.AppID, 3);
    EXPECT_EQ(av.CheckCode, 7);
    ASSERT_EQ(av.Addresses.size(), 1u);
    EXPECT_EQ(av.Addresses[0].Host, u"10.0.0.1");
    // Addr held a host without a port, which leaves the port at 0.
    EXPECT_EQ(av.Addresses[0].Port, 0);
    // Data4 holds the last eight bytes of the GUID, so index 7 is the 03 at the end of its text
    // form.
    EXPECT_EQ(av.Guid.Data4[7], 3);
    EXPECT_TRUE(av.Link.empty());
    const ServerParam& files = r.servers.Servers.at(5);
    EXPECT_EQ(files.Kind, 5);
    EXPECT_TRUE(files.Addresses.empty()); // an empty Addr adds no address
    EXPECT_EQ(r.servers.Servers.at(4).Kind, 0); // no VNCServer element: an empty entry
    EXPECT_EQ(r.servers.Servers.at(6).Kind, 0);
    EXPECT_EQ(r.servers.Servers.at(7).Kind, 0);
}

TEST(RoomLoginReply, RenegotiationWordIsCaseSensitive)
{
    // The word is searched for as a plain substring: a longer word that contains it, as in the
    // second row, counts too. Only the case has to match.
    struct Case {
        const char* features;
        bool renegotiation;
    } cases[] = {{"AbilityRenegotiation", true},
                 {"A,AbilityRenegotiationX,B", true},
                 {"abilityrenegotiation", false},
                 {"", false}};
    for (const Case& c : cases) {
        LoginReply r = ReadReply(std::string("<cmd id=\"6601\"><Result val=\"0\" /><SupportFeatures val=\"") +
                                 c.features + "\" /></cmd>");
        EXPECT_EQ(r.ability.AbilityRenegotiation, c.renegotiation) << c.features;
    }
}

TEST(RoomLoginReply, PrintedWithContactFieldsMasked)
{
    CaptureLog log;
    auto cmd = ParseCmd("<cmd id=\"6601\"><Result val=\"0\" /><UserInfo><Tel val=\"13900000000\" />"
                        "<EMail val=\"me@example.org\" /><UserIP val=\"10.9.8.7\" /></UserInfo></cmd>");
    // Prints the reply directly instead of through ReadReply, since only the logged text matters
    // here.
    PrintUserXml(true, cmd.get(), true);
    std::string logged = log.All();
    // Without this the checks below would also pass if nothing had been printed.
    EXPECT_NE(logged.find("PrintXml:"), std::string::npos);
    for (const char* secret : {"13900000000", "me@example.org", "10.9.8.7"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}
