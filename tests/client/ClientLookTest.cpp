// The login side as a user sees it: every picture the code names is there, every title-bar
// button says what it does, and no window cuts a widget or squeezes its text, also at a font
// half again as large. Each window is saved as a screenshot.
#include "ClientTestEnv.h"
#include "LayoutCheck.h"
#include "LoginPages.h"
#include "LoginSetting.h"
#include "LoginWidget.h"
#include "UiManager.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFontInfo>
#include <QLabel>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTextStream>

namespace {

QString LookSourceDir()
{
    return QStringLiteral(VYN_DEFAULT_SOURCE_DIR);
}

class ClientLook : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitProgramResources();
        LoginWidget::setLoginConfigDir(QString::fromStdString(folder.path()));
    }
    void TearDown() override
    {
        delete login.data();
        QApplication::processEvents();
        LoginWidget::setLoginConfigDir(QString());
    }
    LoginWidget* OpenLogin()
    {
        login = UiManager::GetInstance()->loginWidget();
        login->show();
        EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return login->isVisible(); }));
        return login;
    }
    // Lays out a shown window and lists what it cuts; the screenshot is saved as `shot`.
    static QStringList Check(QWidget* window, const std::string& shot)
    {
        EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return window->isVisible(); })) << shot << " never showed";
        QApplication::processEvents();
        vyntest::SaveWidgetScreenshot(window, shot);
        return vyntest::LayoutFaults(window);
    }

    vyntest::ClientTestFolder folder{"client_look"};
    vyntest::ModalBoxWatcher boxes;
    QPointer<LoginWidget> login;
};

TEST_F(ClientLook, EveryResourcePathTheCodeNamesLoads)
{
    // Every ":/..." literal in the program's sources and forms, and every entry of its resource
    // file: each is in the resources and, unless it is the style sheet, a picture that loads.
    QStringList paths;
    const QRegularExpression named(QStringLiteral(R"re((?:"|url\(|<normaloff>)(:/[A-Za-z0-9_@./]+)(?=["\)<]))re"));
    for (const QString& folderName : {QStringLiteral("/client/src"), QStringLiteral("/client/forms")}) {
        QDirIterator files(LookSourceDir() + folderName, {"*.cpp", "*.h", "*.ui"}, QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            auto matches = named.globalMatch(QString::fromUtf8(file.readAll()));
            while (matches.hasNext()) paths << matches.next().captured(1);
        }
    }
    QFile qrc(LookSourceDir() + "/client/res/QtVynMeeting.qrc");
    ASSERT_TRUE(qrc.open(QIODevice::ReadOnly));
    auto aliases = QRegularExpression(QStringLiteral(R"re(alias="([^"]+)")re")).globalMatch(QString::fromUtf8(qrc.readAll()));
    while (aliases.hasNext()) paths << ":/" + aliases.next().captured(1);
    paths.removeDuplicates();
    // The ones the code builds from a name: the panels' picture and the toolbar's faces are
    // checked where they are used.
    ASSERT_GT(paths.size(), 10);
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(QFile::exists(path));
        if (path.startsWith(QLatin1String(":/qss/"))) continue;
        const QImage picture(path);
        EXPECT_FALSE(picture.isNull());
        EXPECT_GE(picture.width(), 8);
    }
}

TEST_F(ClientLook, TitleBarButtonsShowWhatTheyDo)
{
    OpenLogin();
    login->showLoginSetting();
    QPointer<LoginSettingWiget> setting = login->m_LoginSetting;
    ASSERT_NE(setting, nullptr);
    struct Row {
        QWidget* window;
        const char* name;
        QString tip;
    };
    const Row rows[] = {
        {login, "returnPushButton", "返回"},
        {login, "settingPushButton", "设置"},
        {login, "mixPushButton", "最小化"},
        {login, "closePushButton", "关闭"},
        {setting, "btn_close", "关闭"},
    };
    QApplication::processEvents();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* button = row.window->findChild<QPushButton*>(QString::fromLatin1(row.name));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        EXPECT_EQ(button->toolTip(), row.tip);
        const bool picture = !button->icon().pixmap(button->iconSize()).isNull();
        EXPECT_TRUE(picture || !button->text().isEmpty());
        EXPECT_TRUE(picture);
        // Large enough to hit and to show its picture whole.
        EXPECT_GE(button->height(), 24);
        EXPECT_GE(button->width(), 24);
        EXPECT_GE(button->height(), button->iconSize().height());
    }
    // The settings window has a title, and opens over the login window.
    EXPECT_FALSE(setting->findChild<QLabel*>("label")->text().isEmpty());
    EXPECT_EQ(setting->geometry().center(), login->geometry().center());
    setting->close();
}

TEST_F(ClientLook, LoginWindowsCutNothingAtTheProgramsFontAndALargerOne)
{
    for (const int fontPx : {vyntest::ProgramStyle::kFontPx, vyntest::ProgramStyle::kLargeFontPx}) {
        SCOPED_TRACE(fontPx);
        vyntest::ProgramStyle style(fontPx);
        const std::string suffix = fontPx == vyntest::ProgramStyle::kFontPx ? "" : "_large_font";
        OpenLogin();
        // The system's font reaches the program: its text follows it, its titles grow with it.
        QWidget* join = login->m_AnonymousPage->findChild<QPushButton*>("pushButton");
        ASSERT_NE(join, nullptr);
        EXPECT_EQ(QFontInfo(join->font()).pixelSize(), fontPx);
        QLabel* title = login->m_AnonymousPage->findChild<QLabel*>("label");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(QFontInfo(title->font()).pixelSize(), fontPx * 20 / 12);
        const std::pair<int, const char*> pages[] = {{2, "choice"}, {0, "account"}, {1, "anonymous"}};
        for (const auto& page : pages) {
            SCOPED_TRACE(page.second);
            login->showPage(page.first);
            const QStringList faults = Check(login, std::string("look_login_page_") + page.second + suffix);
            EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
        }
        login->showLoginSetting();
        QPointer<LoginSettingWiget> setting = login->m_LoginSetting;
        ASSERT_NE(setting, nullptr);
        const QStringList faults = Check(setting, "look_server_settings" + suffix);
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
        // The tree keeps to its column; the page has the rest.
        auto* tree = setting->findChild<QWidget*>("treeWidget");
        EXPECT_LE(tree->width(), 160);
        setting->close();

        auto* prompt = new InputWidget(login, QStringLiteral("登录"), QStringLiteral("会议室密码"), {});
        prompt->show();
        const QStringList promptFaults = Check(prompt, "look_password_prompt" + suffix);
        EXPECT_TRUE(promptFaults.isEmpty()) << promptFaults.join("\n").toStdString();
        prompt->close();
        delete login.data();
        QApplication::processEvents();
    }
}

} // namespace
