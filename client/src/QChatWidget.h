// The meeting window's right-hand chat column: user list, chat history, input and send button.
#pragma once

#include <QFont>
#include <QString>
#include <QDateTime>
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

    // A user entered the meeting: listed under his SDK display name (his id while the record has
    // none); false (nothing listed) when the SDK has no record of him. One listed already (the
    // list refilled after a reconnection) takes the record's name as it is now.
    bool addUserFromSdk(int userId);
    // The user's SDK record has a name (a newer one): his entry in the list and the messages shown
    // under his id while his name was not known take it. A record without a name changes nothing.
    void followUserName(int userId);
    // A message arrived (`said`: when the SDK told it): headed "我" for the own user, else the
    // sender's display name, else his id until his record comes with a name.
    void showIncomingMessage(int senderId, const QString& text, const QDateTime& said = QDateTime::currentDateTime());
    // The name a received message is stored with: "我", the display name, or empty when the SDK
    // has no name of the sender.
    static QString knownSenderName(int senderId);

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
