// A window message between the launcher and the client on their local sockets: {u32 message,
// i32 wParam, i32 lParam}, little-endian, one packet each. The answer has the same shape: the
// message it answers, 1 or 0 for handled, and the handler's result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t kLauncherFrameSize = 12;

// The message numbers the launcher and the client exchange.
constexpr uint32_t kMsgCopyData = 0x004A;      // consumed, no effect
constexpr uint32_t kMsgPictureResult = 0x12CE; // client -> launcher: 1 picture written, 0 failed
constexpr uint32_t kMsgAskRoom = 0x12CF;       // launcher -> client: answered with kMsgRoom
constexpr uint32_t kMsgRoom = 0x12D0;          // client -> launcher: the room id, or -1
constexpr uint32_t kMsgPostMsg = 0x13A0;       // launcher -> client: only logged

struct LauncherFrame {
    uint32_t message = 0;
    int32_t wParam = 0;
    int32_t lParam = 0;
};

struct LauncherAck {
    bool handled = false;
    int32_t result = 0;
};

std::array<uint8_t, kLauncherFrameSize> encodeLauncherFrame(const LauncherFrame& frame);
// False for a packet that is not exactly one frame long.
bool decodeLauncherFrame(const uint8_t* data, size_t size, LauncherFrame& frame);

LauncherFrame ackFrame(uint32_t message, const LauncherAck& ack);
// False unless the packet is a frame answering `message`.
bool decodeLauncherAck(const uint8_t* data, size_t size, uint32_t message, LauncherAck& ack);
