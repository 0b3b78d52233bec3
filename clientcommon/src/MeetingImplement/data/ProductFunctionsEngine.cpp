/*
 * Holds the announced functions keyed by name and answers whether one is enabled, what its parent
 * is and how its control is shown. WriteProductFunctionsData fills m_functions message by message;
 * the queries read it by name, or by index through the fixed name table. Index queries also need a
 * container bound by Init, while name queries work without one. One lock covers the mutable state,
 * and it is recursive because IsFunctionEnabledByIndex calls IsFunctionEnabled while already
 * holding it.
 */
#include "data/ProductFunctionsEngine.h"

#include "CommonUtil/QzCLogUtil.h"

namespace meetingcore {

namespace {

const std::u16string kRendersAttr = u"Renders";

} // namespace

// An index is a position in this list: 0 is Audio and 38 is PrivateMeetingSupport. Inserting or
// reordering names changes what the callers' indices mean.
const std::vector<std::u16string>& ProductFunctionsEngine::FunctionNames()
{
    // Constant: built once, so that one engine's Init never changes a table another one reads.
    static const std::vector<std::u16string> names = {
        u"Audio", u"VoicePrivateChat", u"ConfigOthersAudio", u"Video", u"ConfigOthersVideo",
        u"ConfigOthersPtzCamera", u"Appshare", u"CreateAppshare", u"Whiteboard", u"CreateWhiteboard",
        u"MarkWhiteboard", u"SaveWhiteboard", u"ConfigOwnWhiteboardPage", u"Mediashare", u"CreateMediashare",
        u"DocShare", u"SoftwareShare", u"Chat", u"OperatePrivateChat", u"ConfigChatCheck",
        u"CheckChat", u"CreateMeetingMute", u"ConfigWaterMark", u"KickUser", u"LockMeeting",
        u"MeetPremessionMgm", u"FileManager", u"FileShare", u"UploadFile", u"OperateOthersFile",
        u"CreateLocalVideoPolling", u"OperateBroadcastVideoPolling", u"OperateVoiceMotivation", u"GroupMeeting",
        u"ConfigQuicklyRollcall", u"CreateManualRollcall", u"LocalMonitor", u"Voteshare",
        u"PrivateMeetingSupport",
    };
    return names;
}

ProductFunctionsEngine::~ProductFunctionsEngine()
{
    Release();
}

bool ProductFunctionsEngine::Init(MeetingDataContainer* container)
{
    QZLOG_ENTRY("meetingcore::ProductFunctionsEngine::Init");
    if (!container) return false;
    // The result is dropped on purpose: the call only makes sure the static table is built before
    // index queries start.
    FunctionNames();
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_container = container;
    return true;
}

// The container stays bound, so index queries still answer afterwards, from an empty set and the
// defaults.
void ProductFunctionsEngine::Release()
{
    QZLOG_ENTRY("meetingcore::ProductFunctionsEngine::Release");
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_functions.clear();
    m_complete = false;
}

bool ProductFunctionsEngine::WriteProductFunctionsData(const ProductFunctionMap& functions, bool end)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // m_complete still holds the previous message's end flag here. With flags false, true, false,
    // the first two messages merge into one set and the third clears it and starts the next.
    if (m_complete) {
        m_functions.clear();
        QZLOGW(u"%s(), clean data.\n", u"meetingcore::ProductFunctionsEngine::WriteProductFunctionsData");
    }
    // emplace keeps an existing entry, so when a name comes twice within one set the first record
    // wins.
    for (const auto& entry : functions) m_functions.emplace(entry.first, entry.second);
    m_complete = end;
    return true;
}

bool ProductFunctionsEngine::IsComplete()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_complete;
}

bool ProductFunctionsEngine::HasFunction(const std::u16string& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_functions.count(name) != 0;
}

bool ProductFunctionsEngine::IsFunctionEnabled(const std::u16string& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::unordered_set<std::u16string> visited;
    return IsEnabledLocked(name, visited);
}

// Follows the parent chain; a name met twice means the announced parents form a cycle, and a
// function on a cycle counts as disabled instead of looping for ever.
bool ProductFunctionsEngine::IsEnabledLocked(const std::u16string& name, std::unordered_set<std::u16string>& visited)
{
    // Points at the caller's name or at a ParentName inside the map; the caller's lock keeps those
    // entries in place during the walk.
    const std::u16string* current = &name;
    for (;;) {
        auto it = m_functions.find(*current);
        // This also ends the walk at a parent that was not announced, so such a parent does not
        // disable its children.
        if (it == m_functions.end()) return m_absentDefault;
        if (!it->second.Enabled) return false;
        if (it->second.ParentName.empty()) return true;
        // With A under B and B under A, starting at A inserts A, then B, and the second insert of
        // A fails, which gives false.
        if (!visited.insert(it->first).second) {
            QZLOGW(u"meetingcore::ProductFunctionsEngine::IsFunctionEnabled, parent cycle at %s, disabled.\n",
                   it->first.c_str());
            return false;
        }
        current = &it->second.ParentName;
    }
}

// An empty result means either no parent or an unknown name; HasFunction tells the two apart.
std::u16string ProductFunctionsEngine::GetParentFunction(const std::u16string& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_functions.find(name);
    return it == m_functions.end() ? std::u16string() : it->second.ParentName;
}

FunctionAttributes ProductFunctionsEngine::GetFunctionAttrs(const std::u16string& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_functions.find(name);
    return it == m_functions.end() ? FunctionAttributes() : it->second.Attributes;
}

// An index outside the table is disabled, whereas an unannounced name counts as enabled.
bool ProductFunctionsEngine::IsFunctionEnabledByIndex(uint32_t index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const auto& names = FunctionNames();
    if (!m_container || index >= names.size()) return false;
    return IsFunctionEnabled(names[index]);
}

int32_t ProductFunctionsEngine::GetFunctionRenderMode(uint32_t index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const auto& names = FunctionNames();
    if (!m_container || index >= names.size()) return PFR_UNKNOWN;
    auto it = m_functions.find(names[index]);
    return it == m_functions.end() ? m_defaultRenderMode : GetRenderMode(it->second.Attributes, m_defaultRenderMode);
}

// Values are compared exactly, including case; an unrecognised value gives the default just as a
// missing attribute does.
int32_t ProductFunctionsEngine::GetRenderMode(const FunctionAttributes& attributes, int32_t defaultMode)
{
    auto it = attributes.find(kRendersAttr);
    if (it == attributes.end()) return defaultMode;
    if (it->second == u"set_ash") return PFR_SET_ASH;
    if (it->second == u"hide") return PFR_HIDE;
    if (it->second == u"highlight") return PFR_HIGHLIGHT;
    return defaultMode;
}

} // namespace meetingcore
