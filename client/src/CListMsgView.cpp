#include "CListMsgView.h"

#include "CListUserView.h"
#include "msgDelegate.h"

#include <QHeaderView>

CListMsgView::CListMsgView(QWidget* parent) : QTableView(parent) {}

void CListMsgView::init(CListUserView* userList)
{
    m_userList = userList;
    setModel(&m_model);
    setShowGrid(false);
    setStyleSheet(QStringLiteral("selection-background-color:#fdfdfd;selection-color:#000000;"));
    horizontalHeader()->setVisible(false);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    QFont headerFont(QStringLiteral("Microsoft YaHei"), 9);
    headerFont.setBold(true);
    m_delegate = new msgDelegate(headerFont, QStringLiteral(":/pic/zj"), this);
    setItemDelegate(m_delegate);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &QTableView::resizeRowsToContents);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void CListMsgView::addMessage(int senderId, const QString& senderName, const QString& text, const QDateTime& time)
{
    m_model.append(ChatMessageEntry{senderId, senderName, text, time});
    scrollToBottom();
}
