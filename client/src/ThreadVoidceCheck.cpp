#include "ThreadVoidceCheck.h"

namespace {
constexpr unsigned long kCheckIntervalMs = 2000;
constexpr unsigned long kInterruptPollMs = 50;
} // namespace

ThreadVoidceCheck::~ThreadVoidceCheck()
{
    requestInterruption();
    wait();
}

void ThreadVoidceCheck::run()
{
    // Sleeps in short steps so that an interruption request ends the thread promptly.
    for (;;) {
        for (unsigned long slept = 0; slept < kCheckIntervalMs; slept += kInterruptPollMs) {
            if (isInterruptionRequested()) return;
            msleep(kInterruptPollMs);
        }
        if (isInterruptionRequested()) return;
        emit startCheck();
    }
}
