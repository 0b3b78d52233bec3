/*
 * Builds a string from a printf-like format, one argument at a time. Each AddArgument copies the
 * literal text before the next conversion into a linked list of chunks, parses the conversion, and
 * appends the formatted value with its padding. Str adds what is left of the format and joins the
 * list. The cursor only moves forward until Reset or SetFormat, so arguments must be added in the
 * order of their conversions, and Str comes last. The flags and precision of the current
 * conversion live in members, where FormatInt and FormatFixed read them.
 */
#include "CommonUtil/StrFormatter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace commonutil {

// Header, bytes and a terminating zero share one block, so a chunk must be freed with Destroy. A
// negative length counts as 0. With null bytes the content is left unset for the caller to fill,
// as Filled does. Returns null when memory runs out.
StrFormatter::Chunk* StrFormatter::Chunk::Create(const char* bytes, int32_t length)
{
    if (length < 0) length = 0;
    void* block = ::operator new(sizeof(Chunk) + static_cast<size_t>(length) + 1, std::nothrow);
    if (!block) return nullptr;
    Chunk* chunk = new (block) Chunk{nullptr, length};
    if (length > 0 && bytes) std::memcpy(chunk->Bytes(), bytes, static_cast<size_t>(length));
    chunk->Bytes()[length] = 0;
    return chunk;
}

StrFormatter::Chunk* StrFormatter::Chunk::Filled(char c, int32_t count)
{
    Chunk* chunk = Create(nullptr, count);
    if (chunk && count > 0) std::memset(chunk->Bytes(), c, static_cast<size_t>(count));
    return chunk;
}

void StrFormatter::Chunk::Destroy(Chunk* chunk)
{
    if (!chunk) return;
    chunk->~Chunk();
    ::operator delete(chunk);  // Create made header and bytes as one block
}

StrFormatter::StrFormatter(const std::string& format) : m_format(format) {}

StrFormatter::~StrFormatter() { FreeChunks(); }

void StrFormatter::SetFormat(const std::string& format)
{
    m_format = format;
    Reset();
}

void StrFormatter::Reset()
{
    FreeChunks();
    m_cursor = 0;
    m_literalStart = 0;
}

void StrFormatter::FreeChunks()
{
    while (m_head) {
        Chunk* next = m_head->next;
        Chunk::Destroy(m_head);
        m_head = next;
    }
    // The tail has to be cleared with the list, or the next Append would write through a freed
    // chunk.
    m_tail = nullptr;
}

// Takes ownership of the chunk, which FreeChunks later releases. A null chunk, from a failed
// allocation, is skipped, and its piece is then missing from the result.
void StrFormatter::Append(Chunk* chunk)
{
    if (!chunk) return;
    chunk->next = nullptr;
    if (m_tail)
        m_tail->next = chunk;
    else
        m_head = chunk;
    m_tail = chunk;
}

void StrFormatter::Emit(size_t begin, size_t end)
{
    if (end > begin) Append(Chunk::Create(m_format.data() + begin, static_cast<int32_t>(end - begin)));
}

// Copies literal text from m_literalStart on and, if asked to stop, returns true with the cursor
// on the "%" of the next conversion. For "50%% of %d" it emits "50%", then " of ", and stops at
// index 8. With stopAtConversion false, conversions are copied as plain text up to the end of the
// format.
bool StrFormatter::ScanLiteral(bool stopAtConversion)
{
    bool found = false;
    while (m_cursor < m_format.size()) {
        if (m_format[m_cursor] != '%') {
            ++m_cursor;
            continue;
        }
        if (m_cursor + 1 < m_format.size() && m_format[m_cursor + 1] == '%') {
            // "%%": the first "%" ends the literal text, the second is skipped.
            Emit(m_literalStart, m_cursor + 1);
            m_cursor += 2;
            m_literalStart = m_cursor;
            continue;
        }
        if (stopAtConversion) {
            found = true;
            break;
        }
        ++m_cursor;
    }
    Emit(m_literalStart, m_cursor);
    m_literalStart = m_cursor;
    return found;
}

// Returns -1 when no number is given. A "*" is skipped and also gives -1; it takes no argument.
int32_t StrFormatter::ReadNumber()
{
    if (m_cursor < m_format.size() && m_format[m_cursor] == '*') {
        ++m_cursor;
        return -1;
    }
    int64_t value = -1;
    while (m_cursor < m_format.size() && m_format[m_cursor] >= '0' && m_format[m_cursor] <= '9') {
        if (value < 0) value = 0;
        value = value * 10 + (m_format[m_cursor] - '0');
        // Clamping after every digit keeps the value small, so a digit run of any length cannot
        // overflow.
        if (value > kMaxFieldWidth) value = kMaxFieldWidth;
        ++m_cursor;
    }
    return static_cast<int32_t>(value);
}

// Uses up one conversion. If none is left, the rest of the format is emitted as text and the
// argument is dropped. The formatter gets the letter in lower case, with kUpperCase recording a
// capital, and the chunk it returns becomes part of the list.
void StrFormatter::AddArgument(const ArgumentFormatter& formatter)
{
    if (!ScanLiteral(true)) return;
    ++m_cursor;
    // Flags belong to a single conversion; without this, a "-" or "0" from the previous one would
    // carry over.
    m_flags &= static_cast<uint8_t>(~kConversionFlags);
    m_width = -1;
    m_precision = -1;
    m_lengthModifiers = 0;

    for (; m_cursor < m_format.size(); ++m_cursor) {
        char c = m_format[m_cursor];
        if (c == '0')
            m_flags |= kZeroPad;
        else if (c == '+')
            m_flags |= kPlusSign;
        else if (c == '-')
            m_flags |= kLeftAlign;
        else
            break;
    }
    m_width = ReadNumber();
    if (m_cursor < m_format.size() && m_format[m_cursor] == '.') {
        ++m_cursor;
        m_precision = ReadNumber();
    }
    while (m_cursor < m_format.size() && m_format[m_cursor] == 'l') {
        ++m_lengthModifiers;
        ++m_cursor;
    }

    if (m_cursor < m_format.size()) {
        char letter = m_format[m_cursor];
        if (letter >= 'A' && letter <= 'Z') {
            m_flags |= kUpperCase;
            letter = static_cast<char>(letter - 'A' + 'a');
        }
        if (letter >= 'a' && letter <= 'z') {
            Chunk* value = formatter ? formatter(letter) : nullptr;
            ++m_cursor;
            if (value) {
                // Computed in 64 bits and signed: a missing width (-1) or a value longer than the
                // field gives a negative pad, meaning no padding.
                int64_t pad = static_cast<int64_t>(m_width) - value->length;
                if (pad > 0 && !(m_flags & kLeftAlign)) {
                    // Zero padding applies only to right-aligned values; a left-aligned one is
                    // filled with spaces behind it. For "%06d" and -42 the pad is 3: "000" and
                    // "-42" become "-00" and "042", which join to "-00042".
                    if (m_flags & kZeroPad) {
                        Chunk* zeros = Chunk::Filled('0', static_cast<int32_t>(pad));
                        if (zeros && value->length > 0 && (value->Bytes()[0] == '+' || value->Bytes()[0] == '-')) {
                            // The sign goes in front of the padding.
                            zeros->Bytes()[0] = value->Bytes()[0];
                            value->Bytes()[0] = '0';
                        }
                        Append(zeros);
                    } else {
                        Append(Chunk::Filled(' ', static_cast<int32_t>(pad)));
                    }
                }
                Append(value);
                if (pad > 0 && (m_flags & kLeftAlign)) Append(Chunk::Filled(' ', static_cast<int32_t>(pad)));
            }
        }
    }
    // Literal text resumes after the conversion. If no letter followed, as in "%5!", the cursor
    // still stands on the "!", so "%5" disappears and "!" is kept as text.
    m_literalStart = m_cursor;
}

void StrFormatter::AddArgument(int32_t value)
{
    // The lambda runs inside the call, after the conversion has been parsed, so FormatInt sees the
    // flags and precision of this very argument.
    AddArgument([this, value](char letter) { return FormatInt(value, letter); });
}

// Moves the cursor to the end of the format, so a repeated call returns the same text, and later
// arguments find no conversion until Reset or SetFormat.
std::string StrFormatter::Str()
{
    ScanLiteral(false);
    size_t total = 0;
    for (Chunk* c = m_head; c; c = c->next) total += static_cast<size_t>(c->length);
    std::string out;
    out.reserve(total);
    for (Chunk* c = m_head; c; c = c->next) out.append(c->Bytes(), static_cast<size_t>(c->length));
    return out;
}

// The letters o, u and x show the 32-bit pattern, so -1 with "%u" gives 4294967295. Letters
// without a case of their own are treated as signed decimal.
StrFormatter::Chunk* StrFormatter::FormatInt(int32_t value, char letter)
{
    char digits[40];
    int n = 0;
    // Digits are written backwards from the end of the buffer.
    auto unsignedDigits = [&](uint32_t v, uint32_t base, const char* set) {
        char* end = digits + sizeof(digits);
        char* p = end;
        do {
            *--p = set[v % base];
            v /= base;
        } while (v);
        return Chunk::Create(p, static_cast<int32_t>(end - p));
    };
    switch (letter) {
    case 'c': {
        char byte = static_cast<char>(value & 0xFF);
        return Chunk::Create(&byte, 1);
    }
    case 'f':
        return FormatFixed(static_cast<double>(value));
    case 'o':
        return unsignedDigits(static_cast<uint32_t>(value), 8, "01234567");
    case 'u':
        return unsignedDigits(static_cast<uint32_t>(value), 10, "0123456789");
    case 'x':
        return unsignedDigits(static_cast<uint32_t>(value), 16,
                              (m_flags & kUpperCase) ? "0123456789ABCDEF" : "0123456789abcdef");
    default:
        break;
    }
    // Widened to 64 bits because the smallest 32-bit value, -2147483648, has no positive
    // counterpart in 32 bits and could not be negated there.
    int64_t v = value;
    char sign = 0;
    if (v < 0) {
        sign = '-';
        v = -v;
    } else if (v > 0 && (m_flags & kPlusSign)) {
        sign = '+';
    }
    char* end = digits + sizeof(digits);
    char* p = end;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (sign) *--p = sign;
    n = static_cast<int>(end - p);
    return Chunk::Create(p, n);
}

namespace {
// Exact decimal digits of an integral double too large for 64 bits: its 53-bit mantissa
// doubled once per binary exponent step, in base 10^9 limbs (least significant first).
std::string LargeIntegerDigits(double value)
{
    int exponent = 0;
    double mantissa = std::frexp(value, &exponent); // value = mantissa * 2^exponent, 0.5 <= m < 1
    // Scaling the mantissa by 2^53 makes it a whole number without loss, and the exponent is
    // lowered by 53 to match. The caller passes values of at least 2^64, so at least 12 doublings
    // remain.
    uint64_t bits = static_cast<uint64_t>(std::ldexp(mantissa, 53));
    exponent -= 53;
    std::vector<uint32_t> limbs{static_cast<uint32_t>(bits % 1000000000u),
                                static_cast<uint32_t>((bits / 1000000000u) % 1000000000u),
                                static_cast<uint32_t>(bits / 1000000000000000000u)};
    for (int i = 0; i < exponent; ++i) {
        uint32_t carry = 0;
        for (uint32_t& limb : limbs) {
            // At most 2 * 999999999 + 1 = 1999999999, which fits 32 bits, and the carry is never
            // more than 1. For example, 600000000 becomes 200000000 with carry 1.
            uint32_t doubled = limb * 2 + carry;
            carry = doubled >= 1000000000u ? 1 : 0;
            limb = doubled - carry * 1000000000u;
        }
        if (carry) limbs.push_back(carry);
    }
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    std::string digits = std::to_string(limbs.back());
    for (size_t i = limbs.size() - 1; i-- > 0;) {
        // Limbs below the top one need their leading zeros back: limbs 2 and 5 stand for
        // 2000000005, not 25.
        std::string part = std::to_string(limbs[i]);
        digits.append(9 - part.size(), '0');
        digits += part;
    }
    return digits;
}
} // namespace

// Writes fixed-point decimal text with 6 decimals when no precision is given. Integer digits are
// made first, then the decimals one by one, and rounding is done on the characters so that a carry
// can run from the decimals into the integer part.
StrFormatter::Chunk* StrFormatter::FormatFixed(double value)
{
    // These must be handled first, since neither value can be cast to an integer further down.
    if (std::isnan(value)) return Chunk::Create("#NAN", 4);
    if (std::isinf(value)) return Chunk::Create("#INF", 4);

    // The sign is taken before rounding, so -0.001 with two decimals prints as "-0.00", while a
    // negative zero prints without a minus.
    const bool negative = std::signbit(value) && value != 0.0;
    double magnitude = std::fabs(value);
    double intPart = 0.0;
    double fraction = std::modf(magnitude, &intPart);
    const int32_t precision = m_precision < 0 ? 6 : m_precision;
    const int kSignificant = 16;

    // Integer digits, most significant first.
    std::string integer;
    // The bound is 2^64, the first value that a cast to uint64_t cannot hold.
    if (intPart < 18446744073709551616.0) {
        integer = std::to_string(static_cast<uint64_t>(intPart));
    } else {
        integer = LargeIntegerDigits(intPart);
    }
    int significant = integer == "0" ? 0 : static_cast<int>(integer.size());
    // Digits after the sixteenth are replaced, not rounded: 18446744073709551616 prints as
    // 18446744073709550000.
    for (size_t i = kSignificant; i < integer.size(); ++i) integer[i] = '0';

    std::string frac;
    if (precision < 1) {
        // Half up into the integer part, no decimal point.
        if (fraction >= 0.5) {
            // Trailing nines turn to 0 and the digit before them goes up: 9.5 becomes "0", then
            // "10" through the inserted 1. The magnitude is rounded, so -2.5 gives "-3".
            int i = static_cast<int>(integer.size()) - 1;
            for (; i >= 0 && integer[static_cast<size_t>(i)] == '9'; --i) integer[static_cast<size_t>(i)] = '0';
            if (i < 0)
                integer.insert(integer.begin(), '1');
            else
                ++integer[static_cast<size_t>(i)];
        }
    } else {
        // P digits plus one to round on; digits past the significant ones are noise and read as 0.
        frac.reserve(static_cast<size_t>(precision) + 1);
        for (int32_t i = 0; i <= precision; ++i) {
            fraction *= 10.0;
            double digit = std::floor(fraction);
            fraction -= digit;
            int d = static_cast<int>(digit);
            if (d > 9) d = 9;
            // Leading zeros do not count as significant, so a small value such as 0.00012 keeps
            // its full 16 digits after them.
            if (significant > 0 || d != 0) ++significant;
            if (significant > kSignificant) d = 0;
            frac.push_back(static_cast<char>('0' + d));
        }
        const bool roundUp = frac.back() >= '5';
        frac.pop_back();
        // For 9.996 with two decimals the digits are 9, 9 and 6. The 6 rounds up, "99" turns to
        // "00", and the carry turns "9" into "10", giving "10.00".
        if (roundUp) {
            int i = static_cast<int>(frac.size()) - 1;
            for (; i >= 0 && frac[static_cast<size_t>(i)] == '9'; --i) frac[static_cast<size_t>(i)] = '0';
            if (i >= 0) {
                ++frac[static_cast<size_t>(i)];
            } else {
                int k = static_cast<int>(integer.size()) - 1;
                for (; k >= 0 && integer[static_cast<size_t>(k)] == '9'; --k) integer[static_cast<size_t>(k)] = '0';
                if (k < 0)
                    integer.insert(integer.begin(), '1');
                else
                    ++integer[static_cast<size_t>(k)];
            }
        }
    }

    std::string text;
    if (negative)
        text.push_back('-');
    else if (m_flags & kPlusSign)
        text.push_back('+');
    text += integer;
    if (precision >= 1) {
        text.push_back('.');
        text += frac;
    }
    return Chunk::Create(text.data(), static_cast<int32_t>(text.size()));
}

} // namespace commonutil
