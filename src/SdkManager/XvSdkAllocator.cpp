// The allocator pair of the library boundary: everything the SDK hands to a host (strings,
// arrays) comes from this library's heap, and the host gives it back through XvSdkFree.
#include "XvSdkAllocator.h"

#include <cstdlib>

#define XV_SDK_EXPORT extern "C" __attribute__((visibility("default")))

XV_SDK_EXPORT void XvSdkFree(void* pointer)
{
    std::free(pointer);
}

XV_SDK_EXPORT void* XvSdkMalloc(size_t size)
{
    return std::malloc(size);
}
