// Any UTF-16 text as a peer's file name: the result is empty or one bounded path component with
// no separator, no control character, and never "." or "..".
#include "share/SharedFileName.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string name;
    for (size_t i = 0; i + 1 < size; i += 2) name += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    std::u16string safe = meetingcore::SanitizeSharedFileName(name);
    if (safe.size() > meetingcore::kSharedFileNameMaxChars) std::abort();
    if (safe == u"." || safe == u"..") std::abort();
    for (char16_t c : safe)
        if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) std::abort();
    return 0;
}
