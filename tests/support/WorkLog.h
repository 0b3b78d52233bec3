// What the SDK logged under a work folder, read back by tests that check a cause was logged or a
// secret was not.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vyntest {

// Every file under `work`/log, one after the other; empty when there is none.
inline std::string WorkLogText(const std::string& work)
{
    std::string text;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(work + "/log", error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

} // namespace vyntest
