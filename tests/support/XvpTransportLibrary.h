// The connection component's library opened directly (no framework), for tests that need
// connection objects of their own, several in one process.
#pragma once

#include "ComponentModule.h"
#include "XvpConnection.h"

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace vyntest {

inline std::string XvpTransportLibraryPath(const char* file = "libXvpTransport.so") {
    const char* dir = std::getenv("VYN_BIN_DIR");
    return std::string(dir && *dir ? dir : ".") + "/" + file;
}

class XvpTransportLibrary {
public:
    explicit XvpTransportLibrary(const char* file = "libXvpTransport.so") {
        m_handle = dlopen(XvpTransportLibraryPath(file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle) entry = reinterpret_cast<ComponentQzDllFunc>(dlsym(m_handle, "QzDll"));
        if (entry) {
            table.size = sizeof(table);
            loaded = entry(&table) == S_OK;
        }
    }
    // Asked first, as the framework does: a library frees what it keeps for its threads at an
    // unload it agreed to.
    ~XvpTransportLibrary() {
        if (loaded && table.WDllCanUnloadNow) table.WDllCanUnloadNow();
        if (m_handle) dlclose(m_handle);
    }
    avcore::IXvpConnection* Create() {
        void* object = nullptr;
        if (table.WDllGetClassObject(avcore::CLSID_SessionManager2, avcore::IID_IXvpConnection, nullptr, nullptr, &object) != S_OK) {
            return nullptr;
        }
        return static_cast<avcore::IXvpConnection*>(object);
    }
    void* Symbol(const char* name) { return m_handle ? dlsym(m_handle, name) : nullptr; }

    ComponentQzDllFunc entry = nullptr;
    ComponentModuleTable table{};
    bool loaded = false;

private:
    void* m_handle = nullptr;
};

}  // namespace vyntest
