// The program's one application object.
#pragma once

#include <QApplication>

class SdkApplication : public QApplication {
    Q_OBJECT
public:
    SdkApplication(int& argc, char** argv);
};
