// JSON texts nested to a chosen depth, and a runner that reads them on a thread with the default
// stack, where a recursive reader of a deep document runs out of stack.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace vyntest {

// `depth` arrays around `inner`: depth 0 is `inner` itself.
inline std::string NestedJsonArrays(size_t depth, const std::string& inner = "")
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Depths that every outside reader is checked at: the limit, one past it, and what once crashed.
constexpr size_t kHugeJsonDepth = 400000;

inline void RunOnDefaultStack(const std::function<void()>& work)
{
    std::thread thread(work);
    thread.join();
}

} // namespace vyntest
