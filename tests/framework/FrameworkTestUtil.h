// Shared by the framework tests: where the build put the programs, and a framework loaded for one
// test with a component list and a fresh configuration folder.
#pragma once

#include "FrameWork.h"
#include "FrameworkTestEnv.h"
#include "KorvaneTestControl.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace fwtest {

using vyntest::CoreIsLoaded;
using vyntest::MakeTempDir;
using vyntest::ProgramDir;
using vyntest::ReadFile;
using vyntest::RemoveTree;
using vyntest::ThreadCount;

// Loads the real core from the build folder with `components`, logging under a fresh folder.
class LoadedFramework : public ::testing::Test {
protected:
    void Load(const char* components)
    {
        m_configDir = MakeTempDir("fw");
        ASSERT_FALSE(m_configDir.empty());
        HRESULT hr = vyntest::LoadFramework(m_configDir, components, &m_framework);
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

} // namespace fwtest
