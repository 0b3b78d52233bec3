/*
 * Keeps the listed users in m_entries, which owns them, and mirrors them row for row in a Qt item
 * model that the view draws through its delegate. Additions go to the same position in both, while
 * a removal or rename rebuilds the rows from the entries and finds the selected user again by id.
 * A separate kept order, taken from the list on request, lets a user who left come back to the old
 * place.
 */
#include "CListUserView.h"

#include "PlainText.h"
#include "userDelegate.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QIcon>
#include <QStandardItemModel>

#include <algorithm>

namespace {

// The item is unowned until the caller puts it in the model. The id stored under Qt::UserRole is
// what a rebuild matches the selection by.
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

CListUserView::~CListUserView() = default;

// The pointers stay owned by the view: each one dangles once its user is removed or the list is
// cleared.
QList<UserListEntry*> CListUserView::entries() const
{
    QList<UserListEntry*> list;
    for (const auto& entry : m_entries) list.append(entry.get());
    return list;
}

// Only appends, so the old rows must be gone first or every user would show twice.
void CListUserView::rebuildModel()
{
    for (const auto& entry : m_entries) {
        QStandardItem* item = UserItem(*entry);
        item->setIcon(QIcon(QStringLiteral(":/pic/zj")));
        m_model->appendRow(item);
    }
}

// Matches by address, not by id; an entry that isn't listed changes nothing.
void CListUserView::removeEntry(UserListEntry* entry)
{
    const auto position = std::find_if(m_entries.begin(), m_entries.end(),
                                       [entry](const auto& listed) { return listed.get() == entry; });
    if (position == m_entries.end()) return;
    m_entries.erase(position);
    rebuildKeepingSelection();
}

UserListEntry* CListUserView::findEntry(int userId) const
{
    for (const auto& entry : m_entries)
        if (entry->userId == userId) return entry.get();
    return nullptr;
}

QString CListUserView::nameOf(int userId) const
{
    const UserListEntry* entry = findEntry(userId);
    return entry ? entry->name : QString();
}

void CListUserView::addUser(int userId, const QString& name)
{
    // Before the first listed user who followed him in the kept order, else last.
    size_t at = m_entries.size();
    const auto kept = m_keptOrder.find(userId);
    // The insert succeeds once per id after keepOrder, so a second entry with the same id goes
    // last.
    if (kept != m_keptOrder.end() && m_keptTaken.insert(userId).second) {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            // With 5, 7, 9 kept and 5, 9, 12 listed, a returning 7 stops at 9 and takes row 1.
            // Users without a kept rank, such as 12, are passed over.
            const auto other = m_keptOrder.find(m_entries[i]->userId);
            if (other != m_keptOrder.end() && other->second > kept->second) {
                at = i;
                break;
            }
        }
    }
    auto entry = std::make_unique<UserListEntry>(UserListEntry{userId, name, QDateTime::currentDateTime()});
    // A joining user's row has no icon; the delegate draws the picture for every row anyway.
    m_model->insertRow(static_cast<int>(at), UserItem(*entry));
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    viewport()->update();
}

// Ranks count from 0; an id listed twice keeps its first rank.
void CListUserView::keepOrder()
{
    m_keptOrder.clear();
    m_keptTaken.clear();
    for (const auto& entry : m_entries) m_keptOrder.emplace(entry->userId, m_keptOrder.size());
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
    for (const auto& entry : m_entries) {
        if (entry->userId != userId || entry->name == name) continue;
        qInfo().noquote() << entry->name + QStringLiteral(" update Name: ") + name;
        // Every entry with this id is renamed before the single rebuild.
        for (const auto& same : m_entries)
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
    // Nothing was selected, so nothing is restored; likewise no row matches if the selected user
    // has just been removed.
    if (!selected.isValid()) return;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, 0);
        if (index.data(Qt::UserRole) == selected) {
            setCurrentIndex(index);
            return;
        }
    }
}

// Leaves m_entries alone, so the rows can be built again from it.
void CListUserView::clearRows()
{
    m_model->removeRows(0, m_model->rowCount());
}

void CListUserView::clearUsers()
{
    clearRows();
    m_entries.clear();
    m_keptOrder.clear();
    m_keptTaken.clear();
}

void CListUserView::contextMenuEvent(QContextMenuEvent* event)
{
    emit listWidget_userList_customContextMenuRequested(event->globalPos());
}
