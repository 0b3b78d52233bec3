// Exported allocator of the SDK library. A host frees what the SDK hands it only through
// XvSdkFree, never with its own allocator.
#pragma once

#include <cstddef>

extern "C" {
// Frees a block from XvSdkMalloc or handed out by the SDK; null does nothing.
void XvSdkFree(void* pointer);
// Allocates from the SDK library's C heap; null on failure.
void* XvSdkMalloc(size_t size);
}
