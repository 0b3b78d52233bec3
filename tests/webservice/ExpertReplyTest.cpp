// The service's reply envelope and the expert record, without a network.
#include "ExpertInfo.h"
#include "LogCapture.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <string>

namespace {

// Text that does not parse to a JSON object comes back as an empty QJsonObject, not as an error,
// so a typo in a test's JSON shows up as empty fields.
QJsonObject Object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(ExpertInfo, ReadsEveryKeyOfAFullRecord)
{
    ExpertInfo e = ExpertInfo::fromJson(Object(
        R"({"ProjectId":"P1","IdCard":"110","Vyn_UserId":"1001","ExpertNames":"张三","IsDelegate":true,)"
        R"("IsGroupMaster":true,"RoleName":"组长","RoomId":"42","NickName":"张三（组长）"})"));
    EXPECT_EQ(e.ProjectId, "P1");
    EXPECT_EQ(e.IdCard, "110");
    EXPECT_EQ(e.Vyn_UserId, "1001");
    EXPECT_EQ(e.ExpertNames, QString::fromUtf8("张三"));
    EXPECT_TRUE(e.IsDelegate);
    EXPECT_TRUE(e.IsGroupMaster);
    EXPECT_EQ(e.RoleName, QString::fromUtf8("组长"));
    EXPECT_EQ(e.RoomId, "42");
    EXPECT_EQ(e.NickName, QString::fromUtf8("张三（组长）"));
}

TEST(ExpertInfo, MissingOrWrongTypedKeysReadAsEmptyOrFalse)
{
    // The first record lacks every key; the second has them all, each with a value of the wrong
    // type. Nothing may be converted: the number 7 must not become "7", and neither the string
    // "true" nor the number 1 may count as true.
    const char* cases[] = {
        "{}",
        R"({"ProjectId":7,"IdCard":null,"Vyn_UserId":1001,"ExpertNames":["a"],"IsDelegate":"true",)"
        R"("IsGroupMaster":1,"RoleName":{},"RoomId":false,"NickName":3.5})",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        ExpertInfo e = ExpertInfo::fromJson(Object(json));
        // The trace gives the JSON but not the field, so a failure prints the text that was not
        // empty.
        for (const QString& text : {e.ProjectId, e.IdCard, e.Vyn_UserId, e.ExpertNames, e.RoleName, e.RoomId, e.NickName})
            EXPECT_TRUE(text.isEmpty()) << text.toStdString();
        EXPECT_FALSE(e.IsDelegate);
        EXPECT_FALSE(e.IsGroupMaster);
    }
}

// What the expert array held before the call, so that a failure can be seen to keep it.
QJsonArray Previous()
{
    // Built anew on each call, so the expected value cannot change along with the array under
    // test. The id "9" occurs in none of the replies below, so a kept array cannot be mistaken for
    // a parsed one.
    return QJsonArray{QJsonObject{{"Vyn_UserId", "9"}}};
}

// Each row goes through parseExpertReply once, and three effects are checked: the return value,
// the array and the log. A failure must leave the array as it was and log a line; a success must
// replace it and log nothing.
TEST(ParseExpertReply, EnvelopeCases)
{
    struct Case {
        const char* name;
        bool ok;             // of the PostResult
        std::string text;
        bool result;
        int experts;         // -1: the previous content is kept
        const char* logged;  // a line that contains this, after the context
    };
    // The array starts with one expert, so the rows that expect 0 show that a successful reply
    // without a usable list empties it. In the last row the brackets balance, so only the depth
    // can make it fail: 100 arrays inside the outer object.
    const Case cases[] = {
        {"two experts", true, R"({"Result":true,"ExpertList":[{"Vyn_UserId":"1"},{"Vyn_UserId":"2"}]})", true, 2, nullptr},
        {"true without a list", true, R"({"Result":true})", true, 0, nullptr},
        {"true with a list of another type", true, R"({"Result":true,"ExpertList":"none"})", true, 0, nullptr},
        {"false with a message", true, R"({"Result":false,"Message":"房间不存在"})", false, -1, "ctx:房间不存在"},
        {"Result not a bool", true, R"({"Result":"true","ExpertList":[{}]})", false, -1, "ctx:"},
        {"no Result, no Message", true, R"({})", false, -1, "gives no Message"},
        {"not JSON", true, "<html>busy</html>", false, -1, "ctx:服务器返回结果解析失败！"},
        {"truncated JSON", true, R"({"Result":true,"ExpertList":[{"Vyn)", false, -1, "ctx:服务器返回结果解析失败！"},
        {"a JSON array", true, R"([{"Result":true}])", false, -1, "ctx:服务器返回结果解析失败！"},
        {"empty body", true, "", false, -1, "ctx:服务器返回结果解析失败！"},
        {"failed call", false, "PostDataWebApi出错，http://x", false, -1, "ctx:调用服务失败！"},
        // A repeated key keeps its last value (and leaks nothing, which the leak check at the
        // program's end sees).
        {"repeated list", true, R"({"Result":true,"ExpertList":[{"Vyn_UserId":"1"}],"ExpertList":[{},{},{}]})", true, 3,
         nullptr},
        {"repeated object", true, R"({"a":{"b":1},"a":{"b":2},"Result":true,"ExpertList":[]})", true, 0, nullptr},
        {"nested too deep", true, "{\"Result\":true,\"ExpertList\":" + std::string(100, '[') + std::string(100, ']') + "}",
         false, -1, "ctx:服务器返回结果解析失败！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row starts without lines, which lets the check for an empty log
        // below speak for this row alone.
        LogCapture log;
        QJsonArray experts = Previous();
        bool parsed = parseExpertReply(PostResult{c.ok, QString::fromStdString(c.text)}, experts, "ctx:");
        EXPECT_EQ(parsed, c.result);
        if (c.experts < 0) {
            EXPECT_EQ(experts, Previous());
        } else {
            EXPECT_EQ(experts.size(), c.experts);
        }
        // A null `logged` means that the row must log nothing at all, not that its log is ignored.
        if (c.logged) {
            EXPECT_TRUE(log.Has(QString::fromUtf8(c.logged))) << log.Lines().join('\n').toStdString();
        } else {
            EXPECT_TRUE(log.Lines().isEmpty()) << log.Lines().join('\n').toStdString();
        }
    }
}

TEST(ParseExpertReply, ListKeepsReplyOrder)
{
    // The names b, a, c are neither ascending nor descending, so sorting either way, or reversing
    // the list, would be noticed.
    QJsonArray experts;
    ASSERT_TRUE(parseExpertReply(
        PostResult{true, R"({"Result":true,"ExpertList":[{"NickName":"b"},{"NickName":"a"},{"NickName":"c"}]})"},
        experts, QString()));
    QStringList names;
    for (const QJsonValue& v : experts) names << ExpertInfo::fromJson(v.toObject()).NickName;
    EXPECT_EQ(names, (QStringList{"b", "a", "c"}));
}

}  // namespace
