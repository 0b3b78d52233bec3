// The one pair of UTF-16 <-> UTF-8 conversions of the code base. UTF-8 is also this platform's
// "ANSI" code page, so every ANSI conversion goes through here too.
#pragma once

#include <string>

namespace commonutil {

// Strict conversions: false on malformed input (an unpaired surrogate, a bad UTF-8 sequence),
// leaving `out` empty.
bool Utf16ToUtf8(const char16_t* text, size_t length, std::string& out);
bool Utf8ToUtf16(const char* text, size_t length, std::u16string& out);

// Convenience forms; malformed input gives an empty string.
std::string ToUtf8(const std::u16string& text);
std::u16string ToUtf16(const std::string& text);

// Length of a NUL-terminated UTF-16 text.
size_t WideLength(const char16_t* text);

} // namespace commonutil
