// The meeting window over the recording SDK fakes, for the window's in-process tests: the
// client configuration is restored after each test, the log handler given to OpenWindow is
// taken back and the window goes before the fakes.
#pragma once

#include "MeetingSdkFakes.h"
#include "MeetingWidget.h"
#include "UiManager.h"
#include "clientCfg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <memory>

namespace meetingtest {

class WindowOverFakes : public ::testing::Test {
protected:
    // Derived set-ups call this first: what they change in the configuration is undone after.
    void SetUp() override { savedConfig = clientCfg::instance(); }
    void TearDown() override
    {
        delete window.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        qInstallMessageHandler(previousHandler);
        fakes.reset();
        clientCfg::instance() = savedConfig;
        QApplication::setQuitOnLastWindowClosed(true);
    }
    // The fakes in the bridge's pointers, with the own user `self` listed as "本人".
    void InstallFakes(int self)
    {
        fakes = std::make_unique<FakeSdkInstalled>();
        fakes->users.myId = self;
        fakes->users.Add(self, u"本人");
    }
    // `handler` takes the log lines from here on; then the window is made.
    void OpenWindow(QtMessageHandler handler)
    {
        previousHandler = qInstallMessageHandler(handler);
        window = UiManager::GetInstance()->meetingWidget();
    }

    clientCfg savedConfig;
    std::unique_ptr<FakeSdkInstalled> fakes;
    QtMessageHandler previousHandler = nullptr;
    QPointer<MeetingWidget> window;
};

} // namespace meetingtest
