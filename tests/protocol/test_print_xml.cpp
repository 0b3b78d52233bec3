// Commands printed to the log, read back from the log centre of the loaded framework core.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/XmlUtil.h"
#include "FrameworkFixture.h"
#include "protocol/MeetingImplementUtil.h"

using PrintXmlTest = vyntest::SdkLogCapture;

TEST_F(PrintXmlTest, OneLineOrNumberedPiecesOrNothing)
{
    TiXmlElement cmd("cmd");
    XmlSetCmdId(&cmd, 30008);
    XmlAddValChild(&cmd, "Name", "a \"b\" %s");

    meetingcore::PrintXml(false, &cmd, false);
    meetingcore::PrintXml(true, nullptr, false);
    meetingcore::PrintXml(false, &cmd, true);
    EXPECT_TRUE(SdkLines().empty());

    meetingcore::PrintXml(true, &cmd, false);
    EXPECT_EQ(SdkLines(), std::vector<std::string>{"PrintXml:<cmd id=\"30008\"><Name val='a &quot;b&quot; %s' /></cmd>.\n"});

    meetingcore::PrintXml(true, &cmd, true);
    EXPECT_EQ(SdkLines(), std::vector<std::string>{"PrintXml:<cmd id=\"30008\"><Name val='a &quot;b&quot; %s' /></cmd>\n"});

    // A command too long for one line comes in numbered pieces.
    XmlAddValChild(&cmd, "Long", std::string(5000, 'x').c_str());
    meetingcore::PrintXml(true, &cmd, true);
    std::vector<std::string> lines = SdkLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("PrintXml:<cmd id=\"30008\">", 0), 0u);
    EXPECT_NE(lines[1].find(" /*[2/2]*/"), std::string::npos);
}
