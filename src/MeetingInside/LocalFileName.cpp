/*
 * Builds names and paths for local files in UTF-16 and converts to UTF-8 only to ask the file
 * system about a folder.
 */
#include "MeetingInside/LocalFileName.h"

#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "CommonUtil/WideFormat.h"

#include <sys/stat.h>

namespace meetinginside {

std::u16string CleanFileName(const std::u16string& name)
{
    static const std::u16string kBad = u"\"*/:<>?\\|";
    std::u16string out;
    for (char16_t c : name)
        if (kBad.find(c) == std::u16string::npos) out.push_back(c);
    // A name made up only of barred characters comes back empty.
    return out;
}

std::u16string StampedFileName(const std::u16string& first, const std::u16string& second, std::time_t when,
                               const char16_t* extension)
{
    std::tm local{};
    localtime_r(&when, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 202401. The extension is
    // appended uncleaned.
    return commonutil::FormatWide(u"%s_%s_%04d%02d%02d%02d%02d%02d", CleanFileName(first).c_str(),
                                  CleanFileName(second).c_str(), local.tm_year + 1900, local.tm_mon + 1,
                                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) +
           (extension ? extension : u"");
}

std::u16string LocalFilePath(const std::u16string& folder, const std::u16string& name)
{
    std::u16string path;
    commonutil::JoinPath(path, folder, name);
    if (path.size() > kMaxLocalPathUnits) {
        size_t cut = kMaxLocalPathUnits;
        // If unit 259 is a high surrogate, the cut drops to 259 units. Cutting takes the end, so
        // an overlong path loses its extension first.
        if (path[cut - 1] >= 0xD800 && path[cut - 1] <= 0xDBFF) --cut;
        path.resize(cut);
    }
    return path;
}

bool IsDirectory(const std::u16string& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts.
    return !path.empty() && stat(commonutil::ToUtf8(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace meetinginside
