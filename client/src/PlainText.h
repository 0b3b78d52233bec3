// Texts that came from other participants (names, chat lines) are shown as they were typed, never
// read as markup.
#pragma once

#include <QString>
#include <QTextDocument>

// A tooltip shows markup-like text as rich text; such text goes escaped inside a paragraph.
inline QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
