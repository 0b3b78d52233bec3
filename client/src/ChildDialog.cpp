/*
 * Turns an already built and sized widget into a modal child dialog in one pass, with size and
 * window flags settled before the position is worked out and the window shown.
 */
#include "ChildDialog.h"

#include "ScreenFit.h"

#include <QString>
#include <QWidget>

void showChildDialog(QWidget* dialog, const QString& title)
{
    dialog->setWindowFlags((dialog->windowFlags() & ~Qt::WindowMinMaxButtonsHint) | Qt::Dialog);
    dialog->setFixedSize(dialog->size());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(title);
    if (QWidget* opener = dialog->parentWidget()) {
        // Half the size difference centres it: a 400 wide dialog over an 800 wide opener at x 100
        // lands at x 300. A larger dialog gives a negative offset.
        const QPoint over(opener->x() + (opener->width() - dialog->width()) / 2,
                          opener->y() + (opener->height() - dialog->height()) / 2);
        placeOnScreen(dialog, &over);
    }
    dialog->show();
}
