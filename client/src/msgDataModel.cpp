#include "msgDataModel.h"

#include <QBrush>
#include <QColor>
#include <QIcon>

msgDataModel::msgDataModel(QObject* parent) : QAbstractTableModel(parent) {}

msgDataModel::~msgDataModel() = default;

int msgDataModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_messages.size());
}

int msgDataModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

const ChatMessageEntry* msgDataModel::message(int row) const
{
    return row >= 0 && row < static_cast<int>(m_messages.size()) ? &m_messages[static_cast<size_t>(row)] : nullptr;
}

QVariant msgDataModel::data(const QModelIndex& index, int role) const
{
    const ChatMessageEntry* entry = index.isValid() ? message(index.row()) : nullptr;
    if (!entry) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return entry->text;
    case Qt::DecorationRole:
        if (index.column() == 0) return QIcon(QStringLiteral(":/Icon/rc/%1").arg(QStringLiteral("fangkuai.svg")));
        return QVariant();
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::BackgroundRole:
        return QBrush(QColor(250, 250, 250, 255));
    default:
        return QVariant();
    }
}

QVariant msgDataModel::headerData(int, Qt::Orientation, int role) const
{
    switch (role) {
    case Qt::BackgroundRole:
        return QBrush(QColor(156, 233, 248, 255));
    case Qt::ForegroundRole:
        return QBrush(QColor(0, 0, 0, 255));
    default:
        return QVariant();
    }
}

void msgDataModel::append(const ChatMessageEntry& message)
{
    if (static_cast<int>(m_messages.size()) >= kMaxMessages) {
        const int drop = static_cast<int>(m_messages.size()) - kMaxMessages + 1;
        beginRemoveRows(QModelIndex(), 0, drop - 1);
        m_messages.erase(m_messages.begin(), m_messages.begin() + drop);
        endRemoveRows();
    }
    const int row = static_cast<int>(m_messages.size());
    beginInsertRows(QModelIndex(), row, row);
    m_messages.push_back(message);
    endInsertRows();
}
