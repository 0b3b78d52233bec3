// The meeting window's chat column on its own: how it is built, the user list as users come
// and go, the history's model and bubbles, the input's keys, and the names it gives messages.
// The SDK's user manager is a small directory of the test's.
#include "CListMsgView.h"
#include "CListUserView.h"
#include "ChatPanelSupport.h"
#include "ClientTestEnv.h"
#include "QChatWidget.h"
#include "QEnterTextEdit.h"
#include "msgDelegate.h"
#include "userDelegate.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTest>
#include <QVBoxLayout>

namespace {

using chattest::ChatPanelFixture;

class ChatPanel : public ChatPanelFixture {};

// A chat history on the screen at 300x400, wired to its user list.
struct ShownHistory {
    CListUserView users;
    CListMsgView history;
    ShownHistory()
    {
        history.init(&users);
        history.resize(300, 400);
        history.show();
    }
};

TEST_F(ChatPanel, IsBuiltAsTheMeetingWindowExpects)
{
    QChatWidget panel;
    auto* layout = qobject_cast<QVBoxLayout*>(panel.layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(3, 3, 3, 3));
    EXPECT_EQ(layout->spacing(), 10);
    EXPECT_EQ(panel.font().family(), "Microsoft YaHei");
    EXPECT_EQ(panel.font().pointSize(), 10);

    ASSERT_EQ(layout->count(), 7);
    auto* users = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
    auto* chat = qobject_cast<QLabel*>(layout->itemAt(2)->widget());
    ASSERT_TRUE(users && chat);
    EXPECT_EQ(users->minimumSize(), QSize(70, 18));
    EXPECT_EQ(users->maximumSize(), QSize(70, 18));
    EXPECT_EQ(users->styleSheet(), "QLabel{border-image: url(:/pic/chz);}");
    EXPECT_EQ(chat->minimumSize(), QSize(55, 15));
    EXPECT_EQ(chat->maximumSize(), QSize(55, 15));
    EXPECT_EQ(chat->styleSheet(), "QLabel{border-image: url(:/pic/lt);}");
    EXPECT_EQ(layout->itemAt(1)->widget(), panel.userList());
    EXPECT_EQ(layout->itemAt(3)->widget(), panel.messageList());
    EXPECT_EQ(layout->itemAt(4)->widget(), panel.input());
    EXPECT_EQ(panel.userList()->maximumHeight(), 120);

    QEnterTextEdit* input = panel.input();
    EXPECT_EQ(input->minimumHeight(), 120);
    EXPECT_EQ(input->maximumHeight(), 120);
    EXPECT_EQ(input->minimumWidth(), 100);
    EXPECT_EQ(input->styleSheet(), "QTextEdit { border: none; }");
    EXPECT_EQ(input->placeholderText(), "请输入信息");
    EXPECT_EQ(input->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // Under the input, hidden until the input cuts what it cannot send.
    EXPECT_EQ(layout->itemAt(5)->widget(), panel.limitNotice());
    EXPECT_TRUE(panel.limitNotice()->isHidden());

    auto* row = qobject_cast<QHBoxLayout*>(layout->itemAt(6)->layout());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->contentsMargins(), QMargins(0, 0, 0, 0));
    ASSERT_EQ(row->count(), 2);
    EXPECT_NE(row->itemAt(0)->spacerItem(), nullptr);
    QPushButton* send = panel.sendButton();
    EXPECT_EQ(row->itemAt(1)->widget(), send);
    EXPECT_EQ(send->text(), "发送");
    EXPECT_EQ(send->minimumHeight(), 30);
    EXPECT_EQ(send->cursor().shape(), Qt::PointingHandCursor);

    // The user list: icon mode, no dragging or editing, its delegate's rows 130 x 30.
    CListUserView* list = panel.userList();
    EXPECT_EQ(list->viewMode(), QListView::IconMode);
    EXPECT_FALSE(list->dragEnabled());
    EXPECT_EQ(list->spacing(), 3);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    auto* people = qobject_cast<userDelegate*>(list->itemDelegate());
    ASSERT_NE(people, nullptr);
    EXPECT_EQ(people->itemSize(), QSize(130, 30));

    // The history: no grid, both headers hidden, rows measured by the view itself (one at a
    // time) and scrolled through by the pixel, one selection.
    CListMsgView* history = panel.messageList();
    history->addMessage(5, "Alice", "hello", QDateTime::currentDateTime());
    EXPECT_FALSE(history->showGrid());
    EXPECT_TRUE(history->horizontalHeader()->isHidden());
    EXPECT_TRUE(history->horizontalHeader()->stretchLastSection());
    EXPECT_TRUE(history->verticalHeader()->isHidden());
    EXPECT_EQ(history->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(history->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    EXPECT_EQ(history->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(history->styleSheet(), "selection-background-color:#fdfdfd;selection-color:#000000;");
    EXPECT_EQ(history->model(), history->messageModel());
    auto* bubbles = qobject_cast<msgDelegate*>(history->itemDelegate());
    ASSERT_NE(bubbles, nullptr);
    EXPECT_EQ(bubbles->headerFont().family(), "Microsoft YaHei");
    EXPECT_EQ(bubbles->headerFont().pointSize(), 9);
    EXPECT_TRUE(bubbles->headerFont().bold());
}

TEST_F(ChatPanel, SendButtonAndReturnAreAnnounced)
{
    QChatWidget panel;
    QSignalSpy sent(&panel, &QChatWidget::pushButton_send_clicked);
    QSignalSpy keyed(&panel, &QChatWidget::chatWidgetKeyReturnMsg);
    QTest::mouseClick(panel.sendButton(), Qt::LeftButton);
    EXPECT_EQ(sent.count(), 1);
    panel.on_chatKeyReturnMsg();
    EXPECT_EQ(keyed.count(), 1);
    panel.test();
    EXPECT_EQ(sent.count(), 1);
}

TEST_F(ChatPanel, InputKeys)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int sends;
        QString text;  // the input's text afterwards
    };
    const Case cases[] = {
        {"Return sends and inserts nothing", Qt::Key_Return, Qt::NoModifier, 1, "ab"},
        {"Control+Return breaks the line", Qt::Key_Return, Qt::ControlModifier, 0, "ab\n"},
        {"keypad Enter is an ordinary key", Qt::Key_Enter, Qt::KeypadModifier, 0, "ab\n"},
        {"a letter is typed", Qt::Key_C, Qt::NoModifier, 0, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QEnterTextEdit input;
        QSignalSpy spy(&input, &QEnterTextEdit::chatKeyReturnMsg);
        input.setPlainText("ab");
        input.moveCursor(QTextCursor::End);
        QTest::keyClick(&input, c.key, c.modifiers);
        EXPECT_EQ(spy.count(), c.sends);
        EXPECT_EQ(input.toPlainText(), c.text);
    }
}

TEST_F(ChatPanel, UserListFollowsJoinsAndLeaves)
{
    directory.Add(5, u"Alice");
    directory.Add(6, u"Bob");
    QChatWidget panel;
    CListUserView* list = panel.userList();
    QStandardItemModel* model = list->userModel();

    // Joined twice: listed once, each row with the id under the user role.
    EXPECT_TRUE(panel.addUserFromSdk(5));
    EXPECT_TRUE(panel.addUserFromSdk(6));
    EXPECT_TRUE(panel.addUserFromSdk(5));
    EXPECT_FALSE(panel.addUserFromSdk(99));  // no record: nothing listed
    EXPECT_EQ(Rows(model), (QStringList{"Alice:5", "Bob:6"}));
    EXPECT_EQ(list->entries().size(), 2);
    EXPECT_TRUE(list->entries()[0]->joinTime.isValid());
    EXPECT_TRUE(log.Has("onUserState NickName = Bob"));
    EXPECT_EQ(list->nameOf(6), "Bob");
    EXPECT_EQ(list->nameOf(7), "");

    // Leaving drops the user's entry; the rows are rebuilt with the picture.
    EXPECT_TRUE(list->removeUser(5));
    EXPECT_EQ(Rows(model), (QStringList{"Bob:6"}));
    EXPECT_FALSE(model->item(0)->icon().isNull());
    EXPECT_FALSE(list->removeUser(42));
    EXPECT_FALSE(list->removeUser(5));
    EXPECT_EQ(Rows(model), (QStringList{"Bob:6"}));
    EXPECT_TRUE(list->removeUser(6));
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(list->entries().isEmpty());
}

// After the meeting was left, the next meeting's first departure must not bring back its users.
TEST_F(ChatPanel, LeavingTheMeetingForgetsItsUsers)
{
    directory.Add(5, u"Alice");
    directory.Add(6, u"Bob");
    QChatWidget panel;
    CListUserView* list = panel.userList();
    panel.addUserFromSdk(5);
    panel.addUserFromSdk(6);
    list->clearUsers();
    EXPECT_EQ(list->userModel()->rowCount(), 0);

    panel.addUserFromSdk(6);
    panel.addUserFromSdk(5);
    EXPECT_TRUE(list->removeUser(6));
    EXPECT_EQ(Rows(list->userModel()), (QStringList{"Alice:5"}));
}

TEST_F(ChatPanel, AUserNameOfAFullRecordIsKeptWhole)
{
    std::u16string name(64, u'名');
    directory.Add(8, name);  // no terminator in the record
    QChatWidget panel;
    ASSERT_TRUE(panel.addUserFromSdk(8));
    EXPECT_EQ(panel.userList()->nameOf(8), QString::fromStdU16String(name));
}

TEST_F(ChatPanel, MessagesAreNamedAfterTheirSender)
{
    directory.Add(5, u"Alice");
    directory.myId = 3;
    QChatWidget panel;
    panel.showIncomingMessage(3, "mine");
    panel.showIncomingMessage(5, "hello");
    panel.showIncomingMessage(77, "from a user who has gone");
    msgDataModel* model = panel.messageList()->messageModel();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->message(0)->senderName, "我");
    EXPECT_EQ(model->message(1)->senderName, "Alice");
    EXPECT_EQ(model->message(2)->senderName, "77");
    EXPECT_EQ(model->message(2)->senderId, 77);
    EXPECT_EQ(model->message(1)->text, "hello");
    EXPECT_TRUE(model->message(1)->time.isValid());
    EXPECT_EQ(model->message(3), nullptr);
}

TEST_F(ChatPanel, HistoryModelRoles)
{
    msgDataModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.append({5, "Alice", "hello", QDateTime::currentDateTime()});
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 1);
    const QModelIndex cell = model.index(0, 0);

    EXPECT_EQ(model.data(cell, Qt::DisplayRole).toString(), "hello");
    EXPECT_EQ(model.data(cell, Qt::EditRole).toString(), "hello");
    EXPECT_EQ(model.data(cell, Qt::DecorationRole).userType(), QMetaType::QIcon);
    EXPECT_EQ(model.data(cell, Qt::TextAlignmentRole).toInt(), 132);
    EXPECT_EQ(model.data(cell, Qt::BackgroundRole).value<QBrush>(), QBrush(QColor(250, 250, 250, 255)));
    for (int role : {int(Qt::ForegroundRole), int(Qt::ToolTipRole), int(Qt::SizeHintRole), int(Qt::UserRole)})
        EXPECT_FALSE(model.data(cell, role).isValid()) << role;
    EXPECT_FALSE(model.data(model.index(1, 0), Qt::DisplayRole).isValid());

    for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
        EXPECT_EQ(model.headerData(0, o, Qt::BackgroundRole).value<QBrush>(), QBrush(QColor(156, 233, 248, 255)));
        EXPECT_EQ(model.headerData(0, o, Qt::ForegroundRole).value<QBrush>(), QBrush(QColor(0, 0, 0, 255)));
        EXPECT_FALSE(model.headerData(0, o, Qt::DisplayRole).isValid());
    }
}

TEST_F(ChatPanel, UserRowSizes)
{
    QChatWidget panel;
    CListUserView* list = panel.userList();
    list->addUser(5, "Alice");
    list->addUser(6, "Bob");
    list->userModel()->item(1)->setData(QSize(40, 50), Qt::SizeHintRole);
    QAbstractItemDelegate* delegate = list->itemDelegate();
    QStyleOptionViewItem option;
    EXPECT_EQ(delegate->sizeHint(option, list->userModel()->index(0, 0)), QSize(130, 30));
    EXPECT_EQ(delegate->sizeHint(option, list->userModel()->index(1, 0)), QSize(40, 50));
    EXPECT_EQ(userDelegate().itemSize(), QSize(185, 60));
}

TEST_F(ChatPanel, BubbleSizesAndHeaders)
{
    directory.myId = 3;
    QChatWidget panel;
    panel.userList()->addUser(5, "Alice");
    CListMsgView* history = panel.messageList();
    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5));
    history->addMessage(3, "", "mine", when);
    history->addMessage(5, "Alice", "hello", when);
    history->addMessage(5, "Alice", QString(400, QChar('x')), when);
    msgDelegate* delegate = history->messageDelegate();
    msgDataModel* model = history->messageModel();

    // Painted with the stored name and the time.
    const QFontMetrics metrics(delegate->headerFont());
    EXPECT_EQ(msgDelegate::paintedHeader(*model->message(1), false, metrics, 1000), "    Alice 01-02 03:04:05");
    EXPECT_EQ(msgDelegate::paintedHeader(*model->message(0), true, metrics, 1000), "    我 01-02 03:04:05");

    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 300, 10);
    option.font = panel.font();
    const QSize own = delegate->sizeHint(option, model->index(0, 0));
    const QSize other = delegate->sizeHint(option, model->index(1, 0));
    const QSize longer = delegate->sizeHint(option, model->index(2, 0));
    EXPECT_EQ(own.width(), 300 - 100 - 2);
    EXPECT_EQ(other.width(), 300 - 2 - 100);
    EXPECT_GT(longer.height(), other.height());  // the long text wraps
    // A name too long to share a line with the time puts the time on a second line; a sender
    // gone (an empty name) adds none.
    history->addMessage(5, QString(60, QChar('N')), "hello", when);
    history->addMessage(77, "", "hello", when);
    const int band = delegate->sizeHint(option, model->index(3, 0)).height() - other.height();
    EXPECT_GE(band, metrics.ascent());
    EXPECT_LE(band, metrics.lineSpacing());
    EXPECT_EQ(delegate->sizeHint(option, model->index(4, 0)), other);

    QStringListModel otherModel({"x"});
    EXPECT_EQ(delegate->sizeHint(option, otherModel.index(0, 0)), QSize(0, 0));
}

// The name has the whole column: beside the time when both fit, else on a line of its own with
// the time under it, cut with "…" only when even the whole line is too narrow; the time stays whole.
TEST_F(ChatPanel, HeadersGiveTheNameTheColumnsWidth)
{
    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5));
    const QString time = "01-02 03:04:05";
    QFont font(QStringLiteral("Microsoft YaHei"), 9);
    font.setBold(true);
    // As that font at Xft.dpi 144: one and a half times the pixels.
    QFont large = font;
    large.setPixelSize(QFontInfo(font).pixelSize() * 3 / 2);
    const QString chinese = QString::fromUtf8("李专家（组长）李专家（组长）李专家（组长）");
    struct Row {
        const char* name;
        QString sender;
        QFont font;
        int width; // 0: just wider than the name's own line
        int lines;
        bool cut;
    };
    const Row rows[] = {
        {"a short name beside the time", "Alice", font, 200, 1, false},
        {"a name too wide to have the time beside it", QString(18, QChar('N')), font, 0, 2, false},
        {"a name wider than the column", QString(60, QChar('N')), font, 200, 2, true},
        {"a long Chinese name", chinese, font, 0, 2, false},
        {"a line break in a name", "two\nlines", font, 400, 1, false},
        {"a larger font", QString::fromUtf8("李专家（组长）"), large, 0, 2, false},
        {"no room even for the name's first letter", "Alice", font, 40, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QFontMetrics metrics(row.font);
        const ChatMessageEntry message{5, row.sender, "hello", when};
        const int width = row.width > 0 ? row.width : metrics.horizontalAdvance("    " + row.sender) + 2;
        const QString header = msgDelegate::paintedHeader(message, false, metrics, width);
        const QStringList lines = header.split('\n');
        ASSERT_EQ(lines.size(), row.lines) << header.toStdString();
        EXPECT_TRUE(lines.front().startsWith("    ")) << header.toStdString();
        EXPECT_TRUE(lines.back().endsWith(" " + time)) << header.toStdString();
        EXPECT_EQ(header.contains(QChar(0x2026)), row.cut) << header.toStdString();
        if (!row.cut) {
            EXPECT_TRUE(header.contains(QString(row.sender).replace('\n', ' '))) << header.toStdString();
        }
        if (width >= metrics.horizontalAdvance("    " + time)) {
            for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
        }
    }

    // Painted: a received bubble with a long name begins right under its two header lines, and
    // the row is as tall as that.
    CListMsgView history;
    CListUserView users;
    history.init(&users);
    history.resize(300, 300);
    history.addMessage(5, QString(60, QChar('N')), "theirs", when);
    history.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
    QApplication::processEvents();
    const QImage picture = history.viewport()->grab().toImage();
    const qreal scale = picture.devicePixelRatio();
    const QRect row = history.visualRect(history.model()->index(0, 0));
    int bubbleTop = -1;
    for (int y = row.top(); y <= row.bottom() && bubbleTop < 0; ++y)
        if ((picture.pixel(int(10 * scale), int(y * scale)) & 0xFFFFFF) == 0xEDEFF0) bubbleTop = y;
    ASSERT_GE(bubbleTop, 0);
    const int headerLine = QFontMetrics(history.messageDelegate()->headerFont()).height();
    EXPECT_GE(bubbleTop - row.top(), headerLine + QFontMetrics(history.messageDelegate()->headerFont()).ascent());
    EXPECT_LE(bubbleTop - row.top(), 2 * headerLine + 2);
}

// A row is measured when it comes and again only when the column's width or the font changes:
// a new line leaves the rows before it as they are.
TEST_F(ChatPanel, RowsAreMeasuredOnceAndAgainWhenTheColumnChanges)
{
    ShownHistory shown;
    CListMsgView& history = shown.history;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
    const QDateTime when = QDateTime::currentDateTime();
    // Rows are measured when the event loop comes round; a scroll bar that comes narrows them.
    auto settle = [] {
        for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    };
    const QString longText(600, QChar('x'));
    history.addMessage(5, "Alice", "hello", when);
    history.addMessage(5, "Alice", longText, when);
    settle();
    auto measured = [&](int row) {
        QStyleOptionViewItem option;
        option.initFrom(&history);
        option.font = history.font();
        option.rect = QRect(0, 0, history.columnWidth(0), 0);
        return history.itemDelegate()->sizeHint(option, history.model()->index(row, 0)).height();
    };
    for (int row : {0, 1}) EXPECT_EQ(history.rowHeight(row), measured(row)) << row;
    EXPECT_GT(history.rowHeight(1), history.rowHeight(0));

    // A height the view did not set survives a new line: nothing before it was measured again.
    const int marked = measured(0) + 13;
    history.setRowHeight(0, marked);
    history.addMessage(5, "Alice", longText, when);
    settle();
    EXPECT_EQ(history.rowHeight(0), marked);
    EXPECT_EQ(history.rowHeight(2), measured(2));
    // The newest line is scrolled into view.
    EXPECT_TRUE(history.viewport()->rect().intersects(history.visualRect(history.model()->index(2, 0))));

    // A narrower column measures every row again: the long lines wrap into more lines.
    const int wide = history.rowHeight(1);
    history.resize(200, 400);
    settle();
    for (int row : {0, 1, 2}) EXPECT_EQ(history.rowHeight(row), measured(row)) << row;
    EXPECT_GT(history.rowHeight(1), wide);

    // So does a larger font.
    const int before = history.rowHeight(1);
    history.setRowHeight(0, marked);
    QFont larger = history.font();
    larger.setPointSize(larger.pointSize() * 2);
    history.setFont(larger);
    settle();
    for (int row : {0, 1, 2}) EXPECT_EQ(history.rowHeight(row), measured(row)) << row;
    EXPECT_GT(history.rowHeight(1), before);
}

// A burst of long lines is measured over several turns, the newest first: the lines in view at
// the bottom are right before the history behind them, and the history is measured whole after.
TEST_F(ChatPanel, ABurstOfLongLinesIsMeasuredNewestFirst)
{
    ShownHistory shown;
    CListMsgView& history = shown.history;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
    const QDateTime when = QDateTime::currentDateTime();
    // Words of varied lengths, as pasted text wraps.
    QString longText;
    for (int word = 0; longText.size() < 2000; ++word)
        longText += QString(1 + word % 11, QChar('a' + word % 26)) + ' ';
    QStyleOptionViewItem option;
    option.initFrom(&history);
    option.font = history.font();
    auto measured = [&](int row) {
        option.rect = QRect(0, 0, history.columnWidth(0), 0);
        return history.rowHeight(row) == history.itemDelegate()->sizeHint(option, history.model()->index(row, 0)).height();
    };
    auto allMeasured = [&] {
        for (int row = 0; row < history.model()->rowCount(); ++row)
            if (!measured(row)) return false;
        return true;
    };
    // Lines enough for the scroll bar first: the burst is measured at the width it leaves.
    for (int line = 0; line < 5; ++line) history.addMessage(5, "Alice", longText, when);
    ASSERT_TRUE(vyntest::ProcessEventsUntil(allMeasured));
    ASSERT_TRUE(history.verticalScrollBar()->isVisible());

    constexpr int kBurst = 300;
    for (int line = 0; line < kBurst; ++line)
        history.addMessage(5, "Alice", QString::number(line) + " " + longText, when);
    // A row not measured yet is at the header's default height, which no long line needs.
    const int unset = history.verticalHeader()->defaultSectionSize();
    const int rows = history.model()->rowCount();
    int turns = 0, olderFirst = -1;
    const bool done = vyntest::ProcessEventsUntil([&] {
        ++turns;
        bool gap = false;
        for (int row = rows - 1; row >= rows - kBurst; --row) {
            if (history.rowHeight(row) == unset)
                gap = true;
            else if (gap && olderFirst < 0)
                olderFirst = row;
        }
        return !gap;
    });
    ASSERT_TRUE(done);
    EXPECT_GT(turns, 1) << "the burst was measured in one turn: it tells nothing of the order";
    EXPECT_EQ(olderFirst, -1) << "row " << olderFirst << " was measured before a newer one";
    EXPECT_TRUE(allMeasured());
    EXPECT_TRUE(history.viewport()->rect().intersects(history.visualRect(history.model()->index(rows - 1, 0))));
}

TEST_F(ChatPanel, ViolationsAreDrawnInRed)
{
    struct Case {
        const char* text;
        bool red;
    };
    const Case cases[] = {
        {"这是违法的", true}, {"违规操作", true}, {"违 法", false}, {"合法合规", false}, {"plain", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(msgDelegate::textColour(QString::fromUtf8(c.text), Qt::black) == QColor(Qt::red), c.red);
        CListMsgView history;
        CListUserView users;
        history.init(&users);
        history.resize(300, 120);
        history.addMessage(5, "Alice", QString::fromUtf8(c.text), QDateTime::currentDateTime());
        history.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
        EXPECT_EQ(chattest::RedPixels(history.viewport()->grab().toImage()) > 0, c.red);
    }
}

TEST_F(ChatPanel, OwnBubblesAreBlueOnTheRightOthersGreyOnTheLeft)
{
    directory.myId = 3;
    CListMsgView history;
    CListUserView users;
    history.init(&users);
    history.resize(300, 200);
    history.addMessage(3, "", "mine", QDateTime::currentDateTime());
    history.addMessage(5, "Alice", "theirs", QDateTime::currentDateTime());
    history.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
    const QImage picture = history.viewport()->grab().toImage();
    const QRect ownRow = history.visualRect(history.model()->index(0, 0));
    const QRect otherRow = history.visualRect(history.model()->index(1, 0));
    const qreal scale = picture.devicePixelRatio();
    auto colourIn = [&](const QRect& rect, QRgb colour) {
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if ((picture.pixel(int(x * scale), int(y * scale)) & 0xFFFFFF) == colour) ++count;
        return count;
    };
    const int third = history.viewport()->width() / 3;
    const QRect ownLeft(ownRow.left(), ownRow.top(), third, ownRow.height());
    const QRect ownRight(ownRow.right() - third, ownRow.top(), third, ownRow.height());
    const QRect otherLeft(otherRow.left(), otherRow.top(), third, otherRow.height());
    const QRect otherRight(otherRow.right() - third, otherRow.top(), third, otherRow.height());
    EXPECT_GT(colourIn(ownRight, 0xC9E7FF), 0);
    EXPECT_EQ(colourIn(ownLeft, 0xC9E7FF), 0);
    EXPECT_GT(colourIn(otherLeft, 0xEDEFF0), 0);
    EXPECT_EQ(colourIn(otherRight, 0xEDEFF0), 0);
}

TEST_F(ChatPanel, ContextMenuOnTheUserListIsAnnounced)
{
    QChatWidget panel;
    QSignalSpy spy(panel.userList(), &CListUserView::listWidget_userList_customContextMenuRequested);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 5), QPoint(104, 205));
    // A mouse's menu request reaches the view through its viewport.
    QApplication::sendEvent(panel.userList()->viewport(), &event);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toPoint(), QPoint(104, 205));
}

TEST_F(ChatPanel, Screenshot)
{
    directory.myId = 3;
    directory.Add(3, u"我自己");
    directory.Add(5, u"王工程师");
    directory.Add(6, u"李专家（组长）");
    QWidget window;
    window.resize(320, 720);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QChatWidget(&window);
    layout->addWidget(panel);
    for (int id : {3, 5, 6}) panel->addUserFromSdk(id);
    panel->showIncomingMessage(5, "大家好，画面清楚吗？");
    panel->showIncomingMessage(3, "很清楚，可以开始了。");
    panel->showIncomingMessage(6, "提醒：不要在会上讨论违规内容。");
    panel->showIncomingMessage(77, "一位已离开的用户留下的一条比较长的消息，用来看看气泡里的文字怎样换行。");
    panel->input()->setPlainText("正在输入…");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    EXPECT_TRUE(vyntest::SaveWidgetScreenshot(&window, "chat_panel"));
    // At the program's style nothing in it is cut (the list and history scroll theirs).
    vyntest::ProgramStyle style;
    QApplication::processEvents();
    const QStringList faults = vyntest::LayoutFaults(&window);
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
}

}  // namespace
