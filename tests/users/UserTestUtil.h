// Small helpers of the user tests: parse a command text, serialise an element, and catch what
// the SDK's log statements write.
#pragma once

#include <tinyxml.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/XmlUtil.h"

namespace userstest {

inline std::unique_ptr<TiXmlElement> ParseCmd(const std::string& text)
{
    auto element = std::make_unique<TiXmlElement>("cmd");
    if (!XmlParseCmd(element.get(), text.c_str(), text.size())) return nullptr;
    return element;
}

inline std::string Text(const TiXmlElement* element)
{
    std::string out;
    XmlPrintCompact(element, out);
    return out;
}

// Installs itself as this library's log centre for its lifetime and keeps every line.
class CaptureLog : public ILogCenter {
public:
    CaptureLog()
    {
        g_pQzLogCenter.store(this);
        g_hQzLogModule.store(7);
    }
    ~CaptureLog() override
    {
        g_pQzLogCenter.store(nullptr);
        g_hQzLogModule.store(0);
    }
    int GetLogLevel(uint32_t) override { return 2; }
    ILogRecord* BeginRecord(uint32_t, int, const char*, int) override { return new Record(this); }
    void SetLogLevel(int) override {}

    std::string All()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const std::string& line : m_lines) all += line;
        return all;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    class Record : public ILogRecord {
    public:
        explicit Record(CaptureLog* owner) : m_owner(owner) {}
        void PrintW(const char16_t*, va_list) override { Add("<wide line>"); }
        void Print(const char* format, va_list args) override
        {
            char buffer[8192];
            std::vsnprintf(buffer, sizeof buffer, format, args);
            Add(buffer);
        }

    private:
        void Add(const std::string& line)
        {
            std::lock_guard<std::mutex> lock(m_owner->m_mutex);
            m_owner->m_lines.push_back(line);
        }
        CaptureLog* m_owner;
    };

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace userstest
