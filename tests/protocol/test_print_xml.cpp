// Commands printed to the log, read back from the log centre of the loaded framework core.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/XmlUtil.h"
#include "FrameworkTestUtil.h"
#include "MeetingImplementUtil.h"

namespace {

class PrintXmlTest : public fwtest::LoadedFramework {
protected:
    void SetUp() override
    {
        Load("");
        ASSERT_TRUE(InitLogUtil(m_framework, 1));
        m_control->SetCapture(true);
    }
    void TearDown() override
    {
        ResetLogUtil();
        LoadedFramework::TearDown();
    }
    std::vector<std::string> Lines()
    {
        std::vector<std::string> texts;
        for (const KorvaneLogLine& line : m_control->TakeCapturedLines())
            if (line.module == "Tessaly") texts.push_back(line.text);
        return texts;
    }
};

} // namespace

TEST_F(PrintXmlTest, OneLineOrNumberedPiecesOrNothing)
{
    TiXmlElement cmd("cmd");
    XmlSetCmdId(&cmd, 30008);
    XmlAddValChild(&cmd, "Name", "a \"b\" %s");

    meetingcore::PrintXml(false, &cmd, false);
    meetingcore::PrintXml(true, nullptr, false);
    meetingcore::PrintXml(false, &cmd, true);
    EXPECT_TRUE(Lines().empty());

    meetingcore::PrintXml(true, &cmd, false);
    EXPECT_EQ(Lines(), std::vector<std::string>{"PrintXml:<cmd id=\"30008\"><Name val='a &quot;b&quot; %s' /></cmd>.\n"});

    meetingcore::PrintXml(true, &cmd, true);
    EXPECT_EQ(Lines(), std::vector<std::string>{"PrintXml:<cmd id=\"30008\"><Name val='a &quot;b&quot; %s' /></cmd>\n"});

    // A command too long for one line comes in numbered pieces.
    XmlAddValChild(&cmd, "Long", std::string(5000, 'x').c_str());
    meetingcore::PrintXml(true, &cmd, true);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("PrintXml:<cmd id=\"30008\">", 0), 0u);
    EXPECT_NE(lines[1].find(" /*[2/2]*/"), std::string::npos);
}
