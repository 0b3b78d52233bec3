#include "FrameUnknown.h"

namespace FRAMEWORKSDK {
namespace {
std::atomic<int32_t> g_moduleObjectCount{0};
} // namespace

int32_t GetModuleObjectCount() { return g_moduleObjectCount.load(); }

CFrameBaseObject::CFrameBaseObject() { g_moduleObjectCount.fetch_add(1); }

CFrameBaseObject::~CFrameBaseObject() { g_moduleObjectCount.fetch_sub(1); }

CFrameUnknown::CFrameUnknown(const char16_t* name, IUnknown* outer, IUnknown* framework)
    : m_pFrameWork(framework), m_pOwner(outer ? outer : &m_face), m_name(name)
{
}

HRESULT CFrameUnknown::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown) return GetFace(static_cast<IUnknown*>(&m_face), object);
    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t CFrameUnknown::NonDelegatingAddRef()
{
    int32_t count = m_ref.fetch_add(1) + 1;
    return count > 1 ? static_cast<uint32_t>(count) : 1u;
}

uint32_t CFrameUnknown::NonDelegatingRelease()
{
    int32_t count = m_ref.fetch_sub(1) - 1;
    if (count != 0) return count > 1 ? static_cast<uint32_t>(count) : 1u;
    // A reference taken while the object is destroyed must not destroy it a second time.
    m_ref.store(1);
    delete this;  // the framework's counted-reference contract: the last release frees the object
    return 0;
}

} // namespace FRAMEWORKSDK
