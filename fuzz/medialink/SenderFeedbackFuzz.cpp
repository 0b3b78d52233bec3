// What a receiver sends back to a video sender, as any bytes: the NACKs and report blocks read
// from them stay inside the packet, and the history answers a NACK with held packets only, within
// the receiver's share.
#include "RtcpFeedback.h"
#include "RtpHistory.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr uint32_t kSource = 0x0A0B0C0D;
    std::vector<uint16_t> seqs;
    const bool nack = avmedia::ReadGenericNacks(data, size, kSource, &seqs);
    // Each PID/BLP word names at most 17 packets, after a 12-byte start.
    if (!nack && !seqs.empty()) std::abort();
    if (seqs.size() > (size < 12 ? 0 : (size - 12) / 4 * 17)) std::abort();
    std::vector<avmedia::RtcpReportBlock> blocks;
    const bool reports = avmedia::ReadReportBlocks(data, size, kSource, &blocks);
    if (reports != !blocks.empty() || blocks.size() * 24 > size) std::abort();

    avmedia::RtpHistory history;
    std::vector<uint8_t> packet(200, 0);
    packet[0] = 0x80;
    for (int i = 0; i < 64; ++i) {
        packet[2] = uint8_t(i >> 8);
        packet[3] = uint8_t(i);
        history.Add(packet.data(), packet.size(), i);
    }
    size_t resent = 0;
    history.Resend(1, seqs, 64, [&](const uint8_t* rtp, size_t length) {
        if (length != packet.size() || (rtp[2] << 8 | rtp[3]) >= 64) std::abort();
        ++resent;
        return true;
    });
    if (resent * packet.size() > history.Bytes() / 2) std::abort();
    return 0;
}
