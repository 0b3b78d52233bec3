// The product functions that the meeting server announces (6639): which features this deployment
// offers, how they nest and how the client shows their controls.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "protocol/RoomStateRecords.h"

namespace meetingcore {

class MeetingDataContainer;

using FunctionAttributes = std::unordered_map<std::u16string, std::u16string>;

// Render modes of a function's control.
enum ProductFunctionRenderMode : int32_t {
    PFR_UNKNOWN = 1,   // no engine data source yet, or an index outside the name table
    PFR_HIDE = 2,
    PFR_SET_ASH = 4,
    PFR_HIGHLIGHT = 8,
};

class IProductFunctionsEngine {
public:
    virtual ~IProductFunctionsEngine() = default;
    virtual bool IsComplete() = 0;
    virtual bool HasFunction(const std::u16string& name) = 0;
    // Enabled when it and every ancestor are enabled; absent names count as enabled.
    virtual bool IsFunctionEnabled(const std::u16string& name) = 0;
    virtual std::u16string GetParentFunction(const std::u16string& name) = 0;
    // A copy: the server's next announcement replaces the engine's own on the session's pump.
    virtual FunctionAttributes GetFunctionAttrs(const std::u16string& name) = 0;
    virtual bool IsFunctionEnabledByIndex(uint32_t index) = 0;
    virtual int32_t GetFunctionRenderMode(uint32_t index) = 0;
};

class ProductFunctionsEngine : public IProductFunctionsEngine {
public:
    ProductFunctionsEngine() = default;
    ~ProductFunctionsEngine() override;

    bool IsComplete() override;
    bool HasFunction(const std::u16string& name) override;
    bool IsFunctionEnabled(const std::u16string& name) override;
    std::u16string GetParentFunction(const std::u16string& name) override;
    FunctionAttributes GetFunctionAttrs(const std::u16string& name) override;
    bool IsFunctionEnabledByIndex(uint32_t index) override;
    int32_t GetFunctionRenderMode(uint32_t index) override;

    bool Init(MeetingDataContainer* container);
    void Release();
    // Merges one 6639 message; after a message with `end` the next one starts a new set.
    bool WriteProductFunctionsData(const ProductFunctionMap& functions, bool end);

    // The 39 function names, by index.
    static const std::vector<std::u16string>& FunctionNames();
    // Render mode from a function's "Renders" attribute, or `defaultMode`.
    static int32_t GetRenderMode(const FunctionAttributes& attributes, int32_t defaultMode);

private:
    bool IsEnabledLocked(const std::u16string& name, std::unordered_set<std::u16string>& visited);

    MeetingDataContainer* m_container = nullptr;
    ProductFunctionMap m_functions;
    bool m_absentDefault = true;
    int32_t m_defaultRenderMode = PFR_HIGHLIGHT;
    bool m_complete = false;
    // Commands arrive on the meeting session's pump, queries on the host's threads.
    std::recursive_mutex m_lock;
};

} // namespace meetingcore
