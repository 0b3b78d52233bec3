/*
 * Joins the documents folder and the application name, without creating the folder.
 */
#include "WorkDir.h"

#include <QCoreApplication>
#include <QStandardPaths>

QString getWorkDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/') +
           QCoreApplication::applicationName();
}
