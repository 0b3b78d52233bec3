// What a stream's sender reads in the RTCP its receivers send back: the packets they ask again
// (generic NACK) and their reception reports (receiver and sender report blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avmedia {

// Appends to `seqs` the sequence numbers that the generic NACKs of an RTCP compound packet ask of
// the source `mediaSsrc` (each PID, and PID + i + 1 for every bit i set in its BLP). Reads only
// whole packets inside `length` and stops at the first that is not; true when a NACK about the
// source was read.
bool ReadGenericNacks(const uint8_t* data, size_t length, uint32_t mediaSsrc, std::vector<uint16_t>* seqs);

// One report block about a source.
struct RtcpReportBlock {
    uint8_t fractionLost = 0;    // of 256, since the receiver's previous report
    int32_t cumulativeLost = 0;  // 24 bits, signed
    uint32_t highestSeq = 0;     // extended
    uint32_t jitter = 0;         // in the stream's clock units
};

// Appends the report blocks of the receiver and sender reports of an RTCP compound packet that
// are about the source `ssrc`. Whole packets only, as above; true when one was read.
bool ReadReportBlocks(const uint8_t* data, size_t length, uint32_t ssrc, std::vector<RtcpReportBlock>* out);

}  // namespace avmedia
