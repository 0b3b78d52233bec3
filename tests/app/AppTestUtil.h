// Shared by the application tests: temporary folders and a framework core loaded from the build
// folder with the SDK's own component list.
#pragma once

#include "app/AppComponentList.h"
#include "av/AudioTestImpl.h"
#include "CommonUtil/QzCLogUtil.h"
#include "ConfigCenter.h"
#include "FrameWork.h"
#include "FrameworkTestEnv.h"
#include "KorvaneTestControl.h"
#include "TestWait.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

using vyntest::CoreIsLoaded;
using vyntest::ProgramDir;
using vyntest::ReadFile;
using vyntest::TempDir;

inline bool HasLine(const std::vector<KorvaneLogLine>& lines, const std::string& text)
{
    for (const KorvaneLogLine& line : lines)
        if (line.text.find(text) != std::string::npos) return true;
    return false;
}

// Records the audio test's reports in order, with the thread each came on: a playing result
// as its value, a howl change as its value + 1000.
class AudioTestListener : public meetingcore::IAudioTestNotify {
public:
    void OnPlayingResult(uintptr_t value) override { Record(value); }
    void OnHowlChanged(uintptr_t value) override { Record(value + 1000); }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_wake.wait_for(guard, vyntest::kWaitTimeout, [&] { return m_values.size() >= count; });
    }
    std::vector<uintptr_t> Values()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_values;
    }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_threads;
    }

private:
    void Record(uintptr_t value)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_values.push_back(value);
        m_threads.push_back(std::this_thread::get_id());
        m_wake.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<uintptr_t> m_values;
    std::vector<std::thread::id> m_threads;
};

// The core loaded with the SDK's component list, the SDK's log module open and its lines captured.
class FrameworkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        IUnknown* framework = nullptr;
        HRESULT hr = vyntest::LoadFramework(m_dir.Path(), meetingcore::AppComponentList().c_str(), &framework);
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(framework, nullptr);
        void* factory = nullptr;
        ASSERT_EQ(framework->QueryInterface(IID_IComponentFactory, &factory), S_OK);
        framework->Release();
        m_factory = static_cast<IComponentFactory*>(factory);
        void* center = nullptr;
        ASSERT_EQ(m_factory->QueryInterface(IID_IConfigCenter, &center), S_OK);
        m_center = static_cast<IConfigCenter*>(center);
        m_control = GetKorvaneTestControl();
        ASSERT_NE(m_control, nullptr);
        m_control->SetCapture(true);
        ASSERT_TRUE(InitLogUtil(m_factory, 1));
    }

    void TearDown() override
    {
        if (m_control) {
            m_control->ClearFailures();
            m_control->SetCapture(false);
        }
        if (m_center) m_center->Release();
        if (m_factory) m_factory->Release();
        ResetLogUtil();
        FWUnInitFrameWork();
    }

    std::vector<KorvaneLogLine> Lines() { return m_control->TakeCapturedLines(); }

    TempDir m_dir{"app_fw"};
    IComponentFactory* m_factory = nullptr;
    IConfigCenter* m_center = nullptr;
    IKorvaneTestControl* m_control = nullptr;
};

} // namespace apptest
