// Two sessions in one room on the local meeting server: chat with Chinese text, a font and the
// live-user keys, a checked chat with the host's verdict, a subtitle, and the product functions
// and translation information that a newcomer is sent, fed into the engines.
#include "SessionTestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/MeetingChatProtocol.h"
#include "protocol/MeetingRoomStateProtocol.h"
#include "protocol/MeetingServerProtocol.h"
#include "data/ProductFunctionsEngine.h"
#include "session/SessionEventProcess.h"
#include "TestServers.h"
#include "TestWait.h"
#include "data/TranslateEngine.h"

using namespace meetingcore;
using sessiontest::SessionEnv;

namespace {

// Not a real object, just a non-null address that is handed to the engine's Init. Nothing can be
// read or written through it, so tests must stay with engine calls that do not touch the
// container.
MeetingDataContainer* const kContainer = reinterpret_cast<MeetingDataContainer*>(uintptr_t{0x10});

using vyntest::WaitUntil;

// One session in the room. Keeps every decoded message and feeds 6639 and 6641 into its engines,
// on the owner pump's thread, the way the start-up code does.
class Member {
public:
    Member(SessionEnv& env, uint32_t userId, std::u16string name)
        : m_env(env), m_processor(new MeetingServerEventProcess), m_userId(userId), m_name(std::move(name))
    {
        // A constructor cannot return failure, so the result is kept in m_ready and Enter reports
        // it. If the processor fails to start, products.Init is not called at all.
        m_ready = m_processor.Init(&env.owner, env.connection, env.pumps) && products.Init(kContainer);
    }
    // UnInit has to run in the destructor body. The mutex and the message list are declared after
    // m_processor, so they are destroyed before its own destructor runs, and OnEvent uses both.
    ~Member() { m_processor.UnInit(); }

    // Joins the room in two waits: first for the created event, then, once the login is sent, for
    // the first 6602. A false result means that set-up, session creation, the send or one of the
    // waits failed.
    bool Enter(const std::string& link)
    {
        if (!m_ready) return false;
        // The handler keeps a raw this, so the Member must stay at the same address for as long as
        // its session lives.
        m_session = m_processor.Create2(link.c_str(), 1, [this](int type, SessionData* data) { OnEvent(type, data); });
        if (!m_session || !WaitUntil([this] { return m_created.load(); })) return false;
        AppConfigParam config;
        config.ClientType = 2;
        config.Version = u"5.1.0";
        config.TerminalType = 1;
        LoginParam login;
        login.account_type = 1;
        login.user_name = m_name;
        RoomInfo room;
        // Must equal room_id in the fixture's server configuration.
        room.RealRoomID = 1234;
        room.RoomUserID = m_userId;
        RoomLayoutAbility ability;
        avcore::IXvpConnection* connection = m_env.connection;
        uint16_t session = m_session;
        if (!m_processor.SendCmd([&](TiXmlElement* cmd) {
                return WriteLoginMeetingRoomReq(cmd, &config, connection, session, login, room, 936, ability);
            }))
            return false;
        return WaitUntil([this] { return Count(6602) > 0; });
    }

    // Values are deduced exactly as the caller writes them and passed on as copies: uint32_t{12}
    // travels as uint32_t, while a bare 12 would travel as int. Hence the explicit types at the
    // call sites.
    template <typename Writer, typename... Values>
    bool Send(Writer writer, Values... values)
    {
        return m_processor.SendCmd(writer, values...);
    }

    // Takes m_mutex, which is not recursive, so calling this from OnEvent or from inside a
    // WithEngines callback would deadlock.
    size_t Count(uint32_t cmdId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (auto& m : m_messages) n += m.first == cmdId;
        return n;
    }
    // The n-th message of a command (0-based), waiting for it.
    std::shared_ptr<SessionMsg> Nth(uint32_t cmdId, size_t n = 0)
    {
        // The wait comes before the lock because Count takes the same mutex. Messages are only
        // ever appended, so once enough have been counted the search below cannot come up short.
        if (!WaitUntil([&] { return Count(cmdId) > n; })) return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        // n drops only on a matching command, since && skips the decrement otherwise. With n = 1
        // the first match compares 1 and leaves 0, and the second match compares 0 and is
        // returned.
        for (auto& m : m_messages)
            if (m.first == cmdId && n-- == 0) return m.second;
        return nullptr;
    }
    // The index counts the 6612 messages this session has received, not those sent in the room. A
    // failed dispatch is recorded without stopping the test, and the caller then gets a default
    // ChatMsgInfo.
    ChatMsgInfo Chat(size_t n)
    {
        ChatMsgInfo out;
        EXPECT_TRUE(DispatchSessionMsg<ChatMsgInfo>(Nth(6612, n), [&](ChatMsgInfo& info) { out = info; }));
        return out;
    }
    // Runs f under the lock that OnEvent holds while writing, so f sees no half-applied message. f
    // must not call Count, Nth or Chat, which take the same lock.
    template <typename F>
    auto WithEngines(F f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(products, translation);
    }

    // Both engines are written on the pump's thread once messages arrive, so read them through
    // WithEngines rather than directly.
    ProductFunctionsEngine products;
    TranslateEngine translation;

private:
    void OnEvent(int type, SessionData* data)
    {
        // No filter on GetSessionId(): the created event can arrive before Create2 has returned
        // and stored the id, and this handler belongs to this processor's one session anyway.
        if (type == SESSION_EVENT_CREATED) m_created = true;
        if (type != SESSION_EVENT_DATA) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recording and feeding the engines happen under one lock. A test that has seen Count
        // reach 2 therefore finds the second message already applied when it enters WithEngines.
        m_messages.emplace_back(data->cmdId, data->message);
        // Every data message is offered to both dispatches without looking at its command id; the
        // payload types decide which engine takes it.
        DispatchSessionMsg<ProductFunctionMap, bool>(data->message, [&](ProductFunctionMap& map, bool& end) {
            products.WriteProductFunctionsData(map, end);
        });
        DispatchSessionMsg<TranslateInfoMap, bool>(data->message, [&](TranslateInfoMap& map, bool& end) {
            translation.WriteTranslateInfo(map, end);
        });
    }

    SessionEnv& m_env;
    ServerMsgProcessor m_processor;
    uint32_t m_userId;
    std::u16string m_name;
    bool m_ready = false;
    uint16_t m_session = 0;
    // Set on the pump's thread without the mutex and polled by Enter on the test's thread, hence
    // atomic.
    std::atomic<bool> m_created{false};
    std::mutex m_mutex;
    // In order of arrival and never trimmed, which keeps the indexes given to Nth and Chat stable
    // through a test.
    std::vector<std::pair<uint32_t, std::shared_ptr<SessionMsg>>> m_messages;
};

class ChatE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(servers.Started());
        ASSERT_TRUE(env.Ready());
        const std::string link = servers.Link("meeting");
        // Enter returns only after the first 6602, so the host is in before the guest logs in. The
        // host's count of 2 below is then its own login plus the guest's.
        ASSERT_TRUE(host.Enter(link));
        ASSERT_TRUE(guest.Enter(link));
        ASSERT_TRUE(WaitUntil([&] { return host.Count(6602) == 2; })) << "the host sees the guest arrive";
    }

    // These clients read the user list without starting the meeting: it comes with the login.
    vyntest::TestServers servers{R"({"meeting": {"room": {"room_id": 1234, "early_list": true, "invite_code": "邀请8812",
        "web_ctrl_url": "https://ctl.local/room", "sys_msgs": {"6": "主持人请您打开摄像头"},
        "product_functions": [
          [{"name": "Chat", "val": 1, "fields": [{"name": "Attr", "fields": [{"name": "Renders", "val": "hide"}]},
                                                 {"name": "CheckChat", "val": 1}]},
           {"name": "Whiteboard", "val": 0, "fields": [{"name": "MarkWhiteboard", "val": 1}]}],
          [{"name": "Video", "val": 1, "fields": [{"name": "Attr", "fields": [{"name": "Renders", "val": "set_ash"}]}]},
           {"name": "Chat", "val": 0}]],
        "translate": [{"UserID": 11, "SrcCode": "zh", "SrcDesc": "中文", "DstCode": "en", "DstDesc": "English"},
                      {"UserID": 12, "SrcCode": "en", "SrcDesc": "英语", "DstCode": "fr", "DstDesc": "Français"}],
        "translate_split": 1}}})"};
    // Declared before the two members because they hold references to it, and so destroyed after
    // them.
    SessionEnv env;
    // The ids 11 and 12 are repeated as literals in the tests and in the translate rows above;
    // change them together.
    Member host{env, 11, u"主持人"};
    Member guest{env, 12, u"访客"};
};

ChatMsgInfo NewChat(uint32_t from, uint32_t to, const std::u16string& text)
{
    ChatMsgInfo info;
    info.SrcUserID = from;
    info.DstUserID = to;
    info.Text = text;
    return info;
}

} // namespace

TEST_F(ChatE2E, ChineseTextFontAndLiveUsersRoundTrip)
{
    ChatMsgInfo chat = NewChat(12, 0, u"大家好，会议开始了！😀");
    chat.Color = 0x0000FF;
    chat.FontGiven = 1;
    const std::u16string face = u"微软雅黑";
    // Copies four characters and no terminator. Reading the name back as a string relies on the
    // rest of FaceName being zero.
    std::copy(face.begin(), face.end(), chat.Font.FaceName);
    chat.Font.Height = -16;
    chat.Font.Weight = 700;
    chat.Font.Italic = 1;
    chat.Font.Underline = 1;
    chat.Font.CharSet = 134;
    ASSERT_TRUE(guest.Send(WriteSendChatMsgReq, chat));

    ChatMsgInfo got = host.Chat(0);
    EXPECT_EQ(got.SrcUserID, 12u);
    EXPECT_EQ(got.DstUserID, 0u);
    EXPECT_EQ(got.Text, chat.Text);
    EXPECT_EQ(got.Color, 0x0000FF);
    EXPECT_EQ(got.NeedCheck, 0);
    // A chat that needs no check carries -1 here; the first one held for checking in the next test
    // gets 1.
    EXPECT_EQ(got.SerialNumber, -1);
    ASSERT_EQ(got.FontGiven, 1);
    EXPECT_EQ(std::u16string(got.Font.FaceName), face);
    EXPECT_EQ(got.Font.Height, -16);
    EXPECT_EQ(got.Font.Weight, 700);
    EXPECT_EQ(got.Font.Italic, 1);
    EXPECT_EQ(got.Font.Underline, 1);
    EXPECT_EQ(got.Font.CharSet, 134);
    EXPECT_EQ(got.Font.PitchAndFamily, 0x30);
    // No live user: the user ids stand in.
    EXPECT_EQ(got.SrcLiveUserId, 12u);
    EXPECT_EQ(got.SrcUserType, 0);

    // A live-user id without a live-user type is not sent, so the receiver sees the user id.
    ChatMsgInfo half = NewChat(12, 11, u"私聊");
    half.SrcLiveUserId = 555;
    half.SrcLiveUserName = u"直播观众";
    ASSERT_TRUE(guest.Send(WriteSendChatMsgReq, half));
    got = host.Chat(1);
    EXPECT_EQ(got.DstUserID, 11u);
    EXPECT_EQ(got.SrcLiveUserId, 12u);
    EXPECT_TRUE(got.SrcLiveUserName.empty());

    // With type and id the whole live-user part travels.
    ChatMsgInfo live = NewChat(11, 12, u"来自直播间");
    live.SrcUserType = 2;
    live.SrcLiveUserId = 555;
    live.SrcLiveUserName = u"直播观众";
    live.DstUserType = 1;
    live.DstLiveUserId = 12;
    ASSERT_TRUE(host.Send(WriteSendChatMsgReq, live));
    // Index 0 although the guest has already sent two chats: a sender's own messages are not
    // delivered back to it.
    got = guest.Chat(0);
    EXPECT_EQ(got.SrcUserID, 11u);
    EXPECT_EQ(got.SrcUserType, 2);
    EXPECT_EQ(got.SrcLiveUserId, 555u);
    EXPECT_EQ(got.SrcLiveUserName, u"直播观众");
    EXPECT_EQ(got.DstUserType, 1);
    EXPECT_EQ(got.DstLiveUserId, 12u);
    EXPECT_EQ(got.FontGiven, 0);

    // A forged sender id is replaced by the server with the sending session's user.
    ASSERT_TRUE(guest.Send(WriteSendChatMsgReq, NewChat(11, 0, u"冒充")));
    got = host.Chat(2);
    EXPECT_EQ(got.SrcUserID, 12u);
    EXPECT_EQ(got.Text, u"冒充");
}

// Follows one message through checking: the host turns the check on, receives the guest's chat as
// held, returns a verdict, and then receives the same text again as an ordinary chat.
TEST_F(ChatE2E, CheckedChatVerdictAndSubtitle)
{
    RoomInfo room;
    room.EnableChatMsgCheck = 1;
    ASSERT_TRUE(host.Send(WriteSetRoomInfoStateReq, uint32_t{RCM_CHAT_MSG_CHECK}, room));
    // Waiting for 6610 on both sides also makes sure the setting is in force before the guest
    // sends its chat.
    for (Member* m : {&host, &guest}) {
        // The extra parentheses keep the commas between the template arguments from being read as
        // separate macro arguments.
        EXPECT_TRUE((DispatchSessionMsg<uint32_t, uint32_t, RoomInfo>(
            m->Nth(6610), [](uint32_t& source, uint32_t& mask, RoomInfo& info) {
                EXPECT_EQ(source, 11u);
                EXPECT_EQ(mask, uint32_t{RCM_CHAT_MSG_CHECK});
                EXPECT_EQ(info.EnableChatMsgCheck, 1);
            })));
    }

    ASSERT_TRUE(guest.Send(WriteSendChatMsgReq, NewChat(12, 0, u"请审核这条消息")));
    ChatMsgInfo held = host.Chat(0);
    EXPECT_EQ(held.NeedCheck, 1);
    EXPECT_EQ(held.SerialNumber, 1);
    EXPECT_EQ(held.Text, u"请审核这条消息");

    // The held message is handed back as received, so its serial number 1 identifies it, and the
    // guest sees that number again in 6629.
    ASSERT_TRUE(host.Send(WriteCheckChatMsgReq, held, int32_t{1}));
    EXPECT_TRUE((DispatchSessionMsg<uint32_t, uint32_t, int32_t>(
        guest.Nth(6629), [](uint32_t& serial, uint32_t& checker, int32_t& result) {
            EXPECT_EQ(serial, 1u);
            EXPECT_EQ(checker, 11u);
            EXPECT_EQ(result, 1);
        })));
    ChatMsgInfo passed = host.Chat(1);
    EXPECT_EQ(passed.NeedCheck, 0);
    EXPECT_EQ(passed.Text, u"请审核这条消息");

    MeetingSubtitle subtitle;
    subtitle.Duration = 15;
    subtitle.Align = 2;
    subtitle.FontColor = 0xFFFFFF;
    subtitle.FontSize = 3;
    subtitle.Content = u"本次会议将被录制";
    ASSERT_TRUE(host.Send(WriteStartSubtitleReq, std::list<uint32_t>{12}, subtitle));
    EXPECT_TRUE(DispatchSessionMsg<MeetingSubtitle>(guest.Nth(6615), [](MeetingSubtitle& s) {
        EXPECT_EQ(s.Duration, 15);
        EXPECT_EQ(s.Align, 2);
        EXPECT_EQ(s.FontColor, 0xFFFFFF);
        EXPECT_EQ(s.FontSize, 3);
        EXPECT_EQ(s.Content, u"本次会议将被录制");
    }));
    ASSERT_TRUE(host.Send(WriteStopSubtitleReq));
    EXPECT_TRUE(WaitUntil([&] { return host.Count(6650) == 1; })) << "the stop answer arrives without a message";
    // Absence cannot be waited for, so this comes after the stop answer: a subtitle sent to the
    // host earlier would have been recorded by then.
    EXPECT_EQ(host.Count(6615), 0u) << "the subtitle went to the guest only";
}

TEST_F(ChatE2E, NewcomersGetProductFunctionsAndTranslation)
{
    for (Member* m : {&host, &guest}) {
        // Two product function groups make two 6639 messages, and two translate rows split one per
        // message make two 6641. The engines are complete only after the last of each.
        ASSERT_TRUE(WaitUntil([&] { return m->Count(6639) == 2 && m->Count(6641) == 2; }));
        m->WithEngines([](ProductFunctionsEngine& products, TranslateEngine& translation) {
            EXPECT_TRUE(products.IsComplete());
            EXPECT_TRUE(products.IsFunctionEnabled(u"Chat")) << "the first message's record stays";
            EXPECT_TRUE(products.IsFunctionEnabled(u"CheckChat"));
            EXPECT_FALSE(products.IsFunctionEnabled(u"MarkWhiteboard")) << "its parent is disabled";
            EXPECT_EQ(products.GetFunctionRenderMode(17), 2);
            EXPECT_EQ(products.GetFunctionRenderMode(3), 4);
            EXPECT_EQ(products.GetFunctionRenderMode(0), 8);
            EXPECT_TRUE(translation.IsTranslateInfoComplete());
            std::vector<std::u16string> codes;
            for (const LanguageEntry& e : *translation.GetLanguageList()) codes.push_back(e.Code);
            // The rows are zh to en and en to fr. The shared en is listed once, and the order is
            // that of first appearance.
            EXPECT_EQ(codes, (std::vector<std::u16string>{u"zh", u"en", u"fr"}));
            EXPECT_EQ(translation.GetTranslateInfo(12)->DstDesc, u"Français");
            return 0;
        });
    }
}

TEST_F(ChatE2E, SystemMessagePropertiesAndWaterMark)
{
    using Items = std::map<uint32_t, std::shared_ptr<SessionMsg>>;
    using Codes = std::map<std::u16string, std::u16string>;
    // The request names only the receiver; the expected text is the server's sys_msgs entry under
    // 6.
    ASSERT_TRUE(host.Send(WriteSendSysMsgReq, uint32_t{12}));
    EXPECT_TRUE(DispatchSessionMsg<SystemMsg>(guest.Nth(6618), [](SystemMsg& m) {
        EXPECT_EQ(m.ID, 6);
        EXPECT_EQ(m.Type, 1);
        EXPECT_EQ(m.Msg, u"主持人请您打开摄像头");
    }));

    ASSERT_TRUE(guest.Send(WriteQueryRoomInviteCodeReq));
    ASSERT_TRUE(guest.Send(WriteQueryMeetingWebCtrlUrlReq, WebCtrlUrlParam{"client", "token", "bearer"}));
    Items first, second;
    // Both queries are answered with 6634, so only the order tells them apart: invite code first,
    // web control address second.
    ASSERT_TRUE(DispatchSessionMsg<Items>(
        guest.Nth(6634, 0), [&](Items& items) { first = items; }));
    ASSERT_TRUE(DispatchSessionMsg<Items>(
        guest.Nth(6634, 1), [&](Items& items) { second = items; }));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(DispatchSessionMsg<Codes>(
        first[RPI_INVITE_CODE], [](Codes& codes) {
            EXPECT_EQ(codes[u"Default"], u"邀请8812");
        }));
    ASSERT_EQ(second.size(), 1u);
    // The payload type depends on the property, a map of UTF-16 strings for the invite code but a
    // plain std::string here, and the dispatch must name the matching one.
    EXPECT_TRUE(DispatchSessionMsg<std::string>(second[RPI_WEB_CTRL_URL],
                                                [](std::string& url) { EXPECT_EQ(url, "https://ctl.local/room"); }));

    ASSERT_TRUE(host.Send(WriteSetWaterMarkReq, int32_t{1}, uint32_t{60}));
    for (Member* m : {&host, &guest}) {
        // The outer message carries an id and a nested message, which needs a dispatch of its own.
        // The timer is sent as uint32_t but unpacked as int32_t.
        EXPECT_TRUE((DispatchSessionMsg<uint32_t, std::shared_ptr<SessionMsg>>(
            m->Nth(6619), [](uint32_t& id, std::shared_ptr<SessionMsg>& item) {
                EXPECT_EQ(id, 6750u);
                EXPECT_TRUE((DispatchSessionMsg<int32_t, int32_t>(item, [](int32_t& state, int32_t& timer) {
                    EXPECT_EQ(state, 1);
                    EXPECT_EQ(timer, 60);
                })));
            })));
    }
    // Only the host may set the watermark; the guest's request changes nothing.
    ASSERT_TRUE(guest.Send(WriteSetWaterMarkReq, int32_t{0}, uint32_t{0}));
    // Waiting for the refusal proves the server has handled the guest's request; without it, the
    // count below could pass merely by being read too early.
    EXPECT_TRUE(servers.Wait("meeting", "refused", 1, 6519));
    EXPECT_EQ(host.Count(6619), 1u);
}
