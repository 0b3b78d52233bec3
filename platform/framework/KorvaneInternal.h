// Inner pieces of the framework core stand-in.
#pragma once

#include "ConfigCenter.h"
#include "KorvaneTestControl.h"
#include "LogCenter.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korvane {

// Log manager and log centre in one object; lives as long as the core is initialised.
class LogService : public ILogManager, public ILogCenter {
public:
    explicit LogService(std::string directory);
    ~LogService() override;

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    // ILogManager
    ILogCenter* GetLogCenter() override { return this; }
    uint32_t OpenModule(const char* name, uint32_t options, int level, uintptr_t reserved) override;
    // ILogCenter
    int GetLogLevel(uint32_t module) override;
    ILogRecord* BeginRecord(uint32_t module, int level, const char* sourceFile, int line) override;
    void SetLogLevel(int level) override;

    // Writes one finished record.
    void Write(uint32_t module, int level, const char* sourceFile, int line, std::string text);
    bool SetModuleLevel(const char* name, int level);
    std::string GetLogFilePath(const char* name);

    // Capture is process-wide for the core so that it survives re-initialisation.
    static void SetCapture(bool on);
    static std::vector<KorvaneLogLine> TakeCaptured();

private:
    struct Module {
        std::string name;
        uint32_t options = 0;
        std::atomic<int> level{2};
        FILE* file = nullptr;
        std::string fileDate;
    };
    Module* Find(uint32_t module);
    std::string PathFor(const Module& module, const std::string& date) const;

    static constexpr uint32_t kMaxModules = 64;

    std::mutex m_lock;  // opening modules, writing lines
    std::string m_directory;
    // Handle = index + 1. Modules are only appended, so the level test reads without a lock.
    Module* m_modules[kMaxModules] = {};
    std::atomic<uint32_t> m_moduleCount{0};
    std::atomic<uint32_t> m_refs{1};
};

class ConfigService : public IConfigCenter {
public:
    ConfigService() = default;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT Set(const char* key, const char* value) override;
    HRESULT GetNetString(const char* key, char* buffer, int size) override;
    HRESULT ClearNet() override;
    HRESULT ClearLocal() override;
    HRESULT LocalSet(const char* key, const ConfigCondition* conditions, int count, const char* value) override;
    HRESULT GetLocalString(const char* key, char* buffer, int size) override;
    HRESULT SetPropertyProvider(IGetClientProperty* provider) override;
    HRESULT GetInt(const char* key, int* value) override;
    HRESULT Refresh(const char* key) override;

    std::string RulesJson();

private:
    struct LocalRule {
        std::string key;
        std::vector<std::pair<std::string, std::string>> conditions;
        std::string value;
    };
    static bool Holds(const LocalRule& rule, IGetClientProperty* provider);
    // The value of the first rule for `key` whose conditions hold. The rules are copied under the
    // lock and the provider is asked without it: the provider takes locks of its own.
    bool FindLocal(const std::string& key, std::string& value);

    std::recursive_mutex m_lock;
    std::map<std::string, std::string> m_net;
    std::vector<LocalRule> m_local;
    IGetClientProperty* m_provider = nullptr;
    // Evaluations asking the provider now: replacing the provider waits until they are done.
    int m_asking = 0;
    std::condition_variable_any m_askingDone;
    std::atomic<uint32_t> m_refs{1};
};

// The core's own log lines (module "Korvane32").
void CoreLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace korvane
