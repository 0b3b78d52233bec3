// The launcher's parameter object: each key with its right and a wrong type, the two lists,
// and the texts that fail with their boxes.
#include "ClientTestEnv.h"
#include "LaunchParams.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

// These values hold only until the first parse. Parsing "{}" turns ExpertModuleType from -1 into 0
// and bShowInterface from true into false, as the first row of the next test shows, so a missing
// key does not keep its starting value.
TEST(ClientLaunchParams, StartsWithItsOwnDefaults)
{
    const LaunchParams fresh;
    EXPECT_EQ(fresh.ExpertModuleType, -1);
    EXPECT_TRUE(fresh.bShowInterface);
    EXPECT_EQ(fresh.MeetID, "0");
}

// A key of the wrong type never makes these parses fail. It falls back to the value a missing key
// gets, so each row checks fields rather than an error.
TEST(ClientLaunchParams, EachKeyByType)
{
    struct Case {
        const char* json;
        std::function<void(const LaunchParams&)> check;
    };
    const Case cases[] = {
        {R"({})",
         [](const LaunchParams& p) {
             // Parsing succeeds with no keys at all and still writes the fields.
             EXPECT_EQ(p.ServerAddr, "");
             EXPECT_EQ(p.Port, 0);
             EXPECT_EQ(p.MeetID, "0");
             EXPECT_EQ(p.ExpertModuleType, 0);
             EXPECT_FALSE(p.bShowInterface);
             EXPECT_FALSE(p.bChangeNickName);
             EXPECT_TRUE(p.RtspNameList.isEmpty());
         }},
        {R"({"ServerAddr": "10.0.0.1", "Username": "u", "NickName": "n", "UserPwd": "p1", "MeetPwd": "p2",
             "ClientID": "c", "Secret": "s", "ProjectName": "pr", "CloseMeetCallBack": "http://cb",
             "AdminPwd": "a", "ShuntRecordUrl": "http://sr"})",
         [](const LaunchParams& p) {
             EXPECT_EQ(p.ServerAddr, "10.0.0.1");
             EXPECT_EQ(p.Username, "u");
             EXPECT_EQ(p.NickName, "n");
             EXPECT_EQ(p.UserPwd, "p1");
             EXPECT_EQ(p.MeetPwd, "p2");
             EXPECT_EQ(p.ClientID, "c");
             EXPECT_EQ(p.Secret, "s");
             EXPECT_EQ(p.ProjectName, "pr");
             EXPECT_EQ(p.CloseMeetCallBack, "http://cb");
             EXPECT_EQ(p.AdminPwd, "a");
             EXPECT_EQ(p.ShuntRecordUrl, "http://sr");
         }},
        {R"({"ServerAddr": 5, "Username": true, "NickName": null, "UserPwd": [], "Secret": {}})",
         [](const LaunchParams& p) {
             // A value that is not text is not converted: 5 reads as "", not as "5".
             EXPECT_EQ(p.ServerAddr, "");
             EXPECT_EQ(p.Username, "");
             EXPECT_EQ(p.NickName, "");
             EXPECT_EQ(p.UserPwd, "");
             EXPECT_EQ(p.Secret, "");
         }},
        {R"({"Port": "8000", "LoginType": "2"})",
         [](const LaunchParams& p) {
             // These two numbers travel as text, and "8000" becomes 8000.
             EXPECT_EQ(p.Port, 8000);
             EXPECT_EQ(p.LoginType, 2);
         }},
        {R"({"Port": 8000, "LoginType": 1})", // numbers where texts are read
         [](const LaunchParams& p) {
             EXPECT_EQ(p.Port, 0);
             EXPECT_EQ(p.LoginType, 0);
         }},
        {R"({"Port": "port", "LoginType": "x1"})",
         [](const LaunchParams& p) {
             // Text that is no number as a whole gives 0; "x1" is not searched for its digit.
             EXPECT_EQ(p.Port, 0);
             EXPECT_EQ(p.LoginType, 0);
         }},
        {R"({"MeetID": 1001, "ExpertModuleType": 7, "bShowInterface": 1, "bChangeNickName": 1})",
         [](const LaunchParams& p) {
             // MeetID goes the other way from Port: a JSON number comes in and text is kept, 1001
             // becoming "1001".
             EXPECT_EQ(p.MeetID, "1001");
             EXPECT_EQ(p.ExpertModuleType, 7);
             EXPECT_TRUE(p.bShowInterface);
             EXPECT_TRUE(p.bChangeNickName);
         }},
        {R"({"MeetID": "1001", "ExpertModuleType": "7", "bShowInterface": "1", "bChangeNickName": true})",
         [](const LaunchParams& p) {
             // Here only numbers count, so even a JSON true leaves bChangeNickName false.
             EXPECT_EQ(p.MeetID, "0");
             EXPECT_EQ(p.ExpertModuleType, 0);
             EXPECT_FALSE(p.bShowInterface);
             EXPECT_FALSE(p.bChangeNickName);
         }},
        {R"({"MeetID": 1e300, "ExpertModuleType": -1e300, "bShowInterface": 2})", // out of range: defaults
         [](const LaunchParams& p) {
             // 1e300 is valid JSON but fits no integer type. The flag shows that 2 is not taken as
             // on, though 1 is.
             EXPECT_EQ(p.MeetID, "0");
             EXPECT_EQ(p.ExpertModuleType, 0);
             EXPECT_FALSE(p.bShowInterface);
         }},
        {R"({"RtspName": "cam1,cam2", "RtspUrl": "rtsp://a"})",
         [](const LaunchParams& p) {
             EXPECT_EQ(p.RtspName, "cam1,cam2");
             // The extra parentheses keep the comma inside the braces from splitting the macro's
             // arguments.
             EXPECT_EQ(p.RtspNameList, (QStringList{"cam1", "cam2"}));
             EXPECT_EQ(p.RtspUrlList, QStringList{"rtsp://a"});
         }},
        {R"({"RtspName": ",cam1", "RtspUrl": "a,,b,"})", // a first-character comma does not split
         [](const LaunchParams& p) {
             EXPECT_EQ(p.RtspNameList, QStringList{",cam1"});
             // The first comma is at index 1, so this text splits, and empty parts stay: "a,,b,"
             // gives four entries.
             EXPECT_EQ(p.RtspUrlList, (QStringList{"a", "", "b", ""}));
         }},
        {R"({"RtspName": "", "RtspUrl": ","})",
         [](const LaunchParams& p) {
             // Empty text gives no entries, not one empty entry. A lone comma sits at index 0 and
             // so stays whole as one entry.
             EXPECT_TRUE(p.RtspNameList.isEmpty());
             EXPECT_EQ(p.RtspUrlList, QStringList{","});
         }},
    };
    vyntest::ModalBoxWatcher boxes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        LaunchParams params;
        // The rows that expect an empty RtspNameList would fail if this entry survived.
        params.RtspNameList = QStringList{"stale"}; // lists are rebuilt on every parse
        ASSERT_TRUE(params.parse(QString::fromUtf8(c.json)));
        c.check(params);
    }
    // Checked once after the loop, so it covers all rows, those with wrong types included.
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(ClientLaunchParams, EmptyAndBrokenTextsFailWithTheirBox)
{
    struct Case {
        QString text;
        QString box;
    };
    // Only the empty text has its own message; the other rows share one, whether the JSON is
    // broken or just not an object.
    const Case cases[] = {
        {QString(), "参数为空"},
        {"{", "参数解析失败"},
        {"not json", "参数解析失败"},
        {"[1, 2]", "参数解析失败"}, // JSON, but no object
        {"5", "参数解析失败"},
    };
    vyntest::ModalBoxWatcher boxes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The count below must be this row's alone; without clearing, the second row would find
        // two boxes.
        boxes.Clear();
        LaunchParams params;
        EXPECT_FALSE(params.parse(c.text));
        const auto shown = boxes.Boxes();
        // Stops the test before shown[0] is read from an empty list.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.box);
        EXPECT_EQ(shown[0].title, "");
        EXPECT_EQ(shown[0].icon, static_cast<int>(QMessageBox::Critical));
    }
}

// Repeated keys keep their last value, also with list and object values (which the leak check
// at the program's end sees); a text nested deeper than any parameter text is refused.
TEST(ClientLaunchParams, RepeatedKeysAndDeepNesting)
{
    vyntest::ModalBoxWatcher boxes;
    LaunchParams params;
    ASSERT_TRUE(params.parse(R"({"a":[1],"a":[2],"b":{"c":1},"b":{"c":2},"NickName":"x","NickName":"y"})"));
    EXPECT_EQ(params.NickName, "y");
    // The masked text is written anew from the parsed object: keys come out sorted, "UserPwd"
    // before "a", and a repeated key appears once.
    EXPECT_TRUE(LaunchParams::maskedForLog(R"({"a":[1],"a":[2],"UserPwd":"pw-1","UserPwd":"pw-2"})") ==
                R"({"UserPwd":"******","a":[2]})");
    EXPECT_TRUE(boxes.Boxes().empty());
    // The brackets balance, so depth alone causes the refusal: 100 arrays inside one object.
    EXPECT_FALSE(params.parse("{\"a\":" + QString(100, '[') + QString(100, ']') + "}"));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "参数解析失败");
}

TEST(ClientLaunchParams, TheLogSeesNoPasswordOrSecret)
{
    const QString masked = LaunchParams::maskedForLog(
        R"({"UserPwd": "pw-1", "MeetPwd": "pw-2", "Secret": "sec-3", "AdminPwd": "pw-4", "Username": "alice"})");
    // Searching the whole text finds a leaked value under any key, and covers MeetPwd and
    // AdminPwd, which are not compared below.
    for (const char* secret : {"pw-1", "pw-2", "sec-3", "pw-4"}) EXPECT_FALSE(masked.contains(secret)) << secret;
    // Reading the result back shows it is still valid JSON and makes the checks independent of
    // spacing and key order.
    const QJsonObject object = QJsonDocument::fromJson(masked.toUtf8()).object();
    EXPECT_EQ(object.value("UserPwd").toString(), "******");
    EXPECT_EQ(object.value("Secret").toString(), "******");
    EXPECT_EQ(object.value("Username").toString(), "alice");
    // Text that does not parse has no keys to mask by, so only its length is reported: "{broken
    // pw-1" has 12 characters.
    EXPECT_EQ(LaunchParams::maskedForLog("{broken pw-1"), "(12 characters, no JSON object)");
}

} // namespace
