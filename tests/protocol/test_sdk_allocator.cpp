// The allocator exports of the SDK library, found by name as a host finds them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Loads the SDK library at run time, looks up its allocator pair by exported name, and checks that
// freeing null is accepted and that a 4096-byte block can be written over its full length and
// handed back to the matching free before the library is unloaded.
TEST(XvSdkAllocator, ExportedByNameAndPaired)
{
    const char* dir = std::getenv("VYN_BIN_DIR");
    std::string path = std::string(dir ? dir : ".") + "/libVynSdk.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using MallocFn = void* (*)(size_t);
    using FreeFn = void (*)(void*);
    auto xvMalloc = reinterpret_cast<MallocFn>(dlsym(library, "XvSdkMalloc"));
    auto xvFree = reinterpret_cast<FreeFn>(dlsym(library, "XvSdkFree"));
    ASSERT_NE(xvMalloc, nullptr);
    ASSERT_NE(xvFree, nullptr);

    xvFree(nullptr);
    auto* block = static_cast<char*>(xvMalloc(4096));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 4096);
    xvFree(block);
    dlclose(library);
}
