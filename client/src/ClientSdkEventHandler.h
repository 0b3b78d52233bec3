// The receiver of the SDK bridge's events. The SDK's header of the same idea is named
// SdkEventHandler.h, hence this file's name.
#pragma once

class QEvent;

class SdkEventHandler {
public:
    virtual ~SdkEventHandler() = default;
    // Takes ownership of the event; called on the SDK's threads.
    virtual void onSdkEvent(QEvent* event) = 0;
};
