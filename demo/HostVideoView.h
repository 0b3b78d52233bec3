// What the command-line host receives from the others while it is in a room and a display
// exists: each other member's first camera is shown in an X window of its own and its frames are
// read back: the strip of the sender's own camera names its device and counts its frames. Their
// voices are measured by the SDK's level of each member. A line per member every few seconds
// says what arrived. libX11 is loaded at run time, so the host still links
// nothing but libVynSdk.so and runs without it where there is no display. Public SDK headers only.
#pragma once

#include "SdkInterface.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

class HostVideoView {
public:
    explicit HostVideoView(XV_SDK::ISdkManager* sdk) : m_sdk(sdk) {}
    ~HostVideoView() { Stop(); }
    HostVideoView(const HostVideoView&) = delete;
    HostVideoView& operator=(const HostVideoView&) = delete;

    // Nothing (a line says why) without a display or libX11; otherwise watches the user list.
    void Start();
    // Closes every view and window and prints what arrived; before leaving the room.
    void Stop();
    // A frame of the observer (the SDK's event thread).
    void OnFrame(int userId, int channel, const void* data, int length);
    // The member's view (kEveryone: every view) is closed and opened anew once the member is
    // listed again: the member left, or this host came back after a lost session, and the SDK's
    // views went with it. Any thread.
    static constexpr int kEveryone = -1;
    void Forget(int userId);

private:
    struct X11;
    struct View {
        unsigned long window;
        uint8_t channel;
        bool open;
    };
    // What arrived from one member's camera and microphone so far.
    struct Received {
        int device = -1;
        int firstFrame = -1;
        int lastFrame = -1;
        int frames = 0;
        int width = 0;
        int height = 0;
        int voiceLevel = 0;
        int voiced = 0; // looks at the level that found a voice
    };
    void Watch();
    // Opens a view for each member with a camera that has none yet.
    void OpenNewViews();
    void CloseViews(const std::set<int>& users);
    void MeasureVoices();
    void PrintReceived(const char* when);

    XV_SDK::ISdkManager* m_sdk;
    X11* m_x = nullptr;
    void* m_display = nullptr;
    std::map<int, View> m_views; // by user id; the watching thread's alone until it is joined
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::set<int> m_forget; // under m_lock, for the watching thread
    std::mutex m_receivedLock;
    std::map<int, Received> m_received; // by user id
};
