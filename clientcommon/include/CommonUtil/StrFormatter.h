// Builds a narrow string from a printf-style format and typed arguments handed over one at a
// time, without a variable argument list:
//
//   StrFormatter f("%d_%d/vbg_%d.jpg");
//   f.AddArgument(1); f.AddArgument(2); f.AddArgument(3);
//   std::string name = f.Str();
//
// Each argument consumes the next conversion. Flags "0", "+", "-", a width, a precision and
// "l" letters are read; "*" takes no argument. Conversions left without an argument and a lone
// "%" stay as literal text; arguments beyond the last conversion are dropped. Widths and
// precisions above kMaxFieldWidth are cut to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace commonutil {

// The widest field one conversion may ask for: a log line's buffer, so a format can never make a
// formatter allocate more than a line can hold.
constexpr int32_t kMaxFieldWidth = 4096;

class StrFormatter {
public:
    // One piece of output: a single heap block holding the bytes and a terminating NUL.
    struct Chunk {
        Chunk* next;
        int32_t length;
        char* Bytes() { return reinterpret_cast<char*>(this + 1); }

        static Chunk* Create(const char* bytes, int32_t length);
        static Chunk* Filled(char c, int32_t count);
        static void Destroy(Chunk* chunk);
    };

    // Receives the conversion letter (lower case) and returns a new chunk, or null for no output.
    using ArgumentFormatter = std::function<Chunk*(char letter)>;

    explicit StrFormatter(const std::string& format = std::string());
    ~StrFormatter();
    StrFormatter(const StrFormatter&) = delete;
    StrFormatter& operator=(const StrFormatter&) = delete;

    // Assigns the format text, then resets.
    void SetFormat(const std::string& format);
    // Frees all output and starts again at the beginning of the format.
    void Reset();

    void AddArgument(const ArgumentFormatter& formatter);
    void AddArgument(int32_t value);

    // Emits the remaining literal text and returns all output joined.
    std::string Str();

    // The formatter of a 32-bit integer for the current conversion: c, f, o, u, x (X), and
    // signed decimal for every other letter.
    Chunk* FormatInt(int32_t value, char letter);
    // Fixed-point text of a double with the current precision (6 when not given) and plus flag.
    Chunk* FormatFixed(double value);

private:
    enum : uint8_t {
        kUpperCase = 0x01,
        kZeroPad = 0x02,
        kLeftAlign = 0x04,
        kPlusSign = 0x08,
        kConversionFlags = 0x0F,
    };

    // Emits literal text from the cursor on; with `stopAtConversion`, stops on a single "%"
    // and returns true there.
    bool ScanLiteral(bool stopAtConversion);
    void Emit(size_t begin, size_t end);
    void Append(Chunk* chunk);
    void FreeChunks();
    int32_t ReadNumber();

    std::string m_format;
    size_t m_cursor = 0;
    size_t m_literalStart = 0;
    Chunk* m_head = nullptr;
    Chunk* m_tail = nullptr;
    uint8_t m_flags = 0;
    int32_t m_width = -1;
    int32_t m_precision = -1;
    int32_t m_lengthModifiers = 0;
};

} // namespace commonutil
