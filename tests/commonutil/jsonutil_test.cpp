// The one parse of outside JSON: refuses deep nesting before anything walks the document.
#include "CommonUtil/JsonUtil.h"
#include "NestedJson.h"

#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

namespace {

using commonutil::kJsonMaxDepth;
using commonutil::ParseOutsideJson;

// Checks that the parser accepts JSON up to a nesting limit and refuses it one level past, with
// objects and arrays counted together. A table runs the default limit of 64 and plain syntax
// errors through one loop, which checks both the result and the state left in the document and
// error string. A second test passes its own small limits and unusual inputs.
TEST(ParseOutsideJson, DepthTable)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        const char* errorStart;
    };
    // Builds kJsonMaxDepth nested objects around the scalar 1, which adds no level, so the text
    // sits exactly at the limit.
    const std::string deepObject = [] {
        std::string text;
        for (size_t i = 0; i < kJsonMaxDepth; ++i) text += "{\"a\":";
        text += "1";
        return text + std::string(kJsonMaxDepth, '}');
    }();
    // In the mixed rows the outer object and the inner {} each count as a level: 1 + 62 + 1 = 64
    // passes, 1 + 63 + 1 = 65 is refused. Accepted texts must be written without blanks, because
    // the loop compares them with the writer's compact output.
    const std::vector<Case> cases = {
        {"scalar", "7", true, ""},
        {"arrays at the limit", vyntest::NestedJsonArrays(kJsonMaxDepth), true, ""},
        {"objects at the limit", deepObject, true, ""},
        {"mixed at the limit", "{\"a\":" + vyntest::NestedJsonArrays(kJsonMaxDepth - 2, "{}") + "}", true, ""},
        {"mixed one past", "{\"a\":" + vyntest::NestedJsonArrays(kJsonMaxDepth - 1, "{}") + "}", false,
         "nested deeper than 64 levels"},
        {"arrays one past", vyntest::NestedJsonArrays(kJsonMaxDepth + 1), false, "nested deeper than 64 levels"},
        {"objects one past", "[" + deepObject + "]", false, "nested deeper than 64 levels"},
        {"huge", vyntest::NestedJsonArrays(vyntest::kHugeJsonDepth), false, "nested deeper than 64 levels"},
        {"huge and unclosed", std::string(vyntest::kHugeJsonDepth, '['), false, "nested deeper than 64 levels"},
        {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", true, ""},
        {"not json", "{", false, ""},
        {"empty", "", false, ""},
        {"trailing text", "{} x", false, ""},
    };
    vyntest::RunOnDefaultStack([&] {
        for (const Case& c : cases) {
            rapidjson::Document document;
            // The document and the error start out filled, so the checks below show that success
            // clears the old error and failure resets the document to null.
            document.SetObject();
            std::string error = "old";
            EXPECT_EQ(ParseOutsideJson(document, c.text, &error), c.ok) << c.name;
            if (c.ok) {
                EXPECT_TRUE(error.empty()) << c.name;
                // What was read is whole: it writes back to the same text without blanks.
                rapidjson::StringBuffer buffer;
                rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                document.Accept(writer);
                EXPECT_EQ(std::string(buffer.GetString()), c.text) << c.name;
            } else {
                EXPECT_TRUE(document.IsNull()) << c.name;
                // A prefix match; an empty errorStart accepts any message, so those rows rely on
                // the offset check.
                EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << c.name << ": " << error;
                EXPECT_NE(error.find(" at offset "), std::string::npos) << c.name;
            }
        }
    });
}

TEST(ParseOutsideJson, OffsetOfTheRefusalAndOwnLimits)
{
    rapidjson::Document document;
    std::string error;
    EXPECT_FALSE(ParseOutsideJson(document, vyntest::NestedJsonArrays(3), &error, 2));
    // Offsets count from zero: in "[[[" the third bracket, the first past two levels, is at 2.
    EXPECT_EQ(error, "nested deeper than 2 levels at offset 2");
    EXPECT_TRUE(ParseOutsideJson(document, vyntest::NestedJsonArrays(2), &error, 2));
    // A limit of 0 still admits a scalar, but no container, not even an empty one.
    EXPECT_TRUE(ParseOutsideJson(document, "5", &error, 0));
    EXPECT_FALSE(ParseOutsideJson(document, "[]", &error, 0));
    // A leading UTF-8 mark is skipped, a null text is empty; without an error string nothing breaks.
    EXPECT_TRUE(ParseOutsideJson(document, "\xEF\xBB\xBF{\"k\":\"v\"}", &error));
    EXPECT_STREQ(document["k"].GetString(), "v");
    EXPECT_FALSE(ParseOutsideJson(document, nullptr, 4));
    // The document held "k" from the parse before, so null here shows that the failed call dropped
    // it.
    EXPECT_TRUE(document.IsNull());
}

} // namespace
