/*
 * Connects a component to the framework's log centre and writes log lines through it. InitLogUtil
 * looks for a component factory, CreateLogModule uses it to get the log manager and open a module,
 * and the resulting centre and module number are kept in two atomics. A LogRecord reads both when
 * it is built and does nothing while no centre is set. ResetLogUtil clears them, after which
 * InitLogUtil can connect again.
 */
#include "CommonUtil/QzCLogUtil.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::atomic<ILogCenter*> g_pQzLogCenter{nullptr};
std::atomic<uint32_t> g_hQzLogModule{0};

namespace {
// The log manager, obtained once and kept; and how many modules were opened through it.
QZ_LOG_HIDDEN ILogManager* g_pLogManager = nullptr;
QZ_LOG_HIDDEN uint32_t g_nLogModuleCount = 0;

// A full line holds 3840 bytes of prefix and text, which leaves 256 of the 4096 for the part
// marker, newline and terminator. Capping the prefix at 2048 keeps room for at least 1792 bytes of
// text, so the chunk size used as a divisor cannot reach zero.
constexpr size_t kLongTextBuffer = 4096;
constexpr size_t kLongTextLine = 3840;
constexpr size_t kLongTextMaxPrefix = 2048;
} // namespace

LogRecord::LogRecord(const char* sourceFile, int line)
{
    // Without a centre m_record stays empty, and both print methods then return before touching
    // their arguments.
    ILogCenter* center = g_pQzLogCenter.load(std::memory_order_acquire);
    if (center) m_record.reset(center->BeginRecord(g_hQzLogModule.load(std::memory_order_acquire), 2, sourceFile, line));
}

LogRecord::~LogRecord() = default;

void LogRecord::PrintW(const char16_t* format, ...)
{
    if (!m_record) return;
    va_list args;
    va_start(args, format);
    m_record->PrintW(format, args);
    va_end(args);
}

void LogRecord::Print(const char* format, ...)
{
    if (!m_record) return;
    va_list args;
    va_start(args, format);
    m_record->Print(format, args);
    va_end(args);
}

bool InitLogUtil(IUnknown* framework, uint32_t options, const char* moduleName)
{
    if (g_pQzLogCenter.load() && g_hQzLogModule.load()) return true;
    if (!framework) return false;
    // A component library may not share the framework's type information: ask the object then.
    IComponentFactory* factory = dynamic_cast<IComponentFactory*>(framework);
    void* asked = nullptr;
    if (!factory && framework->QueryInterface(IID_IComponentFactory, &asked) >= 0)
        factory = static_cast<IComponentFactory*>(asked);
    if (!factory) return false;
    ILogCenter* center = nullptr;
    uint32_t module = 0;
    HRESULT hr = CreateLogModule(factory, moduleName, options, &center, &module);
    // Only the QueryInterface path took a reference; a factory found by dynamic_cast is borrowed
    // and must not be released here.
    if (asked) factory->Release();
    // After a failure these are null and 0, so logging stays off and a later call tries again.
    g_pQzLogCenter.store(center);
    g_hQzLogModule.store(module);
    return hr >= 0;
}

HRESULT CreateLogModule(IComponentFactory* factory, const char* moduleName, uint32_t options,
                        ILogCenter** logCenter, uint32_t* module)
{
    if (!factory || !moduleName || !logCenter || !module) return E_FAIL;
    if (!g_pLogManager) {
        void* manager = nullptr;
        HRESULT hr = factory->QueryInterface(IID_ILogManager, &manager);
        if (hr < 0) return hr;
        g_pLogManager = static_cast<ILogManager*>(manager);
        if (!g_pLogManager) return E_FAIL;
    }
    *logCenter = g_pLogManager->GetLogCenter();
    *module = g_pLogManager->OpenModule(moduleName, options, 2, 0);
    if (*module != 0) {
        ++g_nLogModuleCount;
        return S_OK;
    }
    *logCenter = nullptr;
    g_pLogManager->Release();
    g_pLogManager = nullptr;
    return E_INVALIDARG;
}

void ResetLogUtil()
{
    g_pQzLogCenter.store(nullptr);
    g_hQzLogModule.store(0);
    // The manager belongs to the core about to be unloaded; a later load must query the new one.
    if (g_pLogManager) g_pLogManager->Release();
    g_pLogManager = nullptr;
}

void LogLongText(const char* prefix, const char* text)
{
    if (!text) return;
    if (!prefix) prefix = "";
    size_t prefixLength = std::strlen(prefix);
    if (prefixLength > kLongTextMaxPrefix) prefixLength = kLongTextMaxPrefix;
    size_t textLength = std::strlen(text);
    size_t chunk = kLongTextLine - prefixLength;
    // Rounds up: with a 40-byte prefix a line takes 3800 bytes of text, so 8000 bytes give 2 + 1 =
    // 3 lines, of 3800, 3800 and 400 bytes.
    size_t count = textLength / chunk + (textLength % chunk ? 1 : 0);
    if (count == 0) return;

    char* buffer = static_cast<char*>(std::malloc(kLongTextBuffer));
    if (!buffer) return;
    std::memcpy(buffer, prefix, prefixLength);
    size_t offset = 0;
    for (size_t i = 1; offset < textLength; ++i) {
        size_t take = textLength - offset < chunk ? textLength - offset : chunk;
        std::memcpy(buffer + prefixLength, text + offset, take);
        size_t end = prefixLength + take;
        if (count < 2)
            std::snprintf(buffer + end, kLongTextBuffer - end, "\n");
        else
            std::snprintf(buffer + end, kLongTextBuffer - end, " /*[%u/%u]*/\n", static_cast<unsigned>(i),
                          static_cast<unsigned>(count));
        // The text is passed as an argument and not as the format, so a percent sign in it is
        // printed as it is.
        QZLOG("%s", buffer);
        offset += chunk;
    }
    std::free(buffer);
}
