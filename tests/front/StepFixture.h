// Runs one login step through its factory on its engine in the front data container, with the
// recording fakes in place; the test answers for the meeting manager from another thread after
// the request returned.
#pragma once

#include "FrontFixture.h"
#include "TestWait.h"

#include "MeetingFront/WorkFlowFactories.h"

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace fronttest {

class StepFixture : public FrontFixture {
protected:
    void SetUp() override
    {
        FrontFixture::SetUp();
        ASSERT_TRUE(InitFrame());
    }
    void RunStep(int id)
    {
        engine = MeetingFrontDataContainer::Instance()->GetWorkFlowEngine(id);
        workflowfactory::GetStepFactory(id)(this, engine, &Done);
    }
    static void Done(void* self, int32_t result, int32_t code)
    {
        auto* test = static_cast<StepFixture*>(self);
        std::lock_guard<std::mutex> guard(test->resultLock);
        test->results.emplace_back(result, code);
    }
    std::vector<std::pair<int, int>> Results()
    {
        std::lock_guard<std::mutex> guard(resultLock);
        return results;
    }
    bool WaitResults(size_t count)
    {
        return vyntest::WaitUntil([&] { return Results().size() >= count; });
    }
    std::vector<std::string> Matching(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const auto& call : log.Calls())
            if (call.rfind(prefix, 0) == 0) out.push_back(call);
        return out;
    }
    bool WaitCalls(const std::string& prefix, size_t count)
    {
        return vyntest::WaitUntil([&] { return Matching(prefix).size() >= count; });
    }
    // Calls `answer` with the manager's notify on a thread of its own.
    template <typename Call>
    void AnswerFromThread(Call answer)
    {
        std::thread([&] { answer(meetingManager.Notify()); }).join();
    }
    static LoginErrorInfo Error() { return MeetingFrontDataContainer::Instance()->GetLoginError(); }

    std::mutex resultLock;
    std::vector<std::pair<int, int>> results;
    commonutil::WorkFlowEngine* engine = nullptr;
};

} // namespace fronttest
