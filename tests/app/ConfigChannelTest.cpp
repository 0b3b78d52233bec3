// The configuration channel against the framework core stand-in's configuration centre.
#include "AppTestUtil.h"
#include "app/ConfigChannel.h"
#include "config/LoginRecords.h"
#include "CommonUtil/JsonUtil.h"
#include "NestedJson.h"

#include <rapidjson/document.h>

#include <cstring>
#include <map>

namespace {

using meetingcore::ConfigChannel;
using meetingcore::EnableDeviceParam;

// Feeds a configuration channel with feature texts in JSON and with direct sets, then checks what
// reached the configuration centre by reading the test control's dump of its rules. Device
// properties stored in the channel decide whether a conditional local rule gets through, and the
// centre asks the channel for them again when it evaluates the rule. Local rules are an ordered
// list with conditions, net rules a plain map from key to value. The fixture gives each test a
// newly loaded core, and the last test does without a core.
struct LocalRule {
    std::string key;
    std::string value;
    std::map<std::string, std::string> conditions;
};

class ConfigChannelTest : public apptest::FrameworkFixture {
protected:
    // The base set-up goes first because it loads the core and fills m_factory, which Init needs.
    // The channel gets no application config here, unlike in the terminal test.
    void SetUp() override
    {
        apptest::FrameworkFixture::SetUp();
        m_channel = new ConfigChannel(nullptr);
        ASSERT_EQ(m_channel->Init(m_factory), S_OK);
    }
    // The channel goes before the base tear-down: its destructor still unregisters from the centre
    // and clears the rules, and the base then releases the centre and unloads the core. Deleting
    // null does nothing, so a test may delete the channel itself if it also resets the pointer.
    void TearDown() override
    {
        delete m_channel;
        apptest::FrameworkFixture::TearDown();
    }

    // Parses a new dump on every call, so the result is a snapshot of that moment. The order of
    // the dump is kept, and tests rely on it when they index into the list.
    std::vector<LocalRule> LocalRules()
    {
        rapidjson::Document rules;
        rules.Parse(m_control->GetRulesJson().c_str());
        std::vector<LocalRule> out;
        for (const auto& rule : rules["local"].GetArray()) {
            LocalRule item{rule["key"].GetString(), rule["value"].GetString(), {}};
            for (const auto& condition : rule["conditions"].GetObject())
                item.conditions[condition.name.GetString()] = condition.value.GetString();
            out.push_back(item);
        }
        return out;
    }
    std::map<std::string, std::string> NetRules()
    {
        rapidjson::Document rules;
        rules.Parse(m_control->GetRulesJson().c_str());
        std::map<std::string, std::string> out;
        for (const auto& rule : rules["net"].GetObject()) out[rule.name.GetString()] = rule.value.GetString();
        return out;
    }
    // On success length comes back as the text length without the terminator, and exactly that
    // many characters are taken. A missing property gives "<absent>", which keeps it apart from
    // one that is present but empty.
    std::string Property(const char* name)
    {
        char buffer[512] = {};
        int length = sizeof(buffer);
        if (m_channel->GetPropertyValue(name, buffer, &length) != 1) return "<absent>";
        return std::string(buffer, length);
    }

    ConfigChannel* m_channel = nullptr;
};

TEST_F(ConfigChannelTest, PropertiesComeFromTheRecordTextsAndTextTwoIsNone)
{
    EnableDeviceParam record;
    record.DeviceName = u"Desk PC";
    record.Text2 = u"not a property";
    record.OSVersion = u"10.0";
    record.CPUModel = u"x86";
    record.MicrophoneNames = u"Mic A;Mic B;";
    m_channel->SetClientProperties(record);
    // The property key is spelled deciveName, and rule conditions use the same spelling. Changing
    // it in one place alone would stop such rules from matching.
    EXPECT_EQ(Property("deciveName"), "Desk PC");
    EXPECT_EQ(Property("osVersion"), "10.0");
    EXPECT_EQ(Property("cpuModel"), "x86");
    EXPECT_EQ(Property("microphone"), "Mic A;Mic B;");
    // Every property is present after the first call, empty ones too.
    EXPECT_EQ(Property("brand"), "");
    EXPECT_EQ(Property("speaker"), "");
    EXPECT_EQ(Property("Text2"), "<absent>");
}

TEST_F(ConfigChannelTest, LocalRuleNarrowsAListPropertyAndRefusesWhatNoLongerMatches)
{
    EnableDeviceParam record;
    record.MicrophoneNames = u"First Mic;Second Mic;";
    m_channel->SetClientProperties(record);

    // "Second Mic" is found inside "First Mic;Second Mic;", so the rule is passed on and the
    // property shrinks to the matched text, without the separator.
    m_channel->LoadLocalFeature(uR"({"audio.mic.rule": [{"conditions": {"microphone": "Second Mic"}, "value": "on"}]})");
    auto rules = LocalRules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].conditions["microphone"], "Second Mic");
    EXPECT_EQ(Property("microphone"), "Second Mic");
    // The centre reads the narrowed property back and the rule applies.
    int value = -1;
    EXPECT_EQ(m_center->GetInt("audio.mic.rule", &value), E_FAIL);  // "on" is not a number
    char text[32] = {};
    EXPECT_EQ(m_center->GetLocalString("audio.mic.rule", text, sizeof(text)), S_OK);
    EXPECT_STREQ(text, "on");

    // After the narrowing the property holds only "Second Mic", so a condition on "First Mic"
    // finds nothing. An accepted rule thus limits which later rules can match, and the order of
    // rules matters.
    ConfigCondition first{"microphone", "First Mic"};
    EXPECT_EQ(m_channel->LocalSet("audio.mic.other", &first, 1, "1"), 0);
    // S_OK is 0 as well, so it is the unchanged rule count that shows the refusal, not the return
    // value.
    EXPECT_EQ(LocalRules().size(), 1u);
}

// No properties are set in this test, so both conditions name an absent one and only the handling
// of the key differs.
TEST_F(ConfigChannelTest, OnlyTheFirstConditionOfTheListedPropertiesIsMatchedLocally)
{
    // osVersion is not matched here: the rule reaches the centre although the property is absent.
    m_channel->LoadLocalFeature(uR"({"k.os": [{"conditions": {"osVersion": "10"}, "value": "1"}]})");
    // A listed property that is absent refuses the rule.
    m_channel->LoadLocalFeature(uR"({"k.cpu": [{"conditions": {"cpuModel": "x86"}, "value": "1"}]})");
    auto rules = LocalRules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].key, "k.os");
}

TEST_F(ConfigChannelTest, ChineseDeviceNameRuleIsKept)
{
    // A rule text with three UTF-8 bytes per UTF-16 unit does not fit twice its UTF-16 length.
    EnableDeviceParam record;
    record.DeviceName = u"会议室一号终端";
    m_channel->SetClientProperties(record);
    m_channel->LoadLocalFeature(
        uR"({"avcore.video.svc2.onoff": [{"conditions": {"deciveName": "会议室一号"}, "value": true}]})");
    auto rules = LocalRules();
    ASSERT_EQ(rules.size(), 1u);
    // These five characters take 15 bytes in UTF-8 but only 10 by the estimate of twice the UTF-16
    // length. Comparing the whole text shows that nothing was cut off.
    EXPECT_EQ(rules[0].conditions["deciveName"], "会议室一号");
    EXPECT_EQ(Property("deciveName"), "会议室一号");
    int value = 0;
    // The JSON value true travels as text and the centre reads it as 1. The condition holds
    // because the device name was narrowed from seven characters to the five of the rule.
    EXPECT_EQ(m_center->GetInt("avcore.video.svc2.onoff", &value), S_OK);
    EXPECT_EQ(value, 1);
}

TEST_F(ConfigChannelTest, LocalValueForms)
{
    struct Case {
        const char16_t* value;
        const char* expected;  // null: nothing handed to the centre
    };
    // Values are handed on as text, so 1.5 gains six decimals. -2147483648 is the lowest 32-bit
    // integer and passes; 3000000000 lies above the 32-bit maximum of 2147483647, and 1e39 above
    // the largest float of about 3.4e38, and neither is passed on.
    const Case cases[] = {
        {u"1.5", "1.500000"},     {u"true", "true"},      {u"false", "false"},   {u"7", "7"},
        {u"-2147483648", "-2147483648"}, {u"\"TRUE\"", "TRUE"}, {u"\"\"", nullptr}, {u"3000000000", nullptr},
        {u"1e39", nullptr},       {u"{}", nullptr},       {u"null", nullptr},    {u"[1]", nullptr},
    };
    for (const Case& c : cases) {
        // Emptied for every row, since a rule left over from the row before would hide a refusal
        // in this one.
        m_center->ClearLocal();
        std::u16string text = u"{\"k\": [{\"conditions\": {}, \"value\": " + std::u16string(c.value) + u"}]}";
        m_channel->LoadLocalFeature(text.c_str());
        auto rules = LocalRules();
        if (!c.expected) {
            EXPECT_TRUE(rules.empty()) << commonutil::ToUtf8(c.value);
        } else {
            ASSERT_EQ(rules.size(), 1u) << commonutil::ToUtf8(c.value);
            EXPECT_EQ(rules[0].value, c.expected);
            EXPECT_TRUE(rules[0].conditions.empty());
        }
    }
}

TEST_F(ConfigChannelTest, LocalRuleListShapes)
{
    // An element without a conditions object ends that key's list; the next key goes on.
    m_channel->LoadLocalFeature(uR"({"a": [{"value": "1"}, {"conditions": {}, "value": "2"}],
                                     "b": [{"conditions": {}}, {"conditions": {}, "value": "3"}],
                                     "c": "not a list",
                                     "d": [5, {"conditions": {"os": 1}, "value": "4"}, {"conditions": {}, "value": "6"}]})");
    // In b only the element without a value is lost, and c is passed over because it is no list.
    // In d the number 5 is skipped like the rule with the numeric condition, so the last element
    // still arrives.
    auto rules = LocalRules();
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].key, "b");
    EXPECT_EQ(rules[0].value, "3");
    // A condition whose value is not a text skips its rule rather than dropping the condition.
    EXPECT_EQ(rules[1].key, "d");
    EXPECT_EQ(rules[1].value, "6");

    m_center->ClearLocal();
    // The centre was just cleared, so an empty list afterwards proves that broken JSON, a wrong
    // top-level type, an empty text and a null pointer add nothing.
    for (const char16_t* bad : {u"{not json", u"[1, 2]", u"\"text\"", u""}) m_channel->LoadLocalFeature(bad);
    m_channel->LoadLocalFeature(nullptr);
    EXPECT_TRUE(LocalRules().empty());
    EXPECT_TRUE(apptest::HasLine(Lines(), "AppComponent::LoadLocalFeature objDoc.HasParseError.\n"));
}

TEST_F(ConfigChannelTest, NetRules)
{
    m_channel->LoadNetFeature(uR"([{"code": "a", "value": 7}, {"code": 3, "value": "x"}, {"code": "b", "value": true},
                                   {"code": "c", "value": "on"}, {"code": "d", "value": 1.5}, {"code": "e"}, 9])");
    // Unfit entries are dropped one by one without ending the list: b still arrives after the
    // entry whose code is the number 3. The fraction 1.5 is refused here, although a local rule
    // takes it as "1.500000".
    std::map<std::string, std::string> expected{{"a", "7"}, {"b", "true"}, {"c", "on"}};
    EXPECT_EQ(NetRules(), expected);
    int value = 0;
    EXPECT_EQ(m_center->GetInt("a", &value), S_OK);
    EXPECT_EQ(value, 7);

    m_center->ClearNet();
    m_channel->LoadNetFeature(uR"({"code": "a", "value": 1})");
    m_channel->LoadNetFeature(u"[{");
    EXPECT_TRUE(NetRules().empty());
    auto lines = Lines();
    EXPECT_TRUE(apptest::HasLine(lines, "AppComponent::LoadNetFeature !objDoc.IsArray().\n"));
    EXPECT_TRUE(apptest::HasLine(lines, "AppComponent::LoadNetFeature objDoc.HasParseError().\n"));
}

// Rule texts nested past the limit are ignored whole as texts that do not parse, read on a thread
// with the default stack.
TEST_F(ConfigChannelTest, DeepRuleTextsAreIgnored)
{
    // Net rules: the list and the rule are two levels. Local rules: the object, the key's list and
    // the rule are three, so their extra member holds one array less.
    for (const vyntest::JsonDepthCase& c : vyntest::JsonDepthCases(2)) {
        m_center->ClearNet();
        m_center->ClearLocal();
        const std::string nested = vyntest::NestedJsonArrays(c.depth);
        const std::string netText = R"([{"code":"a","value":7,"x":)" + nested + "}]";
        // Cutting the first and last bracket removes one array level. The local text is then 3 +
        // (depth - 1) levels deep, the same total as 2 + depth for the net text, so one accepted
        // flag fits both.
        const std::string localText = R"({"k":[{"conditions":{},"value":"v","x":)" + nested.substr(1, nested.size() - 2) + "}]}";
        // Copying byte by byte into UTF-16 units is correct only while these texts are plain
        // ASCII.
        const std::u16string net(netText.begin(), netText.end());
        const std::u16string local(localText.begin(), localText.end());
        // The lambda refers to locals of this loop round and the checks follow at once, so the
        // work has to be finished when RunOnDefaultStack returns.
        vyntest::RunOnDefaultStack([&] {
            m_channel->LoadNetFeature(net.c_str());
            m_channel->LoadLocalFeature(local.c_str());
        });
        EXPECT_EQ(NetRules().size(), c.accepted ? 1u : 0u) << c.name;
        EXPECT_EQ(LocalRules().size(), c.accepted ? 1u : 0u) << c.name;
    }
    auto lines = Lines();
    EXPECT_TRUE(apptest::HasLine(lines, "AppComponent::LoadNetFeature objDoc.HasParseError().\n"));
    EXPECT_TRUE(apptest::HasLine(lines, "AppComponent::LoadLocalFeature objDoc.HasParseError.\n"));
}

TEST_F(ConfigChannelTest, GetPropertyValueTerminatesAndReportsTheSizeNeeded)
{
    EnableDeviceParam record;
    record.OS = u"Linux";
    m_channel->SetClientProperties(record);

    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    int length = 6;  // "Linux" and its terminator
    EXPECT_EQ(m_channel->GetPropertyValue("os", buffer, &length), 1);
    // length is the capacity on the way in, terminator included, and the text length on the way
    // out, terminator excluded: 6 becomes 5.
    EXPECT_EQ(length, 5);
    EXPECT_STREQ(buffer, "Linux");

    std::memset(buffer, 'x', sizeof(buffer));
    length = 5;  // no room for the terminator
    EXPECT_EQ(m_channel->GetPropertyValue("os", buffer, &length), 0);
    // When room is short, length returns the size needed including the terminator, and the buffer
    // stays untouched, so a caller can enlarge it and ask again.
    EXPECT_EQ(length, 6);
    EXPECT_EQ(buffer[0], 'x');

    length = 8;
    EXPECT_EQ(m_channel->GetPropertyValue("nosuch", buffer, &length), 0);
    // Both failures return 0; an unchanged length tells an unknown property from a buffer that is
    // too small.
    EXPECT_EQ(length, 8);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(m_channel->GetPropertyValue(nullptr, buffer, &length), 0);
    EXPECT_EQ(m_channel->GetPropertyValue("os", buffer, nullptr), 0);
}

TEST_F(ConfigChannelTest, PassThroughsAndClear)
{
    ASSERT_EQ(m_channel->Set("n", "net"), S_OK);
    ASSERT_EQ(m_channel->LocalSet("l", nullptr, 0, "local"), S_OK);
    char text[16] = {};
    EXPECT_EQ(m_channel->GetNetString("n", text, sizeof(text)), S_OK);
    EXPECT_STREQ(text, "net");
    EXPECT_EQ(m_channel->GetLocalString("l", text, sizeof(text)), S_OK);
    EXPECT_STREQ(text, "local");
    EXPECT_EQ(m_channel->GetNetString("", text, sizeof(text)), 0);
    EXPECT_EQ(m_channel->GetLocalString("l", nullptr, 4), 0);
    EXPECT_EQ(m_channel->Set("", "x"), 0);
    EXPECT_EQ(m_channel->LocalSet("k", nullptr, 0, nullptr), 0);

    // The first flag clears the local rules, the second the net rules. The single net rule left is
    // "n", so the Set with an empty key above stored nothing.
    EXPECT_EQ(m_channel->Clear(true, false), 1);
    EXPECT_TRUE(LocalRules().empty());
    EXPECT_EQ(NetRules().size(), 1u);
    EXPECT_EQ(m_channel->Clear(false, true), 1);
    EXPECT_TRUE(NetRules().empty());
}

TEST_F(ConfigChannelTest, DestructionUnregistersAndClears)
{
    m_channel->Set("n", "1");
    m_channel->LocalSet("l", nullptr, 0, "1");
    delete m_channel;
    // Without this reset the fixture's tear-down would delete the channel a second time.
    m_channel = nullptr;
    EXPECT_TRUE(LocalRules().empty());
    EXPECT_TRUE(NetRules().empty());
    // The centre no longer asks the deleted channel: a conditional rule simply does not hold.
    ConfigCondition condition{"os", "Linux"};
    ASSERT_EQ(m_center->LocalSet("c", &condition, 1, "1"), S_OK);
    int value = 5;
    EXPECT_EQ(m_center->GetInt("c", &value), E_FAIL);
    // A failed read leaves the output as it was, so callers can preset a default.
    EXPECT_EQ(value, 5);
}

TEST(ConfigChannelWithoutCentre, OperationsReturnZeroAndPropertiesAreStillKept)
{
    ConfigChannel channel(nullptr);
    EXPECT_EQ(channel.Init(nullptr), 0);
    EXPECT_EQ(channel.Set("k", "v"), 0);
    EXPECT_EQ(channel.LocalSet("k", nullptr, 0, "v"), 0);
    EXPECT_EQ(channel.Clear(true, true), 0);
    // With no centre there is nowhere to put the rules, and the call must simply return.
    // Properties live in the channel itself, which is why the read below works.
    channel.LoadNetFeature(uR"([{"code": "a", "value": 1}])");
    EnableDeviceParam record;
    record.Brand = u"Acme";
    channel.SetClientProperties(record);
    char buffer[16] = {};
    int length = sizeof(buffer);
    EXPECT_EQ(channel.GetPropertyValue("brand", buffer, &length), 1);
    EXPECT_STREQ(buffer, "Acme");
}

} // namespace
