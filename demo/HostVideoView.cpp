/*
 * Opens an X11 window for other room members with a camera, hands it to the SDK as their video
 * view, and tallies the pictures and voice levels that arrive. Start loads libX11 and starts the
 * Watch thread, which at each look closes the views named through Forget, opens new ones and
 * measures voices. While that thread runs, it alone works on m_views and the display, so these
 * have no lock; Stop touches them after joining it. m_lock guards m_forget and m_stop, and
 * m_receivedLock guards the tallies that OnFrame also writes.
 */
#include "HostVideoView.h"

#include "CameraStrip.h"
#include "HostEventPrinter.h"
#include "PictureGeometry.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace XV_SDK;

namespace {
constexpr int kWidth = 480;
constexpr int kHeight = 360;
constexpr std::chrono::milliseconds kListPoll(200);
// A line per member of what arrived, every this many looks at the list.
constexpr int kReportEvery = 15;

void PrintViewLine(const std::string& line) { HostEventPrinter::PrintLine(line); }
} // namespace

// The few libX11 calls the windows need, found by name.
struct HostVideoView::X11 {
    void* library = nullptr;
    void* (*openDisplay)(const char*) = nullptr;
    unsigned long (*rootWindow)(void*) = nullptr;
    unsigned long (*createSimpleWindow)(void*, unsigned long, int, int, unsigned, unsigned, unsigned, unsigned long,
                                        unsigned long) = nullptr;
    int (*storeName)(void*, unsigned long, const char*) = nullptr;
    int (*mapWindow)(void*, unsigned long) = nullptr;
    int (*sync)(void*, int) = nullptr;
    int (*destroyWindow)(void*, unsigned long) = nullptr;
    int (*closeDisplay)(void*) = nullptr;

    // The cast takes its type from the pointer passed in, so nothing checks the signatures
    // declared above against the library; they must match libX11's own.
    template <typename F>
    bool Find(F& function, const char* name)
    {
        function = reinterpret_cast<F>(dlsym(library, name));
        return function != nullptr;
    }
    bool Load()
    {
        // Loading at run time lets the host start on a machine without libX11. If a name is
        // missing, Load returns false with the library still open, and the destructor closes it.
        library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        return Find(openDisplay, "XOpenDisplay") && Find(rootWindow, "XDefaultRootWindow") &&
               Find(createSimpleWindow, "XCreateSimpleWindow") && Find(storeName, "XStoreName") &&
               Find(mapWindow, "XMapWindow") && Find(sync, "XSync") && Find(destroyWindow, "XDestroyWindow") &&
               Find(closeDisplay, "XCloseDisplay");
    }
    ~X11()
    {
        if (library) dlclose(library);
    }
};

void HostVideoView::Start()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        PrintViewLine("video view: no display");
        return;
    }
    m_x = new X11();
    // The display is opened after Load has found all the calls. A failure of either leaves m_x and
    // m_display null and no thread, a state Stop can handle.
    if (!m_x->Load() || !(m_display = m_x->openDisplay(display))) {
        PrintViewLine("video view: can not open display " + std::string(display));
        delete m_x;
        m_x = nullptr;
        return;
    }
    m_thread = std::thread([this] { Watch(); });
}

void HostVideoView::Stop()
{
    const bool watched = m_thread.joinable();
    if (watched) {
        {
            // Set under the lock, so Watch can not miss it between testing the flag and going to
            // sleep.
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Asked for even when Start opened no display, so the SDK object must outlive this call.
    IVideoManager* video = m_sdk->getVideoManager();
    for (const auto& [userId, view] : m_views) {
        if (!view.open) continue; // its view was refused
        // The observer and the view end before the window is destroyed, so that the SDK is not
        // left drawing into a window that is gone.
        video->setVideoFrameDataObserver(userId, view.channel, false);
        PrintViewLine("call stopCheckVideoView " + std::to_string(video->stopCheckVideoView(userId, view.channel)));
        m_x->destroyWindow(m_display, view.window);
    }
    m_views.clear();
    if (watched) PrintReceived("in all");
    // Must come before the delete: closeDisplay points into the library that ~X11 unloads.
    if (m_display) m_x->closeDisplay(m_display);
    m_display = nullptr;
    delete m_x;
    m_x = nullptr;
}

// Just notes the id, since this is called from SDK event handlers; the watching thread does the
// closing, which keeps the X calls off the SDK's threads.
void HostVideoView::Forget(int userId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_forget.insert(userId);
}

void HostVideoView::Watch()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (int look = 1; !m_stop; ++look) {
        std::set<int> forget;
        // Takes the whole batch and leaves m_forget empty; ids that come during this look wait for
        // the next one.
        forget.swap(m_forget);
        // Released for the SDK and X calls, so that an event handler in Forget does not have to
        // wait for them.
        lock.unlock();
        // Closing comes first, so a member who is still in the list gets a new view in the same
        // look.
        CloseViews(forget);
        OpenNewViews();
        MeasureVoices();
        if (look % kReportEvery == 0) PrintReceived("so far");
        lock.lock();
        // The wait ends early for Stop alone; a forgotten member is dealt with at the next look.
        m_wake.wait_for(lock, kListPoll, [this] { return m_stop; });
    }
}

void HostVideoView::CloseViews(const std::set<int>& users)
{
    IVideoManager* video = m_sdk->getVideoManager();
    for (auto view = m_views.begin(); view != m_views.end();) {
        if (!users.count(view->first) && !users.count(kEveryone)) {
            ++view;
            continue;
        }
        // A refused view has no window or observer to close, but erasing its entry lets the member
        // be asked for again.
        if (view->second.open) {
            video->setVideoFrameDataObserver(view->first, view->second.channel, false);
            video->stopCheckVideoView(view->first, view->second.channel);
            m_x->destroyWindow(m_display, view->second.window);
            m_x->sync(m_display, 0);
        }
        PrintViewLine("video view " + std::to_string(view->first) + " closed");
        view = m_views.erase(view);
    }
}

void HostVideoView::OpenNewViews()
{
    IUserManager* users = m_sdk->getUserManager();
    const int self = users->getMyUserId();
    SdkArray<UserInfo> list = users->getUserList();
    for (int32_t i = 0; i < list.count && list.data; ++i) {
        const UserInfo& user = list.data[i];
        // A member whose first channel is not valid gets no entry, so later looks try again.
        if (user.userId == self || m_views.count(user.userId) || !user.videoChannels[0].valid) continue;
        // The member's first published camera, else its first one.
        uint8_t channel = user.videoChannels[0].id;
        // With states 1 and 2 in the first two valid channels, the second one's id is taken.
        for (const VideoChannelInfo& each : user.videoChannels) {
            if (each.valid && each.state == 2) {
                channel = each.id;
                break;
            }
        }
        // Windows stand side by side: with no entry in m_views x is 0, with one 490, with two 980.
        const unsigned long window = m_x->createSimpleWindow(m_display, m_x->rootWindow(m_display),
                                                             static_cast<int>(m_views.size()) * (kWidth + 10), 0,
                                                             kWidth, kHeight, 0, 0, 0);
        const std::string title = HostEventPrinter::Utf8(user.name);
        m_x->storeName(m_display, window, title.c_str());
        m_x->mapWindow(m_display, window);
        // XSync waits until the server has handled the requests, so the window exists before its
        // number goes to the SDK.
        m_x->sync(m_display, 0);
        IVideoManager* video = m_sdk->getVideoManager();
        const int result = video->startCheckVideoView(user.userId, channel, static_cast<intptr_t>(window));
        // The frames as they arrive: the sender's strip tells what crossed.
        const int observed = result == ERR_SUCCESS ? video->setVideoFrameDataObserver(user.userId, channel, true) : -1;
        char line[160];
        std::snprintf(line, sizeof(line), "video view %d channel %d window 0x%lx: %d, frame observer %d", user.userId,
                      channel, window, result, observed);
        PrintViewLine(line);
        if (result != ERR_SUCCESS) {
            // Not asked again: one line per member, not one per look at the list.
            m_x->destroyWindow(m_display, window);
            m_x->sync(m_display, 0);
            // This entry makes the test at the top of the loop skip the member until Forget names
            // them.
            m_views[user.userId] = View{0, channel, false};
            continue;
        }
        m_views[user.userId] = View{window, channel, true};
    }
    // Comes after the loop because `user` refers into the list's memory.
    list.release();
}

void HostVideoView::MeasureVoices()
{
    IUserManager* users = m_sdk->getUserManager();
    const int self = users->getMyUserId();
    SdkArray<UserInfo> list = users->getUserList();
    for (int32_t i = 0; i < list.count && list.data; ++i) {
        const int userId = list.data[i].userId;
        int level = 0;
        if (userId == self || m_sdk->getAudioManager()->getUserAudioLevel(userId, &level) != ERR_SUCCESS) continue;
        std::lock_guard<std::mutex> guard(m_receivedLock);
        Received& received = m_received[userId];
        received.voiceLevel = level;
        // Counts looks, not time: 5 looks with sound mean roughly a second. voiceLevel keeps the
        // latest value, 0 included.
        if (level > 0) ++received.voiced;
    }
    list.release();
}

void HostVideoView::OnFrame(int userId, int channel, const void* data, int length)
{
    // A raw I420 picture of the size the SDK hands on with it, its chroma rounded up.
    const VideoFrameSize size = videoFrameSizeOf(data);
    const int width = size.width, height = size.height;
    const size_t bytes = picture::I420Bytes(width, height);
    // A 480x360 picture must have 259200 bytes: 172800 of luma and twice 43200 of chroma. The sign
    // is tested before the cast, which would turn a negative length into a huge one.
    if (!data || bytes == 0 || length < 0 || bytes != static_cast<size_t>(length)) return;
    int device = -1, number = -1;
    // At the size the sender's strip was drawn, or at half of it when the sender went to half size.
    if (!DecodeSentCameraStrip(static_cast<const uint8_t*>(data), width, width, &device, &number, nullptr)) return;
    (void)channel;
    std::lock_guard<std::mutex> guard(m_receivedLock);
    Received& received = m_received[userId];
    // The first counted picture fixes the start of the range. Numbers 10, 11 and 13 are reported
    // as 10..13 with 3 pictures, so the gap shows.
    if (received.frames++ == 0) received.firstFrame = number;
    received.device = device;
    received.lastFrame = number;
    received.width = width;
    received.height = height;
}

void HostVideoView::PrintReceived(const char* when)
{
    // Printing from a copy keeps OnFrame from waiting on the output. Closing a view leaves its
    // tallies, so members who have left are still reported.
    std::map<int, Received> received;
    {
        std::lock_guard<std::mutex> guard(m_receivedLock);
        received = m_received;
    }
    for (const auto& [userId, what] : received) {
        std::string line = "received " + std::string(when) + " from user " + std::to_string(userId) + ": ";
        if (what.frames > 0)
            line += "camera " + std::to_string(what.device) + " (its strip), frames " + std::to_string(what.firstFrame) +
                    ".." + std::to_string(what.lastFrame) + " (" + std::to_string(what.frames) + " pictures of " +
                    std::to_string(what.width) + "x" + std::to_string(what.height) + ")";
        else
            line += "no camera pictures";
        line += "; voice level " + std::to_string(what.voiceLevel) + " (heard at " + std::to_string(what.voiced) +
                " looks)";
        PrintViewLine(line);
    }
}
