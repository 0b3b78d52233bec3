// Text, time and identifier helpers: encoding changes into caller buffers, identifiers and
// numbers as text, local time, random bytes, paths and a JSON emptiness check.
// Wide text is UTF-16; "ANSI" is UTF-8 on this platform (see TextConvert.h, which does the
// actual conversion).
#pragma once

#include "PlatformTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace commonutil {

// Conversions into a caller buffer. N = the length the converted text needs with its
// terminator, in units of the destination (UTF-16 units for wide buffers, bytes for narrow
// ones). When N >= size nothing is written and the result is 0; otherwise the text and a
// second terminator right after the N units are stored and the result is N. So the buffer
// needs one unit more than the text with its terminator. Malformed input, a null text or a
// null buffer gives 0 (and an empty text when there is a buffer).
int AnsiToWide(const char* text, char16_t* buffer, int size);
int WideToAnsi(const char16_t* text, char* buffer, int size);
int WideToUtf8(const char16_t* text, char* buffer, int size);
int Utf8ToWide(const char* text, char16_t* buffer, int size);
int Utf8ToAnsi(const char* text, char* buffer, int size);

// Nothing happens when `out` is null or the input is empty; otherwise `out` is replaced by
// the converted text (empty for malformed input).
void Utf8ToWString(const std::string& utf8, std::u16string* out);
void WStringToUtf8(const std::u16string& wide, std::string* out);

// "%d.%d.%d.%d", lowest byte first (the address as it lies in memory in network byte order).
// `buffer` holds at least 16 bytes. Returns the number of characters written.
int IPv4ToString(uint32_t address, char* buffer);

// The 38-character braced form in upper case, e.g. "{0000000A-000B-000C-0102-030405060708}".
void GuidToString(const GUID& guid, std::string& out);
void GuidToWString(const GUID& guid, std::u16string& out);
// Reads the braced form back (either case). False, and `out` untouched, for anything else.
bool StringToGuid(const std::string& text, GUID& out);
bool WStringToGuid(const std::u16string& text, GUID& out);

void UIntToWString(uint32_t value, std::u16string& out);

// Reads `text` as a decimal number (empty = 0), sets bit 0 and writes it back as unsigned
// decimal. False for a null pointer or a text that is not a 32-bit number (then unchanged).
bool MakeOddNumberText(std::u16string* text);

// True when `text` is not empty and holds only the digits 0 to 9.
bool IsAllDigits(const std::string& text);
// `text` as a decimal number when IsAllDigits holds and it fits 32 bits; else false, `value` unchanged.
bool ReadAllDigits(const std::string& text, int32_t& value);

// "5.2.1" -> {5, 2, 1}. The first part that is empty, not all decimal digits or outside the
// 32-bit range ends the list.
std::vector<int32_t> ParseVersionNumbers(const std::u16string& text);

// strftime-style `format` (e.g. u"%F") applied to `time` (seconds since the epoch) in local
// time. Results of 512 UTF-16 units or more, and bad formats, give an empty text.
void FormatLocalTime(const char16_t* format, std::u16string& out, int64_t time);

// The current local time as "%d-%02d-%02d %02d:%02d:%02d". The text lives in storage of the
// calling thread that the next call on that thread overwrites.
const char16_t* GetLocalTimeString();

// Fills the 16 bytes at `buffer` from the operating system's random source; returns `buffer`.
unsigned char* GenerateRandomBytes(unsigned char* buffer);

// Replaces every occurrence of `search`, continuing after each inserted replacement, and
// returns how many were replaced. An empty `search` replaces nothing.
int StringReplaceAll(std::string& text, const std::string& search, const std::string& replacement);

// Joins two path texts with one separator: an empty side gives the other side; the separator
// is neither doubled nor dropped.
void JoinPath(std::u16string& out, const std::u16string& left, const std::u16string& right,
              char16_t separator = u'/');

// The directory of a module's file with a trailing '/'. `module` is null for the program
// itself (from /proc/self/exe) or any address inside a loaded library (found with dladdr).
// Empty when it cannot be found. The text lives in storage of the calling thread that the
// next call on that thread overwrites.
const char16_t* GetModuleDirectory(const void* module = nullptr);

// True when something exists at `path` or the directory could be made, with its missing
// parents ('/' separates path parts). False for a null path.
bool CreateDirectoryRecursive(const char16_t* path);

// True when the JSON value text is nothing but quote marks and white space, null, [] or {}
// (white space allowed around and inside). A null text counts as empty.
bool IsJsonValueEmpty(const char* text);

} // namespace commonutil
