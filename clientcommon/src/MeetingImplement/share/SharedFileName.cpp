#include "share/SharedFileName.h"

namespace meetingcore {

std::u16string SanitizeSharedFileName(const std::u16string& name)
{
    // Only the last component counts, whichever separator the sender's system uses.
    size_t cut = name.find_last_of(u"/\\");
    std::u16string leaf = cut == std::u16string::npos ? name : name.substr(cut + 1);
    std::u16string out;
    for (char16_t c : leaf) {
        // Control characters (C0, DEL, C1) and a drive colon never reach a path.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == u':') continue;
        out += c;
    }
    size_t first = out.find_first_not_of(u' ');
    size_t last = out.find_last_not_of(u" .");
    out = first == std::u16string::npos || last == std::u16string::npos || last < first
              ? std::u16string()
              : out.substr(first, last - first + 1);
    if (out.size() > kSharedFileNameMaxChars) {
        out.resize(kSharedFileNameMaxChars);
        // Never leave half of a surrogate pair at the end.
        if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();
    }
    if (out == u"." || out == u"..") return std::u16string();
    return out;
}

} // namespace meetingcore
