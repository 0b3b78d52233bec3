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
    // The answer object is one level; the extra member carries the rest.
    vyntest::RunOnDefaultStack([&] {
        for (const vyntest::JsonDepthCase& c : vyntest::JsonDepthCases(1)) {
            const std::string nested = vyntest::NestedJsonArrays(c.depth);
            std::map<std::string, std::string> texts;
            EXPECT_EQ(meetingmanager::ReadAnswerTexts(R"({"a":"b","x":)" + nested + "}", texts), c.accepted) << c.name;
            EXPECT_EQ(texts.count("a"), c.accepted ? 1u : 0u) << c.name;
            meetingmanager::TokenAnswer token;
            EXPECT_EQ(meetingmanager::ReadTokenAnswer(R"({"access_token":"t","expires_in":60,"x":)" + nested + "}", token), c.accepted)
                << c.name;
        }
    });
}

} // namespace
