// Named places between two steps where a test may run code of its own, to force the one thread
// interleaving that a narrow window allows. Only builds that carry the tests (VYN_TEST_POINTS)
// have them; there, without a handler a point reads a null pointer and does nothing else.
#pragma once

#include <atomic>

namespace commonutil {

using TestPointHandler = void (*)(const char* point);

inline std::atomic<TestPointHandler>& TestPointSlot()
{
    static std::atomic<TestPointHandler> slot{nullptr};
    return slot;
}

// Null takes the handler away again.
inline void SetTestPointHandler(TestPointHandler handler) { TestPointSlot().store(handler); }

#ifdef VYN_TEST_POINTS
inline void TestPoint(const char* point)
{
    if (TestPointHandler handler = TestPointSlot().load()) handler(point);
}
#else
inline void TestPoint(const char*) {}
#endif

} // namespace commonutil
