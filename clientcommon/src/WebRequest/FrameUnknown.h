// The aggregatable reference-counted base of the component's objects, and the module's count of
// live objects that decides whether the library may be unloaded.
#pragma once

#include "ComponentModule.h"
#include "PlatformTypes.h"

#include <atomic>
#include <cstdint>

namespace FRAMEWORKSDK {

// Live objects of this library.
int32_t GetModuleObjectCount();

class CFrameBaseObject {
public:
    CFrameBaseObject();
    virtual ~CFrameBaseObject();
    CFrameBaseObject(const CFrameBaseObject&) = delete;
    CFrameBaseObject& operator=(const CFrameBaseObject&) = delete;
};

class CFrameUnknown : public INonDelegatingUnknown, public CFrameBaseObject {
public:
    // `outer` is the aggregating object, or null for a stand-alone object.
    CFrameUnknown(const char16_t* name, IUnknown* outer, IUnknown* framework);
    ~CFrameUnknown() override = default;

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    uint32_t NonDelegatingAddRef() override;
    uint32_t NonDelegatingRelease() override;

    // Stores `face` and adds a reference through it: an interface face forwards to the
    // controlling unknown, the non-delegating face counts on this object.
    static HRESULT GetFace(IUnknown* face, void** object)
    {
        *object = face;
        face->AddRef();
        return S_OK;
    }

protected:
    // The controlling unknown: the outer object when aggregated, else this object's own
    // non-delegating face. The derived object's IUnknown operations forward to it.
    IUnknown* GetOwner() { return m_pOwner; }
    IUnknown* GetFrameWork() { return m_pFrameWork; }

private:
    // The non-delegating face as a real IUnknown, for callers that hold it as one.
    class NonDelegatingFace : public IUnknown {
    public:
        explicit NonDelegatingFace(CFrameUnknown* owner) : m_owner(owner) {}
        HRESULT QueryInterface(REFIID iid, void** object) override
        {
            return m_owner->NonDelegatingQueryInterface(iid, object);
        }
        uint32_t AddRef() override { return m_owner->NonDelegatingAddRef(); }
        uint32_t Release() override { return m_owner->NonDelegatingRelease(); }

    private:
        CFrameUnknown* m_owner;
    };

    std::atomic<int32_t> m_ref{0};
    IUnknown* m_pFrameWork;
    NonDelegatingFace m_face{this};
    IUnknown* m_pOwner;
    [[maybe_unused]] const char16_t* m_name;
};

} // namespace FRAMEWORKSDK
