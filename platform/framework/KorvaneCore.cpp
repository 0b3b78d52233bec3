// The framework core stand-in: the core's entry table, the component libraries of the list, the
// framework object (component factory) and its services.
#include "KorvaneInternal.h"

#include "CommonUtil/ExitProof.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "ComponentEntryHelper.h"
#include "FrameWork.h"
#include "FrameworkCore.h"

#include <cstdarg>
#include <dlfcn.h>
#include <sys/stat.h>

namespace korvane {
namespace {

// No library of the list registers the class.
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

// One loaded library: its dlopen handle, the table its QzDll filled in, and the class ids it
// registered. There is no destructor, so whoever deletes the record decides separately whether to
// dlclose the handle.
struct ComponentLibrary {
    std::string name;
    std::string path;
    void* handle = nullptr;
    ComponentModuleTable table{};
    std::vector<CLSID> classes;
};

// The network service has nothing but its identity here. CoreUnInit deletes it; the count stops at
// 1 and does not end its life.
class NetworkObject : public IWNetwork {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IWNetwork) {
            *object = static_cast<IWNetwork*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override { return m_refs > 1 ? --m_refs : 1; }

private:
    std::atomic<uint32_t> m_refs{1};
};

// The components' way into the core. QueryInterface hands out the services and one shared object
// per class id, while CreateComponent asks for an object on each call.
class FrameWorkObject : public IComponentFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    uint32_t AddRef() override { return ++m_refs; }
    // Owned by the core; it lives until UnInit whatever the count says.
    uint32_t Release() override { return m_refs > 1 ? --m_refs : 1; }
    HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** object) override;

private:
    std::atomic<uint32_t> m_refs{1};
};

// State of the one core, filled by CoreInit and emptied by CoreUnInit; the service pointers are
// null outside that span. The lock is recursive because CoreLog takes it again in functions that
// already hold it, such as CoreInit.
struct CoreState {
    std::recursive_mutex lock;
    bool initialised = false;
    int32_t mode = 0;
    std::u16string pathList;
    std::u16string configPath;
    std::vector<ComponentLibrary*> libraries;
    LogService* log = nullptr;
    ConfigService* config = nullptr;
    NetworkObject* network = nullptr;
    FrameWorkObject* framework = nullptr;
    std::map<GUID, IUnknown*> shared;  // objects handed out by QueryInterface, one per class id
    uint32_t coreModule = 0;
};

CoreState& Core()
{
    // Components' threads still call the core while a process exits with the SDK up. What it
    // holds is given back at CoreUnInit, so unloading the core leaves nothing behind.
    static commonutil::ExitProof<CoreState> state;
    return *state;
}

// A requested failure. A positive `times` counts down with each use; a negative one stays until it
// is removed or replaced.
struct Failure {
    HRESULT result;
    int times;
};
// Apart from the core's lock, and may be taken while that one is held, as for the network object.
// Taking the core's lock inside this one would reverse the order and could deadlock.
std::mutex g_failureLock;
std::map<GUID, Failure> g_failures;
std::map<GUID, IUnknown*> g_inProcess;  // guarded by g_failureLock; each holds one reference

// A test's object for `clsid` with a reference for the caller, or null.
IUnknown* TakeInProcessObject(REFCLSID clsid)
{
    std::lock_guard<std::mutex> guard(g_failureLock);
    auto found = g_inProcess.find(clsid);
    if (found == g_inProcess.end()) return nullptr;
    // The reference is added under the lock, so SetInProcessObject cannot drop the map's reference
    // between the lookup and this line.
    found->second->AddRef();
    return found->second;
}

// True (and the result to report) when a creation of `clsid` is to fail.
bool TakeFailure(REFCLSID clsid, HRESULT* result)
{
    std::lock_guard<std::mutex> guard(g_failureLock);
    auto found = g_failures.find(clsid);
    if (found == g_failures.end()) return false;
    *result = found->second.result;
    // With `times` at 2, the first use leaves 1, the second erases the entry and the third
    // creation goes ahead. A negative count is not touched.
    if (found->second.times > 0 && --found->second.times == 0) g_failures.erase(found);
    return true;
}

// Empty pieces are dropped: "a;;b;" gives "a" and "b". LoadComponents relies on this when it calls
// back() on a directory.
std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find(';', begin);
        if (end == std::string::npos) end = text.size();
        if (end > begin) parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

// The caller holds the core's lock. If two libraries register the same id, the one loaded first
// answers.
ComponentLibrary* LibraryOf(CoreState& core, REFCLSID clsid)
{
    for (ComponentLibrary* library : core.libraries)
        for (const CLSID& id : library->classes)
            if (id == clsid) return library;
    return nullptr;
}

// Loads one library through its QzDll and class table; null (logged) when it cannot be used.
ComponentLibrary* LoadLibrary(const std::string& name, const std::string& path)
{
    // RTLD_NOW makes a library with unresolved functions fail here instead of at some later call.
    // RTLD_LOCAL keeps its symbols from being used to resolve those of libraries loaded after it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        CoreLog("Korvane: component %s cannot be loaded: %s.\n", path.c_str(), dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<ComponentQzDllFunc>(dlsym(handle, "QzDll"));
    if (!entry) {
        CoreLog("Korvane: component %s has no QzDll, skipped.\n", path.c_str());
        dlclose(handle);
        return nullptr;
    }
    auto* library = new ComponentLibrary;
    library->name = name;
    library->path = path;
    library->handle = handle;
    // Set before the entry is called, so the library can compare it with the table it was built
    // for, as QzDll at the end of this file does with its own.
    library->table.size = sizeof(ComponentModuleTable);
    HRESULT hr = entry(&library->table);
    const ComponentClassEntry* classes = nullptr;
    uint32_t count = 0;
    // Both functions are required, because the creation paths later call WDllGetClassObject
    // without checking it. WDllCanUnloadNow may be missing; CoreUnInit tests for that.
    if (hr >= 0 && library->table.WDllGetClassTable && library->table.WDllGetClassObject)
        hr = library->table.WDllGetClassTable(&classes, &count);
    else if (hr >= 0)
        hr = E_NOINTERFACE;
    if (hr < 0) {
        CoreLog("Korvane: component %s refused its entry, hr = %08x, skipped.\n", path.c_str(),
                static_cast<unsigned>(hr));
        dlclose(handle);
        delete library;
        return nullptr;
    }
    // A library that reports success with a null table is kept, only without classes. Ids are
    // copied, so the lookup does not depend on the library's own array.
    for (uint32_t i = 0; classes && i < count; ++i) {
        if (!classes[i].clsid) continue;
        library->classes.push_back(*classes[i].clsid);
        std::string className = classes[i].name ? commonutil::ToUtf8(classes[i].name) : std::string();
        std::string id;
        commonutil::GuidToString(*classes[i].clsid, id);
        CoreLog("Korvane: component %s class %s %s.\n", name.c_str(), className.c_str(),
                id.c_str());
    }
    return library;
}

// A name that cannot be found or loaded is skipped and the rest still load. The first directory
// holding a regular file of that name decides: if that file fails to load, later directories are
// not tried. A name listed twice loads once.
void LoadComponents(CoreState& core, const char* componentList)
{
    if (!componentList) return;
    std::vector<std::string> directories = Split(commonutil::ToUtf8(core.pathList));
    for (const std::string& name : Split(componentList)) {
        bool already = false;
        for (ComponentLibrary* library : core.libraries) already = already || library->name == name;
        if (already) continue;
        std::string found;
        for (std::string directory : directories) {
            if (directory.back() != '/') directory.push_back('/');
            struct stat info;
            if (stat((directory + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                found = directory + name;
                break;
            }
        }
        if (found.empty()) {
            CoreLog("Korvane: component %s not found in the search path, skipped.\n", name.c_str());
            continue;
        }
        if (ComponentLibrary* library = LoadLibrary(name, found)) core.libraries.push_back(library);
    }
}

// Answers in order: its own ids, which need no lock and no initialised core, then the services,
// then the shared object of the class registered under `iid`. Each success gives the caller a
// reference.
HRESULT FrameWorkObject::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    CoreState& core = Core();
    if (iid == IID_IUnknown || iid == IID_IComponentFactory || iid == IID_IFrameWork) {
        *object = static_cast<IComponentFactory*>(this);
        AddRef();
        return S_OK;
    }
    ComponentLibrary* library = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(core.lock);
        // The service pointers used below are null until CoreInit has run.
        if (!core.initialised) return E_FAIL;
        if (iid == IID_IConfigCenter) return core.config->QueryInterface(iid, object);
        if (iid == IID_ILogManager) return core.log->QueryInterface(iid, object);
        if (iid == IID_IWNetwork) {
            // The network object is a shared object too: a test may make handing it out fail.
            HRESULT failure = S_OK;
            if (TakeFailure(iid, &failure)) {
                std::string id;
                commonutil::GuidToString(iid, id);
                CoreLog("Korvane: QueryInterface %s failed by request, hr = %08x.\n", id.c_str(),
                        static_cast<unsigned>(failure));
                return failure;
            }
            return core.network->QueryInterface(iid, object);
        }
        // Any other id: the one shared object of the class registered under that id (the
        // connection component is reached this way), created on first request.
        auto held = core.shared.find(iid);
        // An object that already exists is returned before TakeFailure is asked, so a requested
        // failure affects only the creation of a shared object, not later requests for it.
        if (held != core.shared.end()) {
            held->second->AddRef();
            *object = held->second;
            return S_OK;
        }
        library = LibraryOf(core, iid);
        if (!library) return E_NOINTERFACE;
    }
    HRESULT hr = S_OK;
    if (TakeFailure(iid, &hr)) {
        std::string id;
        commonutil::GuidToString(iid, id);
        CoreLog("Korvane: QueryInterface %s failed by request, hr = %08x.\n", id.c_str(),
                static_cast<unsigned>(hr));
        return hr;
    }
    // Created without the core's lock: a component may call back into the framework (its log
    // module, other services) from threads it starts while it is being created.
    void* created = nullptr;
    // The requested id serves as both class id and interface id. The library record is used after
    // the lock is released, which works because records are deleted only in CoreUnInit.
    hr = library->table.WDllGetClassObject(iid, iid, nullptr, static_cast<IComponentFactory*>(this), &created);
    // Success without an object is turned into an error, so the code below can use the pointer.
    if (hr < 0 || !created) return hr < 0 ? hr : E_NOINTERFACE;
    IUnknown* shared = static_cast<IUnknown*>(created);
    std::lock_guard<std::recursive_mutex> guard(core.lock);
    // The lock was free during the creation, so two threads may both have created an object.
    // Looking again keeps a single one in the map, and both callers receive that one.
    auto held = core.shared.find(iid);
    if (held != core.shared.end()) {
        // Another caller was first: theirs is the shared one.
        shared->Release();
        shared = held->second;
    } else {
        core.shared[iid] = shared;  // the framework keeps the creation's reference
    }
    // This is the caller's reference, on top of the one the map holds until CoreUnInit.
    shared->AddRef();
    *object = shared;
    return S_OK;
}

// A requested failure comes first and is used up even if the core is not initialised. Next comes
// an in-process object, which wins over a library and also serves ids that no library registers.
// Only then is the library asked.
HRESULT FrameWorkObject::CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    CoreState& core = Core();
    HRESULT hr = S_OK;
    if (TakeFailure(clsid, &hr)) {
        std::string id;
        commonutil::GuidToString(clsid, id);
        CoreLog("Korvane: CreateComponent %s failed by request, hr = %08x.\n", id.c_str(),
                static_cast<unsigned>(hr));
        return hr;
    }
    ComponentLibrary* library = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(core.lock);
        if (!core.initialised) return E_FAIL;
        library = LibraryOf(core, clsid);
    }
    if (IUnknown* inProcess = TakeInProcessObject(clsid)) {
        // QueryInterface gives the caller a reference of its own, so the one from
        // TakeInProcessObject is dropped whether or not the interface was found.
        hr = inProcess->QueryInterface(iid, object);
        inProcess->Release();
        if (hr < 0) *object = nullptr;
        return hr;
    }
    if (!library) {
        hr = REGDB_E_CLASSNOTREG;
    } else {
        // Libraries stay loaded until UnInit, so the call needs no lock.
        hr = library->table.WDllGetClassObject(clsid, iid, outer, static_cast<IComponentFactory*>(this), object);
    }
    if (hr < 0) {
        *object = nullptr;
        std::string id;
        commonutil::GuidToString(clsid, id);
        CoreLog("Korvane: CreateComponent %s failed, hr = %08x.\n", id.c_str(),
                static_cast<unsigned>(hr));
    }
    return hr;
}

// Entry functions of the core's table; the version is the components' one.
HRESULT CoreGetClassTable(const ComponentClassEntry** table, uint32_t* count)
{
    // The core registers no classes of its own.
    if (table) *table = nullptr;
    if (count) *count = 0;
    return S_OK;
}

// Goes by the initialised state alone; references still held on the framework or its services do
// not count.
HRESULT CoreCanUnloadNow()
{
    std::lock_guard<std::recursive_mutex> guard(Core().lock);
    return Core().initialised ? S_FALSE : S_OK;
}

HRESULT CoreGetClassObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IUnknown*, void** object)
{
    FrameWorkObject* framework = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(Core().lock);
        if (!Core().initialised) return E_FAIL;
        framework = Core().framework;
    }
    // Called with the lock released, because creation runs component code that may wait for other
    // threads using the core.
    return framework->CreateComponent(clsid, iid, outer, object);
}

// A second call without CoreUnInit in between fails and changes nothing. Components that could not
// be loaded do not make it fail; GetLoadedComponents shows which ones did load.
HRESULT CoreInit(int32_t mode, const char16_t* pathList, const char16_t* configPath, const char* componentList,
                 uintptr_t)
{
    CoreState& core = Core();
    std::lock_guard<std::recursive_mutex> guard(core.lock);
    if (core.initialised) return E_FAIL;
    core.mode = mode;
    core.pathList = pathList ? pathList : u"";
    core.configPath = configPath ? configPath : u"";
    // The log comes first because CoreLog drops lines while it is null, and loading the components
    // reports its problems only there.
    core.log = new LogService(commonutil::ToUtf8(core.configPath));
    core.coreModule = core.log->OpenModule("Korvane32", 1, 2, 0);
    core.config = new ConfigService;
    core.network = new NetworkObject;
    core.framework = new FrameWorkObject;
    // Set before the components load, so an entry function that asks the framework for a service
    // on this thread is not turned away.
    core.initialised = true;
    CoreLog("Korvane: Init mode %d, config path %s.\n", mode, commonutil::ToUtf8(core.configPath).c_str());
    LoadComponents(core, componentList);
    return S_OK;
}

// Works in two steps: the shared objects are released while the core still counts as initialised,
// so components shutting down can log and reach services. Then libraries and services go under the
// lock. A call on a core that is not initialised does nothing.
void CoreUnInit()
{
    CoreState& core = Core();
    std::map<GUID, IUnknown*> shared;
    {
        std::lock_guard<std::recursive_mutex> guard(core.lock);
        if (!core.initialised) return;
        // Swapping empties the map under the lock and leaves this thread as the only holder of
        // those references.
        shared.swap(core.shared);
    }
    // Released without the lock: a component may stop threads that still use the framework.
    for (auto& held : shared) held.second->Release();
    std::lock_guard<std::recursive_mutex> guard(core.lock);
    for (ComponentLibrary* library : core.libraries) {
        // A library whose objects still live stays mapped: unloading it would pull their code away.
        if (library->table.WDllCanUnloadNow && library->table.WDllCanUnloadNow() != S_OK) {
            CoreLog("Korvane: component %s still has objects, kept loaded.\n", library->name.c_str());
        } else {
            dlclose(library->handle);
        }
        // Only the record goes. For a library kept loaded the handle is dropped without dlclose,
        // so its code stays mapped.
        delete library;
    }
    // Swapping with an empty temporary gives the memory back, whereas clear() may keep the
    // capacity in a state object that lives on.
    std::vector<ComponentLibrary*>().swap(core.libraries);
    std::u16string().swap(core.pathList);
    std::u16string().swap(core.configPath);
    core.initialised = false;
    delete core.framework;
    delete core.network;
    delete core.config;
    delete core.log;
    core.framework = nullptr;
    core.network = nullptr;
    core.config = nullptr;
    core.log = nullptr;
    core.coreModule = 0;
}

// The lock must be free before QueryInterface is called. It is recursive, so a level held here
// would keep it locked while a component is being created, and threads started by that component
// could block on it.
HRESULT CoreGetObject(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    FrameWorkObject* framework = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(Core().lock);
        if (!Core().initialised) return E_FAIL;
        framework = Core().framework;
    }
    return framework->QueryInterface(iid, object);
}

// Has no state of its own and works on the globals above and on LogService. Requested failures and
// in-process objects outlast CoreUnInit, so they can be set before CoreInit and stay until
// removed.
class TestControl : public IKorvaneTestControl {
public:
    void FailCreation(REFCLSID clsid, HRESULT result, int times) override
    {
        std::lock_guard<std::mutex> guard(g_failureLock);
        // A new request replaces the old one; the counts are not added together.
        if (times == 0)
            g_failures.erase(clsid);
        else
            g_failures[clsid] = Failure{result, times};
    }
    void ClearFailures() override
    {
        std::lock_guard<std::mutex> guard(g_failureLock);
        g_failures.clear();
    }
    void SetInProcessObject(REFCLSID clsid, IUnknown* object) override
    {
        IUnknown* previous = nullptr;
        {
            std::lock_guard<std::mutex> guard(g_failureLock);
            auto found = g_inProcess.find(clsid);
            if (found != g_inProcess.end()) {
                previous = found->second;
                g_inProcess.erase(found);
            }
            // A null object only removes the entry. The new reference is taken before the previous
            // one is released, so setting the same object again cannot end it in between.
            if (object) {
                object->AddRef();
                g_inProcess[clsid] = object;
            }
        }
        // Released without the lock: the object's end may create or release other objects.
        if (previous) previous->Release();
    }
    void SetCapture(bool on) override { LogService::SetCapture(on); }
    std::vector<KorvaneLogLine> TakeCapturedLines() override { return LogService::TakeCaptured(); }
    bool SetModuleLevel(const char* module, int level) override
    {
        std::lock_guard<std::recursive_mutex> guard(Core().lock);
        // Without a log, before CoreInit or after CoreUnInit, the answer is false.
        return Core().log && Core().log->SetModuleLevel(module, level);
    }
    std::string GetLogFilePath(const char* module) override
    {
        std::lock_guard<std::recursive_mutex> guard(Core().lock);
        return Core().log ? Core().log->GetLogFilePath(module) : std::string();
    }
    std::vector<std::string> GetLoadedComponents() override
    {
        std::lock_guard<std::recursive_mutex> guard(Core().lock);
        std::vector<std::string> names;
        for (ComponentLibrary* library : Core().libraries) names.push_back(library->name);
        return names;
    }
    std::u16string GetSearchPathList() override
    {
        std::lock_guard<std::recursive_mutex> guard(Core().lock);
        return Core().pathList;
    }
    std::u16string GetConfigPath() override
    {
        std::lock_guard<std::recursive_mutex> guard(Core().lock);
        return Core().configPath;
    }
    int32_t GetInitMode() override
    {
        std::lock_guard<std::recursive_mutex> guard(Core().lock);
        // CoreUnInit does not reset the mode, so this still gives the last one afterwards, unlike
        // the two paths.
        return Core().mode;
    }
    std::string GetRulesJson() override
    {
        std::lock_guard<std::recursive_mutex> guard(Core().lock);
        return Core().config ? Core().config->RulesJson() : std::string();
    }
};

} // namespace

// Writes a line at level 2 under the core's own module. The line is dropped when there is no log
// or the module's level is above 2: at level 2 it is written, at 3 it is not.
void CoreLog(const char* format, ...)
{
    CoreState& core = Core();
    std::lock_guard<std::recursive_mutex> guard(core.lock);
    if (!core.log || core.log->GetLogLevel(core.coreModule) > 2) return;
    ILogRecord* record = core.log->BeginRecord(core.coreModule, 2, __FILE__, __LINE__);
    if (!record) return;
    va_list args;
    va_start(args, format);
    record->Print(format, args);
    va_end(args);
    // The record is deleted here, still under the lock, so CoreUnInit cannot delete the log while
    // a record is in use.
    delete record;
}

} // namespace korvane

// The caller sets `size` first. A different size means another table layout, so nothing is filled
// in and the call fails.
extern "C" __attribute__((visibility("default"))) HRESULT QzDll(FrameworkCoreTable* table)
{
    if (!table) return E_POINTER;
    if (table->size != sizeof(FrameworkCoreTable)) return E_FAIL;
    table->GetVersion = componententry::GetVersion;
    table->GetClassTable = korvane::CoreGetClassTable;
    table->CanUnloadNow = korvane::CoreCanUnloadNow;
    table->GetClassObject = korvane::CoreGetClassObject;
    table->Init = korvane::CoreInit;
    table->UnInit = korvane::CoreUnInit;
    table->GetObject = korvane::CoreGetObject;
    return S_OK;
}

// The object is static, so callers must not delete it. It can be used before CoreInit, since its
// methods check for the log and the config themselves.
extern "C" __attribute__((visibility("default"))) IKorvaneTestControl* KorvaneTestControl()
{
    static korvane::TestControl control;
    return &control;
}
