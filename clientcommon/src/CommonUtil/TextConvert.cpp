/*
 * Converts between UTF-16 and UTF-8 one code point at a time, and measures zero-terminated UTF-16
 * text. The two checked converters return false on malformed input and leave the output empty, so
 * a caller never sees a half-converted text. The two wrappers that return a string drop that flag,
 * so a failed conversion looks the same as an empty input.
 */
#include "CommonUtil/TextConvert.h"

#include <cstdint>

namespace commonutil {

bool Utf16ToUtf8(const char16_t* text, size_t length, std::string& out)
{
    out.clear();
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                out.clear();
                return false;
            }
            // Each half of the pair carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600; the extra ++i then steps over the low half so it is not taken for a
            // lone surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            out.clear();
            return false;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

bool Utf8ToUtf16(const char* text, size_t length, std::u16string& out)
{
    out.clear();
    out.reserve(length);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        uint32_t c = s[i];
        uint32_t cp;
        size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            out.clear();
            return false;
        }
        // The last continuation byte must still lie inside the input: E2 82 with length 2 has
        // extra = 2, and 0 + 2 >= 2 refuses it before the loop reads past the end.
        if (i + extra >= length && extra != 0) {
            out.clear();
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            uint32_t cc = s[i + k];
            if ((cc & 0xC0) != 0x80) {
                out.clear();
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuse overlong forms, surrogates and values past U+10FFFF.
        static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        // kMin is indexed by the number of continuation bytes. C0 80 decodes to 0 with extra = 1,
        // which is below 0x80 and so refused.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.clear();
            return false;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // Reverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, which splits into 0x3D
            // and 0x200, giving D83D DE00.
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return true;
}

std::string ToUtf8(const std::u16string& text)
{
    std::string out;
    Utf16ToUtf8(text.data(), text.size(), out);
    return out;
}

std::u16string ToUtf16(const std::string& text)
{
    std::u16string out;
    Utf8ToUtf16(text.data(), text.size(), out);
    return out;
}

size_t WideLength(const char16_t* text)
{
    size_t n = 0;
    // A null text counts as empty.
    if (text)
        while (text[n]) ++n;
    return n;
}

} // namespace commonutil
