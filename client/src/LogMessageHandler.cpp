#include "LogMessageHandler.h"

#include <QDir>
#include <QFile>

#include <mutex>

namespace {

struct LogState {
    std::recursive_mutex lock; // a message that Qt logs from inside the handler must not deadlock
    QString programDir;
    std::function<QDateTime()> clock;
};

LogState& State()
{
    static LogState state;
    return state;
}

QString LevelText(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("Debug:");
    case QtWarningMsg: return QStringLiteral("Warning:");
    case QtCriticalMsg: return QStringLiteral("Critical:");
    case QtFatalMsg: return QStringLiteral("Fatal:");
    default: return QString();
    }
}

} // namespace

void setLogProgramDir(const QString& programDir)
{
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    State().programDir = programDir;
}

void setLogClock(std::function<QDateTime()> clock)
{
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    State().clock = std::move(clock);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    const QString level = LevelText(type);
    const QString where = QStringLiteral("[%1 %2]:")
                              .arg(context.function ? QString::fromUtf8(context.function) : QString())
                              .arg(context.line);
    const QDateTime now = state.clock ? state.clock() : QDateTime::currentDateTime();
    const QString line = QStringLiteral("%1 %2 %3 %4")
                             .arg(now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), where, level, message);
    const QString folder = QStringLiteral("%1/%2").arg(state.programDir, QStringLiteral("logs"));
    // mkpath: the folder may be given relative to the working directory.
    if (!QDir(folder).exists()) QDir().mkpath(folder);
    // The name is computed for every line, so the first line after midnight opens the next day's file.
    QFile file(QStringLiteral("%1/logs/%2%3")
                   .arg(state.programDir, now.date().toString(QStringLiteral("yyyy-MM-dd")), QStringLiteral("log.txt")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    file.write(line.toUtf8());
    file.write("\r\n");
    file.flush();
    file.close();
}
