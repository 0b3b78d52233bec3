// Reading JSON that comes from outside (servers, rule texts, the media engine).
// RapidJSON's default parse, and everything that walks a document afterwards (copies, writers,
// our own readers), recurse once per level of nesting, so a small document of nested brackets
// exhausts the stack. Every reader of outside JSON parses through ParseOutsideJson instead.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <string>

namespace commonutil {

// The deepest nesting of objects and arrays an outside document may have. Our documents nest
// about five levels; this leaves ample room and keeps every later walk shallow.
constexpr size_t kJsonMaxDepth = 64;

// Parses `length` bytes of UTF-8 JSON into `document` without recursing, and refuses a document
// that nests objects and arrays deeper than `maxDepth` (a single value at the top is depth 0,
// "[]" depth 1) before anything walks it. On failure the document is null, the result is false
// and `error` (when given) holds a short reason with the byte offset, for the caller's log line;
// the content is never quoted. A null text reads as empty (an error).
bool ParseOutsideJson(rapidjson::Document& document, const char* text, size_t length, std::string* error = nullptr,
                      size_t maxDepth = kJsonMaxDepth);

inline bool ParseOutsideJson(rapidjson::Document& document, const std::string& text, std::string* error = nullptr,
                             size_t maxDepth = kJsonMaxDepth)
{
    return ParseOutsideJson(document, text.data(), text.size(), error, maxDepth);
}

} // namespace commonutil
