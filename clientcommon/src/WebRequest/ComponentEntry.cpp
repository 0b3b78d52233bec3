// Entry of the component library: the module table that QzDll fills, the class table with the
// web-request class, and object creation by class id.
#include "FrameUnknown.h"
#include "WebRequestImp.h"

#include "CommonUtil/QzCLogUtil.h"
#include "ComponentModule.h"
#include "FrameWork.h"

#include <cstring>

namespace {

const ComponentClassEntry kClassTable[] = {
    {u"WebRequest", &webrequest::CLSID_WebRequest, 0, &webrequest::WebRequestImp::CreateInstance},
};
constexpr uint32_t kClassCount = sizeof(kClassTable) / sizeof(kClassTable[0]);

HRESULT WDllGetVersion(uint32_t* version, uint32_t* second, uint32_t* third)
{
    if (version) *version = 0x01000001u;
    if (second) *second = 1;
    if (third && *third != 0) *third = 0;
    return S_OK;
}

HRESULT WDllGetClassTable(const ComponentClassEntry** table, uint32_t* count)
{
    if (table) *table = kClassTable;
    if (count) *count = kClassCount;
    return S_OK;
}

HRESULT WDllCanUnloadNow()
{
    HRESULT answer = FRAMEWORKSDK::GetModuleObjectCount() == 0 ? S_OK : S_FALSE;
    QZLOG("WDllCanUnloadNow :%d.\n", static_cast<int>(answer));
    // The log module is opened again by the next class-object request.
    ResetLogUtil();
    return answer;
}

HRESULT WDllGetClassObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IUnknown* framework, void** object);

} // namespace

// The class-table lookup behind WDllGetClassObject.
HRESULT CreateClassObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IUnknown* framework, void** object,
                          const ComponentClassEntry* table, uint32_t count)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    for (uint32_t i = 0; table && i < count; ++i) {
        const ComponentClassEntry& entry = table[i];
        if (!entry.clsid || !entry.create) continue;
        if (std::memcmp(entry.clsid, &clsid, sizeof(GUID)) != 0) continue;
        HRESULT result = E_FAIL;
        FRAMEWORKSDK::INonDelegatingUnknown* created = entry.create(outer, framework, &result);
        if (!created) return FAILED(result) ? result : E_OUTOFMEMORY;
        if (FAILED(result)) {
            delete created;
            return result;
        }
        // The object lives exactly as long as the references the query hands out.
        created->NonDelegatingAddRef();
        HRESULT query = created->NonDelegatingQueryInterface(iid, object);
        created->NonDelegatingRelease();
        return query;
    }
    return E_FAIL;
}

namespace {

HRESULT WDllGetClassObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IUnknown* framework, void** object)
{
    if (!g_pQzLogCenter.load() || g_hQzLogModule.load() == 0) {
        // Without a log module the component works, silently.
        if (auto* factory = dynamic_cast<IComponentFactory*>(framework)) {
            ILogCenter* center = nullptr;
            uint32_t module = 0;
            if (SUCCEEDED(CreateLogModule(factory, "WebRequest", 1, &center, &module))) {
                g_pQzLogCenter.store(center);
                g_hQzLogModule.store(module);
            }
        }
    }
    return CreateClassObject(clsid, iid, outer, framework, object, kClassTable, kClassCount);
}

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable* table)
{
    if (!table) return E_POINTER;
    if (table->size != sizeof(ComponentModuleTable)) return E_FAIL;
    table->WDllGetVersion = &WDllGetVersion;
    table->WDllGetClassTable = &WDllGetClassTable;
    table->WDllCanUnloadNow = &WDllCanUnloadNow;
    table->WDllGetClassObject = &WDllGetClassObject;
    return S_OK;
}

extern "C" __attribute__((visibility("default"))) int DllMain(void*, uint32_t, void*)
{
    return 1;
}
