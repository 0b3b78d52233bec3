// Readers and writers of the user-list and user-state commands over small XML fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/MeetingServerProtocol.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionEventProcess.h"
#include "UserTestUtil.h"

using namespace meetingcore;
using userstest::CaptureLog;
using userstest::ParseCmd;
using userstest::Text;

namespace {

// A complete user-list User element with an id and extra children.
std::string U(uint32_t id, const std::string& extra = "", const std::string& name = "N")
{
    // Holds the five keys that the cases below treat as required. The extra children go in after
    // VNCState, and the name is a parameter so that a case can pass an empty one.
    return "<User><UserID val=\"" + std::to_string(id) + "\" /><UserLevel val=\"1\" /><DisplayName val=\"" + name +
           "\" /><DataState val=\"0\" /><VNCState val=\"0\" />" + extra + "</User>";
}

// The ids are kept beside the full records so that a table case can compare a whole list in one
// expectation.
struct UserList {
    std::vector<uint32_t> users;
    std::vector<uint32_t> terminals;
    std::list<RoomUserInfo> userRecords;
    std::list<RoomUserInfo> terminalRecords;
    UserPermissionMap permissions;
};

// Wraps the body in a 6602 command, runs the reader and copies the three parts of the message out,
// since the handler only gets references. The checks use EXPECT because gtest's ASSERT macros need
// a function that returns void.
UserList ReadList(const std::string& body)
{
    auto cmd = ParseCmd("<cmd id=\"6602\">" + body + "</cmd>");
    EXPECT_TRUE(cmd);
    UserList out;
    auto msg = ReadRoomUserListRsp(cmd.get());
    bool called = DispatchSessionMsg<std::list<RoomUserInfo>, std::list<RoomUserInfo>, UserPermissionMap>(
        msg, [&](std::list<RoomUserInfo>& users, std::list<RoomUserInfo>& terminals, UserPermissionMap& perms) {
            for (auto& u : users) out.users.push_back(u.UserID);
            for (auto& u : terminals) out.terminals.push_back(u.UserID);
            out.userRecords = users;
            out.terminalRecords = terminals;
            out.permissions = perms;
        });
    EXPECT_TRUE(called);
    return out;
}

} // namespace

// A user that lacks a required key ends the list: the users before it are kept and the ones after
// it are lost even if they are complete. With users 1, 2, a broken 3 and 4, the result is {1, 2}.
// Optional parts differ: an incomplete PrivateTalk also ends the list, an incomplete Video does
// not. Types 16, 26 and 6 go to the terminals, while -4, -6 and a missing type go to the users.
TEST(UserListReader, EdgeCasesOfTheListForm)
{
    struct Case {
        const char* what;
        std::string body;
        std::vector<uint32_t> users;
        std::vector<uint32_t> terminals;
    } cases[] = {
        {"empty list is still delivered", "", {}, {}},
        {"third element lacks VNCState",
         U(1) + U(2) +
             "<User><UserID val=\"3\" /><UserLevel val=\"1\" /><DisplayName val=\"c\" /><DataState val=\"0\" /></User>" +
             U(4),
         {1, 2},
         {}},
        {"empty DisplayName ends the list", U(1) + U(2, "", "") + U(3), {1}, {}},
        {"missing UserLevel ends the list", U(1) + "<User><UserID val=\"2\" /></User>" + U(3), {1}, {}},
        {"PrivateTalk without State ends the list",
         U(1) + U(2, "<PrivateTalk><DstUserID val=\"1\" /></PrivateTalk>") + U(3), {1}, {}},
        {"PrivateTalk without DstUserID ends the list", U(1, "<PrivateTalk><State val=\"1\" /></PrivateTalk>"), {}, {}},
        {"complete PrivateTalk and none at all are fine",
         U(1, "<PrivateTalk><DstUserID val=\"2\" /><State val=\"1\" /></PrivateTalk>") + U(2), {1, 2}, {}},
        {"terminal types",
         U(1, "<TerminalType val=\"16\" />") + U(2, "<TerminalType val=\"26\" />") + U(3, "<TerminalType val=\"6\" />") +
             U(4, "<TerminalType val=\"-4\" />") + U(5) + U(6, "<TerminalType val=\"-6\" />"),
         {4, 5, 6},
         {1, 2, 3}},
        {"a Video element without Name keeps the user",
         U(1, "<Video><ID val=\"1\" /><State val=\"1\" /></Video>") + U(2), {1, 2}, {}},
        {"other elements between users are ignored", U(1) + "<Other val=\"1\" />" + U(2), {1, 2}, {}},
    };
    for (const Case& c : cases) {
        UserList list = ReadList(c.body);
        EXPECT_EQ(list.users, c.users) << c.what;
        // Compared in every case, so a user filed in the wrong list fails even when the total is
        // right.
        EXPECT_EQ(list.terminals, c.terminals) << c.what;
    }
}

TEST(UserListReader, FieldsAndDefaults)
{
    UserList list = ReadList(U(9, "<Name val=\"acc\" /><Tel val=\"123\" /><EMail val=\"a@b\" /><UserIP val=\"1.2.3.4\" />"
                                  "<UserType val=\"2\" /><LanCode val=\"936\" /><Language val=\"zh\" />"
                                  "<AudioOutMute val=\"1\" /><VNCAudioID val=\"300\" />",
                                  "\xE5\xBC\xA0\xE4\xB8\x89"));
    ASSERT_EQ(list.userRecords.size(), 1u);
    const RoomUserInfo& u = list.userRecords.front();
    // The fixture gives the name as six UTF-8 bytes, which have to come back as two UTF-16 units.
    EXPECT_EQ(u.Contact.DisplayName, u"\u5f20\u4e09");
    EXPECT_EQ(u.Name, u"acc");
    EXPECT_EQ(u.Contact.Tel, u"123");
    EXPECT_EQ(u.Contact.EMail, u"a@b");
    EXPECT_EQ(u.UserIP, u"1.2.3.4");
    EXPECT_EQ(u.UserType, 2);
    EXPECT_EQ(u.LanCode, 936);
    EXPECT_EQ(u.AudioOutMute, 1);
    // 300 is 0x12C, so the stored value is 0x2C, or 44.
    EXPECT_EQ(u.VNCAudioID, 300 & 0xFF); // 8-bit fields keep the low byte
    EXPECT_EQ(u.BuyServer, 0);           // user lists default to 0
    EXPECT_EQ(u.SeatList, 1000);
    EXPECT_EQ(u.DefVideoDevID, -1);
    // The fixture has no TerminalType. The default of 1 is not a terminal type, which is why a
    // plain user lands in the user list.
    EXPECT_EQ(u.TerminalType, 1);
    EXPECT_EQ(u.LocalFlag, 0);
    EXPECT_TRUE(list.permissions.empty());
}

// The Audio elements of a user are read into one channel, and each stops at its first missing key.
// A second element with only ID 5 sets ID to 5 and State to 0 but leaves the name mic from the
// first. A second element without ID sets ID to 0 and leaves State 2. Valid stays 1 once an
// element has been complete.
TEST(UserListReader, AudioElementsLastCompleteWins)
{
    struct Case {
        const char* what;
        std::string audio;
        uint8_t id, state, valid;
        std::u16string name;
    } cases[] = {
        {"one element", "<Audio><ID val=\"3\" /><State val=\"2\" /><Name val=\"mic\" /></Audio>", 3, 2, 1, u"mic"},
        {"second lacks State",
         "<Audio><ID val=\"3\" /><State val=\"2\" /><Name val=\"mic\" /></Audio><Audio><ID val=\"5\" /></Audio>", 5, 0, 1,
         u"mic"},
        {"second lacks ID",
         "<Audio><ID val=\"3\" /><State val=\"2\" /></Audio><Audio><State val=\"1\" /></Audio>", 0, 2, 1, u""},
        {"both complete",
         "<Audio><ID val=\"3\" /><State val=\"2\" /></Audio><Audio><ID val=\"4\" /><State val=\"1\" /></Audio>", 4, 1, 1,
         u""},
        {"none", "", 0, 0, 0, u""},
    };
    for (const Case& c : cases) {
        UserList list = ReadList(U(1, c.audio));
        // Fatal because front on an empty list is undefined.
        ASSERT_EQ(list.userRecords.size(), 1u) << c.what;
        const AudioChannel& a = list.userRecords.front().Audio;
        EXPECT_EQ(a.ID, c.id) << c.what;
        EXPECT_EQ(a.State, c.state) << c.what;
        EXPECT_EQ(a.Valid, c.valid) << c.what;
        EXPECT_EQ(a.Name, c.name) << c.what;
    }
}

// Of the five elements, the first two share id 1, the third has id 2, and the fourth has no Name
// and ends the reading, so the complete fifth is lost as well. That leaves two channels. The user
// itself is kept.
TEST(UserListReader, VideoChannelsStopAtTheFirstIncompleteElement)
{
    UserList list = ReadList(U(1, "<Video><ID val=\"1\" /><Name val=\"cam1\" /><State val=\"2\" /><Type val=\"3\" /></Video>"
                                  "<Video><ID val=\"1\" /><Name val=\"cam1b\" /><State val=\"1\" /></Video>"
                                  "<Video><ID val=\"2\" /><Name val=\"cam2\" /><State val=\"1\" /></Video>"
                                  "<Video><ID val=\"3\" /><State val=\"1\" /></Video>"
                                  "<Video><ID val=\"4\" /><Name val=\"cam4\" /><State val=\"1\" /></Video>"));
    ASSERT_EQ(list.userRecords.size(), 1u);
    const VideoChannelMap& video = list.userRecords.front().Video;
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video.at(1).Name, u"cam1b"); // a later element of the same id is copied over
    EXPECT_EQ(video.at(1).State, 1);
    // The first element of id 1 had Type 3 and the second gives none. A 0 here shows that the
    // whole channel is replaced rather than merged.
    EXPECT_EQ(video.at(1).Type, 0);
    EXPECT_EQ(video.at(1).Flag, 0);
    EXPECT_EQ(video.at(2).Name, u"cam2");
}

// Of the seven entries for user 5, four remain. B is skipped for its value 2, C for having no val,
// and the tag of 31 characters for its length, while the one of 30 is kept. Value 1 means granted;
// 0 and the non-numeric x both come out as denied.
TEST(UserListReader, PermissionsSkipStateTwoAndEntriesWithoutVal)
{
    std::string tag30(30, 'p');
    std::string tag31(31, 'q');
    UserList list = ReadList(U(5, "<UserPermission><A val=\"1\" /><B val=\"2\" /><C /><D val=\"x\" /><" + tag30 +
                                      " val=\"1\" /><" + tag31 + " val=\"1\" /><E val=\"0\" /></UserPermission>") +
                             U(6, "<UserPermission><B val=\"2\" /></UserPermission>"));
    // User 6 has only an entry with value 2, which is skipped, so the map has no key for that
    // user. Code that looks up permissions has to expect a missing key.
    ASSERT_EQ(list.permissions.size(), 1u); // an empty list is not stored
    UserPermissionList expected = {{u"A", PS_GRANTED},
                                   {u"D", PS_DENIED},
                                   {std::u16string(30, u'p'), PS_GRANTED},
                                   {u"E", PS_DENIED}};
    EXPECT_EQ(list.permissions.at(5), expected);
}

// A null element is a permitted argument for both list readers and yields a null message, unlike
// an empty list, which is delivered.
TEST(UserListReader, NoElementGivesNoMessage)
{
    EXPECT_EQ(ReadRoomUserListRsp(nullptr), nullptr);
    EXPECT_EQ(ReadQueryOfflineUserRsp(nullptr), nullptr);
}

TEST(UserRecordParts, LoginUserInfoAndPermissionListArguments)
{
    auto cmd = ParseCmd("<cmd id=\"6601\"><UserInfo><Role val=\"host\" /><DisplayName val=\"me\" />"
                        "<Tel val=\"1\" /><SeatList val=\"5\" /></UserInfo></cmd>");
    RoomUserInfo user;
    ReadLoginUserInfo(cmd->FirstChildElement("UserInfo"), &user);
    EXPECT_EQ(user.Role, u"host");
    EXPECT_EQ(user.Contact.DisplayName, u"me");
    EXPECT_EQ(user.SeatList, 5);
    EXPECT_EQ(user.BuyServer, -1); // the login reply defaults to -1
    RoomUserInfo untouched;
    untouched.UserID = 4;
    ReadLoginUserInfo(nullptr, &untouched);
    // A fresh record holds 0 and the login reader writes -1 when BuyServer is absent, so the 0
    // proves that a null element leaves the record alone.
    EXPECT_EQ(untouched.BuyServer, 0);
    // A null output list is accepted; the check is simply that the call returns.
    ReadUserPermissionList(cmd.get(), nullptr);
    UserPermissionList list;
    ReadUserPermissionList(nullptr, &list);
    EXPECT_TRUE(list.empty());
}

// The fixture gives user 4 values that an offline user may not have, and the reader overrides
// them: UserType 7 becomes 1, and VNCState 3, VNCAudioID 4 and GroupState 1 become 0. DataState
// and BuyServer pass through. Unlike the 6602 list, this one requires Name.
TEST(OfflineListReader, UsersAreMarkedOffline)
{
    auto cmd = ParseCmd("<cmd id=\"6603\"><User><UserID val=\"4\" /><UserLevel val=\"2\" /><Name val=\"acc\" />"
                        "<DisplayName val=\"D\" /><DataState val=\"2\" /><VNCState val=\"3\" /><VNCAudioID val=\"4\" />"
                        "<GroupState val=\"1\" /><UserType val=\"7\" /><BuyServer val=\"9\" /></User>"
                        "<User><UserID val=\"5\" /><UserLevel val=\"2\" /><DisplayName val=\"E\" />"
                        "<DataState val=\"2\" /><VNCState val=\"3\" /></User>"
                        "<User><UserID val=\"6\" /><UserLevel val=\"2\" /><Name val=\"x\" /><DisplayName val=\"F\" />"
                        "<DataState val=\"2\" /><VNCState val=\"0\" /></User></cmd>");
    auto msg = ReadQueryOfflineUserRsp(cmd.get());
    std::list<RoomUserInfo> users;
    ASSERT_TRUE(DispatchSessionMsg<std::list<RoomUserInfo>>(msg, [&](std::list<RoomUserInfo>& l) { users = l; }));
    ASSERT_EQ(users.size(), 1u); // the second lacks Name and ends the list
    const RoomUserInfo& u = users.front();
    EXPECT_EQ(u.UserID, 4u);
    EXPECT_EQ(u.UserType, 1);
    EXPECT_EQ(u.VNCState, 0);
    EXPECT_EQ(u.VNCAudioID, 0);
    EXPECT_EQ(u.GroupState, 0);
    EXPECT_EQ(u.DataState, 2);
    EXPECT_EQ(u.BuyServer, 9);
}

TEST(LogoutAndKickReaders, RequiredKeys)
{
    uint32_t id = 0;
    // The parsed element is a temporary that ends with this statement, so the later dispatch
    // depends on the message holding its own data.
    auto logout = ReadUserLogoutRsp(ParseCmd("<cmd id=\"6605\"><UserID val=\"-1\" /></cmd>").get());
    ASSERT_TRUE(DispatchSessionMsg<uint32_t>(logout, [&](uint32_t& v) { id = v; }));
    // The id is sent as signed text, and -1 wraps to the largest unsigned value.
    EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_EQ(ReadUserLogoutRsp(ParseCmd("<cmd id=\"6605\" />").get()), nullptr);

    uint32_t kick = 0;
    auto kicked = ReadKickUserRsp(ParseCmd("<cmd id=\"6606\"><UserID val=\"3\" /><KickID val=\"9\" /></cmd>").get());
    // The handler gets KickID first and UserID second, the reverse of the order in the XML. Both
    // are uint32_t, so swapped parameters would still compile; the different values 9 and 3 are
    // what reveal it.
    bool called = DispatchSessionMsg<uint32_t, uint32_t>(kicked, [&](uint32_t& k, uint32_t& u) {
        kick = k;
        id = u;
    });
    ASSERT_TRUE(called);
    EXPECT_EQ(kick, 9u);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(ReadKickUserRsp(ParseCmd("<cmd id=\"6606\"><UserID val=\"3\" /></cmd>").get()), nullptr);
    EXPECT_EQ(ReadKickUserRsp(ParseCmd("<cmd id=\"6606\"><KickID val=\"3\" /></cmd>").get()), nullptr);
}

namespace {

// The delivered flag separates a missing message from one that arrived with mask 0, which the mask
// alone could not do.
struct State {
    bool delivered = false;
    uint32_t mask = 0;
    RoomUserInfo user;
};

// If the reader gives no message, the handler does not run and the returned state keeps its
// defaults, with delivered false.
State ReadState(const std::string& body)
{
    State s;
    auto msg = ReadSetRoomUserStateRsp(ParseCmd("<cmd id=\"6609\">" + body + "</cmd>").get());
    s.delivered = DispatchSessionMsg<uint32_t, RoomUserInfo>(msg, [&](uint32_t& m, RoomUserInfo& u) {
        s.mask = m;
        s.user = u;
    });
    return s;
}

} // namespace

// A bit is set only when its group was read far enough. VNCState covers VNCAudioID too, so both
// together give 0x2, and 0x4 appears only for VNCAudioID alone. The three share keys give 0x8
// together and nothing when the chain breaks. Audio needs its State, while Video counts even
// without ID, and an empty Info still sets 0x400.
TEST(UserStateReader, MaskSaysWhatWasGiven)
{
    struct Case {
        const char* what;
        std::string body;
        uint32_t mask;
    } cases[] = {
        {"nothing but the id", "", 0},
        {"DataState", "<DataState val=\"2\" />", 0x1},
        {"VNCState brings VNCAudioID", "<VNCState val=\"1\" />", 0x2},
        {"VNCAudioID alone", "<VNCAudioID val=\"4\" />", 0x4},
        {"both VNC keys", "<VNCState val=\"1\" /><VNCAudioID val=\"4\" />", 0x2},
        {"three share keys", "<MediaShareState val=\"1\" /><AudioShareID val=\"2\" /><VideoShareID val=\"3\" />", 0x8},
        {"share chain broken", "<MediaShareState val=\"1\" /><VideoShareID val=\"3\" />", 0},
        {"AudioOutMute", "<AudioOutMute val=\"1\" />", 0x10},
        {"private talk", "<PrivateTalk><OptUserID val=\"1\" /><DstUserID val=\"2\" /><State val=\"1\" /></PrivateTalk>",
         0x20},
        {"private talk without OptUserID", "<PrivateTalk><DstUserID val=\"2\" /><State val=\"1\" /></PrivateTalk>", 0},
        {"audio", "<Audio><ID val=\"1\" /><State val=\"2\" /></Audio>", 0x40},
        {"audio without State", "<Audio><ID val=\"1\" /></Audio>", 0},
        {"video without ID", "<Video><State val=\"2\" /></Video>", 0x80},
        {"manager and group", "<ManagerState val=\"1\" /><GroupState val=\"0\" />", 0x300},
        {"empty Info", "<Info />", 0x400},
        {"sharer, record, speaker", "<DataSharerState val=\"1\" /><RecordState val=\"1\" /><SpeakerState val=\"1\" />",
         0x2000 | 0x8000 | 0x10000},
        {"LanCode is not read", "<LanCode val=\"936\" />", 0},
    };
    for (const Case& c : cases) {
        // Every body gets a non-zero UserID in front, since without one the reader delivers
        // nothing and no mask could be checked.
        State s = ReadState("<UserID val=\"7\" />" + c.body);
        ASSERT_TRUE(s.delivered) << c.what;
        EXPECT_EQ(s.mask, c.mask) << c.what;
        EXPECT_EQ(s.user.UserID, 7u) << c.what;
    }
}

// Markers keep an absent field apart from a real 0: 255 in the 8-bit states and 0xFFFFFFFF in the
// user ids. They are not usable values, so whoever applies a change has to go by the mask.
TEST(UserStateReader, FieldsNotGivenHoldTheirMarkers)
{
    State s = ReadState("<UserID val=\"7\" /><VNCAudioID val=\"4\" />");
    EXPECT_EQ(s.mask, 0x4u);
    EXPECT_EQ(s.user.VNCState, 255);
    EXPECT_EQ(s.user.VNCAudioID, 4);
    EXPECT_EQ(s.user.DataState, 255);
    EXPECT_EQ(s.user.DataSharerState, 255);
    EXPECT_EQ(s.user.RecordState, 255);
    EXPECT_EQ(s.user.SpeakerState, 255);
    EXPECT_EQ(s.user.AudioOutMute, 255);
    EXPECT_EQ(s.user.SrcUserID, 0xFFFFFFFFu);
    EXPECT_EQ(s.user.SeatList, 1000);

    s = ReadState("<UserID val=\"7\" /><SrcUserID val=\"3\" /><MediaShareState val=\"1\" /><VideoShareID val=\"3\" />");
    EXPECT_EQ(s.user.SrcUserID, 3u);
    // MediaShareState is filled in although the broken chain leaves its mask bit unset, so a field
    // that differs from its marker does not mean that the change is valid.
    EXPECT_EQ(s.user.MediaShareState, 1);
    EXPECT_EQ(s.user.AudioShareID, 0);
    EXPECT_EQ(s.user.VideoShareID, 0); // not read after the missing AudioShareID

    s = ReadState("<UserID val=\"7\" /><PrivateTalk><OptUserID val=\"1\" /><State val=\"1\" /></PrivateTalk>");
    EXPECT_EQ(s.user.PrivateTalk.OptUserID, 1u);
    EXPECT_EQ(s.user.PrivateTalk.DstUserID, 0xFFFFFFFFu); // read, absent
    EXPECT_EQ(s.user.PrivateTalk.State, 0);               // not read

    s = ReadState("<UserID val=\"7\" /><Video><State val=\"2\" /></Video><Video><ID val=\"1\" /></Video>"
                  "<Video><ID val=\"1\" /><State val=\"3\" /></Video>");
    // Three elements give two channels: the one without ID is filed under 255, and the last
    // replaces the earlier one of id 1.
    ASSERT_EQ(s.user.Video.size(), 2u);
    EXPECT_EQ(s.user.Video.at(255).State, 2);
    EXPECT_EQ(s.user.Video.at(1).State, 3); // a later element of the same id replaces it

    s = ReadState("<UserID val=\"7\" /><Info><DisplayName val=\"x\" /><Tel val=\"1\" /></Info>");
    EXPECT_EQ(s.user.Contact.DisplayName, u"x");
    EXPECT_EQ(s.user.Contact.Tel, u"1");
    // Info was given without SeatList, which then takes the default 1000 rather than a marker.
    EXPECT_EQ(s.user.SeatList, 1000);
}

TEST(UserStateReader, UserIdZeroOrMissingGivesNoMessage)
{
    // Here 0 is treated like a missing id, whereas the 6608 reader in the next test accepts it.
    EXPECT_FALSE(ReadState("<UserID val=\"0\" /><DataState val=\"1\" />").delivered);
    EXPECT_FALSE(ReadState("<DataState val=\"1\" />").delivered);
    EXPECT_EQ(ReadSetRoomUserStateRsp(nullptr), nullptr);
}

TEST(UserAVInfoReader, AudioAndVideoElements)
{
    // The given flags start at -1, a value that the reader does not deliver in these cases, so 0
    // means that the message said not given rather than that the handler did not run.
    struct Result {
        uint32_t id = 0;
        int32_t audioGiven = -1, videoGiven = -1, defDev = 0;
        AudioChannel audio;
        VideoChannelMap video;
    };
    auto read = [](const std::string& body, Result& r) {
        auto msg = ReadSetUserAVInfoRsp(ParseCmd("<cmd id=\"6608\">" + body + "</cmd>").get());
        return DispatchSessionMsg<uint32_t, int32_t, AudioChannel, int32_t, VideoChannelMap, int32_t>(
            msg, [&](uint32_t& id, int32_t& ag, AudioChannel& a, int32_t& vg, VideoChannelMap& v, int32_t& d) {
                // The whole result is replaced, so nothing from an earlier read is left over. The
                // braces follow the field order of Result, which differs from the order of the
                // handler's parameters.
                r = Result{id, ag, vg, d, a, v};
            });
    };
    Result r;
    ASSERT_TRUE(read("<UserID val=\"0\" />", r)); // 0 is a valid id here
    EXPECT_EQ(r.audioGiven, 0);
    EXPECT_EQ(r.videoGiven, 0);
    EXPECT_EQ(r.defDev, -1);

    // Operation is what makes an element count. The first Video lacks it and is passed over
    // without ending the loop, so the second is still taken; this differs from the Video elements
    // in the user list.
    ASSERT_TRUE(read("<UserID val=\"3\" /><Audio><ID val=\"2\" /><Name val=\"m\" /></Audio>"
                     "<Video><ID val=\"1\" /><Name val=\"skip\" /></Video>"
                     "<Video><Operation val=\"1\" /><ID val=\"2\" /><Name val=\"cam\" /><Type val=\"4\" /></Video>"
                     "<DefVideoDevID val=\"2\" />",
                     r));
    EXPECT_EQ(r.audioGiven, 0); // Audio without Operation is not taken
    EXPECT_EQ(r.audio.ID, 0);
    EXPECT_EQ(r.videoGiven, 1);
    ASSERT_EQ(r.video.size(), 1u);
    EXPECT_EQ(r.video.at(2).Name, u"cam");
    EXPECT_EQ(r.video.at(2).Type, 4);
    EXPECT_EQ(r.video.at(2).Valid, 1);
    EXPECT_EQ(r.video.at(2).Operation, 1);
    EXPECT_EQ(r.defDev, 2);

    ASSERT_TRUE(read("<UserID val=\"3\" /><Audio><Operation val=\"1\" /><ID val=\"2\" /><Name val=\"m\" /></Audio>", r));
    EXPECT_EQ(r.audioGiven, 1);
    EXPECT_EQ(r.audio.ID, 2);
    EXPECT_EQ(r.audio.Valid, 1);
    EXPECT_EQ(r.audio.Name, u"m");
    EXPECT_FALSE(read("<Audio />", r));
}

// The keys come out in a fixed order that is not the order of the bits: DataSharerState, bit
// 0x2000, follows RecordState and SpeakerState with 0x8000 and 0x10000. Bit 0x2 writes VNCAudioID
// along with VNCState even when 0x4 is not set, as case 0x402 shows, and 0x6 does not write it
// twice.
TEST(UserStateWriter, KeysInMaskOrder)
{
    RoomUserInfo u;
    u.UserID = 7;
    u.DataState = 2;
    u.VNCState = 1;
    u.VNCAudioID = 3;
    u.RecordState = 1;
    u.SpeakerState = 1;
    u.DataSharerState = 1;
    // Only the destination 6 and the state 1 reach the expected text; the 5 is not sent.
    u.PrivateTalk = {1, 5, 6};
    u.Audio.ID = 1;
    u.Audio.State = 2;
    // Channel 2 is added before channel 1 on purpose of the check: the expected text has them by
    // ascending id.
    u.Video[2].ID = 2;
    u.Video[2].State = 1;
    u.Video[1].ID = 1;
    // The LanCode element of bit 0x4000 takes its value from this field and not from LanCode.
    u.RequestLanCode = 936;
    u.Contact.DisplayName = u"d";
    u.Contact.Tel = u"555";
    struct Case {
        uint32_t mask;
        std::string text;
    } cases[] = {
        {0x1, "<cmd id=\"6509\"><UserID val=\"7\" /><DataState val=\"2\" /></cmd>"},
        {0x6, "<cmd id=\"6509\"><UserID val=\"7\" /><VNCState val=\"1\" /><VNCAudioID val=\"3\" /></cmd>"},
        {0x4, "<cmd id=\"6509\"><UserID val=\"7\" /><VNCAudioID val=\"3\" /></cmd>"},
        {0x1 | 0x8000 | 0x10000 | 0x2000,
         "<cmd id=\"6509\"><UserID val=\"7\" /><DataState val=\"2\" /><RecordState val=\"1\" />"
         "<SpeakerState val=\"1\" /><DataSharerState val=\"1\" /></cmd>"},
        {0x20 | 0x40 | 0x80,
         "<cmd id=\"6509\"><UserID val=\"7\" /><PrivateTalk><DstUserID val=\"6\" /><State val=\"1\" /></PrivateTalk>"
         "<Audio><ID val=\"1\" /><State val=\"2\" /></Audio><Video><ID val=\"1\" /><State val=\"0\" /></Video>"
         "<Video><ID val=\"2\" /><State val=\"1\" /></Video></cmd>"},
        {0x402,
         "<cmd id=\"6509\"><UserID val=\"7\" /><VNCState val=\"1\" /><VNCAudioID val=\"3\" /><Info><Sex val=\"0\" />"
         "<DisplayName val=\"d\" /><Tel val=\"555\" /><Mobile val=\"\" /><EMail val=\"\" /><SeatList val=\"1000\" />"
         "</Info></cmd>"},
        {0x4000, "<cmd id=\"6509\"><UserID val=\"7\" /><LanCode val=\"936\" /></cmd>"},
    };
    for (const Case& c : cases) {
        // A new element for each case, because the writer adds to the one it is given.
        TiXmlElement cmd("cmd");
        ASSERT_TRUE(WriteSetRoomUserStateReq(&cmd, c.mask, u)) << c.mask;
        EXPECT_EQ(Text(&cmd), c.text) << c.mask;
    }
    TiXmlElement cmd("cmd");
    // With no bit set there is nothing to change, and the writer reports false so that no request
    // goes out.
    EXPECT_FALSE(WriteSetRoomUserStateReq(&cmd, 0, u));
}

TEST(UserStateWriter, ContactDataNeverReachesTheLog)
{
    CaptureLog log;
    RoomUserInfo u;
    u.UserID = 7;
    u.Contact.Tel = u"13900000000";
    TiXmlElement withInfo("cmd");
    ASSERT_TRUE(WriteSetRoomUserStateReq(&withInfo, 0x400, u));
    // With the Info bit set the command is not printed at all, not even in masked form.
    EXPECT_EQ(log.Count(), 0u);
    TiXmlElement plain("cmd");
    ASSERT_TRUE(WriteSetRoomUserStateReq(&plain, 0x1, u));
    // The counterpart of the check above: a command without contact data is logged, which proves
    // that the capture works and that the 0 was not just an idle log.
    EXPECT_NE(log.All().find("PrintXml:<cmd id=\"6509\">"), std::string::npos);
}

TEST(UserListPrinting, ContactFieldsAreMasked)
{
    CaptureLog log;
    auto cmd = ParseCmd("<cmd id=\"6602\">" +
                        U(1, "<Tel val=\"13900000000\" /><Mobile val=\"13800000000\" /><EMail val=\"a@b.c\" />"
                             "<UserIP val=\"10.1.2.3\" />") +
                        "</cmd>");
    // Saved so that the last comparison can show that masking works on something other than the
    // received element, which the reader still needs with its real values.
    std::string before = Text(cmd.get());
    PrintUserXml(true, cmd.get(), true);
    std::string logged = log.All();
    for (const char* secret : {"13900000000", "13800000000", "a@b.c", "10.1.2.3"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    EXPECT_NE(logged.find("<Tel val=\"******\" />"), std::string::npos);
    EXPECT_NE(logged.find("<DisplayName val=\"N\" />"), std::string::npos);
    EXPECT_EQ(Text(cmd.get()), before); // the received element is not changed

    log.Clear();
    auto state = ParseCmd("<cmd id=\"6609\"><UserID val=\"1\" /><Info><EMail val=\"x@y\" /></Info></cmd>");
    // The state form keeps the contact fields inside Info rather than inside User elements, and
    // the false in the last argument goes with that form.
    PrintUserXml(true, state.get(), false);
    EXPECT_EQ(log.All().find("x@y"), std::string::npos);
    log.Clear();
    // With the first argument false nothing is printed, whatever the element holds.
    PrintUserXml(false, state.get(), false);
    EXPECT_EQ(log.Count(), 0u);
}

TEST(SimpleWriters, OfflineKickAndAVInfo)
{
    TiXmlElement offline("cmd");
    ASSERT_TRUE(WriteQueryOfflineUserReq(&offline));
    EXPECT_EQ(Text(&offline), "<cmd id=\"6503\" />");
    TiXmlElement kick("cmd");
    ASSERT_TRUE(WriteKickUserReq(&kick, 0xFFFFFFFFu));
    // The id is written as signed text, so 0xFFFFFFFF becomes -1, the form that the logout reader
    // turns back into the same value.
    EXPECT_EQ(Text(&kick), "<cmd id=\"6506\"><UserID val=\"-1\" /></cmd>");

    VideoChannelMap empty;
    TiXmlElement none("cmd");
    // An empty map counts the same as a null one. With no audio, no video and a device id of -1
    // there is nothing to send, so the writer returns false.
    EXPECT_FALSE(WriteSetUserAVInfoReq(&none, 3, nullptr, &empty, -1));
    EXPECT_FALSE(WriteSetUserAVInfoReq(&none, 3, nullptr, nullptr, -1));

    AudioChannel audio;
    audio.Operation = 1;
    audio.ID = 2;
    audio.Name = u"mic";
    VideoChannelMap video;
    video[5].ID = 5;
    video[5].Operation = 2;
    video[5].Name = u"cam";
    video[5].Type = 1;
    TiXmlElement all("cmd");
    ASSERT_TRUE(WriteSetUserAVInfoReq(&all, 3, &audio, &video, 0));
    // DefVideoDevID stands between Audio and Video in the output although it is the last argument.
    EXPECT_EQ(Text(&all), "<cmd id=\"6508\"><UserID val=\"3\" /><Audio><Operation val=\"1\" /><ID val=\"2\" />"
                          "<Name val=\"mic\" /></Audio><DefVideoDevID val=\"0\" /><Video><Operation val=\"2\" />"
                          "<ID val=\"5\" /><Name val=\"cam\" /><Type val=\"1\" /></Video></cmd>");
    TiXmlElement devOnly("cmd");
    // Only -1 means no device. Id 0 is a real value and is enough for a request on its own.
    EXPECT_TRUE(WriteSetUserAVInfoReq(&devOnly, 3, nullptr, nullptr, 0));
}

// Runs commands through the processor's own lookup by id instead of calling the readers directly.
// A command counts as handled only if its reader produced a message, so 6606 without KickID and
// 6609 with id 0 fail, while 6608 with id 0 passes.
TEST(MeetingProcessTable, UserCommandsReachTheirReaders)
{
    struct Case {
        const char* xml;
        bool handled;
    } cases[] = {
        {"<cmd id=\"6601\" />", true}, // a reply without Result is still delivered
        {"<cmd id=\"6602\" />", true},
        {"<cmd id=\"6603\" />", true},
        {"<cmd id=\"6605\"><UserID val=\"3\" /></cmd>", true},
        {"<cmd id=\"6605\" />", false},
        {"<cmd id=\"6606\"><UserID val=\"3\" /></cmd>", false},
        {"<cmd id=\"6608\"><UserID val=\"0\" /></cmd>", true},
        {"<cmd id=\"6609\"><UserID val=\"0\" /></cmd>", false},
        {"<cmd id=\"6609\"><UserID val=\"2\" /></cmd>", true},
    };
    CaptureLog log;
    for (const Case& c : cases) {
        auto cmd = ParseCmd(c.xml);
        ASSERT_TRUE(cmd) << c.xml;
        MeetingServerEventProcess process;
        SessionData* data = SessionData::Create(3);
        // EXPECT and not ASSERT, since a fatal failure would leave the function before data is
        // released below.
        EXPECT_EQ(process.Process(cmd.get(), data), c.handled) << c.xml;
        // The return value and the presence of a message have to agree, because a caller may go by
        // either.
        EXPECT_EQ(static_cast<bool>(data->message), c.handled) << c.xml;
        data->Release();
    }
    // The list is printed with the contact fields masked.
    log.Clear();
    auto list = ParseCmd("<cmd id=\"6602\">" + U(4, "<Mobile val=\"13911112222\" />") + "</cmd>");
    MeetingServerEventProcess process;
    SessionData* data = SessionData::Create(3);
    EXPECT_TRUE(process.Process(list.get(), data));
    data->Release();
    EXPECT_NE(log.All().find("<Mobile val=\"******\" />"), std::string::npos);
    // The masked text alone would not rule out that the number also appears elsewhere in the log,
    // so its absence is checked too.
    EXPECT_EQ(log.All().find("13911112222"), std::string::npos);
}
