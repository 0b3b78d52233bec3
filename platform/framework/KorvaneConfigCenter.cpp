/*
 * Keeps two sets of settings, a plain map of values (m_net) and an ordered list of conditional
 * rules (m_local), and answers reads by key. GetNetString reads the map and GetLocalString the
 * rules, while GetInt tries the map first and then the rules. A rule is evaluated at the moment of
 * the read: FindLocal copies the key's rules under m_lock, then lets Holds ask the property
 * provider with the lock released. m_asking counts those evaluations, so that SetPropertyProvider
 * can wait until they are over.
 */
#include "KorvaneInternal.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace korvane {
namespace {

// All or nothing: a value that does not fit leaves the buffer untouched. The terminator counts, so
// "abc" needs a size of 4 and fails with 3.
HRESULT CopyOut(const std::string& value, char* buffer, int size)
{
    if (!buffer || size <= 0 || value.size() + 1 > static_cast<size_t>(size)) return E_FAIL;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return S_OK;
}

// "true"/"false" in any case, or a whole decimal number that fits 32 bits.
bool ParseInt(const std::string& text, int* value)
{
    if (strcasecmp(text.c_str(), "true") == 0) {
        *value = 1;
        return true;
    }
    if (strcasecmp(text.c_str(), "false") == 0) {
        *value = 0;
        return true;
    }
    // strtoll would turn an empty text into 0 and leave `end` on the terminator, which looks like
    // a complete number.
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    long long number = std::strtoll(text.c_str(), &end, 10);
    // `end` must have reached the terminator: "12x" stops at the x and fails. 2147483648 fits long
    // long but not int, so the range is checked apart from errno.
    if (errno != 0 || !end || *end != '\0' || number < INT32_MIN || number > INT32_MAX) return false;
    *value = static_cast<int>(number);
    return true;
}

} // namespace

HRESULT ConfigService::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConfigCenter) {
        *object = static_cast<IConfigCenter*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t ConfigService::AddRef()
{
    return ++m_refs;
}

// Owned by the framework; references handed out only keep count.
uint32_t ConfigService::Release()
{
    // A failed exchange reloads `left`, so the floor of 1 is checked again before the next try.
    // After a successful one `left` is still the old count: 2 becomes 1 and 1 is returned.
    uint32_t left = m_refs.load();
    while (left > 1 && !m_refs.compare_exchange_weak(left, left - 1)) {
    }
    return left > 1 ? left - 1 : 1;
}

HRESULT ConfigService::Set(const char* key, const char* value)
{
    if (!key || !*key || !value) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_net[key] = value;
    return S_OK;
}

HRESULT ConfigService::GetNetString(const char* key, char* buffer, int size)
{
    if (!key) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto found = m_net.find(key);
    if (found == m_net.end()) return E_FAIL;
    return CopyOut(found->second, buffer, size);
}

HRESULT ConfigService::ClearNet()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_net.clear();
    return S_OK;
}

HRESULT ConfigService::ClearLocal()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_local.clear();
    return S_OK;
}

// Rules of one key add up instead of replacing each other, and the earliest one that holds wins. A
// rule with a count of 0 has no conditions and therefore holds for every read.
HRESULT ConfigService::LocalSet(const char* key, const ConfigCondition* conditions, int count, const char* value)
{
    if (!key || !*key || !value || count < 0 || (count > 0 && !conditions)) return E_INVALIDARG;
    LocalRule rule;
    rule.key = key;
    rule.value = value;
    // The rule is completed before the lock is taken, so a null name or value halfway through
    // leaves m_local as it was.
    for (int i = 0; i < count; ++i) {
        if (!conditions[i].name || !conditions[i].value) return E_INVALIDARG;
        rule.conditions.emplace_back(conditions[i].name, conditions[i].value);
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_local.push_back(std::move(rule));
    return S_OK;
}

namespace {
// Provider calls running on this thread: a provider that replaces itself does not wait for itself.
thread_local int t_askingDepth = 0;
} // namespace

// Every condition must match. Without a provider only a rule that has no conditions can hold.
bool ConfigService::Holds(const LocalRule& rule, IGetClientProperty* provider)
{
    for (const auto& condition : rule.conditions) {
        if (!provider) return false;
        char buffer[512] = {};
        int length = static_cast<int>(sizeof(buffer));
        ++t_askingDepth;
        const int answered = provider->GetPropertyValue(condition.first.c_str(), buffer, &length);
        --t_askingDepth;
        if (answered != 1) return false;
        if (length < 0) return false;
        // `length` goes in as the capacity and comes back as the provider's figure, which is
        // limited to the buffer: 600 is read as 512 bytes. The comparison takes exactly that many
        // bytes, so a length of 4 for "abc" does not match.
        size_t used = static_cast<size_t>(length) < sizeof(buffer) ? static_cast<size_t>(length) : sizeof(buffer);
        if (std::string(buffer, used) != condition.second) return false;
    }
    return true;
}

bool ConfigService::FindLocal(const std::string& key, std::string& value)
{
    std::vector<LocalRule> rules;
    IGetClientProperty* provider = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (const LocalRule& rule : m_local)
            if (rule.key == key) rules.push_back(rule);
        provider = m_provider;
        // Counted under the same lock that reads m_provider; otherwise a replacement could see
        // zero between the two steps and return while this thread still holds the old pointer.
        if (provider) ++m_asking;
    }
    bool found = false;
    for (const LocalRule& rule : rules) {
        if (Holds(rule, provider)) {
            value = rule.value;
            found = true;
            break;
        }
    }
    if (provider) {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (--m_asking == 0) m_askingDone.notify_all();
    }
    return found;
}

HRESULT ConfigService::GetLocalString(const char* key, char* buffer, int size)
{
    if (!key) return E_INVALIDARG;
    std::string value;
    if (!FindLocal(key, value)) return E_FAIL;
    return CopyOut(value, buffer, size);
}

HRESULT ConfigService::SetPropertyProvider(IGetClientProperty* provider)
{
    std::unique_lock<std::recursive_mutex> guard(m_lock);
    // Stored before the wait, which releases the lock, so evaluations that begin meanwhile already
    // ask the new provider. When called from inside a provider, the running evaluation keeps the
    // old pointer for its remaining conditions.
    m_provider = provider;
    // An evaluation still asking the previous provider finishes before the caller may free it.
    if (t_askingDepth == 0) m_askingDone.wait(guard, [this] { return m_asking == 0; });
    return S_OK;
}

HRESULT ConfigService::GetInt(const char* key, int* value)
{
    if (!key || !value) return E_INVALIDARG;
    std::string text;
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto net = m_net.find(key);
        if (net != m_net.end()) {
            text = net->second;
            found = true;
        }
    }
    // The rules are consulted only when the map lacks the key. A map value that is no number makes
    // the read fail rather than fall back to them.
    if (!found && !FindLocal(key, text)) return E_FAIL;
    int number = 0;
    if (!ParseInt(text, &number)) return E_FAIL;
    *value = number;
    return S_OK;
}

// Rules are evaluated on every read, so a refresh only tells whether the key has any.
HRESULT ConfigService::Refresh(const char* key)
{
    // Conditions are not checked here, so S_OK does not promise that a read of the key will
    // succeed.
    if (!key) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_net.count(key)) return S_OK;
    for (const LocalRule& rule : m_local)
        if (rule.key == key) return S_OK;
    return E_FAIL;
}

// One lock spans both parts, so they belong to the same moment. Rules appear in the order they are
// tried, and two conditions with the same name come out as repeated members of the "conditions"
// object.
std::string ConfigService::RulesJson()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.StartObject();
    writer.Key("net");
    writer.StartObject();
    for (const auto& rule : m_net) {
        writer.Key(rule.first.c_str(), static_cast<rapidjson::SizeType>(rule.first.size()));
        writer.String(rule.second.c_str(), static_cast<rapidjson::SizeType>(rule.second.size()));
    }
    writer.EndObject();
    writer.Key("local");
    writer.StartArray();
    for (const LocalRule& rule : m_local) {
        writer.StartObject();
        writer.Key("key");
        writer.String(rule.key.c_str(), static_cast<rapidjson::SizeType>(rule.key.size()));
        writer.Key("value");
        writer.String(rule.value.c_str(), static_cast<rapidjson::SizeType>(rule.value.size()));
        writer.Key("conditions");
        writer.StartObject();
        for (const auto& condition : rule.conditions) {
            writer.Key(condition.first.c_str(), static_cast<rapidjson::SizeType>(condition.first.size()));
            writer.String(condition.second.c_str(), static_cast<rapidjson::SizeType>(condition.second.size()));
        }
        writer.EndObject();
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return std::string(out.GetString(), out.GetSize());
}

} // namespace korvane
