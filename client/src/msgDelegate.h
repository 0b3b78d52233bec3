// Paints the chat history as speech bubbles: own messages on the right in blue under "我",
// the others on the left in grey under the sender's name; texts with "违规" or "违法" in red.
#pragma once

#include "ChatMessageEntry.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <QStyledItemDelegate>

class msgDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    msgDelegate(const QFont& headerFont, const QString& picture, QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The header painted above the bubble, one line of at most `width`: the name stored with the
    // message ("我" for own ones) after four blanks that leave room for the picture, cut with "…"
    // where it does not fit, and the time always whole.
    static QString paintedHeader(const ChatMessageEntry& message, bool own, const QFontMetrics& metrics, int width);
    // Red for a text that speaks of a violation, else `normal`.
    static QColor textColour(const QString& text, const QColor& normal);

    const QFont& headerFont() const { return m_headerFont; }

private:
    QFont m_headerFont;
    QString m_picture;
};
