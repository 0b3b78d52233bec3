// The meeting window's panels as the screen shows them: the SDK paints the views itself, straight
// into their X windows, which QWidget::grab does not see. Read from the root window, cut per
// panel, the synthetic cameras' strip decoded.
#pragma once

#include "MeetingWidget.h"
#include "SdkEvents.h"

#include <QGraphicsView>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <string>
#include <vector>

#include "CameraStrip.h"
#include "ClientTestEnv.h"

// Last: X11's macros clash with the names of the headers above.
#include "XvfbServer.h"
#undef Status
#undef None
#undef Bool

namespace roomtest {

// A widget's area on the X screen, in the screen's own pixels (Qt's scale factor applied).
inline QRect ScreenArea(const QWidget* widget)
{
    const qreal ratio = widget->devicePixelRatioF();
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    return QRect(qRound(at.x() * ratio), qRound(at.y() * ratio), qRound(widget->width() * ratio),
                 qRound(widget->height() * ratio));
}

// The pictures as the synthetic cameras draw them, strip included: whatever size they are sent and
// shown at, the strip keeps its place in the picture's width.
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

// The window's pixels as the screen shows them (the SDK paints the views itself, straight into
// their X windows, which QWidget::grab does not see): the part of the window on the screen, read
// from the root window. `origin`: where the capture begins, in screen coordinates.
inline vyntest::WindowCapture GrabScreen(QWidget* window, QPoint* origin)
{
    vyntest::WindowCapture capture;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return capture;
    const QRect screen(0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display)));
    const QRect area = ScreenArea(window).intersected(screen);
    if (!area.isEmpty())
        capture = vyntest::GrabWindow(display, DefaultRootWindow(display), area.width(), area.height(), area.x(), area.y());
    XCloseDisplay(display);
    *origin = area.topLeft();
    return capture;
}

// One panel's luma, cut out of a capture that begins at `origin` on the screen.
struct PanelLuma {
    std::vector<uint8_t> luma;
    int width = 0;
    int height = 0;
};

inline PanelLuma CutPanel(const vyntest::WindowCapture& capture, QPoint origin, const VideoPanel& panel)
{
    PanelLuma out;
    if (capture.luma.empty() || !panel.view) return out;
    const QRect area = ScreenArea(panel.view).translated(-origin)
                           .intersected(QRect(0, 0, capture.width, capture.height));
    out.width = area.width();
    out.height = area.height();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            out.luma.push_back(capture.luma[static_cast<size_t>(y * capture.width + x)]);
    return out;
}

// The coded strip of a received frame drawn into the panel as the window asks for it: scaled to
// the largest picture of the frame's aspect that fits, centred. False when the panel is too small.
inline bool DecodePanelStrip(const PanelLuma& panel, int* channel, int* frame)
{
    if (panel.width <= 0 || panel.height <= 0) return false;
    int width = panel.width, height = panel.height;
    if (panel.width * kFrameHeight > panel.height * kFrameWidth)
        width = panel.height * kFrameWidth / kFrameHeight;
    else
        height = panel.width * kFrameHeight / kFrameWidth;
    const int left = (panel.width - width) / 2, top = (panel.height - height) / 2;
    std::vector<uint8_t> strip(static_cast<size_t>(kFrameWidth) * kCameraStripRows);
    for (int row = 0; row < kCameraStripRows; ++row)
        for (int x = 0; x < kFrameWidth; ++x)
            strip[static_cast<size_t>(row * kFrameWidth + x)] =
                panel.luma[static_cast<size_t>((top + row * height / kFrameHeight) * panel.width + left +
                                               x * width / kFrameWidth)];
    return DecodeCameraStrip(strip.data(), kFrameWidth, kFrameWidth, channel, frame, nullptr);
}

// The share of pixels, over the area both panels cover, whose luma differs by more than 40.
inline double DifferingShare(const PanelLuma& a, const PanelLuma& b)
{
    const int width = std::min(a.width, b.width), height = std::min(a.height, b.height);
    if (width <= 0 || height <= 0) return 0;
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (std::abs(a.luma[static_cast<size_t>(y * a.width + x)] - b.luma[static_cast<size_t>(y * b.width + x)]) > 40)
                ++differing;
    return differing / (static_cast<double>(width) * height);
}

inline bool SaveCapture(const vyntest::WindowCapture& capture, const std::string& name)
{
    const QImage image(capture.rgb.data(), capture.width, capture.height, capture.width * 3, QImage::Format_RGB888);
    return image.save(QString::fromStdString(vyntest::ArtefactDir() + "/" + name + ".png"), "PNG");
}

// Notes that a window was shown.
class LoginShown : public QObject {
public:
    explicit LoginShown(bool* shown) : m_shown(shown) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show) *m_shown = true;
        return false;
    }

private:
    bool* m_shown;
};

// Another user closes the meeting: the window leaves and closes. The application's loop runs
// until the program ends it (the last window closed: a launcher's meeting), the window is gone,
// or it is closed with `login`, the window the user joined from, shown again (that one stays, so
// the last window never closes); the loop's exit code, 99 when none of these came within the wait.
inline int LeaveAsTheMeetingCloses(MeetingWidget* window, QWidget* login = nullptr)
{
    QPointer<MeetingWidget> meeting(window);
    QTimer::singleShot(0, [window] { QCoreApplication::postEvent(window, new SdkCommonEvent(MEETING_CLOSE_EVENT, 0)); });
    bool loginShown = false;
    LoginShown watch(&loginShown);
    QPointer<QWidget> loginWindow(login);
    if (login) login->installEventFilter(&watch);
    // Looked at only in this loop, not in one the leave runs inside it (its waits for the SDK):
    // an exit there would end that one too.
    const int level = QThread::currentThread()->loopLevel() + 1;
    QTimer ended;
    QObject::connect(&ended, &QTimer::timeout, [&] {
        const bool closed = meeting.isNull() || (loginShown && !meeting->isVisible());
        if (closed && QThread::currentThread()->loopLevel() == level) QCoreApplication::exit(0);
    });
    ended.start(10);
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(vyntest::kWaitSeconds * 1000);
    const int code = QApplication::exec();
    if (loginWindow) loginWindow->removeEventFilter(&watch);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The last window's close posts a quit of its own, which the loop ended before: sent later,
    // outside the loop, it would leave the application quitting for the next case.
    vyntest::TakeWaitingQuits();
    return code;
}

} // namespace roomtest
