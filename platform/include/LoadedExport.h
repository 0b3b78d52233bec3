// Finds an export of a library already loaded in this process (a stand-in's test control),
// without loading it and without keeping a reference.
#pragma once

#include <dlfcn.h>

// Calls the export `name` of `library`, a function returning T*; null when the library is not
// loaded or has no such export.
template <typename T>
T* CallLoadedExport(const char* library, const char* name)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    auto entry = reinterpret_cast<T* (*)()>(dlsym(handle, name));
    dlclose(handle);  // drops only the reference NOLOAD took
    return entry ? entry() : nullptr;
}
