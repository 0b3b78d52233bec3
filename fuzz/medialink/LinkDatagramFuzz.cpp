// A datagram from the network as the media link reads it: the header either refuses it or names a
// stream whose body lies inside the datagram and is a version 2 packet of the kind the flags say;
// a key-frame request is looked for only in whole RTCP packets.
#include "MediaLink.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    avmedia::LinkDatagram d;
    if (avmedia::ParseLinkDatagram(data, size, &d)) {
        if (d.body != data + 6 || d.length != size - 6) std::abort();
        if (d.type != avmedia::kLinkAudio && d.type != avmedia::kLinkVideo && d.type != avmedia::kLinkScreen)
            std::abort();
        if (d.feedback && !d.rtcp) std::abort();
        if (d.length < (d.rtcp ? 8u : 12u) || (d.body[0] >> 6) != 2) std::abort();
        if (d.rtcp && (d.body[1] < 200 || d.body[1] > 206)) std::abort();
        if (d.rtcp) avmedia::RtcpAsksKeyFrame(d.body, d.length);
    }
    // Any bytes as an RTCP compound packet, and every prefix of it.
    const bool asks = avmedia::RtcpAsksKeyFrame(data, size);
    if (asks && size < 12) std::abort();
    return 0;
}
