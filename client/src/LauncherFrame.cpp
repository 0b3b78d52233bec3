/*
 * Turns frames and acks into 12-byte packets and back. Put() and Get() build the byte order by
 * shifting, so neither the host's byte order nor struct padding reaches the wire. An ack is an
 * ordinary frame: ackFrame() builds it on the answering side and decodeLauncherAck() checks it on
 * the asking side.
 */
#include "LauncherFrame.h"

namespace {

void Put(uint8_t* at, uint32_t value)
{
    // Lowest byte first: 0x12CF is stored as CF 12 00 00.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get(const uint8_t* at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(at[i]) << (8 * i);
    return value;
}

} // namespace

std::array<uint8_t, kLauncherFrameSize> encodeLauncherFrame(const LauncherFrame& frame)
{
    std::array<uint8_t, kLauncherFrameSize> bytes{};
    Put(bytes.data(), frame.message);
    // The cast keeps the bits, so -1 travels as FF FF FF FF and is -1 again after decoding.
    Put(bytes.data() + 4, static_cast<uint32_t>(frame.wParam));
    Put(bytes.data() + 8, static_cast<uint32_t>(frame.lParam));
    return bytes;
}

bool decodeLauncherFrame(const uint8_t* data, size_t size, LauncherFrame& frame)
{
    if (!data || size != kLauncherFrameSize) return false;
    frame.message = Get(data);
    frame.wParam = static_cast<int32_t>(Get(data + 4));
    frame.lParam = static_cast<int32_t>(Get(data + 8));
    return true;
}

LauncherFrame ackFrame(uint32_t message, const LauncherAck& ack)
{
    LauncherFrame frame;
    frame.message = message;
    frame.wParam = ack.handled ? 1 : 0;
    frame.lParam = ack.result;
    return frame;
}

bool decodeLauncherAck(const uint8_t* data, size_t size, uint32_t message, LauncherAck& ack)
{
    LauncherFrame frame;
    if (!decodeLauncherFrame(data, size, frame) || frame.message != message) return false;
    // Anything but 0 or 1 is refused, and `ack` is left untouched.
    if (frame.wParam != 0 && frame.wParam != 1) return false;
    ack.handled = frame.wParam == 1;
    ack.result = frame.lParam;
    return true;
}
