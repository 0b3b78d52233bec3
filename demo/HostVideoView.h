// The command-line host's video window: while it is in a room and a display exists, each other
// member's first camera is shown in an X window of its own. libX11 is loaded at run time, so the
// host still links nothing but libVynSdk.so and runs without it where there is no display.
// Public SDK headers only.
#pragma once

#include "SdkInterface.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

class HostVideoView {
public:
    explicit HostVideoView(XV_SDK::ISdkManager* sdk) : m_sdk(sdk) {}
    ~HostVideoView() { Stop(); }
    HostVideoView(const HostVideoView&) = delete;
    HostVideoView& operator=(const HostVideoView&) = delete;

    // Nothing (a line says why) without a display or libX11; otherwise watches the user list.
    void Start();
    // Closes every view and window; before leaving the room.
    void Stop();

private:
    struct X11;
    struct View {
        unsigned long window;
        uint8_t channel;
    };
    void Watch();
    // Opens a view for each member with a camera that has none yet.
    void OpenNewViews();

    XV_SDK::ISdkManager* m_sdk;
    X11* m_x = nullptr;
    void* m_display = nullptr;
    std::map<int, View> m_views; // by user id; the watching thread's alone until it is joined
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};
