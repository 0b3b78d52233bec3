// Paints one user of the chat panel's user list: the user picture, then the name beside it.
#pragma once

#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

class userDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit userDelegate(QObject* parent = nullptr);

    void setItemSize(const QSize& size) { m_itemSize = size; }
    QSize itemSize() const { return m_itemSize; }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QString m_picture = QStringLiteral(":/pic/zj");
    QSize m_itemSize{185, 60};
};
