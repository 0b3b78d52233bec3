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
        int keep = 0;
        int bytes = 0;
        while (keep < text.size()) {
            const int step = text.at(keep).isHighSurrogate() && keep + 1 < text.size() ? 2 : 1;
            const int more = lineBytes(text.mid(keep, step));
            if (bytes + more > kMaxLineBytes) break;
            bytes += more;
            keep += step;
        }
        QTextCursor cursor(document());
        cursor.setPosition(keep);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        qWarning("chat input cut to %d characters, the most one line carries", keep);
    });
}

int QEnterTextEdit::lineBytes(const QString& text)
{
    int bytes = text.toUtf8().size();
    for (const QChar c : text) {
        if (c == QLatin1Char('&')) bytes += 4;
        else if (c == QLatin1Char('<') || c == QLatin1Char('>')) bytes += 3;
        else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) bytes += 5;
    }
    return bytes;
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
