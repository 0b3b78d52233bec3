// The room-login request 6501 and its reply 6601.
#include <gtest/gtest.h>

#include <cstring>

#include "MeetingServerProtocol.h"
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
    explicit AddressOnlyConnection(int32_t status) : m_status(status) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT Reserved4() override { return E_FAIL; }
    void Shutdown() override {}
    HRESULT Reserved6() override { return E_FAIL; }
    HRESULT Reserved7() override { return E_FAIL; }
    HRESULT Reserved8() override { return E_FAIL; }
    HRESULT StartMediaTransport() override { return E_FAIL; }
    HRESULT LoginMediaTransport() override { return E_FAIL; }
    uint16_t CreateSession(const char*, int32_t, uint16_t, const WBASE_NOTIFY*) override { return 0; }
    HRESULT Send(uint16_t, const void*, uint32_t) override { return E_FAIL; }
    int32_t GetSessionAddress(uint16_t session, avcore::XvpSessionAddress* address) override
    {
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

struct LoginFixture {
    AppConfigParam config;
    LoginParam login;
    RoomInfo room;
    RoomLayoutAbility ability;

    LoginFixture()
    {
        login.user_name = u"\u5f20\u4e09";
        login.room_password = u"p\"w<";
        room.RealRoomID = 77;
        room.Token = "tok";
        ability.OwnLayouts = "W1,WV4";
        ability.OwnDualLayouts = "WVA_WFS";
    }
    std::string Write(avcore::IXvpConnection* connection = nullptr)
    {
        TiXmlElement cmd("cmd");
        EXPECT_TRUE(WriteLoginMeetingRoomReq(&cmd, &config, connection, 5, login, room, 936, ability));
        return Text(&cmd);
    }
};

} // namespace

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
    EXPECT_EQ(text.rfind("<cmd id=\"6501\" ver=\"4.0\">", 0), 0u);
    EXPECT_NE(text.find("<RoomID val=\"77\" />"), std::string::npos); // RoomID 0: the real room id
    EXPECT_NE(text.find("<Layout val=\"W1,WV4\" />"), std::string::npos);
    EXPECT_NE(text.find("<UserType val=\"0\" />"), std::string::npos);
    EXPECT_NE(text.find("<UserName val=\"\xE5\xBC\xA0\xE4\xB8\x89\" />"), std::string::npos);
    EXPECT_NE(text.find("<RoomPassword val='p&quot;w&lt;' />"), std::string::npos) << text;
    EXPECT_EQ(text.find("LoginServerAddr"), std::string::npos);

    f.room.RoomID = 78;
    f.ability.ScreenCount = 2;
    f.login.account_type = 5;
    text = f.Write();
    EXPECT_NE(text.find("<RoomID val=\"78\" />"), std::string::npos);
    EXPECT_NE(text.find("<Layout val=\"WVA_WFS\" />"), std::string::npos);
    EXPECT_NE(text.find("<ScreenCount val=\"2\" />"), std::string::npos);
    EXPECT_NE(text.find("<UserType val=\"1\" />"), std::string::npos);
}

TEST(RoomLoginRequest, ServerAddressOnlyFromASuccessfulQuery)
{
    struct Case {
        int32_t status;
        bool added;
    } cases[] = {{1, true}, {0, false}, {static_cast<int32_t>(E_FAIL), false}, {static_cast<int32_t>(E_INVALIDARG), false}};
    for (const Case& c : cases) {
        LoginFixture f;
        AddressOnlyConnection connection(c.status);
        std::string text = f.Write(&connection);
        EXPECT_EQ(connection.lastSession, 5);
        EXPECT_EQ(text.find("<LoginServerAddr val=\"10.0.0.7:1089\" />") != std::string::npos, c.added) << c.status;
        EXPECT_EQ(text.find("LoginServerAddr") != std::string::npos, c.added) << c.status;
    }
}

TEST(RoomLoginRequest, PasswordAndTokenNeverReachTheLog)
{
    CaptureLog log;
    LoginFixture f;
    f.login.room_password = u"hunter22";
    f.room.Token = "token-abc";
    std::string text = f.Write();
    EXPECT_NE(text.find("<RoomPassword val=\"hunter22\" />"), std::string::npos);
    EXPECT_NE(text.find("<Token val=\"token-abc\" />"), std::string::npos);
    std::string logged = log.All();
    EXPECT_NE(logged.find("PrintXml:<cmd id=\"6501\""), std::string::npos);
    EXPECT_EQ(logged.find("hunter22"), std::string::npos);
    EXPECT_EQ(logged.find("token-abc"), std::string::npos);
    EXPECT_NE(logged.find("<RoomPassword val=\"******\" />"), std::string::npos);
}

TEST(RoomLoginRequest, OverlongPasswordIsSentEmpty)
{
    LoginFixture f;
    f.login.room_password = std::u16string(300, u'a');
    EXPECT_NE(f.Write().find("<RoomPassword val=\"\" />"), std::string::npos);
    f.login.room_password = std::u16string(258, u'a');
    EXPECT_NE(f.Write().find("<RoomPassword val=\"" + std::string(258, 'a') + "\" />"), std::string::npos);
    // 87 three-byte characters are 261 UTF-8 bytes: too long as well.
    f.login.room_password = std::u16string(87, u'\u5f20');
    EXPECT_NE(f.Write().find("<RoomPassword val=\"\" />"), std::string::npos);
}
