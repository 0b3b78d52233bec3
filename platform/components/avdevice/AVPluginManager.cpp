// The AV plug-in manager stand-in: the plug-ins a test lists through the test control can be
// created; each created plug-in writes its configuration file, as a real one keeps its settings
// there, and logs what its owner asks of it.
#include "AVDeviceManager.h"
#include "AVDeviceModule.h"
#include "AVPluginTestControl.h"
#include "CommonUtil/ExitProof.h"
#include "CommonUtil/TextConvert.h"
#include "ComponentEntryHelper.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// One instance serves every manager and the test control, and `lock` guards all the other members.
// `live` counts created plug-ins, not listed ones.
struct Plugins {
    std::mutex lock;
    std::vector<SyntheticPlugin> available;
    std::vector<std::string> calls;
    int live = 0;
};

// Built on first use. InUse is passed in so that a manager still alive during process exit finds
// the lock and the log in place.
Plugins& ThePlugins()
{
    static commonutil::ExitProof<Plugins> plugins(commonutil::KeptWhile{&avdevice::InUse});
    return *plugins;
}

std::string GuidText(const GUID& g)
{
    // The text takes 38 characters, braces and dashes included, plus the terminator, so 40 is
    // enough.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Takes the shared lock itself, and std::mutex is not recursive: calling this with the lock held
// would deadlock. CreatePlugin therefore appends to the log directly in its locked part.
void LogPluginCall(const std::string& call)
{
    Plugins& plugins = ThePlugins();
    std::lock_guard<std::mutex> guard(plugins.lock);
    // At 10000 entries the oldest makes room, so a long run that never takes the log does not grow
    // it through here.
    if (plugins.calls.size() >= 10000) plugins.calls.erase(plugins.calls.begin());
    plugins.calls.push_back(call);
}

// Null gives an empty string; other text must be zero-terminated, as its length is found by
// scanning.
std::string Narrow(const char16_t* text)
{
    std::string out;
    if (text) commonutil::Utf16ToUtf8(text, std::char_traits<char16_t>::length(text), out);
    return out;
}

class Plugin : public avcore::IAVPlugin {
public:
    // The kind is copied, so a later SetPlugins or Reset does not change a plug-in that already
    // exists.
    Plugin(const SyntheticPlugin& kind, std::u16string configFile) : m_kind(kind), m_configFile(std::move(configFile)) {}

    HRESULT GetGuid(GUID* guid) override
    {
        if (!guid) return E_POINTER;
        *guid = m_kind.guid;
        return S_OK;
    }
    int32_t GetCapabilities() override { return m_kind.capabilities; }
    // `size` counts char16_t units including the terminator. A longer path is cut and still
    // reported as S_OK: with size 5, a path of 8 units yields its first 4 and a zero.
    HRESULT GetConfigFile(char16_t* path, int32_t size) override
    {
        if (!path || size <= 0) return E_POINTER;
        size_t count = std::min(m_configFile.size(), static_cast<size_t>(size - 1));
        std::copy(m_configFile.begin(), m_configFile.begin() + static_cast<std::ptrdiff_t>(count), path);
        path[count] = 0;
        return S_OK;
    }
    HRESULT SetValue(int32_t value) override
    {
        LogPluginCall("SetValue " + GuidText(m_kind.guid) + " " + std::to_string(value));
        return S_OK;
    }

    // Writes the settings file; false when it cannot.
    bool WriteConfig() const
    {
        std::string path = Narrow(m_configFile.c_str());
        if (path.empty()) return false;
        size_t slash = path.rfind('/');
        // A bare file name and a file directly under the root have no folder to create. Otherwise
        // only the last folder is made: for /a/b/c.xml that is /a/b, and /a must exist already.
        if (slash != std::string::npos && slash > 0) {
            std::string folder = path.substr(0, slash);
            // An existing folder is the normal case once one plug-in has written there, so EEXIST
            // is no failure.
            if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "<PluginSettings guid=\"" << GuidText(m_kind.guid) << "\" name=\"" << Narrow(m_kind.name.c_str())
            << "\"/>\n";
        // If the file could not be opened, the insertions above did nothing and the stream is
        // still in its failed state, so this one test covers that case too.
        return static_cast<bool>(out);
    }
    const GUID& Guid() const { return m_kind.guid; }

private:
    SyntheticPlugin m_kind;
    std::u16string m_configFile;
};

// Owns its plug-ins through raw pointers: they are not reference counted, and a pointer given out
// by CreatePlugin is dead after DestroyPlugin or after the manager itself goes.
class PluginManager : public componententry::NonAggregatedObject<avcore::IAVPluginManager> {
public:
    PluginManager() { ++avdevice::LiveObjects(); }
    ~PluginManager() override
    {
        // Plug-ins left by the owner go with their manager.
        for (Plugin* plugin : m_plugins) Drop(plugin);
        // Last, because Drop still uses the shared state, and that state's lifetime depends on the
        // library counting as in use.
        --avdevice::LiveObjects();
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != avcore::IID_IAVPluginManager) return E_NOINTERFACE;
        *object = static_cast<avcore::IAVPluginManager*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }

    HRESULT Initialize(int32_t flags) override
    {
        LogPluginCall("Initialize " + std::to_string(flags));
        return S_OK;
    }
    // Looks the kind up under the lock, then creates the plug-in and writes its file without it,
    // so disk access does not hold up the test control. `*plugin` stays null on each failure after
    // the argument check.
    HRESULT CreatePlugin(const avcore::AVPluginRecord* record, const char16_t* configFile,
                         avcore::IAVPlugin** plugin) override
    {
        if (!record || !plugin) return E_POINTER;
        *plugin = nullptr;
        SyntheticPlugin kind{};
        {
            // This scope must close before the LogPluginCall calls below, which take the same
            // lock.
            Plugins& plugins = ThePlugins();
            std::lock_guard<std::mutex> guard(plugins.lock);
            auto found = std::find_if(plugins.available.begin(), plugins.available.end(),
                                      [record](const SyntheticPlugin& p) { return p.guid == record->guid; });
            if (found == plugins.available.end()) {
                plugins.calls.push_back("Create " + GuidText(record->guid) + " unknown");
                return E_INVALIDARG;
            }
            // A copy, since SetPlugins may replace the vector as soon as the lock is released.
            kind = *found;
        }
        // A null file name becomes an empty path, which WriteConfig refuses, so such a call ends
        // in E_FAIL.
        auto* created = new Plugin(kind, configFile ? configFile : u"");
        if (!created->WriteConfig()) {
            LogPluginCall("Create " + GuidText(record->guid) + " " + Narrow(configFile) + " unwritable");
            // Deleted directly and not through Drop: this plug-in was not yet added to the live
            // count, which Drop would lower.
            delete created;
            return E_FAIL;
        }
        LogPluginCall("Create " + GuidText(record->guid) + " " + Narrow(configFile));
        {
            std::lock_guard<std::mutex> guard(ThePlugins().lock);
            ++ThePlugins().live;
        }
        m_plugins.push_back(created);
        *plugin = created;
        return S_OK;
    }
    // The pointer is only compared until it is found in the list, so null, a foreign plug-in or
    // one already destroyed gets E_INVALIDARG without being dereferenced.
    HRESULT DestroyPlugin(avcore::IAVPlugin* plugin) override
    {
        auto found = std::find(m_plugins.begin(), m_plugins.end(), plugin);
        if (found == m_plugins.end()) return E_INVALIDARG;
        Plugin* owned = *found;
        m_plugins.erase(found);
        // The GUID has to be read before Drop deletes the plug-in.
        LogPluginCall("Destroy " + GuidText(owned->Guid()));
        Drop(owned);
        return S_OK;
    }
    // Counts the kinds that can be created, the range GetPluginInfo accepts as index, and not the
    // plug-ins this manager has created.
    int32_t GetPluginCount() override
    {
        std::lock_guard<std::mutex> guard(ThePlugins().lock);
        return static_cast<int32_t>(ThePlugins().available.size());
    }
    HRESULT GetPluginInfo(int32_t index, avcore::AVPluginInfo* info) override
    {
        if (!info) return E_POINTER;
        std::lock_guard<std::mutex> guard(ThePlugins().lock);
        const auto& available = ThePlugins().available;
        if (index < 0 || static_cast<size_t>(index) >= available.size()) return E_INVALIDARG;
        const SyntheticPlugin& plugin = available[static_cast<size_t>(index)];
        *info = avcore::AVPluginInfo{};
        info->size = sizeof(avcore::AVPluginInfo);
        info->guid = plugin.guid;
        // The record was zeroed above and at most size - 1 units are copied, so a name that is too
        // long is cut and still terminated.
        size_t count = std::min(plugin.name.size(), std::size(info->name) - 1);
        std::copy(plugin.name.begin(), plugin.name.begin() + static_cast<std::ptrdiff_t>(count), info->name);
        return S_OK;
    }

private:
    // For plug-ins already counted as live. Takes the shared lock, so the caller must not hold it.
    static void Drop(Plugin* plugin)
    {
        delete plugin;
        std::lock_guard<std::mutex> guard(ThePlugins().lock);
        --ThePlugins().live;
    }

    // Touched only by the owner's calls, which come in turn.
    std::vector<Plugin*> m_plugins;
};

class PluginTestControl : public IAVPluginTestControl {
public:
    void SetPlugins(const std::vector<SyntheticPlugin>& plugins) override
    {
        std::lock_guard<std::mutex> guard(ThePlugins().lock);
        ThePlugins().available = plugins;
    }
    std::vector<std::string> TakeCallLog() override
    {
        std::lock_guard<std::mutex> guard(ThePlugins().lock);
        std::vector<std::string> calls;
        // Swapping empties the log under the lock, so each entry is handed out once.
        calls.swap(ThePlugins().calls);
        return calls;
    }
    int LivePlugins() override
    {
        std::lock_guard<std::mutex> guard(ThePlugins().lock);
        return ThePlugins().live;
    }
    // `live` is kept, because plug-ins created earlier still exist and will lower it when dropped.
    void Reset() override
    {
        std::lock_guard<std::mutex> guard(ThePlugins().lock);
        ThePlugins().available.clear();
        ThePlugins().calls.clear();
    }
};

} // namespace

namespace avdevice {

FRAMEWORKSDK::INonDelegatingUnknown* CreatePluginManager(IUnknown* outer, IUnknown* framework, HRESULT* result)
{
    return componententry::CreateNonAggregated<PluginManager>(outer, framework, result);
}

} // namespace avdevice

extern "C" __attribute__((visibility("default"))) IAVPluginTestControl* AVPluginTestControl()
{
    static PluginTestControl control;
    return &control;
}
