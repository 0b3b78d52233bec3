// The meeting window's right-hand chat column: user list, chat history, input and send button.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

class CListMsgView;
class CListUserView;
class QEnterTextEdit;
class QFont;
class QLabel;
class QPushButton;

class QChatWidget : public QWidget {
    Q_OBJECT
public:
    explicit QChatWidget(QWidget* parent = nullptr);
    ~QChatWidget() override;

    CListUserView* userList() const { return m_userList; }
    CListMsgView* messageList() const { return m_msgList; }
    QEnterTextEdit* input() const { return m_input; }
    QPushButton* sendButton() const { return m_sendButton; }
    // The line under the input saying that text beyond the limit was removed; shown until the
    // input is emptied.
    QLabel* limitNotice() const { return m_limitNotice; }

    // A user entered the meeting: listed under his SDK display name; false (nothing listed)
    // when the SDK has no record of him.
    bool addUserFromSdk(int userId);
    // A message arrived: headed "我" for the own user, else the sender's display name, else his id.
    void showIncomingMessage(int senderId, const QString& text);
    // The name a received message is stored with.
    static QString senderNameFor(int senderId);

signals:
    void pushButton_send_clicked();
    void chatWidgetKeyReturnMsg();

public slots:
    void on_pushButton_send_clicked();
    void on_chatKeyReturnMsg();
    // Renames listed users after the room's expert list; an unusable answer keeps every name.
    void updateUserList(QString sSerAddr, int dRoomId);
    void test();

private:
    CListUserView* m_userList;
    CListMsgView* m_msgList;
    QEnterTextEdit* m_input;
    QPushButton* m_sendButton;
    QLabel* m_limitNotice;
    QFont m_font;
};
