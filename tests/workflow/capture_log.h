// Catches the lines that the code under test logs, through a log centre of the test's own.
#pragma once

#include "CommonUtil/QzCLogUtil.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Installs itself as the global log centre while it lives. A logged line is built up in a Record
// and joins m_lines only when that Record is deleted.
class CaptureLog : public ILogCenter {
public:
    CaptureLog()
    {
        g_pQzLogCenter.store(this);
        g_hQzLogModule.store(1);
    }
    ~CaptureLog() override
    {
        // Sets null and 0 instead of the former values, so captures must not be nested.
        g_pQzLogCenter.store(nullptr);
        g_hQzLogModule.store(0);
    }

    int GetLogLevel(uint32_t) override { return 2; }
    // The caller owns the record and must delete it, before this object goes away, since its
    // destructor writes to m_lines.
    ILogRecord* BeginRecord(uint32_t, int, const char*, int) override { return new Record(*this); }
    void SetLogLevel(int) override {}

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lines;
    }
    bool Has(const std::string& part)
    {
        for (auto& line : Lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

private:
    class Record : public ILogRecord {
    public:
        explicit Record(CaptureLog& log) : m_log(log) {}
        ~Record() override
        {
            std::lock_guard<std::mutex> g(m_log.m_mutex);
            m_log.m_lines.push_back(m_text);
        }
        // Wide text is not converted, so tests can only search for this marker.
        void PrintW(const char16_t*, va_list) override { m_text += "<wide>"; }
        void Print(const char* format, va_list args) override
        {
            // Each Print adds at most 1023 characters; vsnprintf cuts off the rest.
            char buffer[1024];
            vsnprintf(buffer, sizeof(buffer), format, args);
            m_text += buffer;
        }

    private:
        CaptureLog& m_log;
        std::string m_text;
    };

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
