#include "Base64Decode.h"

namespace {

// The six-bit value of an alphabet character, -1 for anything else (C locale).
int SextetOf(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string base64Decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned group = 0;
    int count = 0;
    for (char c : text) {
        const int value = SextetOf(c);
        if (value < 0) break;
        group = (group << 6) | static_cast<unsigned>(value);
        if (++count == 4) {
            out += static_cast<char>((group >> 16) & 0xFF);
            out += static_cast<char>((group >> 8) & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // A tail of two or three characters gives one byte fewer; a single one gives nothing.
    if (count >= 2) {
        group <<= 6 * (4 - count);
        out += static_cast<char>((group >> 16) & 0xFF);
        if (count == 3) out += static_cast<char>((group >> 8) & 0xFF);
    }
    return out;
}
