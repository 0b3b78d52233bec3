// The application object started the way the SDK starts it, in a temporary work folder, against
// the framework core stand-in and the component stand-ins; and a pump of the front side's kind
// for the meetings to attach to.
#pragma once

#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "FrameworkTestEnv.h"
#include "MsgPump.h"
#include "app/QzApplication.h"
#include "ThreadPumpTestControl.h"

#include <gtest/gtest.h>
#include <string>

namespace meetingtest {

using vyntest::ThreadCount;

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_threadsBefore = ThreadCount();
        m_work = vyntest::MakeTempDir("meeting");
        ASSERT_FALSE(m_work.empty());
        app = meetingcore::QzApplication::Instance();
        meetingcore::IAppConfig* config = app->GetAppConfig();
        std::u16string work = commonutil::ToUtf16(m_work);
        ASSERT_TRUE(app->PreInit(commonutil::GetModuleDirectory(), nullptr, [config, work] {
            config->SetDataPath(work.c_str());
            std::u16string tmp, doc;
            commonutil::JoinPath(tmp, work, u"tmp");
            commonutil::JoinPath(doc, work, u"doc");
            config->SetTempPath(tmp.c_str());
            config->SetDocPath(doc.c_str());
        }));
        ASSERT_TRUE(app->Init());
        pumps = app->GetAppComponent()->GetMsgPumpFactory();
        ASSERT_NE(pumps, nullptr);
        // The pump counts are what these tests check: without the control they would pass blind.
        pumpControl = GetThreadPumpTestControl();
        ASSERT_NE(pumpControl, nullptr) << "libThreadPump.so is not loaded";
        m_appPumps = pumpControl->LivePumps();
        ASSERT_TRUE(pumps->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &frontPump));
    }

    void TearDown() override
    {
        if (app) {
            app->UnInit();
            if (pumps && frontPump) pumps->DestroyMsgPump(&frontPump);
            // Only the application's own pumps are left.
            if (pumpControl) {
                EXPECT_EQ(pumpControl->LivePumps(), m_appPumps);
            }
            app->OnObjectDestroy();
        }
        commonutil::SingleObject<meetingcore::QzApplication>::Release();
        vyntest::RemoveTree(m_work);
        // Every pump, session and release thread has ended.
        EXPECT_EQ(ThreadCount(), m_threadsBefore);
    }

    meetingcore::QzApplication* app = nullptr;
    threadpump::IMsgPumpFactory* pumps = nullptr;
    threadpump::IMsgPump* frontPump = nullptr;
    IThreadPumpTestControl* pumpControl = nullptr;

private:
    std::string m_work;
    int m_threadsBefore = 0;
    int m_appPumps = 0;
};

} // namespace meetingtest
