// Room-state writers and readers over small XML fixtures.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "protocol/MeetingRoomStateProtocol.h"
#include "RoomStateTestUtil.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionEventProcess.h"

using namespace meetingcore;
using roomstatetest::Cmd;
using roomstatetest::Text;

namespace {

// Collects what the 6610 reader delivers. The given flag is kept apart from the mask because a
// message with a mask of 0 is still a message.
struct RoomState {
    bool given = false;
    uint32_t source = 0;
    uint32_t mask = 0;
    RoomInfo room;
};

// Copies the three payload values out of the callback, since they are only references there. When
// nothing is dispatched, given is false and the rest keeps its defaults.
RoomState Read6610(const std::string& body)
{
    RoomState out;
    auto cmd = Cmd(body);
    out.given = DispatchSessionMsg<uint32_t, uint32_t, RoomInfo>(
        ReadSetRoomInfoStateRsp(cmd.get()), [&](uint32_t& src, uint32_t& mask, RoomInfo& room) {
            out.source = src;
            out.mask = mask;
            out.room = room;
        });
    return out;
}

// Builds one element such as <Lock val="1" />. Negative numbers work too, which the Error case
// below uses.
std::string V(const char* key, int value)
{
    return std::string("<") + key + " val=\"" + std::to_string(value) + "\" />";
}

} // namespace

TEST(RoomInfoState, NotificationMaskTable)
{
    // Each row gives a body, the change mask it must produce and at most one field to check. The
    // mask tells which keys were present, not which switches are on, so a Lock of 0 still sets
    // 0x1.
    struct Case {
        const char* what;
        std::string body;
        uint32_t mask;
        // A pointer to member lets the table name a field of RoomInfo without having an object;
        // the loop applies it to the record that was read.
        uint8_t RoomInfo::*field; // the field the key fills (null: none)
        // The value after narrowing to 8 bits: Mode 258 is 256 + 2, so 2 is expected.
        int value;
    } cases[] = {
        {"Lock", V("Lock", 1), 0x1, &RoomInfo::Lock, 1},
        {"Mode", V("Mode", 3), 0x2, &RoomInfo::Mode, 3},
        {"chat check", V("EnableChatMsgCheck", 1), 0x4, &RoomInfo::EnableChatMsgCheck, 1},
        {"send file", V("EnableSendFile", 1), 0x8, &RoomInfo::EnableSendFile, 1},
        {"keep video", V("EnableKeepVideo", 1), 0x10, &RoomInfo::EnableKeepVideo, 1},
        {"H323", V("H323VideoMode", 2), 0x40, &RoomInfo::H323VideoMode, 2},
        {"assist user", V("EnableAssistUser", 1), 0x400, &RoomInfo::EnableAssistUser, 1},
        {"server record", V("ServerRecordStatus", 1), 0x800, &RoomInfo::ServerRecordStatus, 1},
        {"force AV", V("EnableForceOperateUserAV", 1), 0x1000, &RoomInfo::EnableForceOperateUserAV, 1},
        {"a switch of 0 still sets its bit", V("Lock", 0), 0x1, &RoomInfo::Lock, 0},
        {"8-bit fields keep the low byte", V("Mode", 258), 0x2, &RoomInfo::Mode, 2},
        {"Error has no bit", V("Error", 5), 0, nullptr, 0},
        {"record type without status: no bit", V("ServerRecordType", 2), 0, nullptr, 0},
        {"nothing", "", 0, nullptr, 0},
        {"every switch", V("Lock", 1) + V("Mode", 1) + V("EnableChatMsgCheck", 1) + V("EnableSendFile", 1) +
                             V("EnableKeepVideo", 1) + V("H323VideoMode", 1) + V("EnableAssistUser", 1) +
                             V("ServerRecordStatus", 1) + V("EnableForceOperateUserAV", 1),
         0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x400 | 0x800 | 0x1000, nullptr, 0},
    };
    // The fields that must stay 0 unless the row names them. ServerRecordType and Type3Flag are
    // listed too, although no row expects a value in them.
    const uint8_t RoomInfo::*all[] = {&RoomInfo::Lock, &RoomInfo::Mode, &RoomInfo::EnableChatMsgCheck,
                                      &RoomInfo::EnableSendFile, &RoomInfo::EnableKeepVideo, &RoomInfo::H323VideoMode,
                                      &RoomInfo::EnableAssistUser, &RoomInfo::ServerRecordStatus,
                                      &RoomInfo::EnableForceOperateUserAV, &RoomInfo::ServerRecordType,
                                      &RoomInfo::Type3Flag};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoomState s = Read6610(c.body);
        // Even the empty body gives a message, so a notification without known keys is delivered
        // with mask 0.
        ASSERT_TRUE(s.given);
        EXPECT_EQ(s.mask, c.mask);
        EXPECT_EQ(s.mask & 0x20, 0u) << "the reader never sets the type-3 bit";
        if (c.field) {
            // Member access binds tighter than the .* operator, so this reads the field that
            // c.field selects from s.room without further parentheses.
            EXPECT_EQ(s.room.*c.field, c.value);
        }
        // The row with all nine switches is left out here: it fills many fields but names none, so
        // the zero check would fail on each of them.
        if (c.mask != (0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x400 | 0x800 | 0x1000)) {
            for (auto f : all)
                if (f != c.field) {
                    EXPECT_EQ(s.room.*f, 0);
                }
        }
    }
}

TEST(RoomInfoState, SourceErrorAndRecordingFields)
{
    RoomState s = Read6610(V("SrcUserID", 77) + V("Error", -3) + V("ServerRecordStatus", 1) +
                           V("ServerRecordType", 2) + V("RecordStartTime", 123456));
    EXPECT_EQ(s.source, 77u);
    EXPECT_EQ(s.room.Error, -3);
    // Only the status sets a bit. Error, record type and start time are delivered in the record
    // without one, so a receiver that looks at the mask alone does not see them.
    EXPECT_EQ(s.mask, 0x800u);
    EXPECT_EQ(s.room.ServerRecordType, 2);
    EXPECT_EQ(s.room.RecordStartTime, 123456);

    // Type and start time are read only together with the status.
    s = Read6610(V("ServerRecordType", 2) + V("RecordStartTime", 9));
    EXPECT_EQ(s.mask, 0u);
    // Without ServerRecordStatus the reader skips both accompanying keys, so their values 2 and 9
    // do not reach the record.
    EXPECT_EQ(s.room.ServerRecordType, 0);
    EXPECT_EQ(s.room.RecordStartTime, 0);

    // Only Lock: the other switches of the record stay 0, the login defaults do not apply.
    s = Read6610(V("Lock", 1));
    EXPECT_EQ(s.source, 0u);
    EXPECT_EQ(s.room.EnableAssistUser, 0);
    EXPECT_EQ(s.room.EnableSendFile, 0);
    EXPECT_EQ(s.room.EnableMultiDataSharer, 0);

    EXPECT_FALSE(ReadSetRoomInfoStateRsp(nullptr));
}

TEST(RoomInfoState, RequestWritesTheMaskedSwitchesInOrder)
{
    RoomInfo room;
    // The switches get the distinct values 1 to 9, so a writer that mixed up two fields would show
    // a wrong number in the text.
    room.Lock = 1;
    room.Mode = 2;
    room.EnableChatMsgCheck = 3;
    room.EnableSendFile = 4;
    room.EnableKeepVideo = 5;
    room.H323VideoMode = 6;
    room.EnableAssistUser = 7;
    room.ServerRecordStatus = 8;
    room.EnableForceOperateUserAV = 9;
    // The full mask writes eight keys, not nine: EnableForceOperateUserAV holds 9, but no such
    // value appears. The keys follow a fixed order that does not depend on the caller.
    struct Case {
        uint32_t mask;
        const char* text;
    } cases[] = {
        {0x1, "<cmd id=\"6510\"><Lock val=\"1\" /></cmd>"},
        {0x800 | 0x1, "<cmd id=\"6510\"><Lock val=\"1\" /><ServerRecordStatus val=\"8\" /></cmd>"},
        {0xFFFFFFFF,
         "<cmd id=\"6510\"><Lock val=\"1\" /><Mode val=\"2\" /><EnableChatMsgCheck val=\"3\" />"
         "<EnableSendFile val=\"4\" /><EnableKeepVideo val=\"5\" /><H323VideoMode val=\"6\" />"
         "<EnableAssistUser val=\"7\" /><ServerRecordStatus val=\"8\" /></cmd>"},
        // Bits without a request key write nothing (force-AV is notification only).
        {0x20 | 0x80 | 0x1000 | 0x2000, "<cmd id=\"6510\" />"},
    };
    for (const Case& c : cases) {
        TiXmlElement cmd("cmd");
        ASSERT_TRUE(WriteSetRoomInfoStateReq(&cmd, c.mask, room));
        EXPECT_EQ(Text(&cmd), c.text) << std::hex << c.mask;
    }
    TiXmlElement cmd("cmd");
    // A mask of 0 is refused before the element is touched, so not even the id is set. A mask with
    // only unknown bits, by contrast, succeeds and gives a command without children.
    EXPECT_FALSE(WriteSetRoomInfoStateReq(&cmd, 0, room));
    EXPECT_EQ(Text(&cmd), "<cmd />");
}

TEST(RoomStateWriters, WireForms)
{
    // Each row pairs a writer call with the exact text it must give, so element order is checked
    // too. The invite code and the web control requests share id 6534 and differ only in their
    // child element.
    struct Case {
        const char* what;
        // Wrapping the call hides the writers' different parameters, so the loop can run each one
        // twice: once on a real element and once on null.
        std::function<bool(TiXmlElement*)> write;
        const char* text;
    } cases[] = {
        {"logout", [](TiXmlElement* c) { return WriteLogoutMeetingReq(c, 1001, 1234, "node-1"); },
         "<cmd id=\"6505\"><UserID val=\"1001\" /><RoomID val=\"1234\" /><RoomSrvNodeID val=\"node-1\" /></cmd>"},
        {"start", [](TiXmlElement* c) { return WriteStartMeetingReq(c); }, "<cmd id=\"6517\" />"},
        {"close", [](TiXmlElement* c) { return WriteCloseMeetingReq(c, 2, u"会议结束"); },
         "<cmd id=\"6507\"><Reason val=\"2\" /><Description val=\"会议结束\" /></cmd>"},
        {"multi sharer", [](TiXmlElement* c) { return WriteSetRoomMultiSharerReq(c, true, false, 7); },
         "<cmd id=\"6538\"><EnableMultiDataSharer val=\"1\" /><Force val=\"0\" /><UserID val=\"7\" /></cmd>"},
        {"language", [](TiXmlElement* c) { return WriteSetUserLanguageReq(c, 9, u"zh-CN"); },
         "<cmd id=\"6540\"><UserID val=\"9\" /><Language val=\"zh-CN\" /></cmd>"},
        {"renegotiate",
         [](TiXmlElement* c) {
             RoomLayoutAbility a;
             // OwnLayouts goes out as the Code key inside Layout; the reader for 6660 looks for
             // the same nesting.
             a.OwnLayouts = "W1,WV4";
             a.ScreenCount = 2;
             return WriteSetLayoutAbilityRenegotiateReq(c, a);
         },
         "<cmd id=\"6560\"><Layout><Code val=\"W1,WV4\" /><ScreenCount val=\"2\" /></Layout></cmd>"},
        {"user abilities", [](TiXmlElement* c) { return WriteQueryClientUserSupportAbilityReq(c, 5); },
         "<cmd id=\"6544\"><UserID val=\"5\" /></cmd>"},
        {"ability users", [](TiXmlElement* c) { return WriteQuerySupportAbilityUserListReq(c, u"Subtitle"); },
         "<cmd id=\"6545\"><Feature val=\"Subtitle\" /></cmd>"},
        {"invite code", [](TiXmlElement* c) { return WriteQueryRoomInviteCodeReq(c); },
         "<cmd id=\"6534\"><InviteCode val=\"1\" /></cmd>"},
        {"web control",
         [](TiXmlElement* c) { return WriteQueryMeetingWebCtrlUrlReq(c, WebCtrlUrlParam{"cid", "tok", "bearer"}); },
         "<cmd id=\"6534\"><WebCtrlUrl><ClientId val=\"cid\" /><Token val=\"tok\" /><TokenType val=\"bearer\" />"
         "</WebCtrlUrl></cmd>"},
        {"watermark", [](TiXmlElement* c) { return WriteSetWaterMarkReq(c, 1, 30); },
         "<cmd id=\"6519\"><DataItem><ItemID val=\"0\" /><RoomData><msg id=\"6750\"><WaterMarkState val=\"1\" />"
         "<Timer val=\"30\" /></msg></RoomData></DataItem></cmd>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiXmlElement cmd("cmd");
        ASSERT_TRUE(c.write(&cmd));
        EXPECT_EQ(Text(&cmd), c.text);
        EXPECT_FALSE(c.write(nullptr)) << "no element, nothing to send";
    }
}

TEST(RoomStateReaders, SmallNotifications)
{
    // 6607: Reason required; the text is always empty.
    EXPECT_FALSE(ReadCloseMeetingRsp(Cmd("").get()));
    EXPECT_DISPATCH(DispatchSessionMsg<int32_t, std::u16string>(
        ReadCloseMeetingRsp(Cmd(V("Reason", 4) + "<Description val=\"x\" />").get()),
        [](int32_t& reason, std::u16string& text) {
            // The body does contain a Description of x, but the reader does not pass it on.
            EXPECT_EQ(reason, 4);
            EXPECT_TRUE(text.empty());
        }));

    // 6638 defaults.
    EXPECT_DISPATCH(DispatchSessionMsg<int32_t, bool, bool, uint32_t>(
        ReadSetRoomMultiSharerRsp(Cmd("").get()), [](int32_t& result, bool& enable, bool& force, uint32_t& src) {
            // No key is required here. A missing Result gives -1, which keeps it apart from a
            // received 0, and both switches default to false.
            EXPECT_EQ(result, -1);
            EXPECT_FALSE(enable);
            EXPECT_FALSE(force);
            EXPECT_EQ(src, 0u);
        }));
    EXPECT_DISPATCH(DispatchSessionMsg<int32_t, bool, bool, uint32_t>(
        ReadSetRoomMultiSharerRsp(
            Cmd(V("Result", 0) + V("EnableMultiDataSharer", 2) + V("Force", 1) + V("SrcUserID", 8)).get()),
        [](int32_t& result, bool& enable, bool& force, uint32_t& src) {
            EXPECT_EQ(result, 0);
            // The fixture sends 2, so the switch is converted by testing for non-zero and not by
            // comparing with 1.
            EXPECT_TRUE(enable);
            EXPECT_TRUE(force);
            EXPECT_EQ(src, 8u);
        }));

    // 6637: only the first ServerRecord counts, its Error is required.
    EXPECT_FALSE(ReadServerRecordRsp(Cmd(V("Error", 3)).get()));
    // The first ServerRecord has no Error, and the reader gives up there instead of moving on to
    // the second one.
    EXPECT_FALSE(ReadServerRecordRsp(Cmd("<ServerRecord />" "<ServerRecord><Error val=\"3\" /></ServerRecord>").get()));
    EXPECT_DISPATCH(DispatchSessionMsg<uint32_t>(ReadServerRecordRsp(Cmd("<ServerRecord><Error val=\"3\" /></ServerRecord>").get()),
                                             [](uint32_t& e) { EXPECT_EQ(e, 3u); }));

    // 6618: defaults, and no message without a text.
    EXPECT_FALSE(ReadSysMsgRsp(Cmd(V("ID", 1)).get()));
    // An empty text gives no message here, unlike in the chat reader, where an empty text is still
    // delivered.
    EXPECT_FALSE(ReadSysMsgRsp(Cmd("<Msg val=\"\" />").get()));
    EXPECT_FALSE(ReadSysMsgRsp(Cmd("<Msg val=\"\xC3\x28\" />").get())) << "invalid UTF-8 drops the message";
    // The text is far longer than a usual notice, so a fixed buffer in the conversion would show
    // up as a smaller size below.
    std::string longText(3000, 'a');
    EXPECT_DISPATCH(DispatchSessionMsg<SystemMsg>(ReadSysMsgRsp(Cmd("<Msg val=\"" + longText + "\" />").get()),
                                              [&](SystemMsg& m) {
                                                  EXPECT_EQ(m.Type, 1);
                                                  EXPECT_EQ(m.ID, 0);
                                                  EXPECT_EQ(m.Msg.size(), longText.size()) << "long texts are kept whole";
                                              }));
    EXPECT_DISPATCH(DispatchSessionMsg<SystemMsg>(ReadSysMsgRsp(Cmd(V("ID", 3) + V("Type", 2) + "<Msg val=\"系统维护\" />").get()),
                                              [](SystemMsg& m) {
                                                  EXPECT_EQ(m.ID, 3);
                                                  EXPECT_EQ(m.Type, 2);
                                                  EXPECT_EQ(m.Msg, u"系统维护");
                                              }));

    // 6640.
    EXPECT_DISPATCH(DispatchSessionMsg<uint32_t, uint32_t, std::u16string>(
        ReadSetUserLanguageRsp(Cmd(V("SrcUserID", 1) + V("UserID", 2) + "<Language val=\"日本語\" />").get()),
        [](uint32_t& src, uint32_t& user, std::u16string& language) {
            EXPECT_EQ(src, 1u);
            EXPECT_EQ(user, 2u);
            EXPECT_EQ(language, u"日本語");
        }));

    // 6660.
    EXPECT_FALSE(ReadLayoutAbilityRenegotiateRsp(Cmd("<Code val=\"W1\" />").get()));
    // The code must be inside a Layout element, and only the first Layout is read, so the x of the
    // second is ignored.
    EXPECT_DISPATCH(DispatchSessionMsg<std::string>(
        ReadLayoutAbilityRenegotiateRsp(Cmd("<Layout><Code val=\"W1,WV4\" /></Layout><Layout><Code val=\"x\" /></Layout>").get()),
        [](std::string& code) { EXPECT_EQ(code, "W1,WV4"); }));
    // An empty Layout is enough for a message and gives an empty code. A handler must therefore
    // expect an empty string.
    EXPECT_DISPATCH(DispatchSessionMsg<std::string>(ReadLayoutAbilityRenegotiateRsp(Cmd("<Layout />").get()),
                                                [](std::string& code) { EXPECT_EQ(code, ""); }));

    // 6644 / 6645.
    EXPECT_FALSE(ReadQueryClientUserSupportAbilityRsp(Cmd(V("UserID", 4) + "<SupportFeatures val=\"\" />").get()));
    EXPECT_FALSE(ReadQueryClientUserSupportAbilityRsp(Cmd(V("UserID", 4)).get()));
    EXPECT_DISPATCH(DispatchSessionMsg<uint32_t, std::u16string>(
        ReadQueryClientUserSupportAbilityRsp(Cmd("<SupportFeatures val=\"Subtitle,Translate\" />").get()),
        [](uint32_t& user, std::u16string& features) {
            // UserID may be missing and then gives 0, while the feature text is required and must
            // not be empty.
            EXPECT_EQ(user, 0u);
            EXPECT_EQ(features, u"Subtitle,Translate");
        }));
    EXPECT_FALSE(ReadQuerySupportAbilityUserListRsp(Cmd("<Feature val=\"\" />").get()));
    EXPECT_DISPATCH(DispatchSessionMsg<std::u16string, std::u16string>(
        ReadQuerySupportAbilityUserListRsp(Cmd("<Feature val=\"Subtitle\" /><UserList val=\"1,2\" />").get()),
        [](std::u16string& feature, std::u16string& users) {
            EXPECT_EQ(feature, u"Subtitle");
            EXPECT_EQ(users, u"1,2");
        }));
}

TEST(RoomStateReaders, VideoOSD)
{
    // Both UserName and DateTime have to be present. Either one alone gives no message, but an
    // empty element is enough.
    EXPECT_FALSE(ReadVideoOSDParamRsp(Cmd("<UserName />").get()));
    EXPECT_FALSE(ReadVideoOSDParamRsp(Cmd("<DateTime />").get()));
    EXPECT_DISPATCH(DispatchSessionMsg<VideoOSDParam>(
        ReadVideoOSDParamRsp(Cmd("<UserName>" + V("Pos", 3) + V("Size", 2) + V("Color", 255) + "</UserName><DateTime />").get()),
        [](VideoOSDParam& p) {
            EXPECT_EQ(p.UserName.Pos, 3);
            EXPECT_EQ(p.UserName.Size, 2);
            EXPECT_EQ(p.UserName.Color, 255u);
            // An empty DateTime gets position 1, while Second, which is absent from the body,
            // stays at 0 in all its fields. The two cases can thus be told apart by Pos.
            EXPECT_EQ(p.DateTime.Pos, 1);
            EXPECT_EQ(p.DateTime.Size, 0);
            EXPECT_EQ(p.Second.Pos, 0);
            EXPECT_EQ(p.Second.Size, 0);
            EXPECT_EQ(p.Second.Color, 0u);
        }));
}

TEST(RoomStateReaders, RoomProperties)
{
    // Turns the decoded properties into a short string of their keys, where an exclamation mark
    // would follow a key whose message is null. The map is sorted, so the result does not depend
    // on the order of the elements.
    auto keys = [](const std::string& body) {
        std::string out;
        // The result is not checked, so a missing message and an empty map both give an empty
        // string. The temporary command lives until the end of this statement, which covers the
        // callback.
        DispatchSessionMsg<std::map<uint32_t, std::shared_ptr<SessionMsg>>>(
            ReadQueryRoomPropertyRsp(Cmd(body).get()), [&](std::map<uint32_t, std::shared_ptr<SessionMsg>>& items) {
                for (auto& item : items) out += std::to_string(item.first) + (item.second ? "" : "!");
            });
        return out;
    };
    EXPECT_EQ(keys(""), "");
    EXPECT_EQ(keys("<WebCtrlUrl val=\"https://ctl.example/room\" />"), "2");
    // An empty value and a missing one are both skipped, so neither key gets an entry in the map.
    EXPECT_EQ(keys("<InviteCode val=\"\" /><WebCtrlUrl />"), "");
    // Reads as keys 0 and 2: the invite code is stored under 0 and the control address under 2.
    EXPECT_EQ(keys("<InviteCode val=\"8812\" /><WebCtrlUrl val=\"u\" />"), "02");
    // The end marker alone also fills key 1, the same key that VideoPolling uses in the next
    // check.
    EXPECT_EQ(keys("<VideoPollingEnd />"), "1");
    EXPECT_EQ(keys("<WebCtrlUrl val=\"u\" /><VideoPolling val=\"2\"><Name val=\"p\" /></VideoPolling>"
                   "<InviteCode val=\"1\" />"),
              "012");

    DispatchSessionMsg<std::map<uint32_t, std::shared_ptr<SessionMsg>>>(
        ReadQueryRoomPropertyRsp(Cmd("<InviteCode val=\"邀请8812\" /><WebCtrlUrl val=\"https://c/x?a=1&amp;b=2\" />").get()),
        [](std::map<uint32_t, std::shared_ptr<SessionMsg>>& items) {
            // Each property is itself a message with its own payload type: a map of strings under
            // 0 and a plain string under 2. A handler has to pick the type by the key.
            EXPECT_DISPATCH(DispatchSessionMsg<std::map<std::u16string, std::u16string>>(
                items[0], [](std::map<std::u16string, std::u16string>& codes) {
                    ASSERT_EQ(codes.size(), 1u);
                    // The element carries only a value; the reader adds the name Default under
                    // which it is stored.
                    EXPECT_EQ(codes[u"Default"], u"邀请8812");
                }));
            // The parser has already turned the escaped ampersand back into a plain one, so the
            // address can be used as it is.
            EXPECT_DISPATCH(DispatchSessionMsg<std::string>(
                items[2], [](std::string& url) { EXPECT_EQ(url, "https://c/x?a=1&b=2"); }));
        });
}

TEST(RoomStateReaders, RoomDataAndWaterMarkRoundTrip)
{
    TiXmlElement written("cmd");
    ASSERT_TRUE(WriteSetWaterMarkReq(&written, 1, 45));
    EXPECT_DISPATCH(DispatchSessionMsg<uint32_t, std::shared_ptr<SessionMsg>>(
        ReadRoomDataRsp(&written), [](uint32_t& id, std::shared_ptr<SessionMsg>& inner) {
            // The id reported is that of the inner msg element, 6750, and not the 6519 of the
            // command around it.
            EXPECT_EQ(id, 6750u);
            EXPECT_DISPATCH(DispatchSessionMsg<int32_t, int32_t>(inner, [](int32_t& state, int32_t& timer) {
                EXPECT_EQ(state, 1);
                EXPECT_EQ(timer, 45);
            }));
        }));

    EXPECT_DISPATCH(DispatchSessionMsg<uint32_t, std::shared_ptr<SessionMsg>>(
        ReadRoomDataRsp(Cmd("<DataItem><RoomData><msg id=\"6751\" /></RoomData></DataItem>").get()),
        [](uint32_t& id, std::shared_ptr<SessionMsg>& inner) {
            EXPECT_EQ(id, 6751u);
            // An inner id without a decoder is still passed on, but with a null message. Handlers
            // have to test the pointer before using it.
            EXPECT_FALSE(inner);
        }));
    // Each body breaks one condition: a watermark without Timer, a msg without id, an id that is
    // not a number, a missing RoomData or DataItem level, and a first DataItem that is empty.
    const char* none[] = {
        "<DataItem><RoomData><msg id=\"6750\"><WaterMarkState val=\"1\" /></msg></RoomData></DataItem>",
        "<DataItem><RoomData><msg /></RoomData></DataItem>",
        "<DataItem><RoomData><msg id=\"x\" /></RoomData></DataItem>",
        "<DataItem><msg id=\"6751\" /></DataItem>",
        "<RoomData><msg id=\"6751\" /></RoomData>",
        // Only the first DataItem counts.
        "<DataItem /><DataItem><RoomData><msg id=\"6751\" /></RoomData></DataItem>",
    };
    for (const char* body : none) EXPECT_FALSE(ReadRoomDataRsp(Cmd(body).get())) << body;
}

TEST(TranslateInfoReader, FirstEntryPerUserAndEndInAnyCase)
{
    // The fixture repeats user 5, writes one language element in lower case and without a UserID,
    // and adds an unknown element that must be skipped.
    auto cmd = Cmd("<Language>" + V("UserID", 5) + "<SrcCode val=\"zh\" /><SrcDesc val=\"中文\" />"
                   "<DstCode val=\"en\" /><DstDesc val=\"English\" /></Language>"
                   "<Language>" + V("UserID", 5) + "<SrcCode val=\"fr\" /></Language>"
                   "<language><DstCode val=\"de\" /></language><Other /><end />");
    EXPECT_DISPATCH(DispatchSessionMsg<TranslateInfoMap, bool>(
        ReadTranslateInfoRsp(cmd.get()), [](TranslateInfoMap& map, bool& end) {
            EXPECT_TRUE(end);
            // Two entries remain: user 5 from the first element and user 0 from the one without an
            // id. The second element for user 5 is dropped, so its fr does not replace zh.
            ASSERT_EQ(map.size(), 2u);
            EXPECT_EQ(map[5].SrcCode, u"zh");
            EXPECT_EQ(map[5].SrcDesc, u"中文");
            EXPECT_EQ(map[5].DstCode, u"en");
            EXPECT_EQ(map[5].UserID, 5u);
            EXPECT_EQ(map[0].DstCode, u"de") << "UserID 0 when absent";
        }));
    EXPECT_DISPATCH(DispatchSessionMsg<TranslateInfoMap, bool>(ReadTranslateInfoRsp(Cmd("").get()),
                                                           [](TranslateInfoMap& map, bool& end) {
                                                               // An empty command is still a message, with no
                                                               // entries and the end flag off, so a receiver goes
                                                               // on waiting for more.
                                                               EXPECT_TRUE(map.empty());
                                                               EXPECT_FALSE(end);
                                                           }));
}

TEST(ProductFunctionsReader, NestedElementsAreFlattened)
{
    // B lies inside A and carries the Attr element. Nesting is how the parent is expressed; the
    // map itself is flat and keeps the relation only as ParentName.
    auto cmd = Cmd("<A val=\"1\"><B val=\"0\"><Attr><x val=\"1\" /></Attr></B></A>");
    EXPECT_DISPATCH(DispatchSessionMsg<ProductFunctionMap, bool>(
        ReadProductFunctionsRsp(cmd.get()), [](ProductFunctionMap& map, bool& end) {
            EXPECT_FALSE(end);
            // Attr and its child are not functions, so only A and B are counted.
            ASSERT_EQ(map.size(), 2u);
            EXPECT_TRUE(map[u"A"].Enabled);
            EXPECT_TRUE(map[u"A"].ParentName.empty());
            // The attributes belong to the directly enclosing function B; the outer A must not
            // pick them up.
            EXPECT_TRUE(map[u"A"].Attributes.empty());
            EXPECT_FALSE(map[u"B"].Enabled);
            EXPECT_EQ(map[u"B"].ParentName, u"A");
            ASSERT_EQ(map[u"B"].Attributes.size(), 1u);
            EXPECT_EQ(map[u"B"].Attributes[u"x"], u"1");
        }));
}

TEST(ProductFunctionsReader, AttributesEndAndRepeats)
{
    // Mixes the special names in different cases: Attr, ATTR and END must all be recognised, since
    // otherwise they would appear as functions and raise the count of three below.
    auto cmd = Cmd("<Chat val=\"1\"><Attr><Renders val=\"hide\" /><Renders val=\"set_ash\" /><Tip /></Attr>"
                   "<Attr><Second val=\"1\" /></Attr><ATTR><y /></ATTR><PrivateChat val=\"-1\" /></Chat>"
                   "<Chat val=\"0\" /><Video /><END />");
    EXPECT_DISPATCH(DispatchSessionMsg<ProductFunctionMap, bool>(
        ReadProductFunctionsRsp(cmd.get()), [](ProductFunctionMap& map, bool& end) {
            EXPECT_TRUE(end);
            ASSERT_EQ(map.size(), 3u);
            const ProductFunctions& chat = map[u"Chat"];
            EXPECT_TRUE(chat.Enabled) << "the first record of a name stays";
            // Renders and Tip remain. The second Renders does not replace the first, and Second
            // and y come from later attribute elements that are ignored.
            ASSERT_EQ(chat.Attributes.size(), 2u) << "only the first Attr element counts";
            EXPECT_EQ(chat.Attributes.at(u"Renders"), u"hide");
            EXPECT_EQ(chat.Attributes.at(u"Tip"), u"");
            // The value is -1, so a function is not enabled by just any non-zero number, unlike
            // the 6638 switch above.
            EXPECT_FALSE(map[u"PrivateChat"].Enabled);
            EXPECT_EQ(map[u"PrivateChat"].ParentName, u"Chat");
            EXPECT_FALSE(map[u"Video"].Enabled) << "no val counts as 0";
        }));
}

TEST(ProductFunctionsReader, NestingDepthIsBounded)
{
    // 40 levels F1 > F2 > ... > F40: the reader keeps the first kMaxProductFunctionDepth levels.
    std::string body;
    // Opens all levels first and closes them in reverse order below, which gives a single chain
    // with one function per level.
    for (int i = 1; i <= 40; ++i) body += "<F" + std::to_string(i) + " val=\"1\">";
    for (int i = 40; i >= 1; --i) body += "</F" + std::to_string(i) + ">";
    auto cmd = Cmd(body);
    ASSERT_TRUE(cmd);
    EXPECT_DISPATCH(DispatchSessionMsg<ProductFunctionMap, bool>(
        ReadProductFunctionsRsp(cmd.get()), [](ProductFunctionMap& map, bool&) {
            // With one function per level the size equals the depth limit. The names checked below
            // fix that limit at 32, so changing the constant means changing F32 and F33 here as
            // well. Deeper levels are dropped without rejecting the message.
            EXPECT_EQ(map.size(), static_cast<size_t>(kMaxProductFunctionDepth));
            EXPECT_EQ(map.count(u"F32"), 1u);
            EXPECT_EQ(map[u"F32"].ParentName, u"F31");
            EXPECT_EQ(map.count(u"F33"), 0u);
        }));
}

TEST(MeetingDispatch, RoomStateCommandsReachTheirReaders)
{
    // Each row is a whole command with its id, since the id is what selects the reader.
    struct Case {
        const char* text;
        // False where the reader gives no message: 6607 without a Reason and 6612 without a Text.
        // Other commands accept an empty body and are handled with their defaults.
        bool handled;
    } cases[] = {
        {"<cmd id=\"6610\"><Lock val=\"1\" /></cmd>", true},
        {"<cmd id=\"6607\" />", false},
        {"<cmd id=\"6607\"><Reason val=\"1\" /></cmd>", true},
        {"<cmd id=\"6618\"><Msg val=\"m\" /></cmd>", true},
        {"<cmd id=\"6619\"><DataItem><RoomData><msg id=\"6751\" /></RoomData></DataItem></cmd>", true},
        {"<cmd id=\"6622\"><UserName /><DateTime /></cmd>", true},
        {"<cmd id=\"6634\" />", true},
        {"<cmd id=\"6637\"><ServerRecord><Error val=\"1\" /></ServerRecord></cmd>", true},
        {"<cmd id=\"6638\" />", true},
        {"<cmd id=\"6639\"><End /></cmd>", true},
        {"<cmd id=\"6640\" />", true},
        {"<cmd id=\"6641\" />", true},
        {"<cmd id=\"6644\"><SupportFeatures val=\"a\" /></cmd>", true},
        {"<cmd id=\"6645\"><Feature val=\"a\" /></cmd>", true},
        {"<cmd id=\"6660\"><Layout /></cmd>", true},
        {"<cmd id=\"6612\"><SrcUserID val=\"1\" /><DstUserID val=\"0\" /><Text val=\"hi\" /></cmd>", true},
        {"<cmd id=\"6612\"><SrcUserID val=\"1\" /><DstUserID val=\"0\" /></cmd>", false},
        {"<cmd id=\"6615\"><Data /></cmd>", true},
        {"<cmd id=\"6629\"><SerialNumber val=\"1\" /></cmd>", true},
        {"<cmd id=\"6617\" />", true},
        {"<cmd id=\"6650\" />", true},
    };
    MeetingServerEventProcess process;
    for (const Case& c : cases) {
        auto cmd = roomstatetest::ParseCmd(c.text);
        // Checked before the session data is created, so leaving the test here cannot skip the
        // matching Release.
        ASSERT_TRUE(cmd) << c.text;
        SessionData* data = SessionData::Create(1);
        EXPECT_EQ(process.Process(cmd.get(), data), c.handled) << c.text;
        // Each Create is paired with one Release per row, and data may not be used after it.
        data->Release();
    }
    // The payload type a handler names.
    auto cmd = roomstatetest::ParseCmd("<cmd id=\"6610\"><Lock val=\"1\" /></cmd>");
    SessionData* data = SessionData::Create(1);
    ASSERT_TRUE(process.Process(cmd.get(), data));
    // The cast gives null if the handler stored a message of another type, so this ties command
    // 6610 to RoomInfoStateMsg. It has to run before Release, as it reads through data.
    EXPECT_TRUE(std::dynamic_pointer_cast<RoomInfoStateMsg>(data->message));
    data->Release();
}
