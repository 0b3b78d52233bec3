// The library entry every component stand-in shares: the version answer, the class-table lookup
// and creation, the unload check on a live-object count, the filling of the module table by QzDll,
// and the reference counting of a component object that is never aggregated.
//
// Header-only and hidden: each component library keeps its own private copy, so that no library
// ever calls into another one that may already be unloaded.
#pragma once

#include "ComponentModule.h"
#include "PlatformTypes.h"

#include <atomic>
#include <cstddef>
#include <iterator>
#include <type_traits>

namespace componententry __attribute__((visibility("hidden"))) {

// The class cannot be created as part of an aggregate.
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

// The version every stand-in reports; a non-zero third value is cleared.
inline HRESULT GetVersion(uint32_t* version, uint32_t* second, uint32_t* third)
{
    if (version) *version = 0x01000001;
    if (second) *second = 1;
    if (third && *third != 0) *third = 0;
    return S_OK;
}

// Creates the class `clsid` of the table and asks the new object for `iid`. E_FAIL when the table
// does not hold the class; a creation that fails gives its own failure (E_OUTOFMEMORY when it
// gave none).
inline HRESULT CreateFromTable(const ComponentClassEntry* classes, std::size_t count, REFCLSID clsid, REFIID iid,
                               IUnknown* outer, IUnknown* framework, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const ComponentClassEntry& entry = classes[i];
        if (!entry.clsid || !entry.create || *entry.clsid != clsid) continue;
        HRESULT result = E_FAIL;
        FRAMEWORKSDK::INonDelegatingUnknown* created = entry.create(outer, framework, &result);
        if (!created) return result < 0 ? result : E_OUTOFMEMORY;
        if (result < 0) {
            delete created;
            return result;
        }
        // Held across the query, so that a refused interface frees the new object.
        created->NonDelegatingAddRef();
        HRESULT hr = created->NonDelegatingQueryInterface(iid, object);
        created->NonDelegatingRelease();
        return hr;
    }
    return E_FAIL;
}

// The module functions over one library's class table and live-object count, for the module table.
template <auto& Classes>
HRESULT GetClassTable(const ComponentClassEntry** table, uint32_t* count)
{
    if (table) *table = Classes;
    if (count) *count = static_cast<uint32_t>(std::size(Classes));
    return S_OK;
}

template <auto& Classes>
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IUnknown* framework, void** object)
{
    return CreateFromTable(Classes, std::size(Classes), clsid, iid, outer, framework, object);
}

// Whether the framework holds the library: from its taking of the module table until the library
// answers that it may be unloaded. Meanwhile the framework's threads may call in at any moment,
// even while the process exits.
template <auto& LiveObjects>
std::atomic<bool>& HeldByFramework()
{
    static std::atomic<bool> held{false};
    return held;
}

// Whether anything of the library may still run: the state its threads share is kept through a
// process's exit while it may (commonutil::ExitProof with KeptWhile{&InUse<...>}).
template <auto& LiveObjects>
bool InUse()
{
    return LiveObjects.load() > 0 || HeldByFramework<LiveObjects>().load();
}

// The unload answer of a library whose objects are alive or not; the framework unloads the
// library once it answers S_OK, and holds it no more.
template <auto& LiveObjects>
HRESULT AnswerUnload(bool objectsAlive)
{
    if (objectsAlive) return S_FALSE;
    HeldByFramework<LiveObjects>() = false;
    return S_OK;
}

template <auto& LiveObjects>
HRESULT CanUnloadNow()
{
    return AnswerUnload<LiveObjects>(LiveObjects.load() != 0);
}

// What QzDll does with the table it is handed: a null table is E_POINTER, a table of another size
// E_FAIL.
inline HRESULT FillModuleTable(ComponentModuleTable* table, WDllGetVersionFunc getVersion,
                               WDllGetClassTableFunc getClassTable, WDllCanUnloadNowFunc canUnloadNow,
                               WDllGetClassObjectFunc getClassObject)
{
    if (!table) return E_POINTER;
    if (table->size != sizeof(ComponentModuleTable)) return E_FAIL;
    table->WDllGetVersion = getVersion;
    table->WDllGetClassTable = getClassTable;
    table->WDllCanUnloadNow = canUnloadNow;
    table->WDllGetClassObject = getClassObject;
    return S_OK;
}

// The same for a library whose live objects are counted in `LiveObjects`: the framework holds it
// from then on.
template <auto& LiveObjects>
HRESULT FillHeldModuleTable(ComponentModuleTable* table, WDllGetVersionFunc getVersion,
                            WDllGetClassTableFunc getClassTable, WDllCanUnloadNowFunc canUnloadNow,
                            WDllGetClassObjectFunc getClassObject)
{
    const HRESULT filled = FillModuleTable(table, getVersion, getClassTable, canUnloadNow, getClassObject);
    if (filled == S_OK) HeldByFramework<LiveObjects>() = true;
    return filled;
}

// The whole module table of a library that needs nothing beyond its class table and live-object
// count.
template <auto& Classes, auto& LiveObjects>
HRESULT FillModuleTable(ComponentModuleTable* table)
{
    return FillHeldModuleTable<LiveObjects>(table, GetVersion, GetClassTable<Classes>, CanUnloadNow<LiveObjects>,
                                            GetClassObject<Classes>);
}

// Creation function of a class that refuses aggregation. A class constructible from the
// framework object is given it.
template <class Object>
FRAMEWORKSDK::INonDelegatingUnknown* CreateNonAggregated(IUnknown* outer, IUnknown* framework, HRESULT* result)
{
    if (!result) return nullptr;
    if (outer) {
        *result = CLASS_E_NOAGGREGATION;
        return nullptr;
    }
    *result = S_OK;
    if constexpr (std::is_constructible_v<Object, IUnknown*>)
        return new Object(framework);
    else
        return new Object;
}

// Base of a component object that is never aggregated: the reference count (the object deletes
// itself at 0) and the IUnknown of every one of its interfaces, all going to the non-delegating
// face. The object answers NonDelegatingQueryInterface itself.
template <class... Interfaces>
class NonAggregatedObject : public Interfaces..., public FRAMEWORKSDK::INonDelegatingUnknown {
public:
    uint32_t NonDelegatingAddRef() override { return ++m_refs; }
    uint32_t NonDelegatingRelease() override
    {
        uint32_t left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT QueryInterface(REFIID iid, void** object) override { return NonDelegatingQueryInterface(iid, object); }
    uint32_t AddRef() override { return NonDelegatingAddRef(); }
    uint32_t Release() override { return NonDelegatingRelease(); }

private:
    std::atomic<uint32_t> m_refs{0};
};

} // namespace componententry
