// Test fixtures over the framework core loaded from the build folder: one with a component list
// and a fresh configuration folder, and one that also captures the SDK's log lines.
#pragma once

#include "CommonUtil/QzCLogUtil.h"
#include "FrameWork.h"
#include "FrameworkTestEnv.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vyntest {

// Loads the real core from the build folder with `components`, logging under a fresh folder.
class LoadedFramework : public ::testing::Test {
protected:
    void Load(const char* components)
    {
        m_configDir = MakeTempDir("fw");
        ASSERT_FALSE(m_configDir.empty());
        HRESULT hr = LoadFramework(m_configDir, components, &m_framework);
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(m_framework, nullptr);
        m_factory = dynamic_cast<IComponentFactory*>(m_framework);
        ASSERT_NE(m_factory, nullptr);
        m_control = GetKorvaneTestControl();
        ASSERT_NE(m_control, nullptr);
    }

    void TearDown() override
    {
        if (m_control) {
            m_control->ClearFailures();
            m_control->SetCapture(false);
            m_control->TakeCapturedLines();
        }
        if (m_framework) m_framework->Release();
        m_framework = nullptr;
        FWUnInitFrameWork();
        RemoveTree(m_configDir);
    }

    IUnknown* m_framework = nullptr;
    IComponentFactory* m_factory = nullptr;
    IKorvaneTestControl* m_control = nullptr;
    std::string m_configDir;
};

// The core loaded with no components, the SDK's log module open and its lines captured.
class SdkLogCapture : public LoadedFramework {
protected:
    void SetUp() override
    {
        Load("");
        ASSERT_TRUE(InitLogUtil(m_framework, 1));
        m_control->SetCapture(true);
    }
    void TearDown() override
    {
        ResetLogUtil();
        LoadedFramework::TearDown();
    }
    // The SDK's lines written since the last call.
    std::vector<std::string> SdkLines() { return TakeSdkLogLines(m_control); }
};

} // namespace vyntest
