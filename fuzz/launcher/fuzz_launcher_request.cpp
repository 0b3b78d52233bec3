// The request splitter on any value: a request is taken only with exactly one colon, its code a
// decimal number (or "-1" for a picture), and the payload is what follows the colon.
#include "LauncherRequest.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string value(reinterpret_cast<const char*>(data), size);
    const LauncherRequest request = splitLauncherRequest(value);
    using Kind = LauncherRequest::Kind;
    if (value.empty()) {
        if (request.kind != Kind::None) std::abort();
        return 0;
    }
    const int colons = static_cast<int>(std::count(value.begin(), value.end(), ':'));
    if (request.parts != colons + 1) std::abort();
    if (request.kind == Kind::None) std::abort();
    if ((request.kind == Kind::Quest || request.kind == Kind::Picture) && colons != 1) std::abort();
    if (request.kind == Kind::Picture && value.compare(0, 3, "-1:") != 0) std::abort();
    if (request.kind == Kind::Quest) {
        const std::string code = value.substr(0, value.find(':'));
        if (code.empty() || code.find_first_not_of("+-0123456789") != std::string::npos) std::abort();
        if (request.payload != value.substr(value.find(':') + 1)) std::abort();
    }
    return 0;
}
