// LaunchParams::parse on any decoded launcher text. A text that fails shows its critical box: a
// timer of the harness closes every box, as the user would.
#include "LaunchParams.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdint>
#include <cstdlib>

namespace {

QApplication* Application()
{
    static int argc = 1;
    static char name[] = "fuzz_client_launch_params";
    static char* argv[] = {name, nullptr};
    // Kept for the whole process: Qt's own globals go at exit, after anything destroyed here.
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "minimal");
        auto* created = new QApplication(argc, argv);
        auto* closer = new QTimer(created);
        QObject::connect(closer, &QTimer::timeout, [] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) box->reject();
        });
        closer->start(0);
        return created;
    }();
    return app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Application();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    LaunchParams params;
    const bool parsed = params.parse(text);
    if (parsed && (text.isEmpty() || params.RtspNameList.size() > params.RtspName.size() + 1)) std::abort();
    if (!parsed && params.ExpertModuleType != -1) std::abort(); // a failed parse changes nothing
    LaunchParams::maskedForLog(text);
    return 0;
}
