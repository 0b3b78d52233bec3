// The crash writer: on SEGV, BUS, FPE, ILL and ABRT it writes the signal, the fault address, the
// registers, the stack bytes and the process's mapped modules into a dump in the day's log
// folder, then puts the old action back and raises the signal again. The handler makes system
// calls only.
#pragma once

#include "CommonUtil/SingleObject.h"

#include <string>

namespace XV_SDK {

class VynDump : public commonutil::SingleObject<VynDump> {
public:
    // Installs once; a second call while installed changes nothing. False when it could not.
    bool Install(const std::string& folder);
    // Puts every previous action and the previous signal stack back.
    void Uninstall();
    bool Installed() const { return m_installed; }
    // The dump file the handler writes (empty when not installed).
    std::string DumpPath() const;

private:
    friend class commonutil::SingleObject<VynDump>;
    VynDump() = default;
    ~VynDump() override;

    bool m_installed = false;
};

} // namespace XV_SDK
