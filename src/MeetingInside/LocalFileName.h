// Names of the files the meeting writes locally (recordings, snapshots): characters a file name
// may not hold removed, and the stamped form "first_second_YYYYMMDDhhmmss" with an extension.
#pragma once

#include <ctime>
#include <string>

namespace meetinginside {

// Longest path, in UTF-16 units, of a local file.
constexpr size_t kMaxLocalPathUnits = 260;

// `name` without double quote, asterisk, slash, colon, less-than, greater-than, question mark,
// backslash and vertical bar.
std::u16string CleanFileName(const std::u16string& name);

// "%s_%s_%04d%02d%02d%02d%02d%02d" of both names (cleaned) and the local time `when`, then
// `extension` (may be empty).
std::u16string StampedFileName(const std::u16string& first, const std::u16string& second, std::time_t when,
                               const char16_t* extension);

// `folder` and `name` joined by '/', cut to kMaxLocalPathUnits units, never inside a pair.
std::u16string LocalFilePath(const std::u16string& folder, const std::u16string& name);

// Whether `path` names an existing folder.
bool IsDirectory(const std::u16string& path);

} // namespace meetinginside
