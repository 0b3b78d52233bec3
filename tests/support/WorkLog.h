// What the SDK logged under a work folder, read back by tests that check a cause was logged or a
// secret was not, and shown in the test's output when it failed.
#pragma once

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// For a failed test: the last `lines` lines of every log under `root` (each file in a folder named
// "log" at any depth: the SDK's own and those of the host programs it started), with the file's
// path, on stderr, so that the CI log has them beside the failure. The files stay where they are.
inline void PrintLogTails(const std::string& root, size_t lines = 60)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) continue;
        const std::filesystem::path& path = it->path();
        if (std::any_of(path.begin(), path.end(), [](const std::filesystem::path& part) { return part == "log"; }))
            files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::deque<std::string> tail;
        size_t total = 0;
        for (std::string line; std::getline(in, line); ++total) {
            tail.push_back(std::move(line));
            if (tail.size() > lines) tail.pop_front();
        }
        std::fprintf(stderr, "==== %s: the last %zu of %zu lines\n", path.c_str(), tail.size(), total);
        for (const std::string& line : tail) std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

// At a test's end: a failed test keeps its work folders and shows the end of the logs in them,
// a passed one removes them.
inline void EndWorkFolders(const std::vector<std::string>& folders, bool failed)
{
    for (const std::string& folder : folders) {
        if (failed) {
            PrintLogTails(folder);
        } else {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
}

} // namespace vyntest
