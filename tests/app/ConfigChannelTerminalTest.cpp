// The hardware-terminal rule of the configuration channel, read from a client configuration store.
#include "config/AppConfig.h"
#include "AppTestUtil.h"
#include "app/ConfigChannel.h"

namespace {

// Sets a key to "true" through one channel for each row of a table and reads back from the centre
// what was stored. The channel keeps pointing at the same config, so new parameters put there
// between rows decide what the next Set does.
class ConfigChannelTerminalTest : public apptest::FrameworkFixture {};

TEST_F(ConfigChannelTerminalTest, Svc2IsSwitchedOffOnHardwareTerminals)
{
    meetingcore::AppConfig config;
    ASSERT_TRUE(config.LoadClientConfig(meetingcore::DefaultClientConfigDocument()));
    meetingcore::ConfigChannel channel(&config);
    ASSERT_EQ(channel.Init(m_factory), S_OK);
    // The results fit a terminal type whose last digit is 2 (22, 2, 12), unless the product ID
    // contains QzT300 in exactly that case. In C++ -8 % 10 is -8, not 2, so that row keeps "true".
    // The key must match as a whole.
    const struct {
        int32_t terminal;
        const char16_t* product;
        const char* key;
        const char* expected;
    } cases[] = {
        {22, u"QzK700SDK", "avcore.video.svc2.onoff", "false"},
        {2, u"QzK700SDK", "avcore.video.svc2.onoff", "false"},
        {12, u"", "avcore.video.svc2.onoff", "false"},
        {22, u"QzT300Box", "avcore.video.svc2.onoff", "true"},
        {22, u"qzt300", "avcore.video.svc2.onoff", "false"},
        {-8, u"QzK700SDK", "avcore.video.svc2.onoff", "true"},
        {3, u"QzK700SDK", "avcore.video.svc2.onoff", "true"},
        {22, u"QzK700SDK", "avcore.video.svc2.onoff.x", "true"},
    };
    for (const auto& c : cases) {
        meetingcore::AppConfigParam param = *config.GetAppConfigParam();
        param.TerminalType = c.terminal;
        param.ProductID = c.product;
        config.SetAppConfigParam(&param);
        EXPECT_EQ(channel.Set(c.key, "true"), S_OK);
        char text[16] = {};
        ASSERT_EQ(m_center->GetNetString(c.key, text, sizeof(text)), S_OK);
        EXPECT_STREQ(text, c.expected) << c.terminal << " " << commonutil::ToUtf8(c.product) << " " << c.key;
    }
    EXPECT_TRUE(apptest::HasLine(Lines(), "HardWare:Set avcore.video.svc2.onoff,false"));
}

} // namespace
