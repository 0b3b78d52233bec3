// The transport's stream framing: any byte stream, cut into any chunks, gives the same packets as
// the stream fed whole, and an oversized length prefix stops both at the same point.
#include "TcpTransport.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Result {
    std::vector<std::string> packets;
    bool ok = true;
    size_t pending = 0;
};

Result Run(const uint8_t* data, size_t size, const std::vector<size_t>& cuts) {
    xvptransport::StreamFramer framer(4096);
    Result r;
    size_t off = 0;
    size_t i = 0;
    while (off < size && r.ok) {
        size_t n = cuts.empty() ? size : cuts[i++ % cuts.size()];
        if (n > size - off) n = size - off;
        r.ok = framer.Feed(data + off, n, [&](const uint8_t* body, uint32_t len) {
            r.packets.emplace_back(reinterpret_cast<const char*>(body), len);
        });
        off += n;
    }
    r.pending = framer.Pending();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the chunk sizes; the rest is the stream.
    std::vector<size_t> cuts = {size_t(data[0] % 7) + 1, size_t(data[0] / 7) + 1, 3};
    Result whole = Run(data + 1, size - 1, {});
    Result pieces = Run(data + 1, size - 1, cuts);
    if (whole.ok != pieces.ok || whole.packets != pieces.packets) std::abort();
    if (whole.ok && whole.pending != pieces.pending) std::abort();
    for (const auto& p : whole.packets) {
        if (p.size() > 4096) std::abort();
    }
    return 0;
}
