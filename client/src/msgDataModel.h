// The chat history as a one-column table: one row per shown message, oldest first, the last
// kMaxMessages of them.
#pragma once

#include "ChatMessageEntry.h"

#include <QAbstractTableModel>
#include <QFont>

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

class msgDataModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit msgDataModel(QObject* parent = nullptr);
    ~msgDataModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The lines kept: a flood of lines cannot grow the program without end.
    static constexpr int kMaxMessages = 1000;

    // Appends a new last row; views hear of the insertion. At the limit the oldest row goes first.
    // `named` false: the sender's name was not known, his id stands for it until nameSender.
    void append(const ChatMessageEntry& message, bool named = true);
    // The kept rows of `senderId` appended without his name take `name`; views hear of each.
    // The rows changed, in order. Costs what it changes, not the history.
    std::vector<int> nameSender(int32_t senderId, const QString& name);
    // The own lines (`senderId`'s, shown without a name) sent at `since` or later get `mark`
    // after their text, once; views hear of each. The rows changed. Costs the rows since then.
    std::vector<int> markSentSince(int32_t senderId, const QDateTime& since, const QString& mark);
    // The message of a row, or null outside the table.
    const ChatMessageEntry* message(int row) const;
    const QFont& messageFont() const { return m_font; }

private:
    std::deque<ChatMessageEntry> m_messages;  // ends only: a row's address stays while it is kept
    uint64_t m_dropped = 0;                   // rows taken off the front: a row is its number less this
    // Per sender, the numbers of his rows appended without his name (oldest first).
    std::map<int32_t, std::deque<uint64_t>> m_unnamed;
    QFont m_font;
};
