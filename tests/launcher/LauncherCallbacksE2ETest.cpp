// The launcher's HTTP callbacks against the local HTTP server: the close notice and the
// recording shunt with its three tries, URLs that are not called, and answers late or not JSON.
#include "LauncherCallbacks.h"
#include "LogCapture.h"
#include "ServiceControl.h"
#include "TestSupport.h"
#include "WebServiceHelp.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// Runs SendToWebUrl() and CallShuntRecodeUrl() against a local Python server started anew for each
// test, and checks both ends: the return value and the log here, and the requests the server
// recorded. The tests steer the server through its /_control paths, whose own calls do not count
// in that record: a script sets the answer for a path, a reset empties the record, and a hanging
// answer is held until a release. WebServiceHelp is one shared instance, so its settings go back
// to the defaults around each test. The last test needs no server and checks the parser of the
// shunt's reply alone.
class LauncherCallbacksE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(http.Start("meetingserver.py", {}));
        WebServiceHelp::instance()->setSettings(WebServiceSettings());
    }
    void TearDown() override
    {
        WebServiceHelp::instance()->setSettings(WebServiceSettings());
        // Objects given to deleteLater() wait for an event loop. Sending their events by hand
        // frees them here, while the server and the log capture still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString Url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(http.Port()).arg(path); }
    QJsonDocument Control(const char* path, const QJsonObject& body = {})
    {
        return webtest::ControlRequest(m_control, http.Port(), path, body);
    }
    QJsonArray Requests() { return Control("/_control/requests").array(); }

    webtest::PyServer http;
    QNetworkAccessManager m_control;
    LogCapture log;
};

TEST_F(LauncherCallbacksE2E, CloseNoticePostsAnEmptyBodyToAWebUrlOnly)
{
    SendToWebUrl(Url("/callbacks/close"));
    // Read at once without waiting, so SendToWebUrl() has to return only after the request has
    // reached the server.
    QJsonArray record = Requests();
    ASSERT_EQ(record.size(), 1);
    EXPECT_EQ(record[0].toObject()["method"].toString(), "POST");
    EXPECT_EQ(record[0].toObject()["path"].toString(), "/callbacks/close");
    EXPECT_EQ(record[0].toObject()["body"].toString(), "");
    // The notice is a plain POST and not a SOAP call; the server records header names in lower
    // case.
    EXPECT_FALSE(record[0].toObject()["headers"].toObject().contains("soapaction"));
    EXPECT_TRUE(log.Has("SendToWebUrl request protobufHttp NoError"));

    // A failing service is logged with its status; nothing else happens.
    Control("/_control/script", QJsonObject{{"/callbacks/close", QJsonObject{{"status", 500}}}});
    // The function returns nothing to check, so the log is where the failure shows.
    SendToWebUrl(Url("/callbacks/close"));
    EXPECT_TRUE(log.Has("request protobufHttp handle errors here"));
    EXPECT_TRUE(log.Has("request protobufHttp found error ....code: 500"));

    // Nothing is called for an empty URL or one that is no web address.
    Control("/_control/reset");
    SendToWebUrl(QString());
    EXPECT_TRUE(log.Has(QString::fromUtf8("url为空")));
    // The URLs fail for different reasons: another scheme, a web scheme without a host, and a bare
    // path without a scheme.
    const QString others[] = {QStringLiteral("ftp://127.0.0.1:%1/callbacks/close").arg(http.Port()),
                              QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"),
                              QStringLiteral("http://"), QStringLiteral("/callbacks/close")};
    for (const QString& url : others) {
        SCOPED_TRACE(url.toStdString());
        SendToWebUrl(url);
        EXPECT_FALSE(CallShuntRecodeUrl(url, std::chrono::milliseconds(0)));
        EXPECT_TRUE(log.Has("skipped, not an http or https URL: " + url));
    }
    // The reset before the loop dropped the two earlier notices, so 0 covers the empty URL and
    // both functions on each URL of the list.
    EXPECT_EQ(Requests().size(), 0);
}

TEST_F(LauncherCallbacksE2E, ShuntTriesUpToThreeTimes)
{
    const QJsonObject yes{{"body", QJsonObject{{"successFul", true}}}};
    const QJsonObject no{{"body", QJsonObject{{"successFul", false}}}};
    struct Case {
        const char* name;
        QJsonValue script;  // the answer, or a sequence of answers
        bool result;
        int requests;
        const char* logged;
    };
    // An empty script leaves the server's default answer, which counts as success. A sequence
    // gives one answer per request, so no, no, yes succeeds on the third. Every failing answer
    // uses up all three tries, and a 503 fails even though its body says true.
    const Case cases[] = {
        {"first try", QJsonObject{}, true, 1, nullptr},
        {"third try", QJsonObject{{"sequence", QJsonArray{no, no, yes}}}, true, 3, nullptr},
        {"false three times", no, false, 3, "CallShuntRecodeUrl()三次尝试调用失败返回"},
        {"not JSON", QJsonObject{{"body", "<html>busy</html>"}}, false, 3, "CallShuntRecodeUrl 返回结果解析失败"},
        {"true as a text", QJsonObject{{"body", QJsonObject{{"successFul", "true"}}}}, false, 3, nullptr},
        {"a JSON list", QJsonObject{{"body", "[true]"}}, false, 3, nullptr},
        {"server error", QJsonObject{{"status", 503}, {"body", QJsonObject{{"successFul", true}}}}, false, 3,
         "request protobufHttp found error ....code: 503"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the record, so the request count below belongs to this case alone.
        Control("/_control/reset");
        Control("/_control/script", QJsonObject{{"/callbacks/shunt", c.script}});
        // The zero pause keeps the failing cases, with three tries each, from waiting between
        // them.
        EXPECT_EQ(CallShuntRecodeUrl(Url("/callbacks/shunt"), std::chrono::milliseconds(0)), c.result);
        EXPECT_EQ(Requests().size(), c.requests);
        if (c.logged) {
            EXPECT_TRUE(log.Has(QString::fromUtf8(c.logged)));
        }
    }
    EXPECT_FALSE(CallShuntRecodeUrl(QString()));
    EXPECT_TRUE(log.Has(QString::fromUtf8("strShuntRecordUrl为空")));
}

TEST_F(LauncherCallbacksE2E, ThePauseComesBetweenTries)
{
    // A single answer instead of a sequence is repeated for each request, so all three tries are
    // made.
    Control("/_control/script", QJsonObject{{"/callbacks/shunt", QJsonObject{{"body", QJsonObject{{"successFul", false}}}}}});
    const std::chrono::milliseconds pause(100);
    EXPECT_FALSE(CallShuntRecodeUrl(Url("/callbacks/shunt"), pause));
    const QJsonArray record = Requests();
    ASSERT_EQ(record.size(), 3);
    // Three requests have two gaps, hence the start at 1. The server's times are in seconds; 0.095
    // allows 5 ms of tolerance below the pause of 100 ms.
    for (int i = 1; i < 3; ++i)
        EXPECT_GE(record[i].toObject()["at"].toDouble() - record[i - 1].toObject()["at"].toDouble(), 0.095);
}

TEST_F(LauncherCallbacksE2E, ALateAnswerIsGivenUpAndTheNextTryCounts)
{
    WebServiceSettings quick;
    // Applies to each request on its own, not to the three tries together. TearDown() restores the
    // default.
    quick.timeoutMs = 200;
    WebServiceHelp::instance()->setSettings(quick);
    // The first try is held by the server past the time-out; the second is answered.
    Control("/_control/script",
            QJsonObject{{"/callbacks/shunt", QJsonObject{{"sequence", QJsonArray{QJsonObject{{"hang", true}}, QJsonObject{}}}}}});
    // The first try ends after 200 ms without an answer, the second gets the default answer: true
    // after 2 requests.
    EXPECT_TRUE(CallShuntRecodeUrl(Url("/callbacks/shunt"), std::chrono::milliseconds(0)));
    EXPECT_EQ(Requests().size(), 2);
    // The late answer, released now, reaches nobody.
    Control("/_control/release");
    // Waits until the server holds nothing any more, so the first part's request cannot mix with
    // the next part.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return Control("/_control/held").object()["held"].toInt() == 0; }));

    // Held every time: three time-outs, false.
    Control("/_control/reset");
    Control("/_control/script", QJsonObject{{"/callbacks/shunt", QJsonObject{{"hang", true}}}});
    // Takes at least 3 x 200 ms, as each try runs into its own time-out.
    EXPECT_FALSE(CallShuntRecodeUrl(Url("/callbacks/shunt"), std::chrono::milliseconds(0)));
    EXPECT_EQ(Requests().size(), 3);
    // Lets the server finish the held requests before the test ends.
    Control("/_control/release");
}

TEST(ShuntReplyParse, OnlyABooleanTrueIsSuccess)
{
    struct Case {
        const char* body;
        ShuntReply reply;
    };
    // Both the exact name and the type count: "successful" with a small f and the number 1 are not
    // success. Text that parses but does not say so is NotSuccess; text that does not parse,
    // including an empty or cut-off body, is NotJson. The shunt call retries after both, as the
    // table above shows.
    const Case cases[] = {
        {R"({"successFul": true})", ShuntReply::Success},
        {R"({"successFul": true, "other": 1})", ShuntReply::Success},
        {R"({"successFul": false})", ShuntReply::NotSuccess},
        {R"({"successFul": 1})", ShuntReply::NotSuccess},
        {R"({"successful": true})", ShuntReply::NotSuccess},
        {R"({})", ShuntReply::NotSuccess},
        {R"([{"successFul": true}])", ShuntReply::NotSuccess},
        {"", ShuntReply::NotJson},
        {"{\"successFul\": tru", ShuntReply::NotJson},
        {"<html/>", ShuntReply::NotJson},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(parseShuntReply(QByteArray(c.body)), c.reply);
    }
}

} // namespace
