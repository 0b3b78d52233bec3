// The receivers through which a meeting's audio-video component reaches the room's feature
// objects: device changes, the playback volume and the screen-share data sink. Every operation has
// an empty body, so a receiver overrides only what it handles.
#pragma once

#include "CommonUtil/NotifyList.h"

#include <cstdint>
#include <string>
#include <vector>

namespace meetingcore {

struct VideoDeviceRecord; // one local camera, owned by the local video device

class IAudioDeviceChangeNotify : public INotify {
public:
    virtual void OnAudioDeviceChange(const std::vector<std::u16string>& /*addedCapture*/,
                                     const std::vector<std::u16string>& /*removedCapture*/,
                                     const std::vector<std::u16string>& /*addedPlayback*/,
                                     const std::vector<std::u16string>& /*removedPlayback*/)
    {
    }
};

class IVideoDeviceChangeNotify : public INotify {
public:
    virtual void OnVideoDeviceChange(const std::vector<VideoDeviceRecord>& /*added*/,
                                     const std::vector<VideoDeviceRecord>& /*removed*/)
    {
    }
};

class IDefaultVideoDeviceChangeNotify : public INotify {
public:
    virtual void OnDefaultVideoDeviceChange(uint8_t /*deviceIndex*/) {}
};

class ISystemDefaultDeviceChangeNotify : public INotify {
public:
    virtual void OnSystemDefaultDeviceChange() {}
};

class IAudioPlayVolumeChangeNotify : public INotify {
public:
    virtual void OnAudioPlayVolumeChange() {}
};

class IVNCDataSinkNotify : public INotify {
public:
    virtual void SetVncDataSink(bool /*enable*/) {}
};

// The room's five receivers as the audio-video component holds them.
struct AVShareRoomNotifies {
    IAudioDeviceChangeNotify* audioDeviceChangeNotify = nullptr;
    IVideoDeviceChangeNotify* videoDeviceChangeNotify = nullptr;
    IDefaultVideoDeviceChangeNotify* defaultVideoDeviceChangeNotify = nullptr;
    IAudioPlayVolumeChangeNotify* audioPlayVolumeChangeNotify = nullptr;
    IVNCDataSinkNotify* vncDataSinkNotify = nullptr;
};

} // namespace meetingcore
