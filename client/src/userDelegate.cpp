#include "userDelegate.h"

#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>

userDelegate::userDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize userDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const QVariant hint = index.data(Qt::SizeHintRole);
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
    const qreal s = r.height() - 15;
    const QRect text(static_cast<int>(r.left() + s + 10), static_cast<int>(r.top() + 5),
                     static_cast<int>(r.width() - s - 10), static_cast<int>(r.height() - 5));
    painter->drawPixmap(QPointF(r.left() + 5, text.top()), QPixmap(m_picture));
    painter->setPen(Qt::black);
    painter->drawText(text, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, index.data(Qt::DisplayRole).toString());
    painter->restore();
}
