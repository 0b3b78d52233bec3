/*
 * Passes feature rules to the framework's configuration centre and supplies that centre with the
 * client's properties. Rule texts arrive as UTF-16 JSON, are read into keys, values and
 * conditions, and reach the centre through LocalSet or Set. The two directions meet in
 * m_properties: SetClientProperties fills it, LocalSet tests and narrows it, and GetPropertyValue
 * reads it, each under m_lock. Init has to come first, because without a centre the setters return
 * 0. SetClientProperties has to run before the local rules are loaded, because LocalSet drops a
 * locally matched rule whose property is not stored yet.
 */
#include "app/ConfigChannel.h"

#include "CommonUtil/JsonUtil.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "config/IAppConfig.h"

#include <rapidjson/document.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace meetingcore {
namespace {

using WBASELIB::WAutoLock;

// The thirteen client properties, in the order they are filled, with the text of the
// enable-device record each comes from.
struct PropertySource {
    const char* name;
    std::u16string EnableDeviceParam::*text;
};
// These names become the keys of m_properties and are compared byte for byte with condition names
// in the rules, so the spelling is part of the contract. If a name were changed here but not in
// kLocallyMatched, LocalSet would no longer find the property and would drop its rules.
const PropertySource kProperties[] = {
    {"deciveName", &EnableDeviceParam::DeviceName},
    {"osVersion", &EnableDeviceParam::OSVersion},
    {"brand", &EnableDeviceParam::Brand},
    {"cpuModel", &EnableDeviceParam::CPUModel},
    {"gpuModel", &EnableDeviceParam::GPUModel},
    {"manufacturer", &EnableDeviceParam::Manufacturer},
    {"memoryModel", &EnableDeviceParam::MemoryModel},
    {"os", &EnableDeviceParam::OS},
    {"soundCardModel", &EnableDeviceParam::SoundCardModel},
    {"videoCardModel", &EnableDeviceParam::VideoCardModel},
    {"camaraModel", &EnableDeviceParam::CameraNames},
    {"microphone", &EnableDeviceParam::MicrophoneNames},
    {"speaker", &EnableDeviceParam::SpeakerNames},
};

// Properties whose first condition is matched here before a rule reaches the centre.
const char* const kLocallyMatched[] = {"deciveName", "cpuModel",       "gpuModel",       "manufacturer", "os",
                                       "soundCardModel", "videoCardModel", "camaraModel", "microphone",   "speaker"};

// The comparison is exact and case-sensitive. osVersion, brand and memoryModel are not in the
// list, so LocalSet hands rules that start with them to the centre untested.
bool IsLocallyMatched(const char* name)
{
    if (!name) return false;
    for (const char* candidate : kLocallyMatched)
        if (std::strcmp(candidate, name) == 0) return true;
    return false;
}

// The rule text as UTF-8, sized for what the text needs (a Chinese character takes three bytes).
bool RuleTextToUtf8(const char16_t* text, std::string& out)
{
    return commonutil::Utf16ToUtf8(text, commonutil::WideLength(text), out);
}

// Reads a rule text as JSON of the expected kind; false, with the caller's log line, otherwise.
bool ParseRuleText(const char16_t* text, rapidjson::Document& document, rapidjson::Type kind,
                   const char* parseErrorLine, const char* wrongKindLine)
{
    std::string utf8;
    std::string error;
    if (!RuleTextToUtf8(text, utf8) || !commonutil::ParseOutsideJson(document, utf8, &error)) {
        QZLOG("%s", parseErrorLine);
        if (!error.empty()) QZLOG("Rule text refused: %s.\n", error.c_str());
        return false;
    }
    // Valid JSON of the wrong kind has to stop here, because the callers go straight to
    // MemberBegin or GetArray, which RapidJSON allows only on an object or an array.
    if (document.GetType() != kind) {
        QZLOG("%s", wrongKindLine);
        return false;
    }
    return true;
}

// The text form of a local rule's "value"; false when the kind is not taken.
bool LocalValueText(const rapidjson::Value& value, std::string& out)
{
    if (value.IsString()) {
        out.assign(value.GetString(), value.GetStringLength());
        return true;
    }
    if (value.IsBool()) {
        out = value.GetBool() ? "true" : "false";
        return true;
    }
    // Only whole numbers in the signed 32-bit range pass: 3000000000 fails IsInt, and RapidJSON
    // does not class it as a double either, so its rule is skipped. The spelling in the JSON
    // matters too: 5 gives "5", while 5.0 falls to the next case and gives "5.000000".
    if (value.IsInt()) {
        out = std::to_string(value.GetInt());
        return true;
    }
    if (value.IsDouble()) {
        double number = value.GetDouble();
        // Converting a double beyond the float range to float is undefined in C++, so such values
        // are refused first. The limit also bounds the text: 39 digits, a point, six decimals and
        // a sign make 47 characters, which fit the buffer. Passing through float costs precision,
        // so 16777217.0 becomes "16777216.000000".
        if (!std::isfinite(number) || std::fabs(number) > FLT_MAX) return false;
        char text[64];
        std::snprintf(text, sizeof(text), "%f", static_cast<double>(static_cast<float>(number)));
        out = text;
        return true;
    }
    return false;
}

// The text form of a net rule's "value"; false when the kind is not taken.
bool NetValueText(const rapidjson::Value& value, std::string& out)
{
    if (value.IsBool()) {
        out = value.GetBool() ? "true" : "false";
        return true;
    }
    // Unlike LocalValueText there is no case for fractions, so a net rule with the value 1.5 is
    // skipped.
    if (value.IsInt()) {
        out = std::to_string(value.GetInt());
        return true;
    }
    if (value.IsString()) {
        out.assign(value.GetString(), value.GetStringLength());
        return true;
    }
    return false;
}

} // namespace

ConfigChannel::ConfigChannel(IAppConfig* config) : m_config(config) {}

ConfigChannel::~ConfigChannel()
{
    // The provider is withdrawn before anything else so that the centre, which can outlive this
    // object, no longer points to it. Clear needs m_center and therefore runs before the release.
    if (m_center) {
        m_center->SetPropertyProvider(nullptr);
        Clear(true, true);
        m_center->Release();
        m_center = nullptr;
    }
}

int ConfigChannel::Init(IComponentFactory* framework)
{
    if (!framework) return 0;
    void* center = nullptr;
    HRESULT hr = framework->QueryInterface(IID_IConfigCenter, &center);
    if (hr < 0 || !center) {
        QZLOG("ConfigChannel::Init failed,hr = %08x.\n", static_cast<unsigned>(hr));
        return 0;
    }
    // On a repeated Init the new reference is already held when the old one is released, so a
    // centre that is the same object stays alive. Withdrawing the provider here and setting it
    // again below leaves it registered in that case too.
    if (m_center) {
        m_center->SetPropertyProvider(nullptr);
        m_center->Release();
    }
    m_center = static_cast<IConfigCenter*>(center);
    return m_center->SetPropertyProvider(this);
}

// Overwrites all thirteen properties, which also restores the full text of those LocalSet has
// narrowed. Call it again before loading a new set of local rules.
void ConfigChannel::SetClientProperties(const EnableDeviceParam& record)
{
    WAutoLock guard(&m_lock);
    for (const PropertySource& property : kProperties) {
        const std::u16string& text = record.*property.text;
        // A text that is not valid UTF-16 stores an empty value rather than a mangled one.
        m_properties[property.name] = text.empty() ? std::string() : commonutil::ToUtf8(text);
    }
}

void ConfigChannel::LoadLocalFeature(const char16_t* text)
{
    QZLOG_ENTRY("meetingcore::ConfigChannel::LoadLocalFeature");
    if (!text || !*text) return;
    rapidjson::Document document;
    if (!ParseRuleText(text, document, rapidjson::kObjectType, "AppComponent::LoadLocalFeature objDoc.HasParseError.\n",
                       "AppComponent::LoadLocalFeature document is not an object.\n"))
        return;
    // Each member name is a feature key and its array holds that key's rules, passed on in
    // document order. For example {"k":[{"value":1.5,"conditions":{"os":"A"}}]} leads to
    // LocalSet("k", {{"os","A"}}, 1, "1.500000").
    for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
        if (!member->value.IsArray()) continue;
        std::string key(member->name.GetString(), member->name.GetStringLength());
        for (const rapidjson::Value& rule : member->value.GetArray()) {
            if (!rule.IsObject()) continue;
            auto value = rule.FindMember("value");
            std::string valueText;
            if (value == rule.MemberEnd() || !LocalValueText(value->value, valueText)) continue;
            // An empty text is skipped here, whereas LoadNetFeature passes an empty value on.
            if (valueText.empty()) continue;
            auto conditions = rule.FindMember("conditions");
            // A rule without a conditions object ends this key's list.
            if (conditions == rule.MemberEnd() || !conditions->value.IsObject()) break;
            std::vector<ConfigCondition> pairs;
            bool allText = true;
            for (auto condition = conditions->value.MemberBegin(); condition != conditions->value.MemberEnd();
                 ++condition) {
                if (!condition->value.IsString()) {
                    allText = false;
                    break;
                }
                // The pairs point into strings owned by the document, so they are valid only while
                // it lives. The order is kept because LocalSet tests the first pair only.
                pairs.push_back(ConfigCondition{condition->name.GetString(), condition->value.GetString()});
            }
            // Dropping a condition that cannot be read would widen the rule: skip it whole.
            if (!allText) {
                QZLOG("AppComponent::LoadLocalFeature %s condition is not a text, rule skipped.\n", key.c_str());
                continue;
            }
            // An empty conditions object is allowed and arrives as a null pointer with count 0,
            // which LocalSet forwards without a property test.
            LocalSet(key.c_str(), pairs.empty() ? nullptr : pairs.data(), static_cast<int>(pairs.size()),
                     valueText.c_str());
        }
    }
}

void ConfigChannel::LoadNetFeature(const char16_t* text)
{
    QZLOG_ENTRY("meetingcore::ConfigChannel::LoadNetFeature");
    if (!text || !*text) return;
    rapidjson::Document document;
    if (!ParseRuleText(text, document, rapidjson::kArrayType, "AppComponent::LoadNetFeature objDoc.HasParseError().\n",
                       "AppComponent::LoadNetFeature !objDoc.IsArray().\n"))
        return;
    // Each element carries its key in "code": [{"code":"a","value":5}] leads to Set("a", "5"). An
    // element that cannot be read is skipped and the rest still load.
    for (const rapidjson::Value& rule : document.GetArray()) {
        if (!rule.IsObject()) continue;
        auto code = rule.FindMember("code");
        auto value = rule.FindMember("value");
        if (code == rule.MemberEnd() || !code->value.IsString()) continue;
        std::string valueText;
        if (value == rule.MemberEnd() || !NetValueText(value->value, valueText)) continue;
        Set(code->value.GetString(), valueText.c_str());
    }
}

int ConfigChannel::LocalSet(const char* key, const ConfigCondition* conditions, int count, const char* value)
{
    if (!m_center || !key || !value || !*key) return 0;
    QZLOG("ConfigChannel::LocalSet %s,%s,condNum:%d.\n", key, value, count);
    // Only the first condition is tested here, and by substring, not equality; further conditions
    // go to the centre untested. With microphone stored as "Mic A;Mic B", a rule expecting "Mic B"
    // matches and the stored text becomes "Mic B". From then on a rule expecting "Mic A" returns
    // 0, until SetClientProperties stores the full text again.
    if (count != 0 && conditions && IsLocallyMatched(conditions[0].name) && conditions[0].value) {
        WAutoLock guard(&m_lock);
        auto property = m_properties.find(conditions[0].name);
        if (property == m_properties.end() || property->second.find(conditions[0].value) == std::string::npos)
            return 0;
        // Narrows a list-valued property to the one name the rule expects, so that the centre
        // reads back exactly that value.
        property->second = conditions[0].value;
    }
    // The lock's block has ended by now, so a GetPropertyValue call that the centre makes while it
    // takes the rule does not wait for this one.
    return m_center->LocalSet(key, conditions, count, value);
}

int ConfigChannel::GetNetString(const char* key, char* buffer, int size)
{
    if (!m_center || !key || !*key || !buffer) return 0;
    return m_center->GetNetString(key, buffer, size);
}

int ConfigChannel::Set(const char* key, const char* value)
{
    if (!m_center || !key || !value || !*key) return 0;
    const char* setValue = value;
    AppConfigParam* param = m_config ? m_config->GetAppConfigParam() : nullptr;
    // One key is forced off for terminal types whose last decimal digit is 2, such as 12, unless
    // the product ID contains "QzT300". Without a live record the caller's value goes through
    // unchanged.
    if (param && param->TerminalType % 10 == 2 && param->ProductID.find(u"QzT300") == std::u16string::npos &&
        std::strcmp(key, "avcore.video.svc2.onoff") == 0) {
        QZLOG("HardWare:Set avcore.video.svc2.onoff,false");
        setValue = "false";
    }
    HRESULT rc = m_center->Set(key, setValue);
    QZLOG("ConfigChannel::Set %s,%s. Result:%s.\n", key, setValue, rc < 0 ? "Failed" : "Ok");
    return rc;
}

int ConfigChannel::GetLocalString(const char* key, char* buffer, int size)
{
    if (!m_center || !key || !*key || !buffer) return 0;
    return m_center->GetLocalString(key, buffer, size);
}

// Drops rules in the centre but leaves m_properties alone, so a property narrowed by an earlier
// rule stays narrowed. The result is 0 only without a centre.
int ConfigChannel::Clear(bool local, bool net)
{
    if (!m_center) return 0;
    QZLOG("ConfigChannel::Clear.\n");
    if (local) m_center->ClearLocal();
    if (net) m_center->ClearNet();
    return 1;
}

int ConfigChannel::GetPropertyValue(const char* name, char* buffer, int* length)
{
    if (!name || !length) return 0;
    WAutoLock guard(&m_lock);
    auto property = m_properties.find(name);
    if (property == m_properties.end()) return 0;
    const std::string& value = property->second;
    QZLOG("ConfigChannel::GetPropertyValue k:%s, v:%s, len:%d.\n", name, value.c_str(), *length);
    // With "Mic A" stored, 6 bytes are needed: a length of 5 comes back as 6 with result 0, and a
    // length of 6 copies the text and comes back as 5 with result 1. The lock covers one call, so
    // the value may change between asking for the size and fetching it.
    size_t needed = value.size() + 1;
    if (!buffer || *length < 0 || static_cast<size_t>(*length) < needed) {
        *length = static_cast<int>(needed);
        return 0;
    }
    std::memcpy(buffer, value.c_str(), needed);
    *length = static_cast<int>(value.size());
    return 1;
}

} // namespace meetingcore
