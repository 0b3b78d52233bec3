// The windows on the screen the test runs on (VYN_TEST_SCREEN, VYN_TEST_SCALE): each opens on the
// usable part of the screen with its title bar, toolbar and send button reachable, and names that
// do not fit their places are cut with "…" and shown whole in a tooltip, never read as markup.
// Pictures are taken from the X display, as the user sees it.
#include "CListUserView.h"
#include "ClientLoginServers.h"
#include "ClientStart.h"
#include "ClientTestEnv.h"
#include "HostProcess.h"
#include "LayoutCheck.h"
#include "LoginPages.h"
#include "LoginSetting.h"
#include "LoginWidget.h"
#include "QChatWidget.h"
#include "QEnterTextEdit.h"
#include "CListMsgView.h"
#include "msgDataModel.h"
#include "msgDelegate.h"
#include "ScreenFit.h"
#include "FontScale.h"
#include "SdkEvents.h"
#include "SdkManager.h"
#include "UiManager.h"
#include "VoiceLabl.h"
#include "WindowOverFakes.h"
#include "XvpConnectionTestControl.h"
#include "ui_MeetingWidget.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Last: X11's macros clash with the names of the headers above.
#include "XvfbServer.h"
#undef Status
#undef None
#undef Bool
#include "PanelCapture.h"

namespace {

using namespace roomtest;

// "1280x720", "1920x1080_x1.5" or "1280x720_dpi144": the screen in the pictures' names.
std::string ScreenTag()
{
    const char* size = std::getenv("VYN_TEST_SCREEN");
    const char* scale = std::getenv("VYN_TEST_SCALE");
    const char* dpi = std::getenv("VYN_TEST_DPI");
    std::string tag = size && *size ? size : "1280x720";
    if (scale && *scale) tag += std::string("_x") + scale;
    if (dpi && *dpi) tag += std::string("_dpi") + dpi;
    return tag;
}

// The whole X screen as a picture in the test output.
bool SaveScreen(const std::string& name)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const int screen = DefaultScreen(display);
    const vyntest::WindowCapture capture = vyntest::GrabWindow(display, DefaultRootWindow(display),
                                                               DisplayWidth(display, screen), DisplayHeight(display, screen));
    XCloseDisplay(display);
    if (capture.rgb.empty()) return false;
    const QImage image(capture.rgb.data(), capture.width, capture.height, capture.width * 3, QImage::Format_RGB888);
    return image.save(QString::fromStdString(vyntest::ArtefactDir() + "/" + name + "_" + ScreenTag() + ".png"), "PNG");
}

QRect Available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Where `widget` lies on the screen, in the application's coordinates.
QRect OnScreen(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

::testing::AssertionResult LiesOnScreen(const QWidget* widget, const char* what)
{
    const QRect where = widget == widget->window() ? widget->frameGeometry() : OnScreen(widget);
    if (Available().contains(where)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " at (" << where.x() << "," << where.y() << ") " << where.width()
                                         << "x" << where.height() << " is not within the screen's " << Available().width()
                                         << "x" << Available().height();
}

TEST(ScreenFit, FramesStayWithinTheAvailableAreaAsATable)
{
    struct Row {
        const char* name;
        QRect available;
        QMargins margins;
        QSize size, minimum;
        QPoint wanted; // (-1,-1): none
        QRect frame;
    };
    const Row rows[] = {
        {"fits: centred", {0, 0, 1600, 1024}, {}, {400, 300}, {}, {-1, -1}, {600, 362, 400, 300}},
        {"form larger than a laptop screen", {0, 0, 1280, 720}, {}, {1306, 783}, {934, 381}, {-1, -1}, {0, 0, 1280, 720}},
        {"a title bar counts", {0, 0, 1280, 720}, {0, 30, 0, 0}, {1306, 783}, {934, 381}, {-1, -1}, {0, 0, 1280, 720}},
        {"a small titled window: its frame begins where it is centred", {0, 0, 1280, 720}, {0, 30, 0, 0}, {400, 300}, {}, {-1, -1}, {440, 210, 400, 330}},
        {"panel at the top", {0, 27, 1280, 693}, {}, {1306, 783}, {934, 381}, {-1, -1}, {0, 27, 1280, 693}},
        {"minimum wins over the screen", {0, 0, 800, 300}, {}, {1306, 783}, {934, 381}, {-1, -1}, {0, 0, 934, 381}},
        {"over an opener near the edge", {0, 0, 1280, 720}, {}, {400, 300}, {}, {1000, 550}, {880, 420, 400, 300}},
        {"over an opener above and left", {0, 0, 1280, 720}, {}, {400, 300}, {}, {-50, -20}, {0, 0, 400, 300}},
        {"second screen", {1280, 0, 1920, 1080}, {}, {400, 300}, {}, {1300, 10}, {1300, 10, 400, 300}},
    };
    for (const Row& row : rows) {
        const QPoint* wanted = row.wanted == QPoint(-1, -1) ? nullptr : &row.wanted;
        EXPECT_EQ(fittedFrame(row.available, row.margins, row.size, row.minimum, wanted), row.frame) << row.name;
    }
}

class ClientScreen : public meetingtest::WindowOverFakes {
protected:
    void SetUp() override
    {
        WindowOverFakes::SetUp();
        InitProgramResources();
        LoginWidget::setLoginConfigDir(QString::fromStdString(folder.path()));
    }
    void TearDown() override
    {
        delete login.data();
        QApplication::processEvents();
        LoginWidget::setLoginConfigDir(QString());
        WindowOverFakes::TearDown();
    }
    static void Exposed(QWidget* window)
    {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QApplication::processEvents();
    }

    vyntest::ClientTestFolder folder{"client_screen"};
    vyntest::ModalBoxWatcher boxes;
    vyntest::ProgramStyle style;
    QPointer<LoginWidget> login;
};

TEST_F(ClientScreen, LoginAndSettingsWindowsOpenOnTheScreen)
{
    login = UiManager::GetInstance()->loginWidget();
    login->show();
    Exposed(login);
    EXPECT_TRUE(LiesOnScreen(login, "the login window"));
    SaveScreen("screen_login_window");

    login->showLoginSetting();
    QPointer<LoginSettingWiget> setting = login->m_LoginSetting;
    ASSERT_TRUE(setting);
    Exposed(setting);
    EXPECT_TRUE(LiesOnScreen(setting, "the settings window"));
    for (QPushButton* button : setting->findChildren<QPushButton*>())
        if (button->isVisible()) {
            EXPECT_TRUE(LiesOnScreen(button, button->objectName().toUtf8().constData()));
        }
    SaveScreen("screen_settings_window");
    setting->close();
}

// Whether the program placed the window itself (a window manager keeps such a place) rather
// than leaving the place to the window manager.
bool PlacedByTheProgram(QWidget* window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XSizeHints hints{};
    long supplied = 0;
    const bool read = XGetWMNormalHints(display, static_cast<Window>(window->winId()), &hints, &supplied) != 0;
    XCloseDisplay(display);
    return read && (hints.flags & (USPosition | PPosition)) != 0;
}

// The login window's message boxes and its settings window open over the middle of the login
// window, wherever it is, placed by the program.
TEST_F(ClientScreen, BoxesAndTheSettingsWindowOpenOverTheLoginWindow)
{
    login = UiManager::GetInstance()->loginWidget();
    login->show();
    Exposed(login);
    // Off the screen's middle, so that a window centred on the screen is told apart.
    login->move(Available().center() - QPoint(login->width() / 2, login->height() / 2) - QPoint(150, 60));
    QApplication::processEvents();
    const QRect parent = login->frameGeometry();
    auto centredOnTheLogin = [&](QWidget* window, const char* what) {
        const QRect frame = window->frameGeometry();
        const QPoint off = frame.center() - parent.center();
        if (!Available().contains(frame.translated(-off))) return LiesOnScreen(window, what);
        if (std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << what << " at (" << frame.x() << "," << frame.y() << ") " << frame.width()
                                             << "x" << frame.height() << ", the login window at (" << parent.x() << ","
                                             << parent.y() << ") " << parent.width() << "x" << parent.height();
    };

    // A box is looked at on the watcher's third look, once its show has settled.
    std::map<QMessageBox*, int> looks;
    std::vector<std::string> faults;
    boxes.SetChooser([&](QMessageBox* box) -> QAbstractButton* {
        if (++looks[box] < 3) return nullptr;
        const ::testing::AssertionResult centred = centredOnTheLogin(box, "the box");
        if (!centred) faults.push_back(centred.message());
        if (!PlacedByTheProgram(box)) faults.push_back("the box's place is left to the window manager");
        SaveScreen("screen_login_box");
        return box->buttons().value(0);
    });
    login->anonymousLogin(QString(), QString(), QString(), false, false);
    ASSERT_EQ(boxes.Texts().size(), 1u);
    for (const std::string& fault : faults) ADD_FAILURE() << fault;

    login->showLoginSetting();
    QPointer<LoginSettingWiget> setting = login->m_LoginSetting;
    ASSERT_TRUE(setting);
    Exposed(setting);
    EXPECT_TRUE(centredOnTheLogin(setting, "the settings window"));
    EXPECT_TRUE(PlacedByTheProgram(setting));
    // A window of the login window's own, which window managers keep over it.
    EXPECT_EQ(setting->parentWidget(), login.data());
    EXPECT_TRUE(setting->isWindow());
    SaveScreen("screen_settings_over_login");
    setting->close();
}

// Received lines are headed by their sender's name: whole where the column has room for it (the
// time goes under a long one), at any font and resolution, and painted so; a picture of the chat
// with long names at this screen.
TEST_F(ClientScreen, ChatHeadersShowTheSendersName)
{
    InstallFakes(3);
    OpenWindow(nullptr);
    const std::vector<std::pair<int, std::u16string>> senders{
        {20, u"李专家（组长）"}, {21, u"host-tester-with-a-long-name"}, {22, u"王工程师"},
        {23, u"Dr. Maximilian Alexander von Hohenberg-Lichtenstein"}};
    for (const auto& [id, name] : senders) fakes->users.Add(id, name);
    window->show();
    Exposed(window);
    QChatWidget* chat = window->ui->chatWidget;
    chat->showIncomingMessage(20, "大家好，画面清楚吗？");
    chat->showIncomingMessage(3, "很清楚，可以开始了。");
    chat->showIncomingMessage(21, "The second slide is up; the figures are in the shared folder.");
    chat->showIncomingMessage(22, "收到");
    chat->showIncomingMessage(23, "Good morning from Vienna.");
    CListMsgView* history = chat->messageList();
    const msgDelegate* delegate = history->messageDelegate();
    // Rows are measured when the event loop comes round, a few at a time.
    QStyleOptionViewItem option;
    option.initFrom(history);
    option.font = history->font();
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] {
        option.rect = QRect(0, 0, history->columnWidth(0), 0);
        for (int row = 0; row < history->messageModel()->rowCount(); ++row)
            if (history->rowHeight(row) != delegate->sizeHint(option, history->model()->index(row, 0)).height())
                return false;
        return true;
    }));
    // All in view, the first at the top.
    history->scrollToTop();
    QApplication::processEvents();
    const QFontMetrics metrics(delegate->headerFont());
    const int width = msgDelegate::headerWidth(history->columnWidth(0));
    const QImage picture = history->viewport()->grab().toImage();
    const qreal scale = picture.devicePixelRatio();
    for (int row = 0; row < history->messageModel()->rowCount(); ++row) {
        const ChatMessageEntry& message = *history->messageModel()->message(row);
        if (message.senderId == 3) continue;
        SCOPED_TRACE(message.senderName.toStdString());
        const QString header = msgDelegate::paintedHeader(message, false, metrics, width);
        const QString first = header.section('\n', 0, 0);
        if (metrics.horizontalAdvance("    " + message.senderName) <= width)
            EXPECT_TRUE(first.contains(message.senderName)) << header.toStdString();
        else
            EXPECT_GE(metrics.horizontalAdvance(first), width * 3 / 4) << header.toStdString();
        // Painted: the ink of the header's first line reaches the end of the name.
        const QRect rect = history->visualRect(history->messageModel()->index(row, 0));
        if (!history->viewport()->rect().contains(rect)) continue;
        int inkRight = -1;
        for (int y = rect.top(); y < rect.top() + metrics.height(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QRgb p = picture.pixel(int(x * scale), int(y * scale));
                if (qRed(p) < 110 && qGreen(p) < 110 && qBlue(p) < 110) inkRight = std::max(inkRight, x);
            }
        EXPECT_GE(inkRight - rect.left(), 4 + metrics.horizontalAdvance(first) * 9 / 10) << header.toStdString();
    }
    SaveScreen("screen_chat_long_names");
}

TEST_F(ClientScreen, MeetingWindowOpensOnTheScreenWithItsToolbarAndSendButton)
{
    InstallFakes(3);
    OpenWindow(nullptr);
    window->show();
    Exposed(window);
    EXPECT_TRUE(LiesOnScreen(window, "the meeting window"));
    EXPECT_GE(window->geometry().top(), Available().top());
    for (QPushButton* button : {window->ui->pushButton_mic, window->ui->pushButton_cam, window->ui->pushButton_scr,
                                window->ui->pushButton_screen_record, window->ui->pushButton_set,
                                window->ui->pushButton_close_room, window->ui->chatWidget->sendButton()})
        EXPECT_TRUE(LiesOnScreen(button, button->objectName().toUtf8().constData()));
    const QStringList faults = vyntest::LayoutFaults(window);
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
    SaveScreen("screen_meeting_window");
}

// The sheets' sizes follow the desktop font in points at the screen's logical resolution (which
// Xft.dpi sets), or in pixels.
TEST(FontScale, PointsAtTheScreensResolutionAndPixelsAsATable)
{
    struct Row {
        const char* name;
        double points;
        int pixels;
        double dpi;
        double scale;
    };
    const Row rows[] = {
        {"the design font", 9, 0, 96, 1.0},
        {"14 pt", 14, 0, 96, 14.0 / 9},
        {"Xft.dpi 144", 9, 0, 144, 1.5},
        {"both", 14, 0, 144, 14.0 / 9 * 1.5},
        {"no resolution known", 9, 0, 0, 1.0},
        {"18 px, whatever the resolution", 0, 18, 144, 1.5},
    };
    for (const Row& row : rows) {
        QFont font;
        if (row.points > 0)
            font.setPointSizeF(row.points);
        else
            font.setPixelSize(row.pixels);
        EXPECT_NEAR(fontScale(font, row.dpi), row.scale, 1e-9) << row.name;
    }
}

// At a 14 pt desktop font the toolbar's buttons grow with their texts: none is cut, nothing
// overlaps, "关闭会议室" whole.
TEST_F(ClientScreen, ToolbarButtonsGrowWithA14PointFont)
{
    QFont font = QApplication::font();
    font.setPointSize(14);
    QApplication::setFont(font);
    vyntest::ProgramStyle large; // the sheet scaled for it; both taken back after
    InstallFakes(3);
    OpenWindow(nullptr);
    window->ui->pushButton_close_room->show();
    window->show();
    Exposed(window);
    const std::vector<QPushButton*> buttons{window->ui->pushButton_mic, window->ui->pushButton_cam,
                                            window->ui->pushButton_scr, window->ui->pushButton_screen_record,
                                            window->ui->pushButton_maximize_panel, window->ui->pushButton_set,
                                            window->ui->pushButton_close_room};
    EXPECT_EQ(window->ui->pushButton_close_room->text(), "关闭会议室");
    for (QPushButton* button : buttons) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_GE(QFontInfo(button->font()).pixelSize(), 18);
        EXPECT_GE(button->width(), button->sizeHint().width());
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 8);
        EXPECT_TRUE(LiesOnScreen(button, button->objectName().toUtf8().constData()));
    }
    for (size_t i = 0; i + 1 < buttons.size(); ++i) {
        const QRect a = OnScreen(buttons[i]);
        for (size_t j = i + 1; j < buttons.size(); ++j) EXPECT_FALSE(a.intersects(OnScreen(buttons[j]))) << i << " " << j;
    }
    const QStringList faults = vyntest::LayoutFaults(window);
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
    SaveScreen("screen_toolbar_14pt");
}

// A desktop that sets the X resources' Xft.dpi (VYN_TEST_DPI for this run's screen) makes the
// program's text larger: Qt takes the resolution, the program's sheets follow it.
TEST_F(ClientScreen, TheXResourcesDpiGrowsTheProgramsText)
{
    const char* dpi = std::getenv("VYN_TEST_DPI");
    if (!dpi || !*dpi) GTEST_SKIP() << "for a screen with Xft.dpi (VYN_TEST_DPI)";
    EXPECT_DOUBLE_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchY(), std::atof(dpi));
    const QFont font = QApplication::font();
    ASSERT_GT(font.pointSizeF(), 0) << "the desktop font is in points";
    const int pixels = static_cast<int>(std::lround(12 * font.pointSizeF() / 9 * std::atof(dpi) / 96));
    InstallFakes(3);
    OpenWindow(nullptr);
    window->show();
    Exposed(window);
    for (QWidget* text : std::initializer_list<QWidget*>{window->ui->pushButton_close_room, window->ui->label,
                                                        window->ui->chatWidget->sendButton()})
        EXPECT_EQ(QFontInfo(text->font()).pixelSize(), pixels) << text->objectName().toStdString();
    SaveScreen("screen_meeting_window_xft_dpi_" + std::string(dpi));
}

// Long and marked-up names: cut with "…" in the panels and the list, whole (as typed) in tooltips.
TEST_F(ClientScreen, LongAndMarkedUpNamesAreCutAndShownAsTyped)
{
    InstallFakes(3);
    OpenWindow(nullptr);
    const std::u16string names[] = {u"host-tester-with-a-long-name", u"<b>bold</b><img src=\":/pic/logo\">",
                                    u"<span style=\"font-size:80px\">big</span>"};
    int user = 20;
    for (const std::u16string& name : names) {
        XV_SDK::UserInfo& info = fakes->users.Add(user, name);
        info.videoChannels[0].valid = 1;
        info.videoChannels[0].id = 0;
        info.videoChannels[0].state = 2;
        window->ui->chatWidget->userList()->addUser(user, QString::fromStdU16String(name));
        ++user;
    }
    window->show();
    Exposed(window);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::postEvent(window, new RemotePubVideoEvent(REMOTE_PUB_VIDEO_EVENT, 20 + i, 0, 2));
        QCoreApplication::sendPostedEvents(window);
    }
    CListUserView* list = window->ui->chatWidget->userList();
    for (int i = 0; i < 3; ++i) {
        const QString name = QString::fromStdU16String(names[i]);
        const VideoPanel& panel = window->m_VideoPanels[static_cast<size_t>(i)];
        ASSERT_TRUE(panel.inUse) << i;
        QLabel* label = panel.nameLabel;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << i;
        // The whole name is in the tooltip; the label's text is a cut of it that fits.
        EXPECT_TRUE(label->toolTip() == name || label->toolTip().contains(name.toHtmlEscaped())) << i;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << i;
        EXPECT_TRUE(name.startsWith(label->text()) || label->text().endsWith(QChar(0x2026))) << i;
        EXPECT_LE(label->sizeHint().height(), label->fontMetrics().height() + 4) << i;
        const QString tip = list->model()->index(i, 0).data(Qt::ToolTipRole).toString();
        EXPECT_TRUE(tip == name || tip.contains(name.toHtmlEscaped())) << i << " " << tip.toStdString();
    }
    EXPECT_TRUE(window->m_VideoPanels[0].nameLabel->text().endsWith(QChar(0x2026)));
    {
        // The cut name's tooltip, as hovering shows it: its text stands out from its background
        // (the label's white does not reach it).
        QLabel* label = window->m_VideoPanels[0].nameLabel;
        QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), label->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(label, &hover);
        QWidget* tip = nullptr;
        ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == "qtooltip_label" && top->isVisible()) tip = top;
            return tip != nullptr;
        }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tip));
        EXPECT_EQ(qobject_cast<QLabel*>(tip)->text(), label->toolTip());
        const QImage shown = tip->grab().toImage();
        // The commonest grey is the background.
        std::vector<int> greys(256);
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) ++greys[static_cast<size_t>(qGray(shown.pixel(x, y)))];
        const int background = static_cast<int>(std::max_element(greys.begin(), greys.end()) - greys.begin());
        // Inside its frame, which stands out whatever the text's colour.
        int standing = 0;
        for (int y = 3; y < shown.height() - 3; ++y)
            for (int x = 3; x < shown.width() - 3; ++x) standing += std::abs(qGray(shown.pixel(x, y)) - background) >= 96;
        EXPECT_GE(standing, 20) << "background grey " << background;
        QApplication::processEvents();
        SaveScreen("screen_panel_name_tooltip");
        tip->hide();
    }
    // The list shows which user the host's actions apply to, and keeps him over a refresh.
    list->setCurrentIndex(list->model()->index(1, 0));
    list->removeUser(20);
    ASSERT_TRUE(list->currentIndex().isValid());
    EXPECT_EQ(list->currentIndex().data(Qt::UserRole).toInt(), 21);
    EXPECT_TRUE(list->selectionModel()->isSelected(list->currentIndex()));
    QApplication::processEvents();
    SaveScreen("screen_meeting_long_names");
}

// The README's room with three participants, as a user sees it: a long name, marked-up names
// and a screen share, the pictures read from the X display once frames have arrived. The
// share's end puts the panel's empty picture back.
class ClientScreenInRoom : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A test before may have ended the application's loop when none ran (its last window
        // closed): that exit would end this test's every box and wait at once (a leave without
        // its question). A loop of our own takes it.
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QApplication::exec();
    }
    void TearDown() override
    {
        // Before the SDK (and the transport library with it) goes.
        mediaKeepAlive.reset();
        if (window) {
            EXPECT_EQ(LeaveAsTheMeetingCloses(), 0) << "the meeting window did not close";
        }
        hosts.clear();
        if (sdkStarted) releaseMeetingSdk();
        delete login.data();
        QApplication::processEvents();
        LoginWidget::setLoginConfigDir(QString());
        QApplication::setQuitOnLastWindowClosed(true);
        unsetenv("VYN_WEBREQUEST_CA_BUNDLE");
        sharerScreen.reset();
        setenv("DISPLAY", ownDisplay.c_str(), 1);
    }
    // The sharer's own screen: its camera windows go there, not over the window looked at.
    std::string SharerDisplay()
    {
        if (!sharerScreen) {
            sharerScreen = std::make_unique<vyntest::XvfbServer>("1024x768x24");
            setenv("DISPLAY", ownDisplay.c_str(), 1);
        }
        return sharerScreen->display();
    }
    int LeaveAsTheMeetingCloses() { return roomtest::LeaveAsTheMeetingCloses(window, login.data()); }
    // `view`: the guest looks at the others' cameras on a screen of its own; `extra`: more of
    // vyn_host's options.
    sdktest::HostProcess* Participant(const std::string& name, bool share, bool camera = true, bool view = false,
                                      const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"--server", "127.0.0.1:" + std::to_string(servers->EntrancePort()), "--room",
                                      std::to_string(vyntest::ClientLoginServers::kRoomId), "--name", name,
                                      "--client-id", vyntest::ClientLoginServers::kClientId, "--stay-ms", "600000"};
        if (camera) args.push_back("--camera");
        if (share) args.push_back("--share");
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string ca = servers->CaSetting();
        hosts.push_back(std::make_unique<sdktest::HostProcess>(
            args, std::map<std::string, std::string>{{"VYN_WEBREQUEST_CA_BUNDLE", ca.substr(ca.find('=') + 1)},
                                                     {"VYN_CLIENT_SECRET", vyntest::ClientLoginServers::kClientSecret},
                                                     {"VYN_ROOM_PASSWORD", vyntest::ClientLoginServers::kRoomPassword},
                                                     {"DISPLAY", share || view ? SharerDisplay() : ""}}));
        return hosts.back().get();
    }

    // Members may publish and share, as in the README's room.
    void LetMembersPublishAndShare()
    {
        const std::string rights = R"([["Audio", 1, [["AudioCanBeBroadcasted", 1, []], ["BroadcastOwnAudio", 1, []]]],)"
                                   R"(["Video", 1, [["VideoCanBeBroadcasted", 1, []], ["BroadcastOwnVideo", 1, []]]],)"
                                   R"(["Appshare", 1, [["CreateAppshare", 1, []]]]])";
        ASSERT_TRUE(servers->Servers().SetScript(
            "meeting", R"({"room": {"publish": "free", "roles": [{"code": "chairman", "tree": )" + rights +
                           R"(}, {"code": "attendee", "tree": )" + rights + "}]}}"));
    }

    // Local servers for `guests` in a room where members may publish and share, trusted by the
    // program's web requests.
    void StartRoom(const std::vector<std::string>& guests)
    {
        servers = std::make_unique<vyntest::ClientLoginServers>(guests);
        ASSERT_TRUE(servers->Ok());
        LetMembersPublishAndShare();
        if (HasFatalFailure()) return;
        const std::string ca = servers->CaSetting();
        setenv("VYN_WEBREQUEST_CA_BUNDLE", ca.substr(ca.find('=') + 1).c_str(), 1);
    }
    // The program's SDK in its work folder.
    void StartSdk()
    {
        QDir().mkpath(getWorkDir());
        ASSERT_TRUE(initMeetingSdk(getWorkDir()));
        sdkStarted = true;
    }

    // The program as a user starts it: its SDK, the login window, "加入会议" clicked.
    void JoinFromLoginWindow()
    {
        ASSERT_NO_FATAL_FAILURE(StartSdk());
        LoginWidget::setLoginConfigDir(QString::fromStdString(folder.path()));
        {
            QSettings config(QString::fromStdString(folder.path()) + "/loginCfg", QSettings::IniFormat);
            config.setValue("ServerInfo/ServerAddr", "127.0.0.1");
            config.setValue("ServerInfo/ServerPort", QString::number(servers->EntrancePort()));
            config.setValue("ServerInfo/ClientID", vyntest::ClientLoginServers::kClientId);
            config.setValue("ServerInfo/Secret", vyntest::ClientLoginServers::kClientSecret);
        }
        login = UiManager::GetInstance()->loginWidget();
        login->show();
        login->showPage(1);
        auto type = [&](const char* name, const QString& text) {
            auto* edit = login->m_AnonymousPage->findChild<QLineEdit*>(name);
            ASSERT_NE(edit, nullptr) << name;
            edit->clear();
            QTest::keyClicks(edit, text);
        };
        type("meetingID", QString::number(vyntest::ClientLoginServers::kRoomId));
        type("password", vyntest::ClientLoginServers::kRoomPassword);
        type("username", "bob");
        if (HasFatalFailure()) return;
        auto* join = login->m_AnonymousPage->findChild<QPushButton*>("pushButton");
        ASSERT_NE(join, nullptr);
        QTest::mouseClick(join, Qt::LeftButton);
    }
    // Until the meeting window of the login window's entry has started and shows.
    void WaitForMeetingWindow()
    {
        // Looked for, not asked of the window owner, which would make the window before the login does.
        ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* meeting = qobject_cast<MeetingWidget*>(top)) window = meeting;
            return window && window->m_MeetingStarted && window->isVisible();
        })) << (boxes.Texts().empty() ? std::string() : boxes.Texts().front().toStdString());
    }

    // The program in a room from the launcher, its lost media link noticed within a second
    // rather than the default, and a guest who looks at its camera on a screen of his own (his
    // reports say what arrived): the guest, his and the program's user ids.
    void EnterWithAViewingGuest(sdktest::HostProcess** guest, int* me, int* guestId)
    {
        ASSERT_NO_FATAL_FAILURE(StartRoom({"guest"}));
        ASSERT_NO_FATAL_FAILURE(StartSdk());
        avcore::IXvpModuleTestControl* transport = avcore::GetXvpModuleTestControl();
        ASSERT_NE(transport, nullptr) << "libXvpTransport.so is not loaded";
        transport->SetMediaKeepAlive(1000);
        mediaKeepAlive.reset(transport, [](avcore::IXvpModuleTestControl* control) { control->SetMediaKeepAlive(0); });
        ASSERT_NO_FATAL_FAILURE(EnterFromLauncher());
        *me = SdkManager::instance()->getMyUserId();
        *guest = Participant("guest", false, false, true);
        *guestId = (*guest)->WaitForPrefix("me ") ? (*guest)->NumberAfter("me") : 0;
        ASSERT_NE(*guestId, 0) << (*guest)->Text();
        CListUserView* list = window->ui->chatWidget->userList();
        ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return list->findEntry(*guestId) != nullptr; }));
    }

    // The servers freeze (SIGSTOP: the network stops carrying); `frozen` runs at once (the user
    // acting while the network is down). The reconnection's box waits in a loop of its own until
    // the room is back: the servers go on from there, once `guest` has reported twice that nothing
    // more came from user `me` (`before`: its report then). Returns once the room is back.
    void FreezeUntilReconnected(sdktest::HostProcess* guest, int me, const std::function<void()>& frozen,
                                sdktest::Received* before)
    {
        enum { kRunning, kFrozen, kThawed, kGivenUp } stage = kRunning;
        int seen = 0;
        std::chrono::steady_clock::time_point giveUp;
        boxes.SetChooser([&](QMessageBox* box) -> QAbstractButton* {
            if (box->text() != QStringLiteral("正在断线重连..."))
                return box->buttons().isEmpty() ? nullptr : box->buttons().first();
            if (stage == kRunning) {
                stage = kFrozen;
                seen = sdktest::LastReport(*guest, me).reports;
                giveUp = std::chrono::steady_clock::now() + vyntest::kWaitTimeout * 4;
            }
            if (stage == kFrozen) {
                guest->ReadUntil([] { return false; }, std::chrono::milliseconds(20));
                if (sdktest::LastReport(*guest, me).reports >= seen + 2) {
                    *before = sdktest::LastReport(*guest, me);
                    stage = servers->Servers().Signal(SIGCONT) ? kThawed : kGivenUp;
                }
            }
            // Never "退出会议": a reconnection that does not come back ends the box, not the program.
            if (std::chrono::steady_clock::now() > giveUp) {
                stage = kGivenUp;
                box->reject();
            }
            return nullptr;
        });
        // The chooser reads this call's locals: gone with them.
        std::shared_ptr<void> plainBoxes(nullptr, [this](void*) { boxes.SetChooser(nullptr); });
        ASSERT_TRUE(servers->Servers().Signal(SIGSTOP));
        std::shared_ptr<void> thaw(nullptr, [this](void*) { servers->Servers().Signal(SIGCONT); });
        if (frozen) frozen();
        // The media session's keep-alive goes unanswered, its new login too: the room is logged into again.
        bool back = false;
        for (int round = 0; round < 4 && !back; ++round)
            back = vyntest::ProcessEventsUntil([&] {
                return stage == kGivenUp ||
                       (stage == kThawed && window && window->m_ReconnectBox == nullptr && window->m_MeetingStarted);
            });
        ASSERT_EQ(stage, kThawed) << "the reconnection did not start or end";
        ASSERT_TRUE(back);
    }

    // The launcher hands the program its meeting: it waits until the meeting window shows.
    void EnterFromLauncher()
    {
        window = UiManager::GetInstance()->meetingWidget();
        window->m_LauncherMode.store(true);
        window->initTray();
        EXPECT_TRUE(window->startLogin(QString::fromStdString(servers->LaunchJson())));
        ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return window && window->m_MeetingStarted && window->isVisible(); }));
    }

    const std::string ownDisplay = std::getenv("DISPLAY");
    QPointer<LoginWidget> login;
    std::unique_ptr<vyntest::XvfbServer> sharerScreen;
    vyntest::ClientTestFolder folder{"client_screen_room"};
    std::unique_ptr<vyntest::ClientLoginServers> servers;
    vyntest::ModalBoxWatcher boxes;
    QPointer<MeetingWidget> window;
    bool sdkStarted = false;
    std::vector<std::unique_ptr<sdktest::HostProcess>> hosts;
    // The media keep-alive a test shortened, put back.
    std::shared_ptr<avcore::IXvpModuleTestControl> mediaKeepAlive;
};

TEST_F(ClientScreenInRoom, ThreeParticipantsWithLongAndMarkedUpNamesAndAShareThatEnds)
{
    const std::vector<std::string> names{"host-tester-with-a-long-name", "<b>bold</b><img src=x>",
                                         "<span style='font-size:80px'>big</span>"};
    ASSERT_NO_FATAL_FAILURE(StartRoom(names));
    ASSERT_NO_FATAL_FAILURE(StartSdk());
    vyntest::ProgramStyle style;
    ASSERT_NO_FATAL_FAILURE(EnterFromLauncher());
    EXPECT_TRUE(LiesOnScreen(window, "the meeting window"));
    EXPECT_TRUE(LiesOnScreen(window->ui->chatWidget->sendButton(), "the send button"));

    for (size_t i = 0; i < names.size(); ++i) Participant(names[i], i == 0);
    std::vector<VideoPanel>& panels = window->m_VideoPanels;
    // Three cameras and one share, each painted (unlike the empty picture of the last panel).
    auto shareIndex = [&] {
        for (size_t i = 0; i < panels.size(); ++i)
            if (panels[i].inUse && panels[i].kind == 3) return static_cast<int>(i);
        return -1;
    };
    vyntest::WindowCapture capture;
    QPoint origin;
    auto painted = [&] {
        int cameras = 0;
        for (const VideoPanel& panel : panels) cameras += panel.inUse && panel.kind == 0;
        if (cameras < 3 || shareIndex() < 0) return false;
        capture = GrabScreen(window, &origin);
        const PanelLuma idle = CutPanel(capture, origin, panels.back());
        // A camera fills its panel; the shared screen is mostly the sharer's black desktop with
        // its camera window in a corner.
        for (const VideoPanel& panel : panels)
            if (panel.inUse && DifferingShare(CutPanel(capture, origin, panel), idle) < (panel.kind == 3 ? 0.1 : 0.3))
                return false;
        return true;
    };
    // Each step has a bound of its own: on a loaded machine three logins, their cameras and the
    // share take a while before anything can show, and then the first pictures theirs.
    auto hostsPublish = [&] {
        bool all = true;
        for (size_t i = 0; i < hosts.size(); ++i) {
            sdktest::HostProcess& host = *hosts[i];
            all &= host.ReadUntil(
                [&] { return host.HasLine("call broadcastVideo 0") && (i != 0 || host.HasLine("call startScreenShare 0")); },
                std::chrono::milliseconds(5));
        }
        return all;
    };
    auto hostsText = [&] {
        std::string text;
        for (const auto& host : hosts) text += host->Text() + "\n";
        return text;
    };
    ASSERT_TRUE(vyntest::ProcessEventsUntil(hostsPublish)) << hostsText();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
        int cameras = 0;
        for (const VideoPanel& panel : panels) cameras += panel.inUse && panel.kind == 0;
        return cameras >= 3 && shareIndex() >= 0;
    })) << hostsText();
    const bool arrived = vyntest::ProcessEventsUntil(painted);
    SaveScreen("screen_meeting_three_participants");
    ASSERT_TRUE(arrived) << hostsText();
    // Names cut to their labels and shown as typed; the whole name in the tooltip.
    for (const VideoPanel& panel : panels) {
        if (!panel.inUse) continue;
        EXPECT_EQ(panel.nameLabel->textFormat(), Qt::PlainText);
        EXPECT_LE(panel.nameLabel->fontMetrics().horizontalAdvance(panel.nameLabel->text()), panel.nameLabel->width());
        EXPECT_LE(panel.nameLabel->sizeHint().height(), panel.nameLabel->fontMetrics().height() + 4);
    }
    // The share ends: its panel is free and shows the empty picture again, not the last frame.
    const int share = shareIndex();
    ASSERT_GE(share, 0);
    ASSERT_TRUE(hosts[0]->Signal(SIGUSR1));
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return !panels[static_cast<size_t>(share)].inUse; }));
    const bool empty = vyntest::ProcessEventsUntil([&] {
        capture = GrabScreen(window, &origin);
        return DifferingShare(CutPanel(capture, origin, panels[static_cast<size_t>(share)]),
                              CutPanel(capture, origin, panels.back())) < 0.02;
    });
    SaveScreen("screen_meeting_share_ended");
    EXPECT_TRUE(empty);
    for (const auto& host : hosts) EXPECT_TRUE(host->Leave());
    EXPECT_EQ(LeaveAsTheMeetingCloses(), 0);
}

// Most users join a meeting under way: the program, started by hand, joins from the login window
// a room where one guest shows his camera and another shares his screen. The list names both
// and their panels show their pictures, read from the X display.
TEST_F(ClientScreenInRoom, JoiningSecondFromTheLoginWindowShowsEveryoneAlreadyThere)
{
    ASSERT_NO_FATAL_FAILURE(StartRoom({"cam-guest", "share-guest"}));

    // The guests first: in the room, the camera published, the screen shared.
    sdktest::HostProcess* camera = Participant("cam-guest", false);
    sdktest::HostProcess* sharer = Participant("share-guest", true, false);
    ASSERT_TRUE(camera->WaitForLine("call broadcastVideo 0")) << camera->Text();
    ASSERT_TRUE(sharer->WaitForLine("call startScreenShare 0")) << sharer->Text();
    const int cameraId = camera->NumberAfter("me");
    const int sharerId = sharer->NumberAfter("me");
    ASSERT_NE(cameraId, 0);
    ASSERT_NE(sharerId, 0);

    // Then the program, as a user starts it: the login window, "加入会议".
    vyntest::ProgramStyle style;
    ASSERT_NO_FATAL_FAILURE(JoinFromLoginWindow());
    ASSERT_NO_FATAL_FAILURE(WaitForMeetingWindow());

    // Both guests listed, their camera and share in panels of their own, each painted.
    CListUserView* list = window->ui->chatWidget->userList();
    std::vector<VideoPanel>& panels = window->m_VideoPanels;
    auto panelOf = [&](int user, int kind) -> const VideoPanel* {
        for (const VideoPanel& panel : panels)
            if (panel.inUse && panel.userId == user && panel.kind == kind) return &panel;
        return nullptr;
    };
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return list->findEntry(cameraId) && list->findEntry(sharerId); }));
    vyntest::WindowCapture capture;
    QPoint origin;
    int channel = -1, frame = -1, later = -1;
    auto cameraStrip = [&](int* number) {
        const VideoPanel* shown = panelOf(cameraId, 0);
        if (!shown) return false;
        capture = GrabScreen(window, &origin);
        return DecodePanelStrip(CutPanel(capture, origin, *shown), &channel, number) && channel == 0 && *number > 0;
    };
    const bool cameraPainted = vyntest::ProcessEventsUntil([&] { return cameraStrip(&frame); }) &&
                               vyntest::ProcessEventsUntil([&] { return cameraStrip(&later) && later > frame; });
    // The share: the sharer's desktop, unlike the empty picture of a free panel.
    const bool sharePainted = vyntest::ProcessEventsUntil([&] {
        const VideoPanel* shown = panelOf(sharerId, 3);
        if (!shown) return false;
        capture = GrabScreen(window, &origin);
        return DifferingShare(CutPanel(capture, origin, *shown), CutPanel(capture, origin, panels.back())) > 0.1;
    });
    QApplication::processEvents();
    SaveScreen("screen_meeting_joined_second");
    EXPECT_TRUE(cameraPainted) << "camera panel " << (panelOf(cameraId, 0) != nullptr) << " " << camera->Text();
    EXPECT_TRUE(sharePainted) << "share panel " << (panelOf(sharerId, 3) != nullptr) << " " << sharer->Text();
    // Each once: one list entry and one panel per stream, whatever events came as well.
    int cameraPanels = 0, sharePanels = 0;
    for (const VideoPanel& panel : panels) {
        cameraPanels += panel.inUse && panel.userId == cameraId;
        sharePanels += panel.inUse && panel.userId == sharerId;
    }
    EXPECT_EQ(cameraPanels, 1);
    EXPECT_EQ(sharePanels, 1);
    int entries = 0;
    for (const UserListEntry* entry : list->entries()) entries += entry->userId == cameraId || entry->userId == sharerId;
    EXPECT_EQ(entries, 2);
    EXPECT_TRUE(list->findEntry(SdkManager::instance()->getMyUserId()));
    for (const auto& host : hosts) EXPECT_TRUE(host->Leave());
}

// A still picture over a sharer's whole screen (a slide): blocks of greys, drawn by the X server
// itself from the window's background, so that nothing on that screen ever changes.
class StillSlide {
public:
    static constexpr int kBlockW = 128, kBlockH = 120;
    explicit StillSlide(const std::string& display)
    {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display) return;
        const int screen = DefaultScreen(m_display);
        const int width = DisplayWidth(m_display, screen), height = DisplayHeight(m_display, screen);
        Pixmap slide = XCreatePixmap(m_display, DefaultRootWindow(m_display), static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), static_cast<unsigned>(DefaultDepth(m_display, screen)));
        GC gc = XCreateGC(m_display, slide, 0, nullptr);
        for (int y = 0; y < height; y += kBlockH)
            for (int x = 0; x < width; x += kBlockW) {
                const unsigned long grey = static_cast<unsigned long>(Grey(x / kBlockW, y / kBlockH));
                XSetForeground(m_display, gc, grey * 0x010101u);
                XFillRectangle(m_display, slide, gc, x, y, kBlockW, kBlockH);
            }
        XFreeGC(m_display, gc);
        XSetWindowAttributes set{};
        set.override_redirect = True;
        set.background_pixmap = slide;
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixmap, &set);
        XFreePixmap(m_display, slide);
        XLowerWindow(m_display, m_window);  // under whatever the sharer's program opens later
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    ~StillSlide()
    {
        if (m_display) XCloseDisplay(m_display);
    }
    StillSlide(const StillSlide&) = delete;
    StillSlide& operator=(const StillSlide&) = delete;
    bool Ready() const { return m_window != 0; }
    // The sharer's screen as it is now, `width` x `height` from its corner.
    vyntest::WindowCapture Screen(int width, int height) const
    {
        return vyntest::GrabWindow(m_display, DefaultRootWindow(m_display), width, height);
    }
    // Neighbours differ by at least 56 levels, across and down.
    static int Grey(int column, int row) { return 24 + ((column * 3 + row * 5) % 8) * 28; }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

// Whether a panel shows `screen` (its luma, `width` x `height`), stretched over the panel as the
// view paints a share: the middle of each block of the slide, read in the panel, is that block's
// grey, but where the window lays its own widgets over the panel (`over`, in the panel's pixels: its
// name, its voice icons). A placeholder, an empty panel or a picture painted at an older size or
// place fails.
bool PanelShowsScreen(const PanelLuma& panel, const vyntest::WindowCapture& screen, const std::vector<QRect>& over)
{
    if (panel.width < 64 || panel.height < 36 || screen.luma.empty()) return false;
    int compared = 0;
    for (int by = 0; by + StillSlide::kBlockH <= screen.height; by += StillSlide::kBlockH)
        for (int bx = 0; bx + StillSlide::kBlockW <= screen.width; bx += StillSlide::kBlockW) {
            const int cx = bx + StillSlide::kBlockW / 2, cy = by + StillSlide::kBlockH / 2;
            const int wanted = screen.luma[static_cast<size_t>(cy * screen.width + cx)];
            const int px = cx * panel.width / screen.width, py = cy * panel.height / screen.height;
            const QRect sampled(px - 1, py - 1, 3, 3);
            if (std::any_of(over.begin(), over.end(), [&](const QRect& widget) { return widget.intersects(sampled); }))
                continue;
            int sum = 0, count = 0;
            for (int y = py - 1; y <= py + 1; ++y)
                for (int x = px - 1; x <= px + 1; ++x) {
                    sum += panel.luma[static_cast<size_t>(y * panel.width + x)];
                    ++count;
                }
            if (std::abs(sum / count - wanted) > 20) return false;
            ++compared;
        }
    return compared >= 24;
}

// Most slides do not move. The program joins a room where a guest shares a screen on which
// nothing changes: his panel shows that screen at once, and shows it again, with nothing new from
// the sharer, after each thing that moves or redraws the panel: the window made smaller, the share
// maximised with "缩放" and put back, another window laid over it and taken away. Each is read
// from the X display and compared with the sharer's screen.
TEST_F(ClientScreenInRoom, AStillSharedScreenIsShownAtOnceAndAfterAResizeAZoomAndACover)
{
    ASSERT_NO_FATAL_FAILURE(StartRoom({"share-guest"}));
    StillSlide slide(SharerDisplay());
    ASSERT_TRUE(slide.Ready());
    // The sharer opens no windows of the others' cameras: they would change his screen.
    sdktest::HostProcess* sharer = Participant("share-guest", true, false, false, {"--no-views"});
    ASSERT_TRUE(sharer->WaitForLine("call startScreenShare 0")) << sharer->Text();
    const int sharerId = sharer->NumberAfter("me");
    ASSERT_NE(sharerId, 0);
    // What is shared: 1280x720 from the corner, as much of it as the sharer's 1024x768 screen has.
    const vyntest::WindowCapture screen = slide.Screen(1024, 720);
    ASSERT_FALSE(screen.luma.empty());

    vyntest::ProgramStyle style;
    ASSERT_NO_FATAL_FAILURE(JoinFromLoginWindow());
    ASSERT_NO_FATAL_FAILURE(WaitForMeetingWindow());
    std::vector<VideoPanel>& panels = window->m_VideoPanels;
    auto sharePanel = [&]() -> VideoPanel* {
        for (VideoPanel& panel : panels)
            if (panel.inUse && panel.userId == sharerId && panel.kind == 3) return &panel;
        return nullptr;
    };
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return sharePanel() != nullptr; })) << sharer->Text();
    VideoPanel* shown = sharePanel();

    // A window of the program's own screen laid over the panel, then taken away.
    auto coverAndUncover = [&] {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return;
        const QRect area = roomtest::ScreenArea(shown->view);
        XSetWindowAttributes set{};
        set.override_redirect = True;
        set.background_pixel = 0xFFFFFF;
        Window cover = XCreateWindow(display, DefaultRootWindow(display), area.x() + area.width() / 4,
                                     area.y() + area.height() / 4, static_cast<unsigned>(area.width()),
                                     static_cast<unsigned>(area.height()), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &set);
        XMapRaised(display, cover);
        XSync(display, False);
        QPoint origin;
        EXPECT_TRUE(vyntest::ProcessEventsUntil([&] {
            const vyntest::WindowCapture capture = GrabScreen(window, &origin);
            const PanelLuma now = CutPanel(capture, origin, *shown);
            return !now.luma.empty() && now.luma.back() > 250;
        })) << "the cover never showed";
        XDestroyWindow(display, cover);
        XCloseDisplay(display);
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        bool timedFromItsEnd = false;  // the zoom from the screen chosen in its menu, the cover from its going
    };
    const Step steps[] = {
        {"late_join", [] {}},
        {"resize", [&] {
             const QSize before = shown->view->size();
             window->resize(window->width() - 240, window->height() - 120);
             ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return shown->view->size() != before; }));
         }},
        {"zoom", [&] {
             window->ui->pushButton_maximize_panel->click();
             ASSERT_NE(window->m_MaximizeMenu, nullptr);
             const QString wanted = QStringLiteral("屏幕 %1").arg(shown - panels.data());
             for (QAction* action : window->m_MaximizeMenu->actions())
                 if (action->text() == wanted) action->trigger();
             window->m_MaximizeMenu->hide();
             ASSERT_EQ(window->m_MaximizedPanel, shown);
         },
         true},
        {"zoom_back", [&] { window->ui->pushButton_maximize_panel->click(); }},
        {"cover", coverAndUncover, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto start = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(step.act());
        if (step.timedFromItsEnd) start = std::chrono::steady_clock::now();
        // The window's own widgets over the panel, in the panel's pixels.
        auto over = [&] {
            std::vector<QRect> widgets;
            const QRect panel = roomtest::ScreenArea(shown->view);
            for (QWidget* widget : {static_cast<QWidget*>(shown->nameLabel), static_cast<QWidget*>(shown->micClosedIcon),
                                    static_cast<QWidget*>(shown->speakingIcon)})
                if (widget && widget->isVisible())
                    widgets.push_back(roomtest::ScreenArea(widget).translated(-panel.topLeft()).adjusted(-2, -2, 2, 2));
            return widgets;
        };
        // The panel alone read from the screen, and when it was read that showed the share.
        auto panelOnScreen = [&] {
            PanelLuma out;
            Display* display = XOpenDisplay(nullptr);
            if (!display) return out;
            const QRect area = roomtest::ScreenArea(shown->view);
            const vyntest::WindowCapture read = vyntest::GrabWindow(display, DefaultRootWindow(display), area.width(),
                                                                    area.height(), area.x(), area.y());
            XCloseDisplay(display);
            out.luma = read.luma;
            out.width = read.luma.empty() ? 0 : area.width();
            out.height = read.luma.empty() ? 0 : area.height();
            return out;
        };
        auto seen = start;
        const bool matches = vyntest::ProcessEventsUntil([&] {
            seen = std::chrono::steady_clock::now();
            return PanelShowsScreen(panelOnScreen(), screen, over());
        });
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(seen - start).count();
        std::printf("still share, %s: shown on the screen read %lld ms after it\n", step.name, ms);
        SaveScreen(std::string("screen_still_share_") + step.name);
        EXPECT_TRUE(matches) << "the panel does not show the sharer's screen";
    }
    // Nothing moved on the sharer's screen meanwhile: each picture was the first one.
    const vyntest::WindowCapture after = slide.Screen(1024, 720);
    if (after.luma != screen.luma) {
        SaveCapture(after, "still_share_sharers_screen_after");
        ADD_FAILURE() << "the sharer's screen changed (still_share_sharers_screen_after.png)";
    }
    EXPECT_TRUE(sharer->Leave());
}

// The README's room (its rights as demo/run_hosts.py gives them): the program's user, first in
// the room, chats, records, shares, sees the host's entries on a guest and kicks him, and may
// close the room.
TEST_F(ClientScreenInRoom, TheReadmesRoomLetsItsFirstUserDoWhatAHostDoes)
{
    QProcess python;
    python.start(VYN_PYTHON3, {"-c", "import json, sys; sys.path.insert(0, sys.argv[1]); import run_hosts; "
                                   "print(json.dumps({'room': {'publish': 'free', 'roles': ["
                                   "{'code': 'chairman', 'tree': run_hosts.room_rights(True)}, "
                                   "{'code': 'attendee', 'tree': run_hosts.room_rights(False)}]}}))",
                             QString(VYN_DEFAULT_SOURCE_DIR) + "/demo"});
    ASSERT_TRUE(python.waitForFinished(30000));
    const std::string room = python.readAllStandardOutput().trimmed().toStdString();
    ASSERT_FALSE(room.empty()) << python.readAllStandardError().toStdString();
    servers = std::make_unique<vyntest::ClientLoginServers>(std::vector<std::string>{"guest"});
    ASSERT_TRUE(servers->Ok());
    ASSERT_TRUE(servers->Servers().SetScript("meeting", room));
    const std::string ca = servers->CaSetting();
    setenv("VYN_WEBREQUEST_CA_BUNDLE", ca.substr(ca.find('=') + 1).c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(StartSdk());
    ASSERT_NO_FATAL_FAILURE(EnterFromLauncher());
    SdkManager* sdk = SdkManager::instance();
    const int me = sdk->getMyUserId();
    // A manager: "关闭会议室" is on once the own record (and its manager state) is known.
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] {
        return sdk->m_UserManager->isManager(me) && window->ui->pushButton_close_room->isEnabled();
    }));

    sdktest::HostProcess* guest = Participant("guest", false);
    const int guestId = guest->WaitForPrefix("me ") ? guest->NumberAfter("me") : 0;
    ASSERT_NE(guestId, 0) << guest->Text();
    CListUserView* list = window->ui->chatWidget->userList();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return list->findEntry(guestId) != nullptr; }));

    // Chat: sent, in the own bubble, no refusal.
    window->ui->chatWidget->input()->setPlainText("hello");
    window->ui->chatWidget->sendButton()->click();
    EXPECT_EQ(window->ui->chatWidget->messageList()->messageModel()->rowCount(), 1);
    // Record: started and stopped; the box names the file, which is there.
    QMetaObject::invokeMethod(window, "on_pushButton_screen_record_clicked", Qt::DirectConnection, Q_ARG(bool, true));
    EXPECT_TRUE(window->m_ScreenRecording);
    for (int i = 0; i < 50; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    QMetaObject::invokeMethod(window, "on_pushButton_screen_record_clicked", Qt::DirectConnection, Q_ARG(bool, false));
    EXPECT_FALSE(window->m_ScreenRecording);
    const QString recorded = window->m_RecordPathText.section(QStringLiteral("： "), 1);
    EXPECT_TRUE(QFileInfo::exists(recorded)) << window->m_RecordPathText.toStdString();
    // The box that named it is answered; no refusal came.
    for (const QString& text : boxes.Texts()) EXPECT_EQ(text, window->m_RecordPathText);
    boxes.Clear();
    // Share: started and stopped without a refusal.
    window->ui->pushButton_scr->click();
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front().toStdString();
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return sdk->m_ScreenShareManager->isScreenSharing(); }));
    // The guest's entries: the host's menu holds the kick; it sends him out of the room.
    for (int row = 0; row < list->model()->rowCount(); ++row)
        if (list->model()->index(row, 0).data(Qt::UserRole).toInt() == guestId) list->setCurrentIndex(list->model()->index(row, 0));
    QMetaObject::invokeMethod(window, "on_listWidget_userList_customContextMenuRequested", Qt::DirectConnection,
                              Q_ARG(QPoint, QPoint()));
    ASSERT_NE(window->m_UserMenu.get(), nullptr);
    QAction* kick = nullptr;
    for (QAction* action : window->m_UserMenu->actions())
        if (action->text() == QStringLiteral("请出会议室")) kick = action;
    window->m_UserMenu->hide();
    ASSERT_NE(kick, nullptr);
    kick->trigger();
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return list->findEntry(guestId) == nullptr; })) << guest->Text();
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front().toStdString();
    SaveScreen("screen_readme_room_host");
    window->ui->pushButton_scr->click();
}

using sdktest::LastReport;
using sdktest::Received;

// The servers freeze (the network stops carrying) while the program publishes its camera and
// microphone to a guest, long enough for the program to log into the room again; once they go on,
// the guest sees and hears it again, and the toolbar and the own panel are as before the drop.
TEST_F(ClientScreenInRoom, AfterAReconnectionTheCameraAndMicrophoneAreSeenAndHeardAgain)
{
    vyntest::ProgramStyle style;
    sdktest::HostProcess* guest = nullptr;
    int me = 0, guestId = 0;
    ASSERT_NO_FATAL_FAILURE(EnterWithAViewingGuest(&guest, &me, &guestId));
    SdkManager* sdk = SdkManager::instance();
    CListUserView* list = window->ui->chatWidget->userList();

    // The program publishes from its toolbar, as its user does.
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
        const XV_SDK::UserInfo* own = sdk->ownUserInfo();
        return own && own->audioPresent && window->ui->pushButton_mic->isEnabled();
    }));
    window->ui->pushButton_cam->click();
    window->ui->pushButton_mic->click();
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front().toStdString();

    std::vector<VideoPanel>& panels = window->m_VideoPanels;
    auto ownPanel = [&]() -> const VideoPanel* {
        for (const VideoPanel& panel : panels)
            if (panel.inUse && panel.userId == me && panel.kind == 0) return &panel;
        return nullptr;
    };
    vyntest::WindowCapture capture;
    QPoint origin;
    auto ownStrip = [&](int* number) {
        const VideoPanel* shown = ownPanel();
        if (!shown) return false;
        capture = GrabScreen(window, &origin);
        int channel = -1;
        return DecodePanelStrip(CutPanel(capture, origin, *shown), &channel, number) && channel == 0 && *number > 0;
    };
    // The guest's output is read between the program's events, so both go on.
    auto guestReportsUntil = [&](const std::function<bool(const Received&)>& done) {
        return vyntest::ProcessEventsUntil([&] {
            guest->ReadUntil([] { return false; }, std::chrono::milliseconds(20));
            return done(LastReport(*guest, me));
        });
    };
    int frame = -1, later = -1;
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return ownStrip(&frame); })) << "own panel " << (ownPanel() != nullptr);
    ASSERT_TRUE(guestReportsUntil([](const Received& now) { return now.pictures > 1 && now.heard > 0; })) << guest->Text();
    const QString micText = window->ui->pushButton_mic->text();
    const QString camText = window->ui->pushButton_cam->text();
    EXPECT_EQ(micText, QStringLiteral("静音"));
    EXPECT_EQ(camText, QStringLiteral("停止视频"));

    Received frozen;
    ASSERT_NO_FATAL_FAILURE(FreezeUntilReconnected(guest, me, nullptr, &frozen));

    // The guest receives the program's camera strip and voice again.
    bool again = false;
    for (int round = 0; round < 2 && !again; ++round)
        again = guestReportsUntil([&](const Received& now) {
            return now.pictures > frozen.pictures + 5 && now.heard > frozen.heard + 2 && now.lastFrame > frozen.lastFrame;
        });
    EXPECT_TRUE(again) << guest->Text();
    EXPECT_EQ(LastReport(*guest, me).device, 0) << guest->Text();
    // The toolbar says what it said before the drop; the own panel shows the camera, frame after frame.
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] {
        return window->ui->pushButton_mic->text() == micText && window->ui->pushButton_cam->text() == camText;
    })) << window->ui->pushButton_mic->text().toStdString() << " / " << window->ui->pushButton_cam->text().toStdString();
    const bool painted = vyntest::ProcessEventsUntil([&] { return ownStrip(&frame); }) &&
                         vyntest::ProcessEventsUntil([&] { return ownStrip(&later) && later > frame; });
    QApplication::processEvents();
    SaveScreen("screen_meeting_reconnected");
    EXPECT_TRUE(painted) << "own panel " << (ownPanel() != nullptr);
    int ownPanels = 0;
    for (const VideoPanel& panel : panels) ownPanels += panel.inUse && panel.userId == me;
    EXPECT_EQ(ownPanels, 1);
    EXPECT_TRUE(list->findEntry(guestId));
    // Each entry of the refilled list has the name of the SDK's record.
    for (const UserListEntry* entry : list->entries()) {
        const XV_SDK::UserInfo* info = sdk->userInfo(entry->userId);
        ASSERT_NE(info, nullptr) << entry->userId;
        EXPECT_FALSE(entry->name.isEmpty()) << entry->userId;
        EXPECT_EQ(entry->name, userDisplayName(*info)) << entry->userId;
    }
    EXPECT_EQ(list->nameOf(guestId), "guest");
    EXPECT_TRUE(guest->Leave());
}

// The program shares its screen and speaks to a guest; the servers freeze, and the user mutes
// the microphone at once, into the dead link. Whatever the SDK made of that mute, once the room
// is back the microphone button reads what the SDK holds and a click asks for its opposite: the
// microphone opens again and the guest hears it. The share ended with the drop: the window says
// so once, in a line of its own over the panels, and shares nothing by itself.
TEST_F(ClientScreenInRoom, AfterAMuteDuringADropTheButtonsFollowTheSdkAndTheLostShareIsTold)
{
    vyntest::ProgramStyle style;
    sdktest::HostProcess* guest = nullptr;
    int me = 0, guestId = 0;
    ASSERT_NO_FATAL_FAILURE(EnterWithAViewingGuest(&guest, &me, &guestId));
    SdkManager* sdk = SdkManager::instance();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
        const XV_SDK::UserInfo* own = sdk->ownUserInfo();
        return own && own->audioPresent;
    }));

    QPushButton* mic = window->ui->pushButton_mic;
    QPushButton* share = window->ui->pushButton_scr;
    auto audioOpen = [&] {
        const XV_SDK::UserInfo* own = sdk->ownUserInfo();
        return own && own->audioState != 0;
    };
    // The button as the SDK holds it: open "静音" and checked, or closed "解除静音" and not.
    auto micReads = [&](bool open) {
        return audioOpen() == open && mic->isChecked() == open &&
               mic->text() == (open ? QStringLiteral("静音") : QStringLiteral("解除静音"));
    };
    auto guestHearsUntil = [&](const std::function<bool(const Received&)>& done) {
        return vyntest::ProcessEventsUntil([&] {
            guest->ReadUntil([] { return false; }, std::chrono::milliseconds(20));
            return done(LastReport(*guest, me));
        });
    };
    // The camera too: the guest reports what it receives of a camera.
    window->ui->pushButton_cam->click();
    mic->click();
    share->click();
    ASSERT_TRUE(boxes.Texts().empty()) << boxes.Texts().front().toStdString();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
        const XV_SDK::UserInfo* own = sdk->ownUserInfo();
        return micReads(true) && own->vncState != 0 && share->isChecked();
    })) << mic->text().toStdString() << " / " << share->text().toStdString();
    ASSERT_TRUE(guestHearsUntil([](const Received& now) { return now.pictures > 1 && now.heard > 0; })) << guest->Text();

    Received frozen;
    ASSERT_NO_FATAL_FAILURE(FreezeUntilReconnected(guest, me, [&] { mic->click(); }, &frozen));

    // The share is gone: said once, over the panels, with no box; nobody shares.
    auto noticeShown = [&] { return window->m_Notice && window->m_Notice->isVisible(); };
    ASSERT_TRUE(vyntest::ProcessEventsUntil(noticeShown));
    // The panels' voice icons are raised on every voice tick: two more, and nothing stands over it.
    ASSERT_NE(window->m_VoiceTimer, nullptr);
    QSignalSpy ticks(window->m_VoiceTimer, &QTimer::timeout);
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return ticks.count() >= 2; }));
    QApplication::processEvents();
    SaveScreen("screen_meeting_share_ended_by_a_drop");
    EXPECT_EQ(vyntest::CoveredBy(window->m_Notice), std::vector<std::string>{});
    EXPECT_TRUE(window->m_Notice->text().contains(QStringLiteral("屏幕共享已结束")));
    EXPECT_TRUE(LiesOnScreen(window->m_Notice, "the notice"));
    EXPECT_FALSE(share->isChecked());
    EXPECT_EQ(share->text(), QStringLiteral("屏幕共享"));
    EXPECT_FALSE(sdk->m_ScreenShareManager->isScreenSharing());

    // The microphone button reads what the SDK holds, once the room's records are in again. An
    // SDK that published again by itself holds it open: a click closes it first.
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return micReads(audioOpen()) && window->m_OwnMediaTimer && !window->m_OwnMediaTimer->isActive(); }));
    if (audioOpen()) {
        mic->click();
        ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return micReads(false); })) << mic->text().toStdString();
    }
    const Received muted = LastReport(*guest, me);
    mic->click();
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return micReads(true); })) << mic->text().toStdString();
    EXPECT_TRUE(guestHearsUntil([&](const Received& now) { return now.heard > muted.heard + 2; })) << guest->Text();
    // Told once: the line has gone by itself and does not come back.
    EXPECT_FALSE(sdk->m_ScreenShareManager->isScreenSharing());
    for (const QString& text : boxes.Texts()) ADD_FAILURE() << "box: " << text.toStdString();
    EXPECT_TRUE(guest->Leave());
}

// Leaving while a guest shares his screen: only the user's own share is waited for, so the
// login window is back at once (a wait for the guest's share held the leave 15 s).
TEST_F(ClientScreenInRoom, LeavingWhileAGuestSharesBringsTheLoginWindowBackAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartRoom({"share-guest"}));
    sdktest::HostProcess* sharer = Participant("share-guest", true, false);
    ASSERT_TRUE(sharer->WaitForLine("call startScreenShare 0")) << sharer->Text();
    const int sharerId = sharer->NumberAfter("me");
    ASSERT_NE(sharerId, 0);
    vyntest::ProgramStyle style;
    ASSERT_NO_FATAL_FAILURE(JoinFromLoginWindow());
    ASSERT_NO_FATAL_FAILURE(WaitForMeetingWindow());
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
        for (const VideoPanel& panel : window->m_VideoPanels)
            if (panel.inUse && panel.userId == sharerId && panel.kind == 3) return true;
        return false;
    }));
    ASSERT_TRUE(SdkManager::instance()->m_ScreenShareManager->isScreenSharing());

    // Closed, and "确定" in the box that asks.
    std::chrono::steady_clock::time_point confirmed{};
    boxes.SetChooser([&](QMessageBox* box) -> QAbstractButton* {
        for (QAbstractButton* button : box->buttons())
            if (box->text() == QStringLiteral("是否退出会议？") && button->text() == QStringLiteral("确定")) {
                confirmed = std::chrono::steady_clock::now();
                return button;
            }
        return box->buttons().isEmpty() ? nullptr : box->buttons().first();
    });
    std::shared_ptr<void> plainBoxes(nullptr, [this](void*) { boxes.SetChooser(nullptr); });
    window->close();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return !window && login && login->isVisible(); }));
    const auto took = std::chrono::steady_clock::now() - confirmed;
    ASSERT_NE(confirmed.time_since_epoch().count(), 0) << "no question before the leave";
    // A second on a quiet machine; the bound is a loaded machine's, far under the old 15 s.
    EXPECT_LT(took, std::chrono::seconds(6))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    SaveScreen("screen_login_after_leaving_a_share");
    EXPECT_TRUE(sharer->Leave());
}

// The chat events the program makes (it logs "GroupMsgEvent" for each as the SDK tells it a line),
// counted on any thread while an object of this lives.
std::atomic<int>& ChatEventsCount()
{
    static std::atomic<int> count{0};
    return count;
}
int ChatEventsMade() { return ChatEventsCount().load(); }
class CountChatEvents {
public:
    CountChatEvents()
    {
        ChatEventsCount() = 0;
        Previous() = qInstallMessageHandler(&Count);
    }
    ~CountChatEvents() { qInstallMessageHandler(Previous()); }
    CountChatEvents(const CountChatEvents&) = delete;
    CountChatEvents& operator=(const CountChatEvents&) = delete;

private:
    static QtMessageHandler& Previous()
    {
        static QtMessageHandler previous = nullptr;
        return previous;
    }
    static void Count(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (text == QLatin1String("GroupMsgEvent")) ++ChatEventsCount();
        if (QtMessageHandler previous = Previous()) previous(type, context, text);
    }
};

// Chat said while the program enters (its media login held back 4 s by the media server) is not
// lost: the lines wait for the meeting window and show there, in order, once it is made, each
// under its sender's name and dated when it was said.
TEST_F(ClientScreenInRoom, ChatSaidWhileTheProgramEntersShowsOnceItsWindowIsMade)
{
    ASSERT_NO_FATAL_FAILURE(StartRoom({"guest"}));
    sdktest::HostProcess* guest = Participant("guest", false, false);
    const int guestId = guest->WaitForPrefix("me ") ? guest->NumberAfter("me") : 0;
    ASSERT_NE(guestId, 0) << guest->Text();
    // Each user name has its own id, given in the order of their first logins: the program's is next.
    const int programId = guestId + 1;
    vyntest::TestServers& control = servers->Servers();
    rapidjson::Document stalled = control.Control(R"({"op": "media", "action": "stall", "user": )" +
                                                  std::to_string(programId) + R"(, "request": "LOGIN", "ms": 4000})");
    ASSERT_TRUE(stalled.HasMember("ok") && stalled["ok"].GetBool());
    vyntest::ProgramStyle style;
    ASSERT_NO_FATAL_FAILURE(JoinFromLoginWindow());
    // The program is in the room, its media login held (the stall taken): the guest chats.
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
        rapidjson::Document state = control.Control(R"({"op": "media", "action": "state"})");
        return state.HasMember("stalls") && state["stalls"].GetInt() == 0;
    }));
    const std::vector<std::string> lines{"said while you entered", "第二行", "and a third"};
    CountChatEvents counting;
    for (const std::string& line : lines) {
        rapidjson::Document sent = control.Control(
            R"({"op": "inject", "server": "meeting", "user": )" + std::to_string(guestId) +
            R"(, "cmd": {"id": 6512, "fields": [["DstUserID", 0], ["Text", ")" + line + R"("]]}})");
        ASSERT_TRUE(sent.HasMember("ok") && sent["ok"].GetBool()) << line;
    }
    // Every line has reached the program (it logs each chat event it makes) while the meeting has
    // not started: they were said by now, and are held.
    QDateTime heldAt;
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] {
        if (ChatEventsMade() < static_cast<int>(lines.size())) return false;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* meeting = qobject_cast<MeetingWidget*>(top); meeting && meeting->m_MeetingStarted) return true;
        heldAt = QDateTime::currentDateTime();
        return true;
    })) << ChatEventsMade() << " chat events";
    ASSERT_TRUE(heldAt.isValid()) << "the meeting started before the lines came: they were not held";
    ASSERT_NO_FATAL_FAILURE(WaitForMeetingWindow());
    EXPECT_EQ(SdkManager::instance()->getMyUserId(), programId);
    msgDataModel* messages = window->ui->chatWidget->messageList()->messageModel();
    // Each line with its sender's name, which the room's records give once the meeting starts.
    auto shown = [&] {
        std::vector<std::string> texts;
        for (int row = 0; row < messages->rowCount(); ++row)
            if (const ChatMessageEntry* entry = messages->message(row); entry && entry->senderId == guestId)
                texts.push_back(entry->text.toStdString() + (entry->senderName == "guest" ? "" : " from " + entry->senderName.toStdString()));
        return texts;
    };
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return shown() == lines; })) << ::testing::PrintToString(shown());
    // Dated when they were said, not when the meeting's start showed them.
    for (int row = 0; row < messages->rowCount(); ++row) {
        const ChatMessageEntry* entry = messages->message(row);
        if (!entry || entry->senderId != guestId) continue;
        EXPECT_LE(entry->time, heldAt) << entry->time.toString(Qt::ISODateWithMs).toStdString() << " held at "
                                       << heldAt.toString(Qt::ISODateWithMs).toStdString();
    }
    QApplication::processEvents();
    SaveScreen("screen_meeting_chat_said_while_entering");
    EXPECT_TRUE(guest->Leave());
}

} // namespace
