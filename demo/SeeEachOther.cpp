/*
 * Gives each client an X window on a private Xvfb display, has it draw the other client's camera
 * there, and proves the picture arrived by decoding the strip in the captured pixels. Both views
 * are set up before either window is examined. Once the viewers exist, a failure only sets the
 * result, so the clean-up at the end still runs.
 */
#include "SeeEachOther.h"

#include "AVShareTestUtil.h"
#include "TestWait.h"
#include "VideoDeviceTestControl.h"
#include "XvfbServer.h"
#include "data/MeetingUserManager.h"

#include <cstdio>

using namespace meetingcore;

namespace {

constexpr int kWidth = 480;  // the strip along the top of each frame is read back unscaled
constexpr int kHeight = 360;

// One client's window showing the other user's channel 0.
struct Viewer {
    const char* who;
    avtest::MediaClient media;
    VideoViewParam view;
};

uint32_t LocalId(MeetingApplication* meeting)
{
    return meeting->GetDataContainer()->GetUserManager()->GetLocalUserID();
}

} // namespace

int SeeEachOther(MeetingApplication* first, MeetingApplication* second, const std::string& shotDir)
{
    vyntest::XvfbServer xvfb("1000x400x24");
    if (xvfb.display().empty()) {
        std::printf("[demo] Xvfb could not be started (is it installed?)\n");
        return 1;
    }
    Display* display = XOpenDisplay(xvfb.display().c_str());
    if (!display) return 1;
    std::printf("[demo] Xvfb display %s started for the video windows\n", xvfb.display().c_str());
    Viewer one{"client 1", {}, {}}, two{"client 2", {}, {}};
    one.media.meeting = first;
    two.media.meeting = second;
    int result = 0;
    int x = 0;
    // The pairs are crossed: each viewer goes with the other client's meeting, whose local user id
    // names the stream to show.
    for (auto [viewer, other] : {std::pair{&one, second}, std::pair{&two, first}}) {
        if (!viewer->media.Start(QzApplication::Instance(), true)) {
            result = 1;
            break;
        }
        Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, 0, kWidth, kHeight, 0, 0, 0);
        // The windows start at 0 and 500, so the second ends at 980, inside the 1000-pixel screen
        // and clear of the first.
        x += kWidth + 20;
        XMapWindow(display, window);
        // Xlib buffers requests; this makes the server carry out the create and map before the
        // window id is handed on.
        XSync(display, False);
        VideoViewParam& view = viewer->view;
        view.userId = static_cast<int32_t>(LocalId(other));
        view.show = 1;
        view.window = static_cast<uintptr_t>(window);
        view.rect = VideoRect{0, 0, kWidth, kHeight};
        if (!viewer->media.av->CreateRemoteVideoView(&view, nullptr)) {
            result = 1;
            break;
        }
        viewer->media.av->ShowVideoView(&view);
        viewer->media.av->RecvVideo(&view, 2);
    }
    for (Viewer* viewer : {&one, &two}) {
        if (result != 0) break;
        const VideoViewParam& view = viewer->view;
        vyntest::WindowCapture capture;
        int channel = -1, frame = -1;
        // Each try grabs the window afresh, so on success the capture saved below is the same
        // picture whose channel and frame are printed.
        bool shown = vyntest::WaitUntil([&] {
            capture = vyntest::GrabWindow(display, static_cast<Window>(view.window), kWidth, kHeight);
            return DecodeCameraStrip(capture.luma.data(), kWidth, kWidth, &channel, &frame, nullptr) && frame > 0;
        });
        if (!shown) {
            std::printf("[%s] the window shows no video\n", viewer->who);
            result = 1;
            break;
        }
        const std::string name = std::string("vyn_demo_video_") + (viewer == &one ? "1" : "2") + ".ppm";
        const std::string path = vyntest::SaveScreenshot(capture, name, shotDir);
        std::printf("[%s] window 0x%lx shows user %d's stream, channel %d frame %d read back from its pixels; "
                    "screenshot %s\n",
                    viewer->who, static_cast<unsigned long>(view.window), view.userId, channel, frame, path.c_str());
    }
    for (Viewer* viewer : {&one, &two}) {
        // After an early break a viewer may have no AV object or no view, and these tests skip it.
        // Stop runs for both viewers all the same.
        if (viewer->media.av && viewer->view.renderId != 0) {
            viewer->media.av->RecvVideo(&viewer->view, 0);
            viewer->media.av->DestroyVideoView(&viewer->view, true);
        }
        viewer->media.Stop();
    }
    // Closing the connection also destroys the windows it created, so it comes after the views.
    XCloseDisplay(display);
    return result;
}
