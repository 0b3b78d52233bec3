/*
 * Sizes and paints one row of the user list. sizeHint prefers a size stored in the item and falls
 * back on the delegate's own, while paint works from the rectangle the view hands it, drawing
 * background, picture and name in that order.
 */
#include "userDelegate.h"

#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>

userDelegate::userDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize userDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const QVariant hint = index.data(Qt::SizeHintRole);
    // The exact type is asked for too, so a value merely convertible to a size does not count.
    if (hint.canConvert<QSize>() && hint.userType() == QMetaType::QSize) return hint.toSize();
    return m_itemSize;
}

void userDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || !qobject_cast<const QStandardItemModel*>(index.model())) return;
    painter->save();
    QRectF r(option.rect);
    r.setWidth(r.width() - 1);
    r.setHeight(r.height() - 1);
    // Space kept for the picture, following the row's height: a 185 by 60 row gives s = 59 - 15 =
    // 44, so the name starts at 54 and has 130 pixels.
    const qreal s = r.height() - 15;
    const QRect text(static_cast<int>(r.left() + s + 10), static_cast<int>(r.top() + 5),
                     static_cast<int>(r.width() - s - 10), static_cast<int>(r.height() - 5));
    // The selected user is the one the host's actions apply to: shown.
    const bool selected = option.state & QStyle::State_Selected;
    // Filled first, or it would cover the picture and the name.
    if (selected) painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
    painter->drawPixmap(QPointF(r.left() + 5, text.top()), QPixmap(m_picture));
    painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : QColor(Qt::black));
    // One line; a long name is cut with "…" and whole in the row's tooltip.
    const QString name = painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width());
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    painter->restore();
}
