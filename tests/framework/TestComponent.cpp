// Component libraries for the framework tests: one that works (a class whose objects answer their
// own class id, as the connection component does), one without QzDll and one whose QzDll refuses.
#include "ComponentEntryHelper.h"
#include "FrameWork.h"

#include <atomic>

#if defined(TEST_COMPONENT_NO_ENTRY)
extern "C" __attribute__((visibility("default"))) int SomethingElse()
{
    return 0;
}
#elif defined(TEST_COMPONENT_REFUSES)
extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable*)
{
    return E_FAIL;
}
#else
namespace {

// {5A1E0C3B-2D4F-4E6A-8B9C-0D1E2F3A4B5C}
constexpr GUID kTestClassId = {0x5A1E0C3B, 0x2D4F, 0x4E6A, {0x8B, 0x9C, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C}};

std::atomic<int> g_live{0};
std::atomic<int> g_sawFactory{0};

class TestObject : public componententry::NonAggregatedObject<IUnknown> {
public:
    TestObject() { ++g_live; }
    ~TestObject() override { --g_live; }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == kTestClassId) {
            *object = static_cast<IUnknown*>(this);
            NonDelegatingAddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
};

FRAMEWORKSDK::INonDelegatingUnknown* Create(IUnknown*, IUnknown* framework, HRESULT* result)
{
    if (dynamic_cast<IComponentFactory*>(framework)) ++g_sawFactory;
    *result = S_OK;
    return new TestObject;
}

const ComponentClassEntry kClasses[] = {{u"TestObject", &kTestClassId, 0, &Create}};

} // namespace

// No version function: a component may leave it out.
extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable* table)
{
    return componententry::FillModuleTable(table, nullptr, componententry::GetClassTable<kClasses>,
                                           componententry::CanUnloadNow<g_live>,
                                           componententry::GetClassObject<kClasses>);
}

// For the tests: objects alive, creations that were handed the framework's factory.
extern "C" __attribute__((visibility("default"))) int FwTestComponentLive()
{
    return g_live.load();
}
extern "C" __attribute__((visibility("default"))) int FwTestComponentSawFactory()
{
    return g_sawFactory.load();
}
#endif
