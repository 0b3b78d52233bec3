// The chat panel's list of the users in the meeting, in joining order. Each row's user id is
// under the user role (256).
#pragma once

#include "UserListEntry.h"

#include <QList>
#include <QListView>
#include <QPoint>

#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

class QStandardItemModel;
class userDelegate;

class CListUserView : public QListView {
    Q_OBJECT
public:
    explicit CListUserView(QWidget* parent = nullptr);
    ~CListUserView() override;

    QStandardItemModel* userModel() const { return m_model; }
    // The entries in list order; the list keeps them.
    QList<UserListEntry*> entries() const;

    // One row per entry in list order, each with the user picture.
    void rebuildModel();
    // Drops the first list position holding `entry` (and the entry), then rebuilds the rows.
    void removeEntry(UserListEntry* entry);
    // The name of the first entry of that user, or empty.
    QString nameOf(int userId) const;
    // The first entry of that user, or null.
    UserListEntry* findEntry(int userId) const;

    // A user joined: a new last entry and row, also when he is listed already. One of the
    // order kept by keepOrder comes back to his place in it instead.
    void addUser(int userId, const QString& name);
    // The list's order now (the connection is lost: everyone leaves and enters again in the
    // server's order); each user of it who joins again takes his place back once.
    void keepOrder();
    // A user left: his first entry goes; false when he was not listed.
    bool removeUser(int userId);
    // Gives every entry of that user `name` when the first of them is named otherwise, then
    // rebuilds the rows; whether a name changed.
    bool renameAll(int userId, const QString& name);
    // The meeting was left: rows and entries go, so a later rebuild brings back no one of it.
    void clearUsers();

signals:
    void listWidget_userList_customContextMenuRequested(const QPoint& pos);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void clearRows();
    // Rows again from the entries; the selected user, if still listed, stays selected.
    void rebuildKeepingSelection();

    QStandardItemModel* m_model;
    std::vector<std::unique_ptr<UserListEntry>> m_entries;
    std::unordered_map<int, size_t> m_keptOrder; // user id -> place in the order kept
    std::set<int> m_keptTaken;    // those of them who came back to their place
    userDelegate* m_delegate;
};
