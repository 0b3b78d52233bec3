#include "ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

QRect fittedFrame(const QRect& available, const QMargins& margins, QSize size, QSize minimum, const QPoint* wanted)
{
    const QSize room = available.marginsRemoved(margins).size();
    size = size.boundedTo(room).expandedTo(minimum);
    // Where the frame, begun at the wanted place, stays on the screen, that is the place;
    // otherwise the frame is kept within the screen.
    QRect inner(QPoint(0, 0), size);
    if (wanted)
        inner.moveTopLeft(*wanted);
    else
        inner.moveTopLeft(available.topLeft() + QPoint((available.width() - size.width()) / 2,
                                                       (available.height() - size.height()) / 2));
    const QRect begun(inner.topLeft(), size.grownBy(margins));
    if (available.contains(begun)) return begun;
    QRect frame = inner.marginsAdded(margins);
    // Right and bottom first: when the window is larger than the screen its top-left edge wins.
    frame.moveRight(std::min(frame.right(), available.right()));
    frame.moveBottom(std::min(frame.bottom(), available.bottom()));
    frame.moveLeft(std::max(frame.left(), available.left()));
    frame.moveTop(std::max(frame.top(), available.top()));
    return frame;
}

namespace {

QMargins FrameMargins(const QWidget* window)
{
    if (window->windowFlags() & Qt::FramelessWindowHint) return {};
    if (window->isVisible() && (window->testAttribute(Qt::WA_Mapped) || window->frameGeometry() != window->geometry())) {
        // Framed by now (or by no window manager at all): the frame it really has.
        const QRect frame = window->frameGeometry(), inner = window->geometry();
        return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                frame.bottom() - inner.bottom()};
    }
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    return {0, std::max(title, 30), 0, 0};
}

void PlaceOver(QWidget* window, const QWidget* parent)
{
    const QMargins margins = FrameMargins(window);
    const QSize frame = window->size().grownBy(margins);
    const QPoint over = parent->window()->frameGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2);
    placeOnScreen(window, &over);
}

// Places its window over the parent again once it is on the screen, its size settled (a message
// box takes it in its show) and its frame known (the first paint comes after the mapping), then goes.
class PlaceOnceOnScreen : public QObject {
public:
    PlaceOnceOnScreen(QWidget* window, QWidget* parent) : QObject(window), m_parent(parent) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint) return false;
        auto* window = static_cast<QWidget*>(watched);
        QPointer<QWidget> parent = m_parent;
        QTimer::singleShot(0, window, [window, parent] {
            if (parent) PlaceOver(window, parent);
        });
        window->removeEventFilter(this);
        deleteLater();
        return false;
    }

private:
    QPointer<QWidget> m_parent;
};

} // namespace

void centreOnParent(QWidget* window, QWidget* parent)
{
    // A hidden parent has no place worth following: the box's own default stays.
    if (!parent || !parent->window()->isVisible()) return;
    // A box has no size before it is laid out.
    if (!window->testAttribute(Qt::WA_Resized)) window->adjustSize();
    PlaceOver(window, parent);
    window->installEventFilter(new PlaceOnceOnScreen(window, parent));
}

void placeOnScreen(QWidget* window, const QPoint* wanted)
{
    QScreen* screen = wanted ? QGuiApplication::screenAt(*wanted + QPoint(window->width() / 2, window->height() / 2)) : nullptr;
    if (!screen && window->windowHandle()) screen = window->windowHandle()->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QMargins margins = FrameMargins(window);
    const QRect frame = fittedFrame(available, margins, window->size(), window->minimumSize(), wanted);
    const QSize size = frame.marginsRemoved(margins).size();
    if (size != window->size()) window->resize(size);
    // A top-level window's position is that of its frame.
    window->move(frame.topLeft());
}
