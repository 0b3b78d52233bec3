/*
 * Turns log calls into finished lines. OpenModule hands out a numeric handle, BeginRecord checks
 * the level for that handle and returns a Record, and the Record gathers text until its destructor
 * passes it to Write. Write then sends the line to the capture list, the module's daily file and
 * stderr, as capture state and the module's options decide. One mutex guards opening modules,
 * changing levels and writing lines, while handle lookups go without it.
 */
#include "KorvaneInternal.h"

#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "CommonUtil/WideFormat.h"
#include "CommonUtil/WThreadMessage.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <cstdarg>
#include <cstring>
#include <ctime>

namespace korvane {
namespace {

// Guards g_captured only. Write takes it while already holding the service's m_lock, so code
// holding this one must not go on to take m_lock.
std::mutex g_captureLock;
std::atomic<bool> g_capture{false};
std::vector<KorvaneLogLine> g_captured;

const char* BaseName(const char* path)
{
    if (!path) return "";
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

std::string Today()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a caller-owned struct, so threads logging at once don't share the static
    // buffer of localtime.
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
    return text;
}

std::string Timestamp()
{
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    size_t n = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    // Continues right after the seconds, where strftime stopped; zero padding turns 7 ms into
    // ".007", keeping the width fixed.
    std::snprintf(text + n, sizeof(text) - n, ".%03d", millis);
    return text;
}

class Record : public ILogRecord {
public:
    // Keeps its own copy of the base name, so the caller's path string need not outlive the
    // constructor.
    Record(LogService* service, uint32_t module, int level, const char* sourceFile, int line)
        : m_service(service), m_module(module), m_level(level), m_file(BaseName(sourceFile)), m_line(line)
    {
    }
    // Destroying the record is what emits it, even when nothing was printed. Several Print and
    // PrintW calls therefore end up in one log entry.
    ~Record() override { m_service->Write(m_module, m_level, m_file.c_str(), m_line, std::move(m_text)); }

    void PrintW(const char16_t* format, va_list args) override
    {
        if (!format) return;
        m_text += commonutil::ToUtf8(commonutil::FormatWideV(format, args));
    }

    void Print(const char* format, va_list args) override
    {
        if (!format) return;
        va_list copy;
        // vsnprintf uses up the list it is given, so the first pass works on a copy and `args`
        // stays fresh for a second one.
        va_copy(copy, args);
        char small[512];
        int n = std::vsnprintf(small, sizeof(small), format, copy);
        va_end(copy);
        if (n < 0) return;
        // n excludes the terminator: 511 characters still fit in the 512 bytes, while 512 need the
        // second pass with a 513-byte buffer.
        if (static_cast<size_t>(n) < sizeof(small)) {
            m_text.append(small, n);
            return;
        }
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(&big[0], big.size(), format, args);
        m_text.append(big.data(), n);
    }

private:
    // Held without a reference, so the service must still exist when the record is destroyed.
    LogService* m_service;
    uint32_t m_module;
    int m_level;
    std::string m_file;
    int m_line;
    std::string m_text;
};

} // namespace

LogService::LogService(std::string directory) : m_directory(std::move(directory))
{
    while (m_directory.size() > 1 && m_directory.back() == '/') m_directory.pop_back();
}

LogService::~LogService()
{
    // Takes no lock: no other thread may still be using the service here.
    for (uint32_t i = 0; i < m_moduleCount.load(); ++i) {
        if (m_modules[i]->file) std::fclose(m_modules[i]->file);
        delete m_modules[i];
    }
}

HRESULT LogService::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ILogManager) {
        *object = static_cast<ILogManager*>(this);
        // The reference goes to the caller, who gives it back with Release.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t LogService::AddRef()
{
    return ++m_refs;
}

// The framework owns the service; references handed out only keep count.
uint32_t LogService::Release()
{
    // Lowers the count by compare-and-swap but stops at 1, so surplus calls change nothing and
    // nothing is deleted here. A failed exchange reloads `left` before the next try.
    uint32_t left = m_refs.load();
    while (left > 1 && !m_refs.compare_exchange_weak(left, left - 1)) {
    }
    return left > 1 ? left - 1 : 1;
}

uint32_t LogService::OpenModule(const char* name, uint32_t options, int level, uintptr_t)
{
    // 0 is the failure result, which is why handles start at 1.
    if (!name || !*name || level < 1 || level > 5) return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    uint32_t count = m_moduleCount.load();
    for (uint32_t i = 0; i < count; ++i) {
        if (m_modules[i]->name == name) {
            // Opening a known name again replaces its options but leaves its current level alone;
            // the `level` argument is ignored and the same handle comes back.
            m_modules[i]->options = options;
            return i + 1;
        }
    }
    if (count >= kMaxModules) return 0;
    Module* module = new Module;
    module->name = name;
    module->options = options;
    module->level = level;
    m_modules[count] = module;
    // Stored after the slot is filled. The release pairs with the acquire in Find, so a reader
    // that sees the new count also sees a complete module.
    m_moduleCount.store(count + 1, std::memory_order_release);
    return count + 1;
}

LogService::Module* LogService::Find(uint32_t module)
{
    if (module == 0 || module > m_moduleCount.load(std::memory_order_acquire)) return nullptr;
    return m_modules[module - 1];
}

int LogService::GetLogLevel(uint32_t module)
{
    Module* found = Find(module);
    // An unknown module is above every level: nothing of it is written.
    return found ? found->level.load() : 6;
}

ILogRecord* LogService::BeginRecord(uint32_t module, int level, const char* sourceFile, int line)
{
    Module* found = Find(module);
    // Callers must expect null: with the module at level 3, a level 2 record is dropped and a
    // level 3 one is kept.
    if (!found || level < found->level.load()) return nullptr;
    return new Record(this, module, level, sourceFile, line);
}

void LogService::SetLogLevel(int level)
{
    if (level < 1 || level > 5) return;
    std::lock_guard<std::mutex> guard(m_lock);
    // Reaches only the modules open now; one opened later starts at the level given to OpenModule.
    for (uint32_t i = 0; i < m_moduleCount.load(); ++i) m_modules[i]->level = level;
}

bool LogService::SetModuleLevel(const char* name, int level)
{
    if (!name || level < 1 || level > 5) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    for (uint32_t i = 0; i < m_moduleCount.load(); ++i) {
        if (m_modules[i]->name == name) {
            m_modules[i]->level = level;
            return true;
        }
    }
    return false;
}

std::string LogService::PathFor(const Module& module, const std::string& date) const
{
    return m_directory + "/" + date + "/" + module.name + ".log";
}

std::string LogService::GetLogFilePath(const char* name)
{
    if (!name || m_directory.empty()) return std::string();
    std::lock_guard<std::mutex> guard(m_lock);
    // Only modules with option 1 write files. The path is today's, whether or not anything has
    // been written there yet.
    for (uint32_t i = 0; i < m_moduleCount.load(); ++i)
        if (m_modules[i]->name == name && (m_modules[i]->options & 1)) return PathFor(*m_modules[i], Today());
    return std::string();
}

void LogService::Write(uint32_t module, int level, const char* sourceFile, int line, std::string text)
{
    // Ends each entry with exactly one added newline at most, so empty text still yields a line.
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    // Taken before waiting for the lock, so the time shown doesn't include that wait.
    std::string prefix = Timestamp();
    char head[96];
    std::snprintf(head, sizeof(head), " [%u] ", static_cast<unsigned>(WBASELIB::GetCurrentThreadId()));
    Module* found = Find(module);
    if (!found) return;
    Module& target = *found;
    std::lock_guard<std::mutex> guard(m_lock);
    if (g_capture.load()) {
        std::lock_guard<std::mutex> captureGuard(g_captureLock);
        g_captured.push_back(KorvaneLogLine{target.name, level, sourceFile ? sourceFile : "", line, text});
    }
    if (!m_directory.empty() && (target.options & 1)) {
        std::string date = Today();
        // The first line of a new day closes the old file and opens one in the new day's folder.
        // After a failed open `file` stays null, so the next record tries again.
        if (!target.file || target.fileDate != date) {
            if (target.file) std::fclose(target.file);
            target.file = nullptr;
            const std::u16string folder = commonutil::ToUtf16(m_directory + "/" + date);
            if (commonutil::CreateDirectoryRecursive(folder.c_str())) {
                // Logs tell who met whom and when: the owner's alone.
                int fd = open(PathFor(target, date).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                              0600);
                if (fd >= 0) target.file = fdopen(fd, "a");
                // fdopen takes over the descriptor only on success; otherwise it must be closed
                // here or it would leak.
                if (fd >= 0 && !target.file) close(fd);
            }
            target.fileDate = date;
        }
        if (target.file) {
            std::fprintf(target.file, "%s%s%s:%d %s", prefix.c_str(), head, sourceFile ? sourceFile : "", line,
                         text.c_str());
            // Hands the line to the system at once, so a later crash of the process doesn't lose
            // it in the stdio buffer.
            std::fflush(target.file);
        }
    }
    // Option 2: echo to the console as well.
    if (target.options & 2) std::fprintf(stderr, "%s%s[%s] %s", prefix.c_str(), head, target.name.c_str(), text.c_str());
}

void LogService::SetCapture(bool on)
{
    // Switching capture off keeps the lines already gathered; they stay until TakeCaptured.
    g_capture.store(on);
}

std::vector<KorvaneLogLine> LogService::TakeCaptured()
{
    std::lock_guard<std::mutex> guard(g_captureLock);
    std::vector<KorvaneLogLine> lines;
    // Swapping empties the shared list in the same step, so each captured line is returned once.
    lines.swap(g_captured);
    return lines;
}

} // namespace korvane
