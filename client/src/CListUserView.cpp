#include "CListUserView.h"

#include "PlainText.h"
#include "userDelegate.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QIcon>
#include <QStandardItemModel>

namespace {

QStandardItem* UserItem(const UserListEntry& entry)
{
    auto* item = new QStandardItem(entry.name);
    item->setData(entry.userId, Qt::UserRole);
    item->setToolTip(plainToolTip(entry.name));
    return item;
}

}  // namespace

CListUserView::CListUserView(QWidget* parent)
    : QListView(parent), m_model(new QStandardItemModel(this)), m_delegate(new userDelegate(this))
{
    setModel(m_model);
    setViewMode(QListView::IconMode);
    setDragEnabled(false);
    m_delegate->setItemSize(QSize(130, 30));
    setItemDelegate(m_delegate);
    setSpacing(3);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

CListUserView::~CListUserView()
{
    qDeleteAll(m_entries);
}

void CListUserView::rebuildModel()
{
    for (const UserListEntry* entry : m_entries) {
        QStandardItem* item = UserItem(*entry);
        item->setIcon(QIcon(QStringLiteral(":/pic/zj")));
        m_model->appendRow(item);
    }
}

void CListUserView::removeEntry(UserListEntry* entry)
{
    const int position = m_entries.indexOf(entry);
    if (position < 0) return;
    delete m_entries.takeAt(position);
    rebuildKeepingSelection();
}

UserListEntry* CListUserView::findEntry(int userId) const
{
    for (UserListEntry* entry : m_entries)
        if (entry->userId == userId) return entry;
    return nullptr;
}

QString CListUserView::nameOf(int userId) const
{
    const UserListEntry* entry = findEntry(userId);
    return entry ? entry->name : QString();
}

void CListUserView::addUser(int userId, const QString& name)
{
    auto* entry = new UserListEntry{userId, name, QDateTime::currentDateTime()};
    m_entries.append(entry);
    // A joining user's row has no icon; the delegate draws the picture for every row anyway.
    m_model->appendRow(UserItem(*entry));
    viewport()->update();
}

bool CListUserView::removeUser(int userId)
{
    UserListEntry* entry = findEntry(userId);
    if (entry) removeEntry(entry);
    viewport()->update();
    return entry != nullptr;
}

bool CListUserView::renameAll(int userId, const QString& name)
{
    for (const UserListEntry* entry : m_entries) {
        if (entry->userId != userId || entry->name == name) continue;
        qInfo().noquote() << entry->name + QStringLiteral(" update Name: ") + name;
        for (UserListEntry* same : m_entries)
            if (same->userId == userId) same->name = name;
        rebuildKeepingSelection();
        return true;
    }
    return false;
}

void CListUserView::rebuildKeepingSelection()
{
    // The host's actions apply to the selected user: a refresh must not move them to another.
    const QVariant selected = currentIndex().data(Qt::UserRole);
    clearRows();
    rebuildModel();
    if (!selected.isValid()) return;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, 0);
        if (index.data(Qt::UserRole) == selected) {
            setCurrentIndex(index);
            return;
        }
    }
}

void CListUserView::clearRows()
{
    m_model->removeRows(0, m_model->rowCount());
}

void CListUserView::clearUsers()
{
    clearRows();
    qDeleteAll(m_entries);
    m_entries.clear();
}

void CListUserView::contextMenuEvent(QContextMenuEvent* event)
{
    emit listWidget_userList_customContextMenuRequested(event->globalPos());
}
