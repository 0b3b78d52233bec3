// The one check of a file name that came from a peer (a file offer) before it is shown or used in
// a path: its last path component, without control characters, never "." or "..", bounded.
#pragma once

#include <string>

namespace meetingcore {

constexpr size_t kSharedFileNameMaxChars = 255;

// The safe form of `name`; empty when nothing usable is left (the offer is then dropped).
std::u16string SanitizeSharedFileName(const std::u16string& name);

} // namespace meetingcore
