// The command list ties each received command to the message type of its reader: a reply whose
// reader makes another type than the list names is dropped by the event process, and a handler
// that unpacks a command gets exactly that command's payload.
#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandPayloads.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionEventProcess.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

using namespace meetingcore;

namespace {

struct DataDeleter {
    void operator()(SessionData* data) const { data->Release(); }
};
using DataPtr = std::unique_ptr<SessionData, DataDeleter>;

// Whether `message` is of the payload type the list gives reply `id`; false for an id of no reply.
bool IsListedPayload(uint32_t id, const SessionMsg& message)
{
    switch (id) {
#define VYN_TEST_MATCH(name, value, payload)                                                                           \
    case kCmd##name:                                                                                                   \
        return ReplyPayload<kCmd##name>::Matches(message);
        VYN_REPLY_COMMANDS(VYN_TEST_MATCH)
#undef VYN_TEST_MATCH
    default:
        return false;
    }
}

template <size_t N>
constexpr bool Unique(const uint32_t (&ids)[N])
{
    for (size_t i = 0; i < N; ++i)
        for (size_t j = i + 1; j < N; ++j)
            if (ids[i] == ids[j]) return false;
    return true;
}

// One id per name within each list, so that no two names stand for one command.
#define VYN_TEST_ID2(name, value) value,
#define VYN_TEST_ID3(name, value, payload) value,
constexpr uint32_t kRequestIds[] = {VYN_REQUEST_COMMANDS(VYN_TEST_ID2)};
constexpr uint32_t kReplyIds[] = {VYN_REPLY_COMMANDS(VYN_TEST_ID3)};
constexpr uint32_t kRelayIds[] = {VYN_RELAY_COMMANDS(VYN_TEST_ID3)};
#undef VYN_TEST_ID2
#undef VYN_TEST_ID3
static_assert(Unique(kRequestIds) && Unique(kReplyIds) && Unique(kRelayIds), "an id is named twice in one list");

struct Case {
    const char* process; // "front" or "meeting"
    const char* xml;
};

} // namespace

// Replies as the servers send them, one per reader shape: each is decoded, and its message is of
// the type the command list names for its id.
TEST(CommandPayloads, EveryReaderMakesItsListedPayload)
{
    const Case cases[] = {
        {"front", R"(<cmd id="30001"><Result val="1" /></cmd>)"},
        {"front", R"(<cmd id="30003"><Result val="1" /></cmd>)"},
        {"front", R"(<cmd id="30005"><Result val="1" /></cmd>)"},
        {"meeting", R"(<cmd id="6603" />)"},
        {"meeting", R"(<cmd id="6605"><UserID val="7" /></cmd>)"},
        {"meeting", R"(<cmd id="6606"><KickID val="7" /><UserID val="8" /></cmd>)"},
        {"meeting", R"(<cmd id="6607"><Reason val="1" /></cmd>)"},
        {"meeting", R"(<cmd id="6611"><ChairRight val="3" /><Result val="0" /></cmd>)"},
        {"meeting", R"(<cmd id="6614"><SrcUserID val="7" /></cmd>)"},
        {"meeting", R"(<cmd id="6637"><ServerRecord><Error val="0" /></ServerRecord></cmd>)"},
        {"meeting", R"(<cmd id="6640"><SrcUserID val="7" /><UserID val="8" /><Language val="en" /></cmd>)"},
        {"meeting", R"(<cmd id="6660"><Layout><Code val="WVT" /></Layout></cmd>)"},
        {"meeting", R"(<cmd id="6661"><ID val="3" /></cmd>)"},
        {"meeting", R"(<cmd id="6700"><SrcUserID val="7" /><DstUserID val="8" /><msg id="6752" /></cmd>)"},
    };
    std::set<uint32_t> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        TiXmlElement element("cmd");
        ASSERT_NE(XmlParseCmd(&element, c.xml, std::strlen(c.xml)), nullptr);
        DataPtr data(SessionData::Create(1));
        std::unique_ptr<ISessionEventProcess> process;
        if (std::string(c.process) == "front")
            process = std::make_unique<FrontServerEventProcess>();
        else
            process = std::make_unique<MeetingServerEventProcess>();
        ASSERT_TRUE(process->Process(&element, data.get()));
        ASSERT_TRUE(data->message);
        EXPECT_TRUE(IsListedPayload(data->cmdId, *data->message));
        seen.insert(data->cmdId);
    }
    EXPECT_EQ(seen.size(), std::size(cases));
}

// The unpacking of a command takes its listed payload and nothing else.
TEST(CommandPayloads, DispatchTakesOnlyTheListedPayload)
{
    auto logout = std::make_shared<UserLogoutMsg>();
    logout->data = 42;
    uint32_t seen = 0;
    EXPECT_TRUE(DispatchReply<kCmdUserLogoutRsp>(logout, [&](uint32_t& user) { seen = user; }));
    EXPECT_EQ(seen, 42u);

    // The message of another payload type (the kick's user pair): not delivered.
    auto kick = std::make_shared<KickUserMsg>();
    kick->data = std::make_tuple(43u, 44u);
    EXPECT_FALSE(DispatchReply<kCmdUserLogoutRsp>(kick, [&](uint32_t& user) { seen = user; }));
    EXPECT_EQ(seen, 42u);
    EXPECT_FALSE(DispatchReply<kCmdUserLogoutRsp>(nullptr, [&](uint32_t& user) { seen = user; }));

    auto control = std::make_shared<ControlCameraMsg>();
    control->data = std::make_tuple(uint8_t{5}, uint8_t{2});
    uint8_t command = 0, camera = 0;
    EXPECT_TRUE(DispatchRelay<kRelayControlCamera>(control, [&](uint8_t& c, uint8_t& id) {
        command = c;
        camera = id;
    }));
    EXPECT_EQ(command, 5);
    EXPECT_EQ(camera, 2);
    EXPECT_FALSE(DispatchRelay<kRelayVncControl>(control, [&](uint8_t&) { command = 0; }));
    EXPECT_EQ(command, 5);
}
