// Entry of the component library: the module table that QzDll fills, the class table with the
// web-request class, and object creation by class id.
#include "FrameUnknown.h"
#include "WebRequestImp.h"

#include "CommonUtil/QzCLogUtil.h"
#include "ComponentEntryHelper.h"
#include "ComponentModule.h"

namespace {

const ComponentClassEntry kClassTable[] = {
    {u"WebRequest", &webrequest::CLSID_WebRequest, 0, &webrequest::WebRequestImp::CreateInstance},
};

HRESULT WDllCanUnloadNow()
{
    HRESULT answer = FRAMEWORKSDK::GetModuleObjectCount() == 0 ? S_OK : S_FALSE;
    QZLOG("WDllCanUnloadNow :%d.\n", static_cast<int>(answer));
    // The log module is opened again by the next class-object request.
    ResetLogUtil();
    return answer;
}

HRESULT WDllGetClassObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IUnknown* framework, void** object)
{
    // Without a log module the component works, silently.
    InitLogUtil(framework, 1, "WebRequest");
    return componententry::GetClassObject<kClassTable>(clsid, iid, outer, framework, object);
}

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable* table)
{
    return componententry::FillModuleTable(table, &componententry::GetVersion,
                                           &componententry::GetClassTable<kClassTable>, &WDllCanUnloadNow,
                                           &WDllGetClassObject);
}

extern "C" __attribute__((visibility("default"))) int DllMain(void*, uint32_t, void*)
{
    return 1;
}
