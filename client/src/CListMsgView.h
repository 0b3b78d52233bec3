// The chat history: one row per message, each painted as a bubble. A row is as tall as its
// message needs, measured once after it comes and again only when the column's width or the
// font changes, so that a new line costs its own layout whatever the history holds. Rows are
// measured when the event loop comes round, a slice of them a turn and the newest first, so that
// a burst of long lines leaves the window answering meanwhile and the lines in view right.
#pragma once

#include "msgDataModel.h"

#include <QDateTime>
#include <QString>
#include <QTableView>

#include <deque>
#include <vector>

class CListUserView;
class msgDelegate;

class CListMsgView : public QTableView {
    Q_OBJECT
public:
    explicit CListMsgView(QWidget* parent = nullptr);

    // Takes the user list that headers read names from, and sets the view up.
    void init(CListUserView* userList);
    // A new last row; measured, and the view scrolled to the bottom, when the event loop comes round.
    // `named` false: `senderName` only stands for a name not known yet (see nameSender).
    void addMessage(int senderId, const QString& senderName, const QString& text, const QDateTime& time,
                    bool named = true);
    // The rows added without their sender's name take `name`; each is measured again.
    void nameSender(int senderId, const QString& name);
    // The own lines sent at `since` or later are marked with `mark` (see msgDataModel).
    void markSentSince(int senderId, const QDateTime& since, const QString& mark);

    msgDataModel* messageModel() { return &m_model; }
    msgDelegate* messageDelegate() const { return m_delegate; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Measures the rows not measured yet (all of them at a new width), the newest first, a slice a
    // turn.
    void measureLater();
    // The heights of `rows`, whose text changed, measured again.
    void measureAgain(const std::vector<int>& rows);
    void measureSome();

    CListUserView* m_userList = nullptr;
    msgDataModel m_model;
    msgDelegate* m_delegate = nullptr;
    int m_measuredWidth = -1;     // the width the rows were measured at
    std::deque<bool> m_measured;  // per row, whether it was measured at that width
    int m_unmeasured = 0;         // rows not measured yet
    bool m_measurePending = false;
    bool m_scrollWanted = false;
};
