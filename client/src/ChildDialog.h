// How the client shows a small settings dialog over the window that opened it.
#pragma once

class QString;
class QWidget;

// `dialog` (whose parent is the opener) becomes a fixed-size, window-modal dialog without
// minimise and maximise buttons, titled `title`, deleted on close, and is shown centred over
// its parent.
void showChildDialog(QWidget* dialog, const QString& title);
