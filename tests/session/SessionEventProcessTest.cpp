// The dispatch tables of the entrance, front and meeting event processes, fed elements directly.
#include "CommonUtil/XmlUtil.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionEventProcess.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <memory>

using namespace meetingcore;

namespace {

struct DataDeleter {
    void operator()(SessionData* data) const { data->Release(); }
};
using DataPtr = std::unique_ptr<SessionData, DataDeleter>;

struct Case {
    const char* process;  // "entrance", "front" or "meeting"
    const char* xml;
    bool handled;
    uint32_t cmdId;  // stored in the event (0: none)
};

std::unique_ptr<ISessionEventProcess> Make(const std::string& kind)
{
    if (kind == "entrance") return std::make_unique<EntranceServerEventProcess>();
    if (kind == "front") return std::make_unique<FrontServerEventProcess>();
    return std::make_unique<MeetingServerEventProcess>();
}

TEST(SessionEventProcess, TablesPickOrRefuseByCommandId)
{
    const Case cases[] = {
        // Replies whose handlers react to the id alone: an event without message.
        {"meeting", "<cmd id=\"6617\" />", true, 6617},
        {"meeting", "<cmd id=\"6650\"><X val=\"1\" /></cmd>", true, 6650},
        // The id is cut to 16 bits.
        {"meeting", "<cmd id=\"72153\" />", true, 6617},
        // Listed as handled by nobody, not listed, outside the meeting range.
        {"meeting", "<cmd id=\"6620\" />", false, 6620},
        {"meeting", "<cmd id=\"6621\" />", false, 6621},
        {"meeting", "<cmd id=\"6746\" />", false, 6746},
        {"meeting", "<cmd id=\"30001\" />", false, 30001},
        // Listed, but their readers come with their commands: refused until then.
        // A role list without RoleEnd decodes to nothing.
        {"meeting", "<cmd id=\"6631\"><Role /></cmd>", false, 6631},
        {"meeting", "<cmd id=\"6700\" />", false, 6700},
        // (1100 and 30001 to 30005 have their readers: tests/entrance; 6601 to 6609: tests/users.)
        // Commands of another server.
        {"entrance", "<cmd id=\"30001\" />", false, 30001},
        {"front", "<cmd id=\"1100\" />", false, 1100},
        {"front", "<cmd id=\"6617\" />", false, 6617},
        {"entrance", "<cmd id=\"6617\" />", false, 6617},
        // No id at all: nothing is stored.
        {"meeting", "<cmd><X val=\"1\" /></cmd>", false, 0},
        {"front", "<cmd ver=\"2.0\" />", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.process) + " " + c.xml);
        TiXmlElement element("cmd");
        ASSERT_NE(XmlParseCmd(&element, c.xml, std::strlen(c.xml)), nullptr);
        DataPtr data(SessionData::Create(7));
        auto process = Make(c.process);
        EXPECT_EQ(process->Process(&element, data.get()), c.handled);
        EXPECT_EQ(data->cmdId, c.cmdId);
        EXPECT_EQ(data->session, 7u);
        EXPECT_FALSE(data->message);
    }
}

TEST(SessionEventProcess, NullArgumentsAreRefused)
{
    TiXmlElement element("cmd");
    XmlSetCmdId(&element, 6617);
    DataPtr data(SessionData::Create(1));
    for (const char* kind : {"entrance", "front", "meeting"}) {
        auto process = Make(kind);
        EXPECT_FALSE(process->Process(nullptr, data.get()));
        EXPECT_FALSE(process->Process(&element, nullptr));
    }
    EXPECT_EQ(data->cmdId, 0u);
}

TEST(ServerMsgProcessorUnbound, RefusesEverythingWithoutItsParts)
{
    ServerMsgProcessor processor(new MeetingServerEventProcess);
    MsgPumpClient owner;  // holds no pump
    EXPECT_FALSE(processor.Init(nullptr, nullptr, nullptr));
    EXPECT_FALSE(processor.Init(&owner, nullptr, nullptr));
    int calls = 0;
    EXPECT_EQ(processor.Create2("tcp:127.0.0.1:1;", 1, [&](int, SessionData*) { ++calls; }), 0);
    EXPECT_EQ(processor.GetSessionId(), 0);
    EXPECT_FALSE(processor.SendCmd([&](TiXmlElement* cmd) {
        ++calls;
        return XmlSetCmdId(cmd, 6501);
    }));
    TiXmlElement noId("cmd");
    EXPECT_FALSE(processor.SendData(&noId));
    EXPECT_FALSE(processor.ProcessSessionData(nullptr, 0, nullptr));
    EXPECT_FALSE(processor.HandleProcess(nullptr));
    processor.Closed();
    processor.UnInit();
    EXPECT_EQ(calls, 0);
}

} // namespace
