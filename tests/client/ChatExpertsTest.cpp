// Listed users renamed after the room's expert list, asked of the local HTTP server's expert
// endpoint as the meeting window's timer asks it.
#include "CListUserView.h"
#include "ChatPanelSupport.h"
#include "ClientTestEnv.h"
#include "ExpertServerControl.h"
#include "GetAllExperts.h"
#include "QChatWidget.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardItemModel>

namespace {

// Runs the expert lookup against a local Python HTTP server and checks what it does to the chat
// panel's user list. Each test first scripts the server's answer, then calls updateUserList or
// GetAllExperts, and reads the result at once, because both have handled the reply by the time
// they return. The panel matches experts to rows by user id and changes their names. The server
// must be running before Address, Answer or Received is used, since all three need its port.
class ChatExperts : public chattest::ChatPanelFixture {
protected:
    void SetUp() override
    {
        ChatPanelFixture::SetUp();
        ASSERT_TRUE(http.Start("meetingserver.py", {}));
    }
    void TearDown() override
    {
        ChatPanelFixture::TearDown();
        // Finished replies are deleted later; let that happen inside the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString Address() const { return QStringLiteral("http://127.0.0.1:%1/experts").arg(http.Port()); }

    void Answer(const QJsonObject& answer) { ExpertServerControl(http.Port()).Script(answer); }
    QJsonArray Received() { return ExpertServerControl(http.Port()).Requests(); }

    webtest::PyServer http;
};

// One entry for each path: an id listed with another name, an id that is no number, and an id
// whose name is already right.
const QJsonObject kExperts{
    {"Result", true},
    {"ExpertList", QJsonArray{QJsonObject{{"Vyn_UserId", "1001"}, {"NickName", "李专家（组长）"}},
                              QJsonObject{{"Vyn_UserId", "not a number"}, {"NickName", "nobody"}},
                              QJsonObject{{"Vyn_UserId", "1003"}, {"NickName", "same"}}}}};

TEST_F(ChatExperts, EveryEntryOfAnExpertTakesHisNickName)
{
    Answer(QJsonObject{{"body", kExperts}});
    QChatWidget panel;
    CListUserView* list = panel.userList();
    list->addUser(1001, "li");
    list->addUser(1002, "wang");
    // addUser does not merge equal ids, unlike addUserFromSdk, so 1001 has two rows and both must
    // be renamed.
    list->addUser(1001, "li again");
    list->addUser(1003, "same");
    list->addUser(0, "zero");  // an id that is no number must not be read as 0

    panel.updateUserList(Address(), 42);
    EXPECT_EQ(Rows(list->userModel()),
              (QStringList{"李专家（组长）:1001", "wang:1002", "李专家（组长）:1001", "same:1003", "zero:0"}));
    EXPECT_TRUE(log.Has("has no usable Vyn_UserId"));
    // The stored entries must change along with the rows: removing a user rebuilds the rows, and
    // an old name kept here would come back.
    EXPECT_EQ(list->entries()[2]->name, "李专家（组长）");
    EXPECT_FALSE(list->userModel()->item(0)->icon().isNull());
    EXPECT_TRUE(log.Has(QString("Fuc:GetAllExperts sReqUrl= ") + Address() + "?roomid=42"));
    EXPECT_TRUE(log.Has("li update Name: 李专家（组长）"));
    // User 1003 already has the name the server sends, so no rename is logged.
    EXPECT_FALSE(log.Has("same update Name"));

    const QJsonArray record = Received();
    // One request serves the whole list, however many rows it has.
    ASSERT_EQ(record.size(), 1);
    EXPECT_EQ(record[0].toObject()["path"].toString(), "/experts");
    EXPECT_EQ(record[0].toObject()["query"].toString(), "roomid=42");
}

TEST_F(ChatExperts, AnUnusableReplyKeepsEveryName)
{
    // Three ways to fail: a body that is not JSON, valid JSON that reports Result false, and an
    // HTTP error status.
    const QJsonObject answers[] = {
        QJsonObject{{"body", "<html>Service Unavailable</html>"}},
        QJsonObject{{"body", QJsonObject{{"Result", false}, {"Message", "会议不存在"}}}},
        QJsonObject{{"status", 500}},
    };
    for (const QJsonObject& answer : answers) {
        SCOPED_TRACE(QJsonDocument(answer).toJson().toStdString());
        Answer(answer);
        QChatWidget panel;
        CListUserView* list = panel.userList();
        list->addUser(1001, "li");
        list->addUser(1002, "wang");
        panel.updateUserList(Address(), 42);
        EXPECT_EQ(Rows(list->userModel()), (QStringList{"li:1001", "wang:1002"}));
        EXPECT_EQ(list->nameOf(1001), "li");
    }
}

TEST_F(ChatExperts, TheListIsReadInReplyOrder)
{
    Answer(QJsonObject{{"body", kExperts}});
    // Starts with one blank entry to show that the reply is appended: 1 + 3 = 4, with the first
    // expert at index 1. The entry with the unusable id is counted too, so it is the panel that
    // skips it, not this function.
    QVector<ExpertInfo> experts{ExpertInfo()};
    ASSERT_TRUE(GetAllExperts(Address(), 7, experts));
    ASSERT_EQ(experts.size(), 4);  // appended after what was there
    EXPECT_EQ(experts[1].Vyn_UserId, "1001");
    EXPECT_EQ(experts[3].NickName, "same");

    // Success without an ExpertList is an empty list, not a failure.
    Answer(QJsonObject{{"body", QJsonObject{{"Result", true}}}});
    experts.clear();
    EXPECT_TRUE(GetAllExperts(Address(), 7, experts));
    EXPECT_TRUE(experts.isEmpty());
}

}  // namespace
