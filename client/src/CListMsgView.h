// The chat history: one row per message, each painted as a bubble; rows follow their contents.
#pragma once

#include "msgDataModel.h"

#include <QDateTime>
#include <QString>
#include <QTableView>

class CListUserView;
class msgDelegate;

class CListMsgView : public QTableView {
    Q_OBJECT
public:
    explicit CListMsgView(QWidget* parent = nullptr);

    // Takes the user list that headers read names from, and sets the view up.
    void init(CListUserView* userList);
    // A new last row, then scrolled to the bottom.
    void addMessage(int senderId, const QString& senderName, const QString& text, const QDateTime& time);

    msgDataModel* messageModel() { return &m_model; }
    msgDelegate* messageDelegate() const { return m_delegate; }

private:
    CListUserView* m_userList = nullptr;
    msgDataModel m_model;
    msgDelegate* m_delegate = nullptr;
};
