// The application object started as the SDK starts it, with recording fakes in place of the
// three outside managers, and the front singletons taken down after each test.
#pragma once

#include "FrontFakes.h"
#include "MeetingTestUtil.h"

#include "MeetingFront/FeatureConfigUtil.h"
#include "MeetingFront/LoginImpl.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/MeetingFrontFrame.h"
#include "MeetingFront/MeetingManagerUtil.h"
#include "MeetingInside/MeetingAvDeviceManager.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "SdkManager/SdkNotify.h"

#include <algorithm>
#include <string>
#include <vector>

namespace fronttest {

// SetUp starts the application without the fakes. A test then calls InitFrame, or Inject with
// chosen managers followed by its own Init.
class FrontFixture : public meetingtest::AppFixture {
protected:
    void SetUp() override
    {
        meetingtest::AppFixture::SetUp();
        control = GetKorvaneTestControl();
        ASSERT_NE(control, nullptr);
        control->SetCapture(true);
        // Drops lines captured before this point, so SdkLines returns those of the test itself.
        control->TakeCapturedLines();
    }

    void TearDown() override
    {
        // UnInit comes before the release of the singletons, while the frame can still reach them
        // and the fakes are still registered.
        MeetingFrontFrame::Instance()->UnInit();
        MeetingFrontFrame::Release();
        LoginImpl::Release();
        MeetingInsideFrame::Release();
        XV_SDK::SdkNotify::Instance()->SetLoginEventHandler(nullptr);
        // Singletons a test reached again after the frame's UnInit.
        FeatureConfigUtil::Release();
        MeetingManagerUtil::Release();
        MeetingFrontDataContainer::Release();
        MeetingAvDeviceManager::Release();
        // SetUp may have stopped at its assertion with no control, and TearDown runs even then.
        if (control) {
            // The fakes are members of this fixture, so their registrations must be removed before
            // it is destroyed.
            control->SetInProcessObject(meetingmanager::CLSID_MeetingManager, nullptr);
            control->SetInProcessObject(loginmanager::CLSID_LoginManager, nullptr);
            control->SetInProcessObject(onlinemanager::CLSID_OnlineManager, nullptr);
            control->SetCapture(false);
            control->TakeCapturedLines();
        }
        meetingtest::AppFixture::TearDown();
        // Checked after the application is down: a count other than zero means a reference was not
        // released, or was released too often.
        EXPECT_EQ(meetingManager.References(), 0);
        EXPECT_EQ(loginManager.References(), 0);
        EXPECT_EQ(onlineManager.References(), 0);
    }

    // Must run before the application creates the managers. Passing false for one leaves that
    // class id without its fake.
    void Inject(bool meeting = true, bool login = true, bool online = true)
    {
        if (meeting) control->SetInProcessObject(meetingmanager::CLSID_MeetingManager, &meetingManager);
        if (login) control->SetInProcessObject(loginmanager::CLSID_LoginManager, &loginManager);
        if (online) control->SetInProcessObject(onlinemanager::CLSID_OnlineManager, &onlineManager);
    }

    bool InitFrame()
    {
        Inject();
        const bool ok = MeetingFrontFrame::Instance()->Init(app);
        // Takes out the calls made during Init, so a test's checks start from its own actions.
        log.Take();
        return ok;
    }

    std::vector<std::string> SdkLines() { return vyntest::TakeSdkLogLines(control); }
    static bool Has(const std::vector<std::string>& lines, const std::string& text)
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    IKorvaneTestControl* control = nullptr;
    CallLog log;
    // The fakes hold a reference to log, which is declared before them so that it is built first
    // and destroyed last.
    fronttest::FakeMeetingManager meetingManager{log};
    fronttest::FakeLoginManager loginManager{log};
    fronttest::FakeOnlineManager onlineManager{log};
};

} // namespace fronttest
