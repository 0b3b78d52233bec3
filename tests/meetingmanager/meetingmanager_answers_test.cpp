// The meeting manager's readers of the web server's JSON answers, against deep nesting.
#include "MeetingAnswers.h"

#include "CommonUtil/JsonUtil.h"
#include "NestedJson.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(MeetingAnswersDepth, DeepAnswersAreRefused)
{
    struct Case {
        const char* name;
        size_t depth;
        bool ok;
    };
    // The answer object is one level; the extra member carries the rest.
    const Case cases[] = {
        {"at the limit", commonutil::kJsonMaxDepth - 1, true},
        {"one past", commonutil::kJsonMaxDepth, false},
        {"huge", vyntest::kHugeJsonDepth, false},
    };
    vyntest::RunOnDefaultStack([&] {
        for (const Case& c : cases) {
            const std::string nested = vyntest::NestedJsonArrays(c.depth);
            std::map<std::string, std::string> texts;
            EXPECT_EQ(meetingmanager::ReadAnswerTexts(R"({"a":"b","x":)" + nested + "}", texts), c.ok) << c.name;
            EXPECT_EQ(texts.count("a"), c.ok ? 1u : 0u) << c.name;
            meetingmanager::TokenAnswer token;
            EXPECT_EQ(meetingmanager::ReadTokenAnswer(R"({"access_token":"t","expires_in":60,"x":)" + nested + "}", token), c.ok)
                << c.name;
        }
    });
}

} // namespace
