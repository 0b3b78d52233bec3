// The framework's configuration centre: feature rules by key, set by the SDK as network rules
// (always apply) and local rules (apply when conditions on client properties hold).
#pragma once

#include "PlatformTypes.h"

// {99DF8337-2157-4758-8C09-6C085FEF54EE}
constexpr GUID IID_IConfigCenter = {0x99DF8337, 0x2157, 0x4758, {0x8C, 0x09, 0x6C, 0x08, 0x5F, 0xEF, 0x54, 0xEE}};

// One condition of a local rule: the client property `name` must have the value `value`.
struct ConfigCondition {
    const char* name;
    const char* value;
};

// Implemented by the SDK: answers the centre's questions about client properties.
class IGetClientProperty {
public:
    // Copies the value into `buffer` (at most *length bytes, strncpy rules) and sets *length to the
    // value's length in bytes: 1. Unknown property: 0, buffer and length untouched.
    virtual int GetPropertyValue(const char* name, char* buffer, int* length) = 0;

protected:
    virtual ~IGetClientProperty() = default;
};

// Operations in slot order after the IUnknown three (the numbers are the slots callers count).
class IConfigCenter : public IUnknown {
public:
    // 2: a network rule.
    virtual HRESULT Set(const char* key, const char* value) = 0;
    // 3: the value of the network rule of `key` as text into `buffer` (at most `size` bytes with
    // its terminator). E_FAIL when there is no such rule or it does not fit.
    virtual HRESULT GetNetString(const char* key, char* buffer, int size) = 0;
    // 4: drops every rule given through Set.
    virtual HRESULT ClearNet() = 0;
    // 5: drops every rule given through LocalSet.
    virtual HRESULT ClearLocal() = 0;
    // 6: a local rule; it applies when every condition holds (no condition: always).
    virtual HRESULT LocalSet(const char* key, const ConfigCondition* conditions, int count, const char* value) = 0;
    // 7: the value of the first applying local rule of `key` as text, as GetNetString.
    virtual HRESULT GetLocalString(const char* key, char* buffer, int size) = 0;
    // 8: the provider that evaluates conditions; null removes it (conditions then never hold).
    virtual HRESULT SetPropertyProvider(IGetClientProperty* provider) = 0;
    // 9: the key's value as a number ("true"/"false" count as 1/0). A network rule wins over local
    // rules. E_FAIL when no rule gives a number; *value is then untouched, so a preset default stays.
    virtual HRESULT GetInt(const char* key, int* value) = 0;
    // 10: evaluates the key's rules again before the next reads; E_FAIL when no rule names it.
    virtual HRESULT Refresh(const char* key) = 0;
};
