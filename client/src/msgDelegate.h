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

    // The header painted above the bubble within `width`: after four blanks that leave room for
    // the picture, the name stored with the message ("我" for own ones) and the time. When both do
    // not fit one line, the name takes a line of its own (cut with "…" only where even that is too
    // narrow) and the time, always whole, the next.
    static QString paintedHeader(const ChatMessageEntry& message, bool own, const QFontMetrics& metrics, int width);
    // The room a header has in a column of that width: all of it, bar the margins.
    static int headerWidth(int columnWidth);
    // Red for a text that speaks of a violation, else `normal`.
    static QColor textColour(const QString& text, const QColor& normal);

    const QFont& headerFont() const { return m_headerFont; }

private:
    // Where a header's lines lie, from (0, 0).
    QRect headerRect(const QString& header) const;

    QFont m_headerFont;
    QString m_picture;
};
