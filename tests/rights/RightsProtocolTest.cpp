// Rights and permissions commands: the 6631 role list decoded into permission sets and parents,
// the permission-change and application readers, and the writers' wire form.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "CommonUtil/TextConvert.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/MeetingServerProtocol.h"
#include "RightsTestUtil.h"
#include "data/RolePermissionEngine.h"

using namespace meetingcore;
using rightstest::Decode;
using rightstest::Parse;
using rightstest::Written;

namespace {

// Feeds command text to the rights readers and compares the decoded values, then runs the writers
// and compares their exact text. Incoming text is parsed by Decode and handed to a callback by
// DispatchSessionMsg, whose false result stands for a command that was refused. Some readers are
// also called directly, where a null argument or the state of the output after a refusal matters.
// Writers go through Written, where an empty string means that nothing would be sent. The tests
// keep their inputs and results in local variables and do not depend on each other's order.
struct RoleListResult {
    // Stays false for a refused command, and the two containers below then stay empty.
    bool decoded = false;
    RoleList roles;
    RolePermissionMap permissions;
};

// Copies both containers out of the shared pointers, so the result does not depend on the lifetime
// of the decoded message.
RoleListResult DecodeRoles(const std::string& text)
{
    RoleListResult out;
    out.decoded = DispatchSessionMsg<std::shared_ptr<RoleList>, std::shared_ptr<RolePermissionMap>>(
        Decode(text), [&](std::shared_ptr<RoleList>& roles, std::shared_ptr<RolePermissionMap>& map) {
            // On failure this leaves only the callback, not the calling test. The containers then
            // stay empty, and the checks on them fail in turn.
            ASSERT_TRUE(roles && map);
            out.roles = *roles;
            out.permissions = *map;
        });
    return out;
}

using Names = std::set<std::u16string>;

// The tree of the edge cases: A (1) holding B (1) and C (0, holding D (1)); a second role names B
// under another parent and adds an unknown name E under it.
const char* const kRoleList =
    "<cmd id=\"6631\">"
    "<Role><RoleCode val=\"host\" /><Permissions>"
    "<Chat val=\"1\"><KickUser val=\"1\" /><Audio val=\"0\"><Video val=\"1\" /></Audio></Chat>"
    "</Permissions></Role>"
    "<Role><RoleCode val=\"\" /><Permissions><LockMeeting val=\"1\" /></Permissions></Role>"
    "<Role><RoleCode val=\"attendee\" /><Permissions>"
    "<Whiteboard val=\"1\"><KickUser val=\"1\"><RightsTestOnlyName val=\"1\" /></KickUser></Whiteboard>"
    "<Voteshare val=\"2\" /><Appshare /><CloseMeeting val=\"01\" />"
    "</Permissions></Role>"
    "<RoleEnd />"
    "</cmd>";

// Checks the three rules of the tree at once: only a value of 1 enables a name, a disabled name
// takes its whole subtree with it, and a name that turns up again keeps the parent it had first.
TEST(RoleList, TreeGivesPermissionSetsAndFirstParents)
{
    RoleListResult r = DecodeRoles(kRoleList);
    ASSERT_TRUE(r.decoded);
    ASSERT_EQ(r.roles.size(), 2u); // the role without a code is skipped
    EXPECT_EQ(r.roles.front().RoleCode, u"host");
    // Audio has 0, so Video below it is not collected although its own value is 1.
    EXPECT_EQ(r.roles.front().Permissions, (Names{u"Chat", u"KickUser"}));
    EXPECT_EQ(r.roles.back().RoleCode, u"attendee");
    // "01" is 1 as a decimal value; 2, a missing val and disabled subtrees are left out.
    EXPECT_EQ(r.roles.back().Permissions,
              (Names{u"Whiteboard", u"KickUser", u"RightsTestOnlyName", u"CloseMeeting"}));

    struct Entry {
        const char16_t* name;
        const char16_t* parent;
        bool builtin;
    };
    const Entry expected[] = {
        {u"Chat", u"", true},          {u"KickUser", u"Chat", true}, // the first role fixes the parent
        {u"Whiteboard", u"", true},    {u"RightsTestOnlyName", u"KickUser", false},
        {u"CloseMeeting", u"", true},
    };
    // Five names remain from both roles. Audio, Video, Voteshare and Appshare are not enabled,
    // LockMeeting belongs to the role without a code, and KickUser counts once although both roles
    // have it.
    ASSERT_EQ(r.permissions.size(), std::size(expected));
    for (const Entry& e : expected) {
        SCOPED_TRACE(commonutil::ToUtf8(e.name));
        auto found = r.permissions.find(e.name);
        ASSERT_NE(found, r.permissions.end());
        EXPECT_EQ(found->second.Name, e.name);
        EXPECT_EQ(found->second.ParentName, e.parent);
        EXPECT_TRUE(found->second.ExtraNames.empty());
        // The index stored by the reader must be the one the engine hands out for the same name,
        // or a lookup by index would test a different permission.
        EXPECT_EQ(found->second.Index, static_cast<int32_t>(RolePermissionEngine::GetPermissionIndex(e.name)));
        // Built-in names have the indexes below kBuiltinPermissionCount; a name from outside that
        // set gets one at or above it.
        EXPECT_EQ(found->second.Index < static_cast<int32_t>(kBuiltinPermissionCount), e.builtin);
    }
    // A fixed number on purpose: the comparison in the loop would still pass if the reader and the
    // engine shifted their numbering together.
    EXPECT_EQ(r.permissions.at(u"Chat").Index, 44);
    EXPECT_EQ(r.permissions.count(u"Audio"), 0u);
    EXPECT_EQ(r.permissions.count(u"Video"), 0u);
}

// RoleEnd marks the list as complete. Without it the roles that were read are withheld, so a
// receiver never swaps its permissions for a partial list.
TEST(RoleList, OnlyACommandWithRoleEndIsDelivered)
{
    EXPECT_FALSE(DecodeRoles("<cmd id=\"6631\"><Role><RoleCode val=\"a\" /></Role>"
                             "<Role><RoleCode val=\"b\" /></Role></cmd>")
                     .decoded);
    RoleListResult r = DecodeRoles("<cmd id=\"6631\"><Role><RoleCode val=\"a\" /></Role>"
                                   "<Role><RoleCode val=\"b\" /></Role><RoleEnd /></cmd>");
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.roles.size(), 2u);
    // RoleEnd alone: an empty, complete list.
    r = DecodeRoles("<cmd id=\"6631\"><RoleEnd /></cmd>");
    EXPECT_TRUE(r.decoded);
    EXPECT_TRUE(r.roles.empty());

    // Called directly, since DispatchSessionMsg gives no way to pass a null command or a null
    // output.
    RoleList roles;
    RolePermissionMap map;
    EXPECT_FALSE(ReadRoleList(nullptr, &roles, &map));
    auto cmd = Parse("<cmd id=\"6631\"><RoleEnd /></cmd>");
    EXPECT_FALSE(ReadRoleList(cmd.get(), nullptr, &map));
    EXPECT_FALSE(ReadRoleList(cmd.get(), &roles, nullptr));
}

// Builds one chain of `depth` nested permissions, P0 outermost. Depth 2 with leaf "0" gives P0
// with value 1 holding P1 with value 0; leafVal touches only the innermost level.
std::string NestedRole(int depth, const char* leafVal = "1")
{
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        std::string tag = "P" + std::to_string(i);
        open += "<" + tag + " val=\"" + (i + 1 == depth ? leafVal : "1") + "\">";
        // Closing tags are put in front, so they end up in the reverse order of the opening ones.
        close = "</" + tag + ">" + close;
    }
    return "<cmd id=\"6631\"><Role><RoleCode val=\"deep\" /><Permissions>" + open + close +
           "</Permissions></Role><RoleEnd /></cmd>";
}

// The limit itself must still be accepted, so the same chain is tried at the limit and one level
// beyond it.
TEST(RoleList, PermissionTreeDepthIsBounded)
{
    RoleListResult r = DecodeRoles(NestedRole(kMaxPermissionTreeDepth));
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.roles.front().Permissions.size(), static_cast<size_t>(kMaxPermissionTreeDepth));
    // Names count from 0, so P31 is the 32nd level; its parent shows that the chain is still
    // linked that far down.
    EXPECT_EQ(r.permissions.at(u"P31").ParentName, u"P30");

    // One enabled level more refuses the whole command; a disabled one is simply skipped.
    EXPECT_FALSE(DecodeRoles(NestedRole(kMaxPermissionTreeDepth + 1)).decoded);
    EXPECT_TRUE(DecodeRoles(NestedRole(kMaxPermissionTreeDepth + 1, "0")).decoded);
    // Far beyond the limit the outcome is the same refusal as one level beyond it.
    EXPECT_FALSE(DecodeRoles(NestedRole(500)).decoded);

    // DecodeRoles cannot show this case, as its callback does not run on a refusal. The direct
    // call proves that the levels read before the limit was hit do not stay behind in the outputs.
    RoleList roles;
    RolePermissionMap map;
    auto cmd = Parse(NestedRole(kMaxPermissionTreeDepth + 1));
    EXPECT_FALSE(ReadRoleList(cmd.get(), &roles, &map));
    EXPECT_TRUE(roles.empty());
    EXPECT_TRUE(map.empty());
}

TEST(RoleList, NamesOf31UnitsOrMoreAreSkipped)
{
    // 30 units is the longest name accepted and 31 the first one skipped.
    std::string name30(30, 'n');
    std::string name31(31, 'm');
    // The long name is enabled and holds an enabled Chat. Neither appears in the result, so
    // skipping a name drops what is below it, while the command as a whole is still accepted.
    RoleListResult r = DecodeRoles("<cmd id=\"6631\"><Role><RoleCode val=\"r\" /><Permissions><" + name30 +
                                   " val=\"1\" /><" + name31 + " val=\"1\"><Chat val=\"1\" /></" + name31 +
                                   "></Permissions></Role><RoleEnd /></cmd>");
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.roles.front().Permissions, (Names{commonutil::ToUtf16(name30)}));
}

// A permission value beyond 32 bits reads alike in the user list, the role change and the user
// change: clamped to the 32-bit range, never wrapped into a small value such as 1 (granted).
TEST(PermissionChanges, ValuesBeyond32BitsClampInEveryReader)
{
    // The text as sent and the value that all three readers must deliver for it. The last row is
    // the lower limit itself, which has to pass unchanged.
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"4294967297", INT32_MAX},   // 2^32 + 1: wrapped, it would read as granted
        {"4294967298", INT32_MAX},   // wrapped, it would read as unset and be skipped
        {"-4294967295", INT32_MIN},  // wrapped, it would read as granted
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The same element goes into all three commands, so any difference in the results comes
        // from the readers.
        const std::string chat = std::string("<Chat val=\"") + c.text + "\" />";

        auto element = Parse("<cmd>" + chat + "</cmd>");
        ASSERT_TRUE(element);
        UserPermissionList list;
        ReadUserPermissionList(element.get(), &list);
        // A size of 1 shows that the value was kept and not dropped as unset.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(static_cast<int32_t>(list.front().second), c.value);

        // 0 is not expected in any row, so a callback that does not run cannot pass for a correct
        // value.
        int32_t roleValue = 0;
        // The extra parentheses keep the commas of the template arguments from being taken as
        // separators between macro arguments.
        ASSERT_TRUE((DispatchSessionMsg<std::u16string, std::u16string, int32_t>(
            Decode("<cmd id=\"6632\"><RoleCode val=\"host\" />" + chat + "</cmd>"),
            [&](std::u16string&, std::u16string&, int32_t& v) { roleValue = v; })));
        EXPECT_EQ(roleValue, c.value);

        int32_t userValue = 0;
        ASSERT_TRUE((DispatchSessionMsg<uint32_t, std::u16string, PermissionState>(
            Decode("<cmd id=\"6635\"><UserID val=\"12\" />" + chat + "</cmd>"),
            [&](uint32_t&, std::u16string&, PermissionState& s) { userValue = static_cast<int32_t>(s); })));
        // The state is compared as a number, because a clamped value is carried through the enum
        // without matching one of its named states.
        EXPECT_EQ(userValue, c.value);
    }
}

TEST(PermissionChanges, RoleAndUserReaders)
{
    std::u16string role, name;
    // -5 appears in none of the inputs, so the first check cannot pass on the starting value.
    int32_t value = -5;
    auto readRole = [&](const std::string& text) {
        return DispatchSessionMsg<std::u16string, std::u16string, int32_t>(
            Decode(text), [&](std::u16string& r, std::u16string& n, int32_t& v) {
                role = r;
                name = n;
                value = v;
            });
    };
    // Of several permissions in one command the first is delivered: Chat with 1, while KickUser is
    // ignored.
    ASSERT_TRUE(readRole("<cmd id=\"6632\"><RoleCode val=\"host\" /><Chat val=\"1\" /><KickUser val=\"0\" /></cmd>"));
    EXPECT_EQ(role, u"host");
    EXPECT_EQ(name, u"Chat");
    EXPECT_EQ(value, 1);
    // The only other child is RoleCode again: empty name, 0.
    ASSERT_TRUE(readRole("<cmd id=\"6632\"><RoleCode val=\"host\" /><RoleCode val=\"x\" /></cmd>"));
    EXPECT_EQ(name, u"");
    EXPECT_EQ(value, 0);
    // The permission may stand before the role code, and a missing value reads as 0.
    ASSERT_TRUE(readRole("<cmd id=\"6632\"><Chat /><RoleCode val=\"a\" /></cmd>"));
    EXPECT_EQ(name, u"Chat");
    EXPECT_EQ(value, 0);
    // A role code is required, and an empty one is treated like a missing one.
    EXPECT_FALSE(readRole("<cmd id=\"6632\"><RoleCode val=\"\" /><Chat val=\"1\" /></cmd>"));
    EXPECT_FALSE(readRole("<cmd id=\"6632\"><Chat val=\"1\" /></cmd>"));

    // The user form requires a non-zero user id in the same way, but maps the number to a state: 0
    // becomes denied and 2 becomes unset.
    uint32_t user = 0;
    PermissionState state = PS_UNSET;
    auto readUser = [&](const std::string& text) {
        return DispatchSessionMsg<uint32_t, std::u16string, PermissionState>(
            Decode(text), [&](uint32_t& u, std::u16string& n, PermissionState& s) {
                user = u;
                name = n;
                state = s;
            });
    };
    ASSERT_TRUE(readUser("<cmd id=\"6635\"><UserID val=\"12\" /><KickUser val=\"0\" /></cmd>"));
    EXPECT_EQ(user, 12u);
    EXPECT_EQ(name, u"KickUser");
    EXPECT_EQ(state, PS_DENIED);
    ASSERT_TRUE(readUser("<cmd id=\"6635\"><UserID val=\"12\" /><Chat val=\"2\" /></cmd>"));
    EXPECT_EQ(state, PS_UNSET);
    EXPECT_FALSE(readUser("<cmd id=\"6635\"><UserID val=\"0\" /><Chat val=\"1\" /></cmd>"));
    EXPECT_FALSE(readUser("<cmd id=\"6635\"><Chat val=\"1\" /></cmd>"));
}

TEST(RightsReaders, KnockChairSilenceDeptsAndOperationRights)
{
    // Required keys: each command once complete, once without one of them.
    struct Case {
        const char* text;
        bool decoded;
    };
    // In 6604, 6611 and 6630 each row without a required key must be refused. 6628 has none, so
    // even an empty element is accepted.
    const Case cases[] = {
        {"<cmd id=\"6604\"><UserID val=\"5\" /><Online val=\"1\" /></cmd>", true},
        {"<cmd id=\"6604\"><UserID val=\"5\" /></cmd>", false},
        {"<cmd id=\"6604\"><Online val=\"1\" /></cmd>", false},
        {"<cmd id=\"6611\"><ChairRight val=\"3\" /><Result val=\"0\" /></cmd>", true},
        {"<cmd id=\"6611\"><ChairRight val=\"3\" /></cmd>", false},
        {"<cmd id=\"6614\"><SrcUserID val=\"9\" /></cmd>", true},
        {"<cmd id=\"6614\" />", false},
        {"<cmd id=\"6628\" />", true},
        {"<cmd id=\"6630\"><Result val=\"0\" /><Operation val=\"1\" /></cmd>", true},
        {"<cmd id=\"6630\"><Operation val=\"1\" /></cmd>", false},
        {"<cmd id=\"6630\"><Result val=\"0\" /></cmd>", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.text) != nullptr, c.decoded) << c.text;

    // These outputs are checked for an absent optional key: NickName or the like is not sent, and
    // the second string must come back empty.
    std::u16string display, nick;
    int32_t online = 0;
    ASSERT_TRUE((DispatchSessionMsg<uint32_t, std::u16string, std::u16string, int32_t>(
        Decode("<cmd id=\"6604\"><UserID val=\"5\" /><Online val=\"1\" /><DisplayName val=\"Ann\" /></cmd>"),
        [&](uint32_t&, std::u16string& d, std::u16string& n, int32_t& o) {
            display = d;
            nick = n;
            online = o;
        })));
    EXPECT_EQ(display, u"Ann");
    EXPECT_EQ(nick, u"");
    EXPECT_EQ(online, 1);

    // Pairs of the value sent and the state delivered: 3 arrives as 2, while 1 and 0 both arrive
    // as 0. The result code 7 is passed through and does not influence the state.
    for (auto [right, manager] : {std::pair<int, int>{3, 2}, {1, 0}, {0, 0}}) {
        // -1 lies outside the range of uint8_t, so it can only remain if the callback did not run.
        int got = -1;
        std::string text =
            "<cmd id=\"6611\"><ChairRight val=\"" + std::to_string(right) + "\" /><Result val=\"7\" /></cmd>";
        ASSERT_TRUE((DispatchSessionMsg<int32_t, uint8_t>(Decode(text), [&](int32_t& result, uint8_t& state) {
            EXPECT_EQ(result, 7);
            got = state;
        })));
        EXPECT_EQ(got, manager) << right;
    }

    // An empty Dept element still yields an entry with an empty id, and DeptEnd is delivered as 1.
    // Kind is 2 although the text does not contain it, so the reader sets it.
    ASSERT_TRUE((DispatchSessionMsg<std::list<DeptNodeInfo>, int32_t>(
        Decode("<cmd id=\"6628\"><Dept><DeptID val=\"1\" /><DeptName val=\"R&amp;D\" /><ParentDeptID val=\"0\" />"
               "</Dept><Dept /><DeptEnd /></cmd>"),
        [&](std::list<DeptNodeInfo>& depts, int32_t& end) {
            EXPECT_EQ(end, 1);
            ASSERT_EQ(depts.size(), 2u);
            EXPECT_EQ(depts.front().Kind, 2);
            EXPECT_EQ(depts.front().Name, u"R&D");
            EXPECT_EQ(depts.front().ParentID, u"0");
            EXPECT_EQ(depts.back().ID, u"");
        })));

    // OccupiedUserID ends up in UserID; the right's type and index are not in the text and read as
    // 0.
    ASSERT_TRUE((DispatchSessionMsg<int32_t, OperateRightsData>(
        Decode("<cmd id=\"6630\"><Result val=\"1\" /><Operation val=\"2\" /><OccupiedUserID val=\"44\" /></cmd>"),
        [&](int32_t& result, OperateRightsData& data) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(data.Operation, 2);
            EXPECT_EQ(data.UserID, 44u);
            EXPECT_EQ(data.RightType, 0);
            EXPECT_EQ(data.RightIndex, 0);
        })));
}

TEST(RightsReaders, ApplicationForAudioOrVideo)
{
    uint32_t mask = 0;
    ApplyAVRightInfo info;
    auto read = [&](const std::string& text) {
        return DispatchSessionMsg<uint32_t, ApplyAVRightInfo>(Decode(text), [&](uint32_t& m, ApplyAVRightInfo& i) {
            mask = m;
            info = i;
        });
    };
    // The mask tells which kinds are present, however many elements there are. Two Audio elements
    // leave just the first one's id 3, while the Video elements are collected in a map keyed by
    // id.
    ASSERT_TRUE(read("<cmd id=\"6642\"><DstUserID val=\"7\" /><SrcUserID val=\"8\" /><Audio><ID val=\"3\" /></Audio>"
                     "<Audio><ID val=\"4\" /></Audio><Video><ID val=\"2\" /></Video><Video /><Type val=\"1\" /></cmd>"));
    EXPECT_EQ(mask, kApplyAVRightAudio | kApplyAVRightVideo);
    EXPECT_EQ(info.DstUserID, 7u);
    EXPECT_EQ(info.SrcUserID, 8u);
    EXPECT_EQ(info.Audio.ID, 3); // the first Audio element
    ASSERT_EQ(info.Video.size(), 2u);
    EXPECT_EQ(info.Video.at(255).ID, 255); // a Video without ID lands under 255
    EXPECT_EQ(info.Video.at(2).ID, 2);
    EXPECT_EQ(info.Type, 1);
    EXPECT_EQ(info.Result, 0);

    // Without Audio or Video the mask is 0, yet the command is valid and carries its result.
    ASSERT_TRUE(read("<cmd id=\"6643\"><DstUserID val=\"7\" /><Result val=\"-1\" /></cmd>"));
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(info.Result, -1);
    // DstUserID is required for both the application and the answer, and 0 counts as missing.
    EXPECT_FALSE(read("<cmd id=\"6643\"><DstUserID val=\"0\" /></cmd>"));
    EXPECT_FALSE(read("<cmd id=\"6642\"><SrcUserID val=\"1\" /></cmd>"));
}

// Compares whole strings, so the order of the elements is part of what is checked, not just their
// values.
TEST(RightsWriters, WireForm)
{
    EXPECT_EQ(Written(WriteAllowKnockUserReq, 5u, 1), "<cmd id=\"6504\"><UserID val=\"5\" /><Allow val=\"1\" /></cmd>");
    // The uint8_t must come out as the digit 3, not as the character with that code.
    EXPECT_EQ(Written(WriteRequestChairRightsReq, uint8_t{3}, std::u16string(u"pw")),
              "<cmd id=\"6511\"><ChairRight val=\"3\" /><ChairPwd val=\"pw\" /></cmd>");
    EXPECT_EQ(Written(WriteMeetingSilentReq, 9u), "<cmd id=\"6514\"><SrcUserID val=\"9\" /></cmd>");
    EXPECT_EQ(Written(WriteQueryDeptInfoReq), "<cmd id=\"6528\" />");
    OperateRightsData rights{1, 2, 3, 4};
    EXPECT_EQ(Written(WriteQueryOperateRightsReq, rights),
              "<cmd id=\"6530\"><Operation val=\"1\" /><RightType val=\"2\" /><UserID val=\"3\" />"
              "<RightIndex val=\"4\" /></cmd>");

    std::list<std::u16string> codes{u"host", u"attendee"};
    // Listed out of order deliberately visible in the output: std::set sorts, so Chat is written
    // before KickUser.
    Names granted{u"KickUser", u"Chat"}, denied{u"Audio"}, none;
    // All role codes come first, then the granted names with 1, then the denied ones with 0.
    EXPECT_EQ(Written(WriteSetRolePermissionReq, codes, granted, denied),
              "<cmd id=\"6532\"><RoleCode val=\"host\" /><RoleCode val=\"attendee\" /><Chat val=\"1\" />"
              "<KickUser val=\"1\" /><Audio val=\"0\" /></cmd>");
    // Without a changed permission, without a role code or, further down, with user id 0, there is
    // no target or no change, and the writer produces nothing at all.
    EXPECT_EQ(Written(WriteSetRolePermissionReq, codes, none, none), "");
    EXPECT_EQ(Written(WriteSetRolePermissionReq, std::list<std::u16string>{}, granted, denied), "");
    EXPECT_EQ(Written(WriteSetUserPermissionReq, 12u, none, denied),
              "<cmd id=\"6535\"><UserID val=\"12\" /><Audio val=\"0\" /></cmd>");
    EXPECT_EQ(Written(WriteSetUserPermissionReq, 0u, granted, denied), "");
    // A name whose tag needs 64 bytes or more with its terminator is left out, the rest goes.
    Names withLong{std::u16string(62, u'x'), std::u16string(63, u'y'), u"Chat"};
    // 62 letters and the terminator make 63 bytes and fit; 63 letters make 64 and are dropped. The
    // limit is in bytes, not characters: the 21 characters of the next check take three bytes each
    // in UTF-8, which again makes 64 with the terminator.
    EXPECT_EQ(Written(WriteSetUserPermissionReq, 1u, withLong, none),
              "<cmd id=\"6535\"><UserID val=\"1\" /><Chat val=\"1\" /><" + std::string(62, 'x') + " val=\"1\" /></cmd>");
    // Only names without a tag: nothing to send.
    EXPECT_EQ(Written(WriteSetUserPermissionReq, 1u, Names{std::u16string(21, u'\u4e2d')}, none), "");
    // The role writer follows the same rule: once its single name is dropped, the role codes alone
    // are not sent.
    EXPECT_EQ(Written(WriteSetRolePermissionReq, codes, none, Names{std::u16string(70, u'z')}), "");

    ApplyAVRightInfo info;
    info.SrcUserID = 1;
    info.DstUserID = 2;
    info.Audio.ID = 5;
    info.Type = 3;
    info.Result = 4;
    // The mask decides whether there is anything to ask for. With 0 nothing is written, although
    // both users and an audio id are set.
    EXPECT_EQ(Written(WriteApplyAVRightReq, 0u, info), "");
    // Video asked for with an empty map: no Video element.
    EXPECT_EQ(Written(WriteApplyAVRightReq, kApplyAVRightVideo, info),
              "<cmd id=\"6542\"><SrcUserID val=\"1\" /><DstUserID val=\"2\" /><Type val=\"3\" /></cmd>");
    // Filled in the order 9, 1, but written as 1, 9, following the order of the map's keys.
    info.Video[9].ID = 9;
    info.Video[1].ID = 1;
    // With both bits set, Audio comes before the Video elements. The answer ends with Result,
    // which the application above leaves out although the field holds 4.
    EXPECT_EQ(Written(WriteAnswerApplyAVRightReq, kApplyAVRightAudio | kApplyAVRightVideo, info),
              "<cmd id=\"6543\"><SrcUserID val=\"1\" /><DstUserID val=\"2\" /><Audio><ID val=\"5\" /></Audio>"
              "<Video><ID val=\"1\" /></Video><Video><ID val=\"9\" /></Video><Type val=\"3\" /><Result val=\"4\" />"
              "</cmd>");
}

} // namespace
