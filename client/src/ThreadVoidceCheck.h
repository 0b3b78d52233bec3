// The voice-activity thread: every 2 s it emits startCheck. Nothing starts it but the window's
// startThread slot; it ends when asked (requestInterruption), and its destructor asks and waits.
#pragma once

#include <QThread>

class ThreadVoidceCheck : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;
    ~ThreadVoidceCheck() override;

signals:
    void startCheck();

protected:
    void run() override;
};
