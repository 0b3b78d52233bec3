// Named places between two steps where a test may run code of its own, to force the one thread
// interleaving that a narrow window allows. Only builds that carry the tests (VYN_TEST_POINTS)
// have them; there, without a handler a point reads a null pointer and does nothing else.
#pragma once

#include <atomic>
#include <cstdint>

namespace commonutil {

using TestPointHandler = void (*)(const char* point);

inline std::atomic<TestPointHandler>& TestPointSlot()
{
    static std::atomic<TestPointHandler> slot{nullptr};
    return slot;
}

// Null takes the handler away again.
inline void SetTestPointHandler(TestPointHandler handler) { TestPointSlot().store(handler); }

// A named number a test may replace, such as a time bound it shortens so as not to wait it out:
// the handler answers with `value` for the names it leaves alone.
using TestValueHandler = int64_t (*)(const char* name, int64_t value);

inline std::atomic<TestValueHandler>& TestValueSlot()
{
    static std::atomic<TestValueHandler> slot{nullptr};
    return slot;
}

inline void SetTestValueHandler(TestValueHandler handler) { TestValueSlot().store(handler); }

#ifdef VYN_TEST_POINTS
inline void TestPoint(const char* point)
{
    if (TestPointHandler handler = TestPointSlot().load()) handler(point);
}
inline int64_t TestValue(const char* name, int64_t value)
{
    TestValueHandler handler = TestValueSlot().load();
    return handler ? handler(name, value) : value;
}
#else
inline void TestPoint(const char*) {}
inline int64_t TestValue(const char*, int64_t value) { return value; }
#endif

} // namespace commonutil
