#include "QEnterTextEdit.h"

#include <QKeyEvent>

QEnterTextEdit::QEnterTextEdit(QWidget* parent) : QTextEdit(parent) {}

void QEnterTextEdit::keyPressEvent(QKeyEvent* event)
{
    event->ignore();
    // Only the main keyboard's Return: the keypad's Enter is Qt::Key_Enter and stays ordinary.
    if (event->key() == Qt::Key_Return) {
        if (!(event->modifiers() & Qt::ControlModifier)) {
            emit chatKeyReturnMsg();
            event->accept();
            return;
        }
        // The edit would ignore Control+Return; plain Return inserts the line break.
        event->accept();
        event->setModifiers(Qt::NoModifier);
    }
    QTextEdit::keyPressEvent(event);
}
