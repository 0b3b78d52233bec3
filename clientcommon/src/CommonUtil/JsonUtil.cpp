#include "CommonUtil/JsonUtil.h"

#include <rapidjson/error/en.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace commonutil {
namespace {

// Passes the reader's events on to the document and stops the parse at the first object or
// array that would nest deeper than the limit.
class JsonDepthGuardHandler {
public:
    JsonDepthGuardHandler(rapidjson::Document& document, size_t maxDepth) : m_document(document), m_maxDepth(maxDepth)
    {
    }

    bool Null() { return m_document.Null(); }
    bool Bool(bool value) { return m_document.Bool(value); }
    bool Int(int value) { return m_document.Int(value); }
    bool Uint(unsigned value) { return m_document.Uint(value); }
    bool Int64(int64_t value) { return m_document.Int64(value); }
    bool Uint64(uint64_t value) { return m_document.Uint64(value); }
    bool Double(double value) { return m_document.Double(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_document.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_document.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_document.Key(text, length, copy); }
    bool StartObject() { return Enter() && m_document.StartObject(); }
    bool EndObject(rapidjson::SizeType count)
    {
        --m_depth;
        return m_document.EndObject(count);
    }
    bool StartArray() { return Enter() && m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType count)
    {
        --m_depth;
        return m_document.EndArray(count);
    }

    bool TooDeep() const { return m_tooDeep; }

private:
    bool Enter()
    {
        if (m_depth >= m_maxDepth) {
            m_tooDeep = true;
            return false;
        }
        ++m_depth;
        return true;
    }

    rapidjson::Document& m_document;
    const size_t m_maxDepth;
    size_t m_depth = 0;
    bool m_tooDeep = false;
};

} // namespace

bool ParseOutsideJson(rapidjson::Document& document, const char* text, size_t length, std::string* error,
                      size_t maxDepth)
{
    if (error) error->clear();
    if (!text) length = 0;
    bool tooDeep = false;
    rapidjson::ParseResult result;
    // The iterative reader keeps its own stack on the heap; the document builds its tree the same
    // way, so nothing here recurses whatever the input.
    auto generator = [&](rapidjson::Document& handler) {
        rapidjson::MemoryStream memory(text ? text : "", length);
        // As Document::Parse reads a text of known length (a leading UTF-8 mark is skipped).
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
        rapidjson::Reader reader;
        JsonDepthGuardHandler guard(handler, maxDepth);
        result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, guard);
        tooDeep = guard.TooDeep();
        return !result.IsError();
    };
    document.SetNull();
    document.Populate(generator);
    if (!result.IsError()) return true;
    document.SetNull();
    if (error) {
        if (tooDeep)
            *error = "nested deeper than " + std::to_string(maxDepth) + " levels at offset " +
                     std::to_string(result.Offset());
        else
            *error = std::string(rapidjson::GetParseError_En(result.Code())) + " at offset " +
                     std::to_string(result.Offset());
    }
    return false;
}

} // namespace commonutil
