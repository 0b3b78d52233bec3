// The caller's record of one video view: it keeps it and hands it to every view operation of the
// meeting's AV share component.
#pragma once

#include "VideoDevice.h"
#include "av/UnknownRef.h"

#include <cstdint>

namespace meetingcore {

struct VideoViewParam {
    uint8_t local = 0;    // 1 after a local view was created, 0 after a remote one
    uint8_t show = 0;     // read by ShowVideoView
    uint8_t channel = 0;  // camera id (local) or video channel id (remote)
    int32_t userId = 0;
    int32_t displayMode = 0;  // handed to the renderer's SetViewMode
    int32_t renderId = 0;     // 0 while no view exists
    // The view holds what it calls: a camera unplugged under it stays alive until the view is
    // destroyed (and every copy of the record holds a reference of its own).
    UnknownRef<IVideoRenderManager> renderer;  // owner of the view
    UnknownRef<IVideoDevice> camera;           // local views only
    int32_t backgroundGroup = 0;               // for SetAllVideoBackground
    uintptr_t window = 0;                      // X11 window id
    VideoRect rect{0, 0, 0, 0};
};

// One remote view as the component keeps it, by render id.
struct RenderRecord {
    static constexpr int32_t kShown = 1;
    static constexpr int32_t kReceiving = 2;
    uint8_t channel = 0;
    int32_t userId = 0;
    IVideoRenderManager* renderer = nullptr;
    int32_t backgroundGroup = 0;
    int32_t flags = 0;
};

} // namespace meetingcore
