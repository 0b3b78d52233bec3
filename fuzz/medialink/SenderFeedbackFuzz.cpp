// What a receiver sends back to a video sender, as any bytes: the NACKs and report blocks read
// from them stay inside the packet, the history answers a NACK with held packets only, within
// the receiver's share, and what the blocks tell of the path stays within what was sent.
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

    // 64 packets of 200 bytes over 640 ms, a sender report at its start; the blocks as two
    // receivers' reports, 300 ms apart.
    avmedia::ReportMeter meter;
    for (int i = 0; i < 64; ++i) meter.OnSent(uint16_t(i), packet.size(), 1000 + 10 * i);
    meter.OnSenderReport(0x00010000, 1000);
    int64_t now = 1700;
    for (const avmedia::RtcpReportBlock& block : blocks) {
        for (uint32_t receiver : {1u, 2u}) {
            const avmedia::PathReport path = meter.OnBlock(receiver, block, now);
            if (path.rttMs > now - 1000 || path.rttMs < -1) std::abort();
            // At most all 64 packets in the shortest span counted.
            if (path.receivedKbps > int(64 * packet.size() * 8 / avmedia::ReportMeter::kMinSpanMs)) std::abort();
            if (path.lostOf256 < -1 || path.lostOf256 > 255) std::abort();
        }
        now += 300;
    }
    return 0;
}
