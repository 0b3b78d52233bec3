/*
 * Keeps the chat lines in a deque and serves them to views, one per row. Rows shift whenever the
 * front is dropped, so append records unnamed lines by a lasting number, and nameSender turns that
 * number back into a row through m_dropped. nameSender and markSentSince edit entries in place and
 * announce each changed row, so that views refresh it.
 */
#include "msgDataModel.h"

#include <QBrush>
#include <QColor>
#include <QIcon>

msgDataModel::msgDataModel(QObject* parent) : QAbstractTableModel(parent) {}

msgDataModel::~msgDataModel() = default;

int msgDataModel::rowCount(const QModelIndex& parent) const
{
    // Rows hang under the invalid root index only; a valid parent is a cell, and cells have no
    // children.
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

void msgDataModel::append(const ChatMessageEntry& message, bool named)
{
    if (static_cast<int>(m_messages.size()) >= kMaxMessages) {
        // With 1000 lines kept this is 1000 - 1000 + 1 = 1: row 0 goes and the new line becomes
        // row 999.
        const int drop = static_cast<int>(m_messages.size()) - kMaxMessages + 1;
        beginRemoveRows(QModelIndex(), 0, drop - 1);
        m_messages.erase(m_messages.begin(), m_messages.begin() + drop);
        m_dropped += static_cast<uint64_t>(drop);
        endRemoveRows();
    }
    const int row = static_cast<int>(m_messages.size());
    if (!named) {
        std::deque<uint64_t>& rows = m_unnamed[message.senderId];
        // Rows gone from the front are forgotten here too: a sender never named keeps no more than the history.
        while (!rows.empty() && rows.front() < m_dropped) rows.pop_front();
        // The number outlives later removals: with 3 rows dropped, row 5 is number 8; after 2 more
        // drops, 8 - 5 finds it at row 3.
        rows.push_back(m_dropped + static_cast<uint64_t>(row));
    }
    beginInsertRows(QModelIndex(), row, row);
    m_messages.push_back(message);
    endInsertRows();
}

std::vector<int> msgDataModel::nameSender(int32_t senderId, const QString& name)
{
    std::vector<int> changed;
    const auto found = m_unnamed.find(senderId);
    if (found == m_unnamed.end()) return changed;
    for (uint64_t number : found->second) {
        // Already dropped. The test must come before the subtraction, which is unsigned and would
        // wrap.
        if (number < m_dropped) continue;
        const int row = static_cast<int>(number - m_dropped);
        if (row >= static_cast<int>(m_messages.size())) continue;
        m_messages[static_cast<size_t>(row)].senderName = name;
        changed.push_back(row);
        const QModelIndex at = index(row, 0);
        emit dataChanged(at, at);
    }
    // Forgotten once named: a further call changes nothing until append adds another unnamed line
    // of this sender.
    m_unnamed.erase(found);
    return changed;
}

std::vector<int> msgDataModel::markSentSince(int32_t senderId, const QDateTime& since, const QString& mark)
{
    std::vector<int> changed;
    for (int row = static_cast<int>(m_messages.size()) - 1; row >= 0; --row) {
        ChatMessageEntry& entry = m_messages[static_cast<size_t>(row)];
        // Going back from the newest line, the first older one ends the walk, which relies on
        // times not decreasing down the table.
        if (entry.time < since) break;
        if (entry.senderId != senderId || !entry.senderName.isEmpty() || entry.text.endsWith(mark)) continue;
        entry.text += mark;
        // The walk meets rows in descending order; inserting at the front returns them ascending.
        changed.insert(changed.begin(), row);
        const QModelIndex at = index(row, 0);
        emit dataChanged(at, at);
    }
    return changed;
}
