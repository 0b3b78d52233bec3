// Collects what the code under test logs through Qt's message handler while it lives.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// The state is static because Qt's handler is a plain function pointer that carries no object.
// Only one capture may live at a time: a second would save Handle itself as the previous handler.
class LogCapture {
public:
    LogCapture() { s_previous = qInstallMessageHandler(&LogCapture::Handle); }
    ~LogCapture()
    {
        // The old handler goes back first, so later messages no longer reach the list being
        // cleared.
        qInstallMessageHandler(s_previous);
        std::lock_guard<std::mutex> guard(s_lock);
        s_lines.clear();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList Lines() const
    {
        std::lock_guard<std::mutex> guard(s_lock);
        return s_lines;
    }
    bool Has(const QString& text) const
    {
        // Lines() locks and returns a copy; holding the non-recursive mutex here would deadlock.
        for (const QString& line : Lines())
            if (line.contains(text)) return true;
        return false;
    }

private:
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard<std::mutex> guard(s_lock);
        s_lines << message;
    }
    static inline std::mutex s_lock;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};
