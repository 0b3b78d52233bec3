// JSON texts nested to a chosen depth, and a runner that reads them on a thread with the default
// stack, where a recursive reader of a deep document runs out of stack.
#pragma once

#include "CommonUtil/JsonUtil.h"

#include <array>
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

// The depths of an extra member's arrays in a document whose own levels around that member are
// `outer`: the deepest the readers take, one past it, and what once crashed them.
struct JsonDepthCase {
    const char* name;
    size_t depth;
    bool accepted;
};

inline std::array<JsonDepthCase, 3> JsonDepthCases(size_t outer)
{
    return {{{"at the limit", commonutil::kJsonMaxDepth - outer, true},
             {"one past", commonutil::kJsonMaxDepth - outer + 1, false},
             {"huge", kHugeJsonDepth, false}}};
}

inline void RunOnDefaultStack(const std::function<void()>& work)
{
    std::thread thread(work);
    thread.join();
}

} // namespace vyntest
