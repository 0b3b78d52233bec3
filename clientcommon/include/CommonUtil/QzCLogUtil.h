// Logging through the framework's log centre. Every statement is written at level 2 and only when
// the centre's level for this library's module is 2 or lower; otherwise nothing is formatted.
//
//   QZLOG("%s(), Init failed.\n", name);            narrow line
//   QZLOGW(u"Foo::Bar %s failed.\n", wideText);      wide line: %s wide, %hs narrow
//   QZLOG_ENTRY("meetingcore::Foo::Bar");            entry line "%s()\n"
//   LogLongText("prefix ", longText);                long text in numbered pieces
#pragma once

#include "ComponentModule.h"
#include "FrameWork.h"
#include "LogCenter.h"

#include <atomic>
#include <cstdint>
#include <memory>

#define QZ_LOG_HIDDEN __attribute__((visibility("hidden")))

// The process-wide pair {log centre, module}. Each library that embeds the base library has its
// own pair (hidden), so a component's module never replaces the SDK's.
extern QZ_LOG_HIDDEN std::atomic<ILogCenter*> g_pQzLogCenter;
extern QZ_LOG_HIDDEN std::atomic<uint32_t> g_hQzLogModule;

// The log centre when a level-2 line of this library's module would be written, else null.
inline ILogCenter* QzLogCenterIfEnabled(uint32_t* module)
{
    ILogCenter* center = g_pQzLogCenter.load(std::memory_order_acquire);
    uint32_t handle = g_hQzLogModule.load(std::memory_order_acquire);
    if (!center || handle == 0 || center->GetLogLevel(handle) > 2) return nullptr;
    *module = handle;
    return center;
}

// Holds one record for the duration of one statement.
class LogRecord {
public:
    LogRecord(const char* sourceFile, int line);
    ~LogRecord();
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    void PrintW(const char16_t* format, ...);
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::unique_ptr<ILogRecord> m_record;  // the center's record; ends when deleted
};

// Opens this library's log module (the SDK's is "Tessaly") through the framework object's factory,
// unless it is open already. True when the pair is set (also when it was already set).
bool InitLogUtil(IUnknown* framework, uint32_t options, const char* moduleName = "Tessaly");
// Opens `moduleName` through the factory's log manager. E_FAIL for a null argument, the query's
// own error, E_INVALIDARG when the module cannot be opened; 0 on success.
HRESULT CreateLogModule(IComponentFactory* factory, const char* moduleName, uint32_t options,
                        ILogCenter** logCenter, uint32_t* module);
// Forgets the pair without closing anything, and lets go of the log manager (before the
// framework core is unloaded).
void ResetLogUtil();
// Writes a narrow text of any length as lines of at most 3840 bytes, each after the prefix,
// numbered " /*[i/n]*/" when there is more than one. The text is written literally.
void LogLongText(const char* prefix, const char* text);

#define QZLOG(...)                                                           \
    do {                                                                     \
        uint32_t qzLogModule_ = 0;                                           \
        if (QzLogCenterIfEnabled(&qzLogModule_)) {                           \
            LogRecord qzLogRecord_(__FILE__, __LINE__);                      \
            qzLogRecord_.Print(__VA_ARGS__);                                \
        }                                                                    \
    } while (0)

#define QZLOGW(...)                                                          \
    do {                                                                     \
        uint32_t qzLogModule_ = 0;                                           \
        if (QzLogCenterIfEnabled(&qzLogModule_)) {                           \
            LogRecord qzLogRecord_(__FILE__, __LINE__);                      \
            qzLogRecord_.PrintW(__VA_ARGS__);                               \
        }                                                                    \
    } while (0)

#define QZLOG_ENTRY(name) QZLOG("%s()\n", name)
