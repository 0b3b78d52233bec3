// Top-level windows open on the usable part of their screen (panels and docks left out): a form
// larger than that is shrunk, never below what its layout needs, and nothing starts above or left
// of it, so the title bar and the buttons along the edges stay reachable.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The frame rectangle for a window of `size` (frame `margins` around it, `minimum` its least
// size) wanted at `wanted` (its own top-left; centred on `available` when null): the frame begins
// there when it then fits on `available`, else it is moved onto it and the window shrunk.
QRect fittedFrame(const QRect& available, const QMargins& margins, QSize size, QSize minimum, const QPoint* wanted);

// Resizes and moves `window` so that it lies on the screen under the place it is wanted at (the
// screen's centre when `wanted` is null). Before the window manager framed it, a titled window
// counts a title bar.
void placeOnScreen(QWidget* window, const QPoint* wanted = nullptr);

// Opens over the middle of `parent`'s window: `window` (a top-level one, not yet shown) is placed
// there before it shows, so that a window manager keeps the place, and again once it is on the
// screen with its own size and frame. It is kept on the screen as above.
void centreOnParent(QWidget* window, QWidget* parent);
