// The framework's log manager, log centre and log records.
#pragma once

#include "PlatformTypes.h"

#include <cstdarg>
#include <cstdint>

// {E67F5F27-CB02-D0B6-62E2-500AB0C5B0D6}
constexpr GUID IID_ILogManager = {0xE67F5F27, 0xCB02, 0xD0B6, {0x62, 0xE2, 0x50, 0x0A, 0xB0, 0xC5, 0xB0, 0xD6}};

// One line being written. Text is appended once per record; deleting the record writes the line
// and frees it.
class ILogRecord {
public:
    virtual ~ILogRecord() = default;
    // Wide printf conventions: %s takes const char16_t*, %hs a narrow const char*.
    virtual void PrintW(const char16_t* format, va_list args) = 0;
    virtual void Print(const char* format, va_list args) = 0;
};

// Levels: 1 is the most verbose, 5 the least; a record is written when its level is at least the
// module's level.
class ILogCenter {
public:
    // The level of a module; the SDK writes its lines only when this is 2 or less.
    virtual int GetLogLevel(uint32_t module) = 0;
    // Null when the module is unknown or the level is below the module's level.
    virtual ILogRecord* BeginRecord(uint32_t module, int level, const char* sourceFile, int line) = 0;
    // Sets the level of every open module (1 to 5; other values are refused).
    virtual void SetLogLevel(int level) = 0;

protected:
    virtual ~ILogCenter() = default;
};

class ILogManager : public IUnknown {
public:
    // Owned by the framework; valid while the framework is loaded.
    virtual ILogCenter* GetLogCenter() = 0;
    // Opens (or reopens) the module `name` with the options and initial level; its handle, 0 on
    // failure. Options: 1 writes the module's lines to a file of the day under the configuration
    // path (<path>/<YYYY-MM-DD>/<name>.log), 2 echoes them to the console.
    virtual uint32_t OpenModule(const char* name, uint32_t options, int level, uintptr_t reserved) = 0;
};
