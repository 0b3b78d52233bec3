/*
 * Builds the chat column and keeps its user list and message history in step with the SDK's user
 * records. A user is shown under the record's display name or, while there is none, under his id;
 * followUserName later puts the name into both views. Clicks on the button and the Return key are
 * only passed on as signals, so sending is left to whoever connects to them. updateUserList takes
 * names from a second source, the room's expert list, and waits for the answer before it renames
 * anyone.
 */
#include "QChatWidget.h"

#include "CListMsgView.h"
#include "CListUserView.h"
#include "GetAllExperts.h"
#include "QEnterTextEdit.h"
#include "SdkManager.h"

#include <QDateTime>
#include <QDebug>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// The parent owns the label. border-image stretches the picture over the whole label, so `size`
// alone decides how large it appears.
QLabel* PictureLabel(const QSize& size, const char* picture, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(size);
    label->setStyleSheet(QStringLiteral("QLabel{border-image: url(%1);}").arg(QLatin1String(picture)));
    return label;
}

}  // namespace

QChatWidget::QChatWidget(QWidget* parent)
    : QWidget(parent),
      m_userList(new CListUserView(this)),
      m_msgList(new CListMsgView(this)),
      m_input(new QEnterTextEdit(this)),
      m_sendButton(new QPushButton(QStringLiteral("发送"), this)),
      m_limitNotice(new QLabel(this)),
      m_font(QStringLiteral("Microsoft YaHei"), 10)
{
    // The order of the addWidget calls below is the order from top to bottom.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(10);
    setFont(m_font);

    layout->addWidget(PictureLabel(QSize(70, 18), ":/pic/chz", this));
    m_userList->setMaximumHeight(120);
    layout->addWidget(m_userList);
    layout->addWidget(PictureLabel(QSize(55, 15), ":/pic/lt", this));
    layout->addWidget(m_msgList);
    m_msgList->init(m_userList);
    m_input->setFixedHeight(120);
    m_input->setMinimumWidth(100);
    m_input->setStyleSheet(QStringLiteral("QTextEdit { border: none; }"));
    m_input->setPlaceholderText(QStringLiteral("请输入信息"));
    m_input->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_input);
    // What the input cut is said under it, not lost silently.
    m_limitNotice->setText(QStringLiteral("消息最长%1字，超出的部分已删除").arg(QEnterTextEdit::kMaxLineLength));
    m_limitNotice->setStyleSheet(QStringLiteral("QLabel { color: #c0392b; }"));
    m_limitNotice->setWordWrap(true);
    m_limitNotice->hide();
    layout->addWidget(m_limitNotice);
    connect(m_input, &QEnterTextEdit::cutToLimit, m_limitNotice, &QWidget::show);
    // The cut itself changes the text too, but leaves characters behind, so testing for an empty
    // document keeps the notice up after a cut. With the label as context, the connection ends
    // when the label goes.
    connect(m_input, &QTextEdit::textChanged, m_limitNotice, [this] {
        if (m_input->document()->isEmpty()) m_limitNotice->hide();
    });
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    // At least the form's height; a larger font makes it taller.
    m_sendButton->setMinimumHeight(30);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_sendButton);
    layout->addLayout(row);

    connect(m_sendButton, &QPushButton::clicked, this, &QChatWidget::on_pushButton_send_clicked);
}

QChatWidget::~QChatWidget() = default;

void QChatWidget::on_pushButton_send_clicked()
{
    emit pushButton_send_clicked();
}

void QChatWidget::on_chatKeyReturnMsg()
{
    emit chatWidgetKeyReturnMsg();
}

void QChatWidget::test() {}

bool QChatWidget::addUserFromSdk(int userId)
{
    const XV_SDK::UserInfo* user = SdkManager::instance()->userInfo(userId);
    if (!user) return false;
    // The own user joins twice (the meeting's start and the SDK's own entry): listed once, so
    // that one leave takes him off the list.
    if (m_userList->findEntry(user->userId)) {
        qInfo("onUserState: user %d is listed already", user->userId);
        followUserName(user->userId);
        return true;
    }
    const QString name = userDisplayName(*user);
    qInfo().noquote() << QStringLiteral("onUserState NickName = %1").arg(name);
    // A user 1042 without a name is listed as "1042" until followUserName finds one.
    m_userList->addUser(user->userId, name.isEmpty() ? QString::number(user->userId) : name);
    // Lines that arrived before this user was listed may stand under his id; they take the name
    // now.
    if (!name.isEmpty()) m_msgList->nameSender(user->userId, name);
    return true;
}

void QChatWidget::followUserName(int userId)
{
    const XV_SDK::UserInfo* user = SdkManager::instance()->userInfo(userId);
    const QString name = user ? userDisplayName(*user) : QString();
    if (name.isEmpty()) return;
    // The answer of renameAll decides only about the repaint. The messages are named in either
    // case, since some may still stand under the id when the list already has the right name.
    if (m_userList->renameAll(userId, name)) m_userList->viewport()->update();
    m_msgList->nameSender(userId, name);
}

QString QChatWidget::knownSenderName(int senderId)
{
    // Tested before the record, so the own user is "我" even when his record has a display name.
    if (senderId == SdkManager::instance()->getMyUserId()) return QStringLiteral("我");
    if (const XV_SDK::UserInfo* user = SdkManager::instance()->userInfo(senderId)) return userDisplayName(*user);
    return QString();
}

void QChatWidget::showIncomingMessage(int senderId, const QString& text, const QDateTime& said)
{
    const QString name = knownSenderName(senderId);
    if (name.isEmpty()) {
        // The id stands in for the missing name, and only this path passes the extra false, to
        // tell the view that the heading is no real name.
        m_msgList->addMessage(senderId, QString::number(senderId), text, said, false);
        return;
    }
    m_msgList->addMessage(senderId, name, text, said);
}

void QChatWidget::updateUserList(QString sSerAddr, int dRoomId)
{
    QVector<ExpertInfo> experts;
    // The request waits in a local loop, in which the meeting window, and this panel with it, may go.
    QPointer<QChatWidget> self(this);
    // `self` is tested before any member is touched: after the wait `this` may be gone, and then
    // even m_userList must not be read.
    if (!GetAllExperts(sSerAddr, dRoomId, experts) || !self) return;
    bool changed = false;
    for (const ExpertInfo& expert : experts) {
        bool number = false;
        const uint id = expert.Vyn_UserId.toUInt(&number);
        if (!number) {
            // Matching it as 0 would rename nobody rightly.
            qWarning().noquote() << "updateUserList: expert" << expert.NickName << "has no usable Vyn_UserId:"
                                 << expert.Vyn_UserId;
            continue;
        }
        if (m_userList->renameAll(static_cast<int>(id), expert.NickName)) changed = true;
    }
    // One repaint after the loop covers all the renames.
    if (changed) m_userList->viewport()->update();
}
