#include "QEnterTextEdit.h"

#include <QKeyEvent>
#include <QTextCursor>

QEnterTextEdit::QEnterTextEdit(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    // Typed or pasted beyond what one line carries: the excess is cut at once, so what the input
    // shows is what would be sent.
    connect(this, &QTextEdit::textChanged, this, [this] {
        const QString text = toPlainText();
        if (fitsOneLine(text)) return;
        int keep = kMaxLineLength;
        // Never half a character: a surrogate pair stays whole or goes whole.
        if (text.at(keep - 1).isHighSurrogate()) --keep;
        QTextCursor cursor(document());
        cursor.setPosition(keep);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        qWarning("chat input cut to %d characters, the most one line carries", keep);
        emit cutToLimit(keep);
    });
}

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
