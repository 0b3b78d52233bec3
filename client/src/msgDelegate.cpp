/*
 * Lays out and paints one chat line as a header over a rounded bubble. sizeHint and paint both
 * fetch the entry through MessageOf and build the header with the same font, paintedHeader and
 * headerWidth, so a header that breaks into two lines is also measured as two. Comparing the
 * sender's id with the SDK's user id decides the side, the name shown and the bubble's colour.
 * paint works out its layout afresh and needs no earlier sizeHint.
 */
#include "msgDelegate.h"

#include "SdkManager.h"
#include "msgDataModel.h"

#include <QBrush>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

constexpr int kWrapAnywhere = Qt::TextWrapAnywhere;

// Null when the index is invalid or its model is of another class, such as a proxy; sizeHint then
// gives an empty size and paint draws nothing.
const ChatMessageEntry* MessageOf(const QModelIndex& index)
{
    const auto* model = qobject_cast<const msgDataModel*>(index.model());
    return model && index.isValid() ? model->message(index.row()) : nullptr;
}

bool IsOwn(const ChatMessageEntry& message)
{
    return message.senderId == SdkManager::instance()->getMyUserId();
}

}  // namespace

msgDelegate::msgDelegate(const QFont& headerFont, const QString& picture, QObject* parent)
    : QStyledItemDelegate(parent), m_headerFont(headerFont), m_picture(picture)
{
}

QString msgDelegate::paintedHeader(const ChatMessageEntry& message, bool own, const QFontMetrics& metrics, int width)
{
    const QString lead = QStringLiteral("    ");
    const QString time = message.time.toString(QStringLiteral("MM-dd hh:mm:ss"));
    // A line break of the name's own would push the text under a line nobody measured.
    QString name = own ? QStringLiteral("我") : message.senderName;
    name.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QString oneLine = lead + name + QLatin1Char(' ') + time;
    if (metrics.horizontalAdvance(oneLine) <= width) return oneLine;
    // The name alone has the whole width; only a name wider than that is cut.
    const int room = std::max(0, width - metrics.horizontalAdvance(lead));
    // The second line repeats the four blanks, so the time starts level with the name.
    return lead + metrics.elidedText(name, Qt::ElideRight, room) + QLatin1Char('\n') + lead + time;
}

int msgDelegate::headerWidth(int columnWidth)
{
    // A received header begins 4 pixels in; both keep 2 pixels from the right edge.
    return std::max(0, columnWidth - 6);
}

QRect msgDelegate::headerRect(const QString& header) const
{
    // The bounding area is far larger than a header needs, so nothing wraps here: a line ends only
    // at the break paintedHeader put in.
    return QFontMetrics(m_headerFont).boundingRect(QRect(0, 0, 0xFFFFFF, 0xFFFFFF), Qt::AlignLeft | Qt::AlignTop, header);
}

QColor msgDelegate::textColour(const QString& text, const QColor& normal)
{
    if (text.contains(QStringLiteral("违规")) || text.contains(QStringLiteral("违法"))) return Qt::red;
    return normal;
}

QSize msgDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ChatMessageEntry* message = MessageOf(index);
    if (!message) return QSize(0, 0);
    QRect r = option.rect;
    const int w = r.width();
    // In a column 300 wide either side leaves 198 pixels for the text: 300 - 100 - 2.
    if (IsOwn(*message))
        r.adjust(w / 3, 2, -2, -1);
    else
        r.adjust(2, 2, -(w / 3), -1);
    const QString header = paintedHeader(*message, IsOwn(*message), QFontMetrics(m_headerFont), headerWidth(w));
    const int headerHeight = headerRect(header).height();
    const int text = QFontMetrics(option.font).boundingRect(r, kWrapAnywhere, message->text).height();
    // A header 16 high over text 32 high gives 16 + 4 + 32 + 8 = 60.
    return QSize(r.width(), headerHeight + 4 + text + 8);
}

void msgDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ChatMessageEntry* message = MessageOf(index);
    if (!message) return;
    // The cast holds because MessageOf returned an entry, which it does only for a msgDataModel.
    const auto* model = static_cast<const msgDataModel*>(index.model());
    const bool own = IsOwn(*message);
    QRect r = option.rect;
    const int w = r.width();
    if (own)
        r.adjust(w / 3, 0, -2, 0);
    else
        r.adjust(0, 0, -(w / 3), 0);

    painter->save();
    // The model leaves the text colour unset: black then.
    const QVariant foreground = index.data(Qt::ForegroundRole);
    const QColor textColor = foreground.canConvert<QBrush>() && foreground.userType() != QMetaType::UnknownType
                                 ? foreground.value<QBrush>().color()
                                 : QColor(Qt::black);
    painter->setPen(textColor);
    // Kept because the header font replaces it now, while the message text below is drawn in the
    // view's own font.
    const QFont previousFont = painter->font();
    painter->setFont(m_headerFont);

    const QString header = paintedHeader(*message, own, QFontMetrics(m_headerFont), headerWidth(w));
    // Only the vertical place is set here; each branch below picks its own x.
    const QRect h = headerRect(header).translated(0, r.y());
    const QPixmap picture(m_picture);
    QColor bubble;
    if (own) {
        // Puts the header's right edge 2 pixels from the column's: 300 wide with a header of 120
        // gives x = 178, ending at 298.
        const int x = option.rect.x() + w - 2 - h.width();
        painter->drawPixmap(x, h.y(), picture);
        painter->drawText(QRect(x, h.y(), h.width(), h.height()), Qt::AlignRight | Qt::AlignTop, header);
        bubble = QColor(0xC9E7FF);
    } else {
        painter->drawPixmap(4, r.y(), picture);
        painter->drawText(QRect(4, r.y(), h.width(), h.height()), Qt::AlignLeft | Qt::AlignTop, header);
        bubble = QColor(0xEDEFF0);
    }

    // Starts the text below the taller of picture and header: 20 and 16 move the top down by 25.
    // The bottom stays, so r is now what remains of the row.
    r.setTop(r.top() + std::max(picture.height(), h.height()) + 5);
    const QRect t = QFontMetrics(model->messageFont()).boundingRect(r, kWrapAnywhere, message->text);
    painter->setPen(Qt::white);
    painter->setBrush(bubble);
    // An own bubble hugs the right: with r from 100, 198 wide, and text 60 wide, it starts at 100
    // + 198 - 60 - 20 = 218 and ends at 298.
    const int bubbleX = own ? r.x() + r.width() - t.width() - 20 : 0;
    painter->drawRoundedRect(QRect(bubbleX, r.y() - 5, t.width() + 20, r.height() + 5), 5, 5);

    // The text comes after the bubble, whose fill would otherwise cover it.
    painter->setPen(textColour(message->text, textColor));
    painter->setFont(previousFont);
    painter->drawText(r, kWrapAnywhere | (own ? Qt::AlignRight : Qt::AlignLeft), message->text);
    painter->restore();
}
