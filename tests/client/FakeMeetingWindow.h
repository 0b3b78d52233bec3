// A stand-in for the meeting window in the settings dialog's tests: its three device-change
// signals, emitted on the events 31016 to 31018 as the window does, and every SDK event it
// received, in order.
#pragma once

#include "SdkEvents.h"

#include <QEvent>
#include <QWidget>

#include <vector>

namespace settingstest {

class FakeMeetingWindow : public QWidget {
    Q_OBJECT
public:
    struct Received {
        int type;
        int value;
        int deviceId;
    };
    std::vector<Received> received;

    std::vector<Received> Of(int type) const
    {
        std::vector<Received> found;
        for (const Received& r : received)
            if (r.type == type) found.push_back(r);
        return found;
    }

signals:
    void audioCapDeviceChange();
    void audioPlayDeviceChage();
    void videoCapDeviceChange();

protected:
    void customEvent(QEvent* event) override
    {
        const int type = event->type();
        if (type == ADD_RTSP_EVENT) {
            auto* rtsp = static_cast<AddRtspEvent*>(event);
            received.push_back({type, rtsp->errorCode, rtsp->deviceId});
            return;
        }
        if (type == ENTER_ROOM_EVENT) {
            received.push_back({type, static_cast<SdkCommonEvent*>(event)->value, 0});
            return;
        }
        if (type >= kFirstSdkEvent && type <= kLastSdkEvent) received.push_back({type, 0, 0});
        if (type == MEETING_AUDIO_CAP_DEVICE_CHANGE) emit audioCapDeviceChange();
        if (type == MEETING_AUDIO_PLAY_DEVICE_CHANGE) emit audioPlayDeviceChage();
        if (type == MEETING_VIDEO_DEVICE_CHANGE) emit videoCapDeviceChange();
    }
};

} // namespace settingstest
