// base64Decode on any text: never more than three bytes per four characters, and the same
// result as decoding the longest leading run of alphabet characters.
#include "Base64Decode.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = base64Decode(text);
    if (decoded.size() > size / 4 * 3 + 2) std::abort();
    size_t run = 0;
    while (run < text.size() && (std::isalnum(static_cast<unsigned char>(text[run])) || text[run] == '+' || text[run] == '/'))
        ++run;
    if (base64Decode(text.substr(0, run)) != decoded) std::abort();
    return 0;
}
