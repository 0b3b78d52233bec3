// Connection link texts come from servers: any text gives entries with a host and a port in
// 1..65535, and the entries written back as a link read again the same.
#include "TcpTransport.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool Same(const std::vector<xvptransport::LinkEntry>& a, const std::vector<xvptransport::LinkEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].host != b[i].host || a[i].port != b[i].port) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string link(reinterpret_cast<const char*>(data), size);
    const std::vector<xvptransport::LinkEntry> entries = xvptransport::ParseLink(link);
    std::string written;
    for (const auto& e : entries) {
        if (e.host.empty() || e.port == 0) std::abort();
        if (e.host.find(';') != std::string::npos) std::abort();
        written += "tcp:" + e.host + ":" + std::to_string(e.port) + ";";
    }
    if (!Same(xvptransport::ParseLink(written), entries)) std::abort();
    return 0;
}
