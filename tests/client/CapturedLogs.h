// The lines the program logs, caught by a message handler the GUI tests install.
#pragma once

#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

namespace clienttest {

inline std::vector<std::string>& Logs()
{
    static std::vector<std::string> logs;
    return logs;
}

inline void Capture(QtMsgType, const QMessageLogContext&, const QString& text)
{
    Logs().push_back(text.toStdString());
}

} // namespace clienttest
