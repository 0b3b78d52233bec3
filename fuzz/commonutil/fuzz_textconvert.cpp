// Text that arrives from outside (server XML, files, peers) goes through the UTF-8/UTF-16
// conversions, the buffer rule and the GUID reader. The first byte picks the check; the rest
// is the input. Any broken invariant traps.
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

void Check(bool condition)
{
    // A trap rather than an assert keeps the check active when NDEBUG is defined.
    if (!condition) __builtin_trap();
}

// Accepted text must survive the round trip byte for byte, so a decoder that let an overlong form
// through would fail here, since it would come back shorter.
void Utf8Input(const std::string& text)
{
    std::u16string wide;
    bool ok = commonutil::Utf8ToUtf16(text.data(), text.size(), wide);
    if (ok) {
        std::string back;
        Check(commonutil::Utf16ToUtf8(wide.data(), wide.size(), back));
        Check(back == text);
    } else {
        Check(wide.empty());
    }
    // The buffer rule, on the text up to its first NUL.
    std::string cText(text.c_str());
    std::u16string cWide;
    bool cOk = commonutil::Utf8ToUtf16(cText.data(), cText.size(), cWide);
    char16_t buffer[34];
    // Two guard units sit past the 32 that the call is told about, so an overrun shows up as a
    // changed '#'.
    buffer[32] = buffer[33] = u'#';
    int n = commonutil::Utf8ToWide(cText.c_str(), buffer, 32);
    // The count includes the terminator, and a second zero must follow it: 30 units give 31, with
    // buffer[31] zero, while 31 units must be refused with 0.
    if (cOk && cWide.size() + 1 < 32) {
        Check(n == static_cast<int>(cWide.size()) + 1);
        Check(std::u16string(buffer) == cWide && buffer[n] == 0);
    } else {
        Check(n == 0);
    }
    Check(buffer[32] == u'#' && buffer[33] == u'#');
}

void Utf16Input(const uint8_t* data, size_t size)
{
    // Units are read low byte first and an odd last byte is dropped, so 5 bytes make 2 units.
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    std::string narrow;
    if (commonutil::Utf16ToUtf8(units.data(), units.size(), narrow)) {
        std::u16string back;
        Check(commonutil::Utf8ToUtf16(narrow.data(), narrow.size(), back));
        Check(back == units);
    } else {
        Check(narrow.empty());
    }
}

void GuidInput(const std::string& text)
{
    GUID guid;
    if (!commonutil::StringToGuid(text, guid)) return;
    std::string back;
    commonutil::GuidToString(guid, back);
    Check(back.size() == 38);
    for (size_t i = 0; i < back.size(); ++i) {
        // The written form has upper-case digits, so 'b' in the input is compared as 'B'.
        char c = text[i];
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        Check(back[i] == c);
    }
}

void HelperInput(const std::string& text)
{
    commonutil::IsJsonValueEmpty(text.c_str());
    std::u16string wide = commonutil::ToUtf16(text);
    commonutil::ParseVersionNumbers(wide);
    commonutil::MakeOddNumberText(&wide);
    std::string copy = text;
    // An empty text has no first character to search for. A text starting with 'x' makes the
    // replacement contain the pattern, which would loop forever if output were rescanned.
    if (!text.empty()) commonutil::StringReplaceAll(copy, text.substr(0, 1), "xy");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 4;
    ++data;
    --size;
    std::string text(reinterpret_cast<const char*>(data), size);
    switch (mode) {
    case 0:
        Utf8Input(text);
        break;
    case 1:
        Utf16Input(data, size);
        break;
    case 2:
        GuidInput(text);
        break;
    default:
        HelperInput(text);
        break;
    }
    return 0;
}
