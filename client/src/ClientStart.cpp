#include "ClientStart.h"

#include "Base64Decode.h"
#include "FontScale.h"
#include "GuiThreadCall.h"
#include "LauncherChannel.h"
#include "LaunchParams.h"
#include "LogMessageHandler.h"
#include "LoginWidget.h"
#include "MeetingWidget.h"
#include "SdkApplication.h"
#include "SdkManager.h"
#include "UiManager.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTranslator>
#include <QtDebug>

#include <memory>

namespace {

// The role code that takes the single-instance lock (the launcher's own role changes the start too).
constexpr int kLockedRole = 56;

// Qt's own texts (the standard buttons of message boxes) in the program's language; without the
// file they stay English.
void LoadQtTranslation(QApplication& app)
{
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        return;
    translator->setParent(&app);  // the application keeps it from here
    app.installTranslator(translator.release());
}

void AppendStyleSheet(QApplication& app)
{
    app.setStyleSheet(app.styleSheet() + programStyleSheet());
}

// The client's end of the launcher's window messages, open while the event loop runs: each frame
// goes through the launcher message table on the GUI thread, where the window's data lives.
class LauncherListener {
public:
    explicit LauncherListener(MeetingWidget* meeting) : m_gui(qApp)
    {
        const std::string path = LauncherChannel::socketPath(LauncherChannel::kClientName);
        // Made and read on the GUI thread only; the channel's thread merely hands it on.
        auto window = std::make_shared<QPointer<MeetingWidget>>(meeting);
        GuiThreadCall* gui = &m_gui;
        const bool listening = m_channel.listen(path, [gui, window](const LauncherFrame& frame) {
            auto answer = std::make_shared<LauncherAck>();
            const bool ran = gui->run(
                [answer, frame, window] {
                    if (*window) *answer = (*window)->handleLauncherFrame(frame);
                },
                LauncherChannel::kAckTimeout / 2);
            return ran ? *answer : LauncherAck();
        });
        if (!listening) qWarning().noquote() << "No launcher messages: cannot listen on" << QString::fromStdString(path);
    }
    ~LauncherListener()
    {
        // The channel's thread may wait for the GUI thread, which waits here for it.
        m_gui.cancel();
        m_channel.close();
    }

private:
    GuiThreadCall m_gui;
    LauncherChannel m_channel;
};

bool InitSdk(const StartHooks& hooks, const QString& workDir)
{
    return hooks.initSdk ? hooks.initSdk(workDir) : initMeetingSdk(workDir);
}

// `ended`: the program has nothing to wait for (its box has been answered); it ends with -1
// instead of running the loop.
int RunEventLoop(QApplication& app, const StartHooks& hooks, bool ended = false)
{
    if (hooks.eventLoopStarting) hooks.eventLoopStarting();
    const int code = ended ? -1 : app.exec();
    if (hooks.eventLoopEnded) hooks.eventLoopEnded();
    releaseMeetingSdk();
    return code;
}

int LoginMode(QApplication& app, const StartHooks& hooks, const QString& workDir)
{
    if (!InitSdk(hooks, workDir)) return 0;
    LoginWidget* login = UiManager::GetInstance()->loginWidget();
    login->show();
    return RunEventLoop(app, hooks);
}

int LauncherMode(QApplication& app, const StartHooks& hooks, const std::vector<std::string>& arguments, int role,
                 const QString& workDir)
{
    std::unique_ptr<QLockFile> lock;
    if (role == kLockedRole) {
        lock = std::make_unique<QLockFile>(QDir::tempPath() + QStringLiteral("/drvyn.lock"));
        if (!lock->tryLock(0)) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("视频会议系统"),
                            QStringLiteral("视频会议系统正在运行中! ") + QLatin1Char('\n') +
                                QStringLiteral("只允许运行该应用程序的一个实例! "),
                            QMessageBox::NoButton, nullptr);
            box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
            box.exec();
            return 1;
        }
    }

    LaunchParams params;
    QString launchText;
    if (arguments.size() >= 3) {
        const std::string& encoded = arguments[2];
        // The parameters carry passwords and the client secret: only their length and a masked
        // copy reach the log.
        qDebug().noquote() << "解密之前:" << QStringLiteral("(%1 characters)").arg(encoded.size());
        const std::string bytes = base64Decode(encoded);
        const QString decoded = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
        qDebug().noquote() << "解密后:" << LaunchParams::maskedForLog(decoded);
        if (!params.parse(decoded)) return -1;
        launchText = decoded;
    } else {
        // No parameters: nothing to log in with, and no window would ever show. Its box says so.
        params.parse(QString());
        return -1;
    }

    if (!InitSdk(hooks, workDir)) return 0;
    app.setQuitOnLastWindowClosed(false);

    MeetingWidget* meeting = UiManager::GetInstance()->meetingWidget();
    // Set before the login starts, so that an early login result already goes to this window.
    meeting->m_LauncherMode.store(true);
    meeting->initTray();
    // Listening before the login: the launcher's requests are taken while it starts.
    LauncherListener launcherMessages(meeting);
    // A login that cannot start has shown its box; with no window and no meeting to come, the
    // program ends as for broken parameters, once the SDK is released.
    const bool loginStarted = meeting->startLogin(launchText);
    meeting->m_Role = role;
    if (role != kLauncherRole) {
        if (auto* closeRoom = meeting->findChild<QPushButton*>(QStringLiteral("pushButton_close_room")))
            closeRoom->hide();
    }
    app.installNativeEventFilter(meeting);
    if (role != kLauncherRole) {
        if (meeting->m_LaunchParams.bShowInterface)
            meeting->show();
        else
            meeting->hide();
    }
    meeting->setWindowTitle(QStringLiteral("QtVynMeeting"));
    return RunEventLoop(app, hooks, !loginStarted);
}

} // namespace

bool initMeetingSdk(const QString& workDir)
{
    XV_SDK::SdkInitParam param{};
    param.workDir = toSdkString(workDir);
    param.enableScreenVideoStream = true;
    param.autoOpenRemoteAudio = true;
    return SdkManager::instance()->init(UiManager::GetInstance(), &param);
}

void releaseMeetingSdk()
{
    SdkManager::instance()->release();
}

int WinMain(const std::vector<std::string>& arguments, const StartHooks& hooks)
{
    // Qt keeps pointers into the argument list for the application's life.
    std::vector<std::string> kept(arguments);
    std::vector<char*> pointers;
    for (std::string& argument : kept) pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    int argc = static_cast<int>(kept.size());

    Q_INIT_RESOURCE(QtVynMeeting);
    SdkApplication app(argc, pointers.data());
    setLogProgramDir(QCoreApplication::applicationDirPath());
    qInstallMessageHandler(logMessageHandler);
    if (hooks.applicationReady) hooks.applicationReady();

    int role = 0;
    if (kept.size() >= 1) qDebug().noquote() << "strParam:" << QString::fromLocal8Bit(kept[0].c_str());
    if (kept.size() >= 2) {
        const QString code = QString::fromLocal8Bit(kept[1].c_str());
        qDebug().noquote() << code;
        bool number = false;
        role = code.toInt(&number, 10);
        if (!number) role = 0;
    }
    qDebug().noquote() << "角色:" << role;

    const QString workDir = getWorkDir();
    QDir().mkpath(workDir);
    AppendStyleSheet(app);
    LoadQtTranslation(app);

    const int code = kept.size() == 1 ? LoginMode(app, hooks, workDir)
                                      : LauncherMode(app, hooks, kept, role, workDir);
    qInstallMessageHandler(nullptr);
    return code;
}
