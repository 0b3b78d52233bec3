// What the client says to the launcher and does with the launcher's messages: the replies the
// meeting window sends, and the table its native-event filter runs for each frame received.
#pragma once

#include "LauncherFrame.h"

#include <QString>

// Sends a message to the launcher and waits for its ack; logs "TovnConsole 已找到" when the
// launcher is there. Whether it was found.
bool sendToLauncher(uint32_t message, int32_t wParam);

// 0x12D0: the current room id (`meetId` as an int) when `inRoom`, else -1.
void notifyLauncherRoom(const QString& meetId, bool inRoom);
// 0x12CE: 1 when the picture was written, 0 when not.
void notifyLauncherPicture(bool written);

// The table for one frame from the launcher: 0x004A consumed, 0x12CF answered with 0x12D0 and
// `meetId`, 0x13A0 logged. True when handled (`result` then holds the result); false hands the
// frame on to the window's own handling.
bool filterLauncherMessage(const LauncherFrame& frame, const QString& meetId, long* result);
