// The client's message handler: every qDebug/qWarning/... line of any thread goes to the day's
// file "<program dir>/logs/<yyyy-MM-dd>log.txt", one line each, ended by CR LF.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <functional>

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The folder that holds "logs" (the program's directory) and the local clock; the start-up code
// sets the folder before installing the handler, tests set both.
void setLogProgramDir(const QString& programDir);
void setLogClock(std::function<QDateTime()> clock);
