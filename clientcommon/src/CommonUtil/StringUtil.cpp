/*
 * Converts text between UTF-8 and UTF-16, reads and writes GUIDs, numbers and times as text, and
 * offers helpers for random bytes, paths, folders and JSON values. The text converters that fill a
 * caller's buffer all end in StoreConverted, which applies one size rule and one failure rule.
 * GUID parsing is a template shared by the narrow and wide versions, and strict digit checks run
 * before the lenient ReadInt32 where signs and spaces must be refused. GetLocalTimeString and
 * GetModuleDirectory return pointers into per-thread strings, which the next call of the same
 * function on that thread overwrites.
 */
#include "CommonUtil/StringUtil.h"

#include "CommonUtil/TextConvert.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include <dlfcn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace commonutil {
namespace {

template <typename Unit>
size_t UnitLength(const Unit* text)
{
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// The shared buffer rule: `converted` is the text without terminator.
template <typename Unit, typename Str>
int StoreConverted(bool ok, const Str& converted, Unit* buffer, int size)
{
    // A failed conversion empties the buffer, whereas a buffer that is too small is left untouched
    // below; both return 0.
    if (!ok) {
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    // The result counts one terminator, but two are written, so the buffer needs one unit more
    // than the returned count. "abc" needs a size of 5 and returns 4; a size of 4 is refused. An
    // empty text returns 1, which tells it from a failure.
    const size_t needed = converted.size() + 1;
    if (size <= 0 || needed >= static_cast<size_t>(size)) return 0;
    std::copy(converted.begin(), converted.end(), buffer);
    buffer[converted.size()] = 0;
    buffer[needed] = 0;
    return static_cast<int>(needed);
}

int NarrowToWide(const char* text, char16_t* buffer, int size)
{
    if (!text || !buffer) return StoreConverted(false, std::u16string(), buffer, size);
    std::u16string wide;
    bool ok = Utf8ToUtf16(text, std::strlen(text), wide);
    return StoreConverted(ok, wide, buffer, size);
}

int WideToNarrow(const char16_t* text, char* buffer, int size)
{
    if (!text || !buffer) return StoreConverted(false, std::string(), buffer, size);
    std::string narrow;
    bool ok = Utf16ToUtf8(text, UnitLength(text), narrow);
    return StoreConverted(ok, narrow, buffer, size);
}

int HexValue(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hexadecimal digits at `pos`; false on any other character.
template <typename Str>
bool ReadHex(const Str& text, size_t pos, int digits, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        auto c = text[pos + i];
        // The unit may be char or char16_t. Anything outside ASCII is turned away before the digit
        // lookup.
        int v = c < 0x80 ? HexValue(static_cast<int>(c)) : -1;
        if (v < 0) return false;
        value = (value << 4) | static_cast<uint32_t>(v);
    }
    return true;
}

// Upper and lower case digits are both accepted. The length test comes first, since the fixed
// positions used afterwards, and those ReadHex reads, rely on 38 characters. The result is
// assigned only after every field has been read, so a failure leaves the caller's GUID unchanged.
template <typename Str>
bool ParseGuid(const Str& text, GUID& out)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return false;
    GUID g;
    uint32_t v;
    if (!ReadHex(text, 1, 8, v)) return false;
    g.Data1 = v;
    if (!ReadHex(text, 10, 4, v)) return false;
    g.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(text, 15, 4, v)) return false;
    g.Data3 = static_cast<uint16_t>(v);
    // Start of each two-digit byte; the jump from 22 to 25 steps over the dash at 24.
    static const size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, v)) return false;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    out = g;
    return true;
}

// Standard text-to-integer reading of a 32-bit signed number: leading white space, an optional
// sign, then at least one digit; what follows the digits is ignored.
bool ReadInt32(const std::string& text, int32_t& value)
{
    // strtoll reports overflow only through errno and does not clear it on success, so an older
    // error must be wiped first. Reading into 64 bits lets the 32-bit limits be tested afterwards.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

} // namespace

// The Ansi functions share their conversion with the UTF-8 ones, so Ansi text is read and written
// as UTF-8 here.
int AnsiToWide(const char* text, char16_t* buffer, int size) { return NarrowToWide(text, buffer, size); }

int WideToAnsi(const char16_t* text, char* buffer, int size) { return WideToNarrow(text, buffer, size); }

int WideToUtf8(const char16_t* text, char* buffer, int size) { return WideToNarrow(text, buffer, size); }

int Utf8ToWide(const char* text, char16_t* buffer, int size) { return NarrowToWide(text, buffer, size); }

int Utf8ToAnsi(const char* text, char* buffer, int size)
{
    if (!text || !buffer) return StoreConverted(false, std::string(), buffer, size);
    // Through UTF-16, which also checks that the input is well-formed.
    std::u16string wide;
    std::string narrow;
    bool ok = Utf8ToUtf16(text, std::strlen(text), wide) && Utf16ToUtf8(wide.data(), wide.size(), narrow);
    return StoreConverted(ok, narrow, buffer, size);
}

// An empty input leaves the output as it was and does not clear it; WStringToUtf8 behaves the same
// way.
void Utf8ToWString(const std::string& utf8, std::u16string* out)
{
    if (!out || utf8.empty()) return;
    *out = ToUtf16(utf8);
}

void WStringToUtf8(const std::u16string& wide, std::string* out)
{
    if (!out || wide.empty()) return;
    *out = ToUtf8(wide);
}

int IPv4ToString(uint32_t address, char* buffer)
{
    if (!buffer) return 0;
    int n = std::snprintf(buffer, 16, "%d.%d.%d.%d", static_cast<int>(address & 0xFF),
                          static_cast<int>((address >> 8) & 0xFF), static_cast<int>((address >> 16) & 0xFF),
                          static_cast<int>((address >> 24) & 0xFF));
    return n < 0 ? 0 : n;
}

void GuidToString(const GUID& guid, std::string& out)
{
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    out.assign(text);
}

void GuidToWString(const GUID& guid, std::u16string& out)
{
    std::string narrow;
    GuidToString(guid, narrow);
    // Copying unit by unit is enough because a GUID text is pure ASCII.
    out.assign(narrow.begin(), narrow.end());
}

bool StringToGuid(const std::string& text, GUID& out) { return ParseGuid(text, out); }

bool WStringToGuid(const std::u16string& text, GUID& out) { return ParseGuid(text, out); }

void UIntToWString(uint32_t value, std::u16string& out)
{
    std::string digits = std::to_string(value);
    out.assign(digits.begin(), digits.end());
}

bool IsAllDigits(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The digit test refuses the sign, spaces and trailing text that ReadInt32 would let through. The
// range still matters: "2147483648" is all digits but fails.
bool ReadAllDigits(const std::string& text, int32_t& value)
{
    return IsAllDigits(text) && ReadInt32(text, value);
}

// Sets the lowest bit of the number: "6" becomes "7", "7" stays, and an empty text counts as 0 and
// becomes "1". When the text does not start with a readable 32-bit number, it returns false and
// leaves the text alone.
bool MakeOddNumberText(std::u16string* text)
{
    if (!text) return false;
    int32_t value = 0;
    if (!text->empty()) {
        std::string narrow = ToUtf8(*text);
        if (narrow.empty() || !ReadInt32(narrow, value)) return false;
    }
    UIntToWString(static_cast<uint32_t>(value) | 1u, *text);
    return true;
}

// Stops at the first part that is empty, not all digits or too large, and keeps the numbers before
// it: "10.2.beta.4" gives 10 and 2. Callers therefore cannot count on a fixed number of entries.
std::vector<int32_t> ParseVersionNumbers(const std::u16string& text)
{
    std::vector<int32_t> numbers;
    if (text.empty()) return numbers;
    size_t start = 0;
    while (true) {
        size_t dot = text.find(u'.', start);
        std::u16string part = text.substr(start, dot == std::u16string::npos ? std::u16string::npos : dot - start);
        if (part.empty()) break;
        bool digits = true;
        for (char16_t c : part)
            if (c < u'0' || c > u'9') digits = false;
        if (!digits) break;
        int32_t value;
        // Narrowing each unit to a char loses nothing, as the part is known to hold only the
        // digits 0 to 9.
        if (!ReadInt32(std::string(part.begin(), part.end()), value)) break;
        numbers.push_back(value);
        if (dot == std::u16string::npos) break;
        start = dot + 1;
    }
    return numbers;
}

void FormatLocalTime(const char16_t* format, std::u16string& out, int64_t time)
{
    // Cleared first, so every early return below leaves an empty text as the sign of failure.
    out.clear();
    if (!format) return;
    std::string narrowFormat;
    if (!Utf16ToUtf8(format, WideLength(format), narrowFormat) || narrowFormat.empty()) return;
    time_t t = static_cast<time_t>(time);
    struct tm local;
    if (!localtime_r(&t, &local)) return;
    // The result must fit 512 UTF-16 units with its terminator; a UTF-8 byte is never less
    // than one unit, so 4 bytes per unit is room enough to find out.
    char buffer[512 * 4];
    size_t n = std::strftime(buffer, sizeof(buffer), narrowFormat.c_str(), &local);
    if (n == 0) return;
    std::u16string wide;
    if (!Utf8ToUtf16(buffer, n, wide) || wide.size() >= 512) return;
    out = std::move(wide);
}

const char16_t* GetLocalTimeString()
{
    // Per thread: a text that another thread overwrites while it is read would be torn.
    static thread_local std::u16string text;
    time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    text.assign(buffer, buffer + std::strlen(buffer));
    return text.c_str();
}

// Fills exactly 16 bytes, which the buffer must have room for, and returns the same pointer. A
// null buffer is returned as it is.
unsigned char* GenerateRandomBytes(unsigned char* buffer)
{
    if (!buffer) return buffer;
    // From the operating system: a generator seeded with the clock repeats within a second
    // and can be guessed.
    size_t filled = 0;
    while (filled < 16) {
        // May deliver fewer bytes than asked for, so each round continues behind those already
        // filled. An interrupted call is repeated; another error leaves the loop, and the rest
        // comes from the fallback.
        ssize_t n = getrandom(buffer + filled, 16 - filled, 0);
        if (n > 0) {
            filled += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (filled < 16) {
        // Without getrandom, the library's device-backed source.
        std::random_device device;
        for (; filled < 16; ++filled) buffer[filled] = static_cast<unsigned char>(device());
    }
    return buffer;
}

int StringReplaceAll(std::string& text, const std::string& search, const std::string& replacement)
{
    // An empty search text would match at every position, and the loop would never advance past
    // it.
    if (search.empty()) return 0;
    int count = 0;
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        // Continues behind the inserted text, so a replacement that contains the search text, such
        // as "a" by "aa", is not replaced again and the loop ends.
        pos += replacement.size();
        ++count;
    }
    return count;
}

// Puts one separator at the seam: "a/" and "/b", "a" and "/b", and "a" and "b" all give "a/b". An
// empty side returns the other unchanged, which also keeps back() and front() away from empty
// strings. Each joined text is built before it is assigned, so out may be the same object as left
// or right.
void JoinPath(std::u16string& out, const std::u16string& left, const std::u16string& right, char16_t separator)
{
    if (left.empty()) {
        out = right;
        return;
    }
    if (right.empty()) {
        out = left;
        return;
    }
    bool leftHas = left.back() == separator;
    bool rightHas = right.front() == separator;
    if (leftHas && rightHas)
        out = left + right.substr(1);
    else if (!leftHas && !rightHas)
        out = left + separator + right;
    else
        out = left + right;
}

// Gives the folder of the running program for null, or else of the loaded library that contains
// the given address. The result keeps its final slash, so "/opt/app/tool" gives "/opt/app/". It is
// empty when the path cannot be found.
const char16_t* GetModuleDirectory(const void* module)
{
    static thread_local std::u16string directory;
    directory.clear();
    std::string path;
    if (!module) {
        std::vector<char> buffer(4096);
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        // readlink adds no terminator and cuts long paths silently, so a completely filled buffer
        // is treated as a failure.
        if (n <= 0 || static_cast<size_t>(n) >= buffer.size() - 1) return directory.c_str();
        path.assign(buffer.data(), static_cast<size_t>(n));
    } else {
        Dl_info info{};
        if (!dladdr(module, &info) || !info.dli_fname || !info.dli_fname[0]) return directory.c_str();
        path = info.dli_fname;
        if (path[0] != '/') {
            // Loaded by a relative name: resolve against the working directory.
            char resolved[PATH_MAX];
            if (realpath(path.c_str(), resolved)) path = resolved;
        }
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return directory.c_str();
    path.resize(slash + 1);
    Utf8ToUtf16(path.data(), path.size(), directory);
    return directory.c_str();
}

// Tries the folder itself first and goes up only when a parent is missing, creating the parents on
// the way back. Each step passes a shorter path, so the recursion ends at an existing folder or
// when no parent is left to cut off.
bool CreateDirectoryRecursive(const char16_t* path)
{
    if (!path) return false;
    std::string narrow;
    if (!Utf16ToUtf8(path, WideLength(path), narrow) || narrow.empty()) return false;
    struct stat st;
    if (stat(narrow.c_str(), &st) == 0) return true;
    // The folders made here hold one user's logs, identifiers and recordings: owner only.
    if (mkdir(narrow.c_str(), 0700) == 0 || errno == EEXIST) return true;
    // Only a missing parent can be cured by going up a level; for other errors, such as denied
    // access, it gives up here.
    if (errno != ENOENT) return false;
    size_t slash = narrow.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    std::u16string parent;
    Utf8ToUtf16(narrow.data(), slash, parent);
    if (!CreateDirectoryRecursive(parent.c_str())) return false;
    // An existing folder counts as success because another process may have made it meanwhile. It
    // also covers a trailing slash: for "/a/b/" the parent step has already created "/a/b".
    return mkdir(narrow.c_str(), 0700) == 0 || errno == EEXIST;
}

namespace {

// White space as the ECMAScript class \s reads it in the "C" locale.
bool IsJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The terminating zero is not white space, so the scan stops at the end of the text at the latest.
const char* SkipJsonSpace(const char* p)
{
    while (IsJsonSpace(*p)) ++p;
    return p;
}

} // namespace

// A plain scan: a regular-expression match recurses once per character, and rule texts come
// from a server.
bool IsJsonValueEmpty(const char* text)
{
    const char* value = text ? text : "";
    // Nothing but quote marks and white space (the empty text included).
    const char* p = value;
    while (*p == '"' || IsJsonSpace(*p)) ++p;
    if (!*p) return true;
    // null, [] or {}, with white space around and inside.
    p = SkipJsonSpace(value);
    if (std::strncmp(p, "null", 4) == 0) {
        p += 4;
    } else if (*p == '[' || *p == '{') {
        // Only the matching bracket may follow, apart from white space: "[ ]" is empty, while
        // "[0]" and "[}" are not.
        const char close = *p == '[' ? ']' : '}';
        p = SkipJsonSpace(p + 1);
        if (*p != close) return false;
        ++p;
    } else {
        return false;
    }
    // Text left after the value makes it non-empty, so " null " passes and "nullx" does not.
    return *SkipJsonSpace(p) == 0;
}

} // namespace commonutil
