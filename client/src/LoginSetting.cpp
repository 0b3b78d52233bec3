#include "LoginSetting.h"

#include "LoginSettingBar.h"
#include "LoginWidget.h"
#include "SdkErrorTexts.h"
#include "SdkManager.h"
#include "ui_AdvancedSetingBar.h"
#include "ui_AdvancedSettingWidget.h"
#include "ui_LoginSettingWiget.h"

#include <QFile>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSettings>
#include <QTreeWidgetItem>

AdvancedSetingBar::AdvancedSetingBar(QWidget* parent) : QWidget(parent), ui(new Ui::AdvancedSetingBar)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    ui->Icon->setPixmap(QIcon(QStringLiteral(":/pic/logo")).pixmap(20, 20));
    connect(ui->btn_close, &QPushButton::clicked, this, [this] { window()->close(); });
}

AdvancedSetingBar::~AdvancedSetingBar() = default;

void AdvancedSetingBar::mousePressEvent(QMouseEvent* event)
{
    m_PressPos = windowPressPoint(this, event->pos());
    QWidget::mousePressEvent(event);
}

void AdvancedSetingBar::mouseMoveEvent(QMouseEvent* event)
{
    dragWindowTo(this, event->globalPos(), m_PressPos);
    QWidget::mouseMoveEvent(event);
}

AdvancedSettingWidget::AdvancedSettingWidget(LoginWidget* login, QWidget* parent)
    : QWidget(parent), ui(new Ui::AdvancedSettingWidget), m_Login(login)
{
    ui->setupUi(this);
    const QString path = LoginWidget::loginConfigPath();
    if (QFile::exists(path)) {
        QSettings config(path, QSettings::IniFormat);
        config.beginGroup(QStringLiteral("ServerInfo"));
        ui->addr->setText(config.value(QStringLiteral("ServerAddr")).toString());
        ui->port->setText(config.value(QStringLiteral("ServerPort")).toString());
        ui->clientId->setText(config.value(QStringLiteral("ClientID")).toString());
        ui->secret->setText(config.value(QStringLiteral("Secret")).toString());
    }
}

AdvancedSettingWidget::~AdvancedSettingWidget() = default;

void AdvancedSettingWidget::on_pushButton_clicked()
{
    const std::pair<QString, QString> fields[] = {
        {ui->addr->text(), QStringLiteral("IP地址不能为空")},
        {ui->port->text(), QStringLiteral("端口不能为空")},
        {ui->clientId->text(), QStringLiteral("ClientID不能为空")},
        {ui->secret->text(), QStringLiteral("Secret不能为空")},
    };
    for (const auto& field : fields) {
        if (field.first.isEmpty()) {
            showCritical(this, field.second);
            return;
        }
    }
    // The SDK would take any other text as port 0 and every login would then fail: refused
    // here, as the launcher's parameters are, and nothing is stored.
    bool number = false;
    const uint port = ui->port->text().toUInt(&number);
    if (!number || port == 0 || port > 65535) {
        showCritical(this, QStringLiteral("端口无效，请输入1到65535之间的数字"));
        return;
    }
    m_Login->m_ServerAddr = ui->addr->text();
    m_Login->m_ServerPort = ui->port->text();
    m_Login->m_ClientId = ui->clientId->text();
    m_Login->m_Secret = ui->secret->text();
    // A refusal is stored all the same (the next start hands the file to the SDK again), but
    // the user must know the values are not in force, and may correct them and apply again.
    if (!m_Login->applyServerInfo()) {
        showCritical(this, QStringLiteral("登录信息设置失败！"));
        return;
    }
    ui->pushButton->setEnabled(false);
}

// A window of the login window's own: window managers keep it over that one, and it goes with it.
LoginSettingWiget::LoginSettingWiget(LoginWidget* login) : QWidget(login, Qt::Window), ui(new Ui::LoginSettingWiget)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    // Frameless: a thin border of its own keeps it apart from the login window under it.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#LoginSettingWiget { border: 1px solid #b8c2d0; }"));

    QTreeWidget* tree = ui->treeWidget;
    auto* meeting = new QTreeWidgetItem(tree, QStringList{QStringLiteral("会议")});
    meeting->setIcon(0, QIcon(QStringLiteral(":/pic/btn_setting")));
    meeting->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
    new QTreeWidgetItem(meeting, QStringList{QStringLiteral("高级设置")});
    tree->setHeaderHidden(true);
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree->setColumnWidth(0, 143);
    tree->setRootIsDecorated(false);
    tree->setLayoutDirection(Qt::LeftToRight);
    tree->setIconSize(QSize(32, 32));
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setAnimated(true);
    tree->expandAll();
    // The tree is as wide as its one column; the page takes the rest of the window.
    tree->setFixedWidth(tree->columnWidth(0) + 2 * tree->frameWidth());

    ui->stackedWidget->addWidget(new AdvancedSettingWidget(login, ui->stackedWidget));
    ui->stackedWidget->setCurrentIndex(0);
}

LoginSettingWiget::~LoginSettingWiget() = default;
