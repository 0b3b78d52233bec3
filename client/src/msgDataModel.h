// The chat history as a one-column table: one row per shown message, oldest first, the last
// kMaxMessages of them.
#pragma once

#include "ChatMessageEntry.h"

#include <QAbstractTableModel>
#include <QFont>

#include <deque>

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
    void append(const ChatMessageEntry& message);
    // The message of a row, or null outside the table.
    const ChatMessageEntry* message(int row) const;
    const QFont& messageFont() const { return m_font; }

private:
    std::deque<ChatMessageEntry> m_messages;  // ends only: a row's address stays while it is kept
    QFont m_font;
};
