/*
 * Formats printf-style text in UTF-16. Plain units are copied through, and each conversion is
 * taken apart into flags, width, precision and length. Numbers go to the narrow snprintf with a
 * rebuilt spec, while characters and strings are converted and padded here. Each argument has to
 * be read from the list with the type its prefix and conversion name, because a wrong read would
 * shift the ones after it.
 */
#include "CommonUtil/WideFormat.h"

#include "CommonUtil/StrFormatter.h"
#include "CommonUtil/TextConvert.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace commonutil {
namespace {

enum class Length { None, hh, h, l, ll, j, z, t, L };

void AppendAscii(std::u16string& out, const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
}

// Pads `body` to `width` units, left or right.
void AppendPadded(std::u16string& out, const std::u16string& body, int width, bool left)
{
    // Width counts UTF-16 units, so a surrogate pair takes two places. A width of -1 (none given)
    // or one no larger than the body adds no padding.
    size_t pad = (width > 0 && static_cast<size_t>(width) > body.size()) ? width - body.size() : 0;
    if (!left) out.append(pad, u' ');
    out += body;
    if (left) out.append(pad, u' ');
}

// Formats one numeric conversion through the narrow printf and widens the (ASCII) result.
template <typename T>
void AppendNumber(std::u16string& out, const std::string& spec, T value)
{
    char small[128];
    int n = std::snprintf(small, sizeof(small), spec.c_str(), value);
    if (n < 0) return;
    // snprintf returns the length without the terminator, so 127 characters is the most the small
    // buffer holds.
    if (static_cast<size_t>(n) < sizeof(small)) {
        AppendAscii(out, small, n);
        return;
    }
    // Second pass for long results: "%200d" gives n = 200, so the buffer gets 201 bytes, and only
    // the 200 characters before the terminator are widened.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&big[0], big.size(), spec.c_str(), value);
    AppendAscii(out, big.data(), n);
}

} // namespace

std::u16string FormatWideV(const char16_t* format, va_list args)
{
    std::u16string out;
    if (!format) return out;
    va_list ap;
    // Reads from a copy so the caller's list stays where it was. From here on the loop is left by
    // break, not by return, so that va_end is reached.
    va_copy(ap, args);
    const char16_t* p = format;
    while (*p) {
        if (*p != u'%') {
            out.push_back(*p++);
            continue;
        }
        // Remembers the '%' so that an unfinished or unknown conversion can be copied back to the
        // output unchanged.
        const char16_t* start = p++;
        if (*p == u'%') {
            out.push_back(u'%');
            ++p;
            continue;
        }
        // Flags, width, precision, length: collected into a narrow spec for numbers.
        std::string spec = "%";
        bool left = false;
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
            if (*p == u'-') left = true;
            spec.push_back(static_cast<char>(*p++));
        }
        // Width and precision stop at what a log line can hold.
        int width = -1;
        if (*p == u'*') {
            width = va_arg(ap, int);
            if (width < 0) {
                left = true;
                spec.push_back('-');
                // A negative '*' width means left-aligned with its absolute value, so -8 becomes
                // "%-8". INT_MIN has no positive counterpart in an int and is mapped to the limit
                // instead.
                width = width == INT_MIN ? kMaxFieldWidth : -width;
            }
            if (width > kMaxFieldWidth) width = kMaxFieldWidth;
            spec += std::to_string(width);
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9') {
                // The first digit replaces the -1 that stands for no width, so "12" goes -1, 1,
                // 12. Limiting after each digit keeps a long run of digits from growing the number
                // without end.
                width = (width < 0 ? 0 : width * 10) + (*p++ - u'0');
                if (width > kMaxFieldWidth) width = kMaxFieldWidth;
            }
            if (width >= 0) spec += std::to_string(width);
        }
        int precision = -1;
        if (*p == u'.') {
            spec.push_back('.');
            ++p;
            // A '.' with no digits after it means precision 0, so "%.s" prints no characters.
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(ap, int);
                // A negative '*' precision counts as none given, so the '.' already put into the
                // spec has to come out again.
                if (precision < 0) {
                    precision = -1;
                    spec.pop_back();
                } else {
                    if (precision > kMaxFieldWidth) precision = kMaxFieldWidth;
                    spec += std::to_string(precision);
                }
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') {
                    precision = precision * 10 + (*p++ - u'0');
                    if (precision > kMaxFieldWidth) precision = kMaxFieldWidth;
                }
                spec += std::to_string(precision);
            }
        }
        Length length = Length::None;
        switch (*p) {
        case u'h':
            ++p;
            if (*p == u'h') {
                ++p;
                length = Length::hh;
            } else {
                length = Length::h;
            }
            break;
        case u'l':
            ++p;
            if (*p == u'l') {
                ++p;
                length = Length::ll;
            } else {
                length = Length::l;
            }
            break;
        case u'j': ++p; length = Length::j; break;
        case u'z': ++p; length = Length::z; break;
        case u't': ++p; length = Length::t; break;
        case u'L': ++p; length = Length::L; break;
        case u'I':
            // I64 / I32 / I: the other platform's sized integers.
            if (p[1] == u'6' && p[2] == u'4') {
                p += 3;
                length = Length::ll;
            } else if (p[1] == u'3' && p[2] == u'2') {
                // Length stays None, since the plain int read for it already has 32 bits.
                p += 3;
            } else {
                ++p;
                length = Length::z;
            }
            break;
        default: break;
        }
        char16_t conv = *p;
        if (!conv) {
            // A lone '%' at the end: written as it stands.
            out.append(start, p);
            break;
        }
        ++p;
        switch (conv) {
        case u'd':
        case u'i': {
            // The value is widened to long long whatever the prefix, so the spec always ends in
            // "lld" and the original prefix is left out of it.
            spec.push_back('l');
            spec.push_back('l');
            spec.push_back('d');
            long long v;
            switch (length) {
            // Types narrower than int arrive promoted to int and must be read as such; the cast
            // then applies the prefix. "%hd" with 70000 prints 4464.
            case Length::hh: v = static_cast<signed char>(va_arg(ap, int)); break;
            case Length::h: v = static_cast<short>(va_arg(ap, int)); break;
            case Length::l: v = va_arg(ap, long); break;
            case Length::ll: v = va_arg(ap, long long); break;
            case Length::j: v = va_arg(ap, intmax_t); break;
            case Length::z: v = va_arg(ap, ptrdiff_t); break;
            case Length::t: v = va_arg(ap, ptrdiff_t); break;
            default: v = va_arg(ap, int); break;
            }
            AppendNumber(out, spec, v);
            break;
        }
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            spec.push_back('l');
            spec.push_back('l');
            spec.push_back(static_cast<char>(conv));
            unsigned long long v;
            switch (length) {
            // As with the signed types, the cast drops the promoted upper bits: "%hhx" with -1
            // prints "ff" and not "ffffffff".
            case Length::hh: v = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
            case Length::h: v = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
            case Length::l: v = va_arg(ap, unsigned long); break;
            case Length::ll: v = va_arg(ap, unsigned long long); break;
            case Length::j: v = va_arg(ap, uintmax_t); break;
            case Length::z: v = va_arg(ap, size_t); break;
            case Length::t: v = static_cast<unsigned long long>(va_arg(ap, ptrdiff_t)); break;
            default: v = va_arg(ap, unsigned); break;
            }
            AppendNumber(out, spec, v);
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            if (length == Length::L) {
                spec.push_back('L');
                spec.push_back(static_cast<char>(conv));
                AppendNumber(out, spec, va_arg(ap, long double));
            } else {
                spec.push_back(static_cast<char>(conv));
                // A float argument arrives as a double, so without the L prefix a double is the
                // right type to read.
                AppendNumber(out, spec, va_arg(ap, double));
            }
            break;
        case u'p':
            spec.push_back('p');
            AppendNumber(out, spec, va_arg(ap, void*));
            break;
        case u'c':
        case u'C': {
            // %C, like %hc, is a narrow character in a wide format.
            std::u16string body;
            if (length == Length::h || (conv == u'C' && length == Length::None)) {
                char c = static_cast<char>(va_arg(ap, int));
                // A byte from 0x80 up is not valid UTF-8 on its own, so the conversion comes back
                // empty and the byte is taken as a unit of the same value: 0xE9 becomes U+00E9.
                body = ToUtf16(std::string(1, c));
                if (body.empty()) body.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
            } else {
                // Takes a single UTF-16 unit, so a character beyond U+FFFF needs two conversions
                // or a string.
                body.push_back(static_cast<char16_t>(va_arg(ap, int)));
            }
            AppendPadded(out, body, width, left);
            break;
        }
        case u's':
        case u'S': {
            // %S, like %hs, is a narrow text in a wide format.
            std::u16string body;
            if (length == Length::h || (conv == u'S' && length == Length::None)) {
                const char* s = va_arg(ap, const char*);
                if (!s) s = "(null)";
                // The full length is measured before the precision is applied, so the text must be
                // zero-terminated even when a precision is given. The wide branch below does the
                // same.
                size_t n = std::strlen(s);
                // Precision counts bytes here and UTF-16 units in the wide branch. "%.1hs" on C3
                // A9 keeps only C3, which fails to convert and comes out as U+00C3.
                if (precision >= 0 && static_cast<size_t>(precision) < n) n = precision;
                if (!Utf8ToUtf16(s, n, body)) {
                    // Not UTF-8 (or cut inside a character): one unit per byte.
                    body.clear();
                    for (size_t i = 0; i < n; ++i) body.push_back(static_cast<unsigned char>(s[i]));
                }
            } else {
                const char16_t* s = va_arg(ap, const char16_t*);
                if (!s) s = u"(null)";
                size_t n = WideLength(s);
                if (precision >= 0 && static_cast<size_t>(precision) < n) n = precision;
                body.assign(s, n);
            }
            AppendPadded(out, body, width, left);
            break;
        }
        case u'n':
            // Never writes through an argument.
            (void)va_arg(ap, void*);
            break;
        default:
            // Unknown conversion: written as it stands, no argument taken.
            out.append(start, p);
            break;
        }
    }
    va_end(ap);
    return out;
}

std::u16string FormatWide(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string out = FormatWideV(format, args);
    va_end(args);
    return out;
}

} // namespace commonutil
