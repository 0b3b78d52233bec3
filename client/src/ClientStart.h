// The program's start and end: arguments to mode, the SDK's initialisation and release, the
// first window, the event loop. main() and the tests run it in-process.
#pragma once

#include "WorkDir.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

// Points where a test looks in; every one may be empty.
struct StartHooks {
    // The application object exists (the log handler is installed); before any box or window.
    std::function<void()> applicationReady;
    // Replaces the SDK's initialisation.
    std::function<bool(const QString& workDir)> initSdk;
    // The first window is up; the event loop starts next.
    std::function<void()> eventLoopStarting;
    // The event loop has returned; the application object still exists.
    std::function<void()> eventLoopEnded;
};

// The start-up and both modes; the process's exit code (-1 for broken launch parameters).
int WinMain(const std::vector<std::string>& arguments, const StartHooks& hooks = StartHooks());

bool initMeetingSdk(const QString& workDir);
void releaseMeetingSdk();
