// The web-service helper against the local HTTP and HTTPS test server (a CA made for the run).
#include "ClosedPort.h"
#include "ExpertInfo.h"
#include "LogCapture.h"
#include "ServiceControl.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "WebServiceHelp.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A failed call returns this prefix followed by the URL that was asked for, which the tests
// compare as a whole.
const QString kFailure = QString::fromUtf8("PostDataWebApi出错，");

// Each test gets its own HTTP server and log capture, while the certificates are made once for the
// suite. The helper is one shared instance whose settings outlive a test, so they are put back to
// the defaults both before and after each one.
class WebServiceE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certs = new webtest::TestCerts(); }
    static void TearDownTestSuite()
    {
        delete certs;
        certs = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without
        // certificates or a server.
        ASSERT_TRUE(certs->Ok());
        ASSERT_TRUE(http.Start("meetingserver.py", {}));
        Configure(WebServiceSettings());
    }

    void TearDown() override
    {
        Configure(WebServiceSettings());
        // Replies given up or finished are deleted later; let that happen inside the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static void Configure(const WebServiceSettings& settings) { WebServiceHelp::instance()->setSettings(settings); }

    static WebServiceSettings WithBundle(const std::string& file)
    {
        WebServiceSettings s;
        s.caBundleFile = QString::fromStdString(file);
        return s;
    }

    QString Url(const webtest::PyServer& server, const char* scheme, const QString& pathAndQuery) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(server.Port()).arg(pathAndQuery);
    }
    QString Experts(int room = 42) const { return Url(http, "http", QStringLiteral("/experts?roomid=%1").arg(room)); }

    QJsonDocument Control(const char* path, const QJsonObject& body = {})
    {
        // Control requests use a network manager and an event loop of their own, so they can also
        // run while the helper is still waiting for its answer.
        return webtest::ControlRequest(m_control, http.Port(), path, body);
    }
    void Script(const QJsonObject& answer) { Control("/_control/script", QJsonObject{{"/experts", answer}}); }
    QJsonArray Requests() { return Control("/_control/requests").array(); }
    bool WaitHeld(int count)
    {
        // Each poll is a full control request. The count must match exactly: 1 waits for a request
        // to arrive and stay held, 0 for the last held one to be let go.
        return vyntest::WaitUntil([&] { return Control("/_control/held").object().value("held").toInt() == count; });
    }

    // Runs `step` from inside the helper's next local event loop.
    static void DuringTheWait(std::function<void()> step) { QTimer::singleShot(0, std::move(step)); }

    static webtest::TestCerts* certs;
    webtest::PyServer http;
    QNetworkAccessManager m_control;
    // Lives for the whole test, so lines from earlier calls stay and a Has() check may match any
    // of them.
    LogCapture log;
};

webtest::TestCerts* WebServiceE2E::certs = nullptr;

TEST_F(WebServiceE2E, HttpPostCarriesTheServiceHeadersAndBody)
{
    WebServiceSettings settings;
    settings.soapNamespace = "http://service.example/";
    for (const WebServiceSettings& s : {WebServiceSettings(), settings}) {
        SCOPED_TRACE(s.soapNamespace.toStdString());
        Configure(s);
        // Empties the server's record, so that the single entry expected below belongs to this
        // pass.
        Control("/_control/reset");
        const QString body = QString::fromUtf8(R"({"who":"专家"})");
        PostResult result = PostDataWebApi(Experts(42), body);
        ASSERT_TRUE(result.ok) << result.text.toStdString();
        EXPECT_EQ(WebServiceHelp::instance()->errorCode(), 0);
        QJsonArray experts;
        ASSERT_TRUE(parseExpertReply(result, experts, QString()));
        ASSERT_EQ(experts.size(), 1);
        // The answer is not scripted here; the server's own one repeats the room number from the
        // query, which ties the reply to the request.
        EXPECT_EQ(ExpertInfo::fromJson(experts[0].toObject()).RoomId, "42");
        EXPECT_EQ(ExpertInfo::fromJson(experts[0].toObject()).NickName, QString::fromUtf8("Alice (组长)"));

        QJsonArray record = Requests();
        ASSERT_EQ(record.size(), 1);
        QJsonObject r = record[0].toObject();
        EXPECT_EQ(r["method"].toString(), "POST");
        EXPECT_EQ(r["path"].toString(), "/experts");
        EXPECT_EQ(r["query"].toString(), "roomid=42");
        EXPECT_EQ(r["body"].toString(), body);
        QJsonObject headers = r["headers"].toObject();
        EXPECT_EQ(headers["content-type"].toString(), "application/json");
        EXPECT_EQ(headers["user-agent"].toString(), "SOAP Toolkit 3.0");
        EXPECT_EQ(headers["soapaction"].toString(), s.soapNamespace + "UniteInterface");
        // The length counts UTF-8 bytes, not characters: this body has 12 characters, but its two
        // Chinese ones take three bytes each, so the header must say 16.
        EXPECT_EQ(headers["content-length"].toString(), QString::number(body.toUtf8().size()));
    }
}

TEST_F(WebServiceE2E, EachEnvelopeTheServiceSends)
{
    struct Case {
        const char* name;
        QJsonValue body;  // a JSON object, or a text sent as it stands
        bool parsed;
        int experts;
        const char* logged;
    };
    QJsonArray two{QJsonObject{{"Vyn_UserId", "1001"}, {"NickName", "甲"}, {"IsDelegate", true}},
                   QJsonObject{{"Vyn_UserId", "1002"}, {"NickName", "乙"}}};
    const Case cases[] = {
        {"experts", QJsonObject{{"Result", true}, {"ExpertList", two}}, true, 2, nullptr},
        {"true without a list", QJsonObject{{"Result", true}}, true, 0, nullptr},
        {"false with a message", QJsonObject{{"Result", false}, {"Message", "会议不存在"}}, false, -1, "会议不存在"},
        {"not JSON", QString("<html>Service Unavailable</html>"), false, -1, "服务器返回结果解析失败！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script(QJsonObject{{"body", c.body}});
        // Starts with an expert that no scripted answer contains, so a failed parse can be seen to
        // leave the array alone.
        QJsonArray experts{QJsonObject{{"Vyn_UserId", "7"}}};
        PostResult result = PostDataWebApi(Experts(), QString());
        // Even the HTML answer counts as a successful call: `ok` tells only that the exchange
        // worked, and judging the content is left to parseExpertReply.
        ASSERT_TRUE(result.ok) << result.text.toStdString();
        EXPECT_EQ(parseExpertReply(result, experts, QString()), c.parsed);
        if (c.experts >= 0) {
            EXPECT_EQ(experts.size(), c.experts);
        } else {
            EXPECT_EQ(experts[0].toObject()["Vyn_UserId"].toString(), "7");
        }
        if (c.logged) {
            EXPECT_TRUE(log.Has(QString::fromUtf8(c.logged)));
        }
    }
    // The loop checked only the number of experts; this sends the same list once more to check the
    // fields and their order.
    Script(QJsonObject{{"body", QJsonObject{{"Result", true}, {"ExpertList", two}}}});
    QJsonArray experts;
    ASSERT_TRUE(parseExpertReply(PostDataWebApi(Experts(), QString()), experts, QString()));
    ExpertInfo first = ExpertInfo::fromJson(experts[0].toObject());
    EXPECT_EQ(first.NickName, QString::fromUtf8("甲"));
    EXPECT_TRUE(first.IsDelegate);
    EXPECT_EQ(ExpertInfo::fromJson(experts[1].toObject()).Vyn_UserId, "1002");
}

TEST_F(WebServiceE2E, AnHttpErrorStatusFails)
{
    Script(QJsonObject{{"status", 500}});
    PostResult result = PostDataWebApi(Experts(), QString());
    EXPECT_FALSE(result.ok);
    // The failure text names the URL and carries nothing of the server's answer; the cause is
    // found in errorCode(), here as Qt's network error.
    EXPECT_EQ(result.text, kFailure + Experts());
    EXPECT_EQ(WebServiceHelp::instance()->errorCode(), QNetworkReply::InternalServerError);
}

// The peer is checked: the test CA is trusted only once the bundle names it, a certificate that no
// CA signed never.
TEST_F(WebServiceE2E, HttpsVerifiesTheServerCertificate)
{
    // Both servers run the same script and differ only in their certificate: one is signed by the
    // test CA, the other by no CA.
    webtest::PyServer https, unknown;
    ASSERT_TRUE(https.Start("meetingserver.py", {"--cert", certs->Path("server.pem"), "--key", certs->Path("server.key")}));
    ASSERT_TRUE(unknown.Start("meetingserver.py", {"--cert", certs->Path("other.pem"), "--key", certs->Path("other.key")}));
    const QString good = Url(https, "https", "/experts?roomid=5");
    const QString selfSigned = Url(unknown, "https", "/experts?roomid=5");

    Configure(WithBundle(certs->Path("ca.pem")));
    PostResult result = PostDataWebApi(good, QString());
    ASSERT_TRUE(result.ok) << result.text.toStdString();
    QJsonArray experts;
    EXPECT_TRUE(parseExpertReply(result, experts, QString()));
    EXPECT_EQ(experts.size(), 1);

    // The bundle is still set, so trusting the test CA must not make the helper accept other
    // certificates.
    result = PostDataWebApi(selfSigned, QString());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, kFailure + selfSigned);
    EXPECT_EQ(WebServiceHelp::instance()->errorCode(), QNetworkReply::SslHandshakeFailedError);

    // The same URL succeeded a moment ago. Going back to the defaults must withdraw the CA again;
    // trust or an open connection kept from the first call would let this one through.
    Configure(WebServiceSettings());
    result = PostDataWebApi(good, QString());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(WebServiceHelp::instance()->errorCode(), QNetworkReply::SslHandshakeFailedError);

    // A bundle without certificates is reported and adds nothing.
    Configure(WithBundle(certs->Path("missing.pem")));
    // No call has been made since Configure, so the line must come from applying the settings.
    EXPECT_TRUE(log.Has("no certificate in the CA bundle"));
    EXPECT_FALSE(PostDataWebApi(good, QString()).ok);
}

TEST_F(WebServiceE2E, ALateAnswerTimesOutAndIsDropped)
{
    WebServiceSettings quick;
    // Short enough to keep the test quick; under the default time-out the held request would block
    // it far longer.
    quick.timeoutMs = 200;
    Configure(quick);
    Script(QJsonObject{{"hang", true}});
    // The request is seen to reach the server before the helper gives up on it.
    bool held = false;
    // The zero timer fires once the helper starts its event loop, and WaitHeld then runs a nested
    // loop inside it. The helper's loop cannot return before the nested one ends, so `held` is set
    // by the time PostDataWebApi returns, even if the 200 ms pass meanwhile.
    DuringTheWait([&] { held = WaitHeld(1); });
    PostResult result = PostDataWebApi(Experts(), QString());
    EXPECT_TRUE(held);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, kFailure + Experts());
    EXPECT_EQ(WebServiceHelp::instance()->errorCode(), WebServiceHelp::kTimedOut);

    // The answer comes late, to a reply already given up; the next request gets its own answer.
    Control("/_control/release");
    // Waits until the server has let the request go, so the late answer is behind us before the
    // record is reset.
    EXPECT_TRUE(WaitHeld(0));
    // Deletes the abandoned reply now; deferred deletions otherwise wait for an event loop to run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Control("/_control/reset");
    Configure(WebServiceSettings());
    // Room 7 differs from the first request's 42, so an answer that belonged to the abandoned call
    // would show in RoomId.
    result = PostDataWebApi(Experts(7), QString());
    ASSERT_TRUE(result.ok) << result.text.toStdString();
    QJsonArray experts;
    ASSERT_TRUE(parseExpertReply(result, experts, QString()));
    EXPECT_EQ(ExpertInfo::fromJson(experts[0].toObject()).RoomId, "7");
    EXPECT_EQ(WebServiceHelp::instance()->errorCode(), 0);
}

TEST_F(WebServiceE2E, ARefusedPortFails)
{
    vyntest::ClosedPort closed;
    const QString url = QStringLiteral("http://127.0.0.1:%1/experts?roomid=1").arg(closed.Port());
    PostResult result = PostDataWebApi(url, QString());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, kFailure + url);
    EXPECT_EQ(WebServiceHelp::instance()->errorCode(), QNetworkReply::ConnectionRefusedError);
    QJsonArray experts;
    // A failed call can be handed straight to the parser, which returns false and logs its own
    // message after the caller's context.
    EXPECT_FALSE(parseExpertReply(result, experts, "GetAllExperts:"));
    EXPECT_TRUE(log.Has(QString::fromUtf8("GetAllExperts:调用服务失败！")));
}

TEST_F(WebServiceE2E, ASecondCallFromInsideTheWaitIsSkipped)
{
    // Holding the answer keeps the outer call waiting until the inner one has been tried.
    Script(QJsonObject{{"hang", true}});
    PostResult inner;
    bool released = false;
    // The order matters: the inner call is made while the outer one waits, then the outer request
    // is seen at the server, and only then is it released. Without the release the outer call
    // would end in a time-out.
    DuringTheWait([&] {
        inner = PostDataWebApi(Experts(8), QString());
        released = WaitHeld(1);
        Control("/_control/release");
    });
    PostResult outer = PostDataWebApi(Experts(42), QString());
    EXPECT_TRUE(released);
    ASSERT_TRUE(outer.ok) << outer.text.toStdString();
    QJsonArray experts;
    ASSERT_TRUE(parseExpertReply(outer, experts, QString()));
    EXPECT_EQ(ExpertInfo::fromJson(experts[0].toObject()).RoomId, "42");

    EXPECT_FALSE(inner.ok);
    // A skipped call looks like any other failure to its caller, with its own URL in the text;
    // only the log tells the difference.
    EXPECT_EQ(inner.text, kFailure + Experts(8));
    EXPECT_TRUE(log.Has("skipped, a call is still waiting on this thread"));
    // Only the outer request went out.
    QJsonArray record = Requests();
    // Room 8 must not appear: the inner call has to be turned away before anything is sent.
    ASSERT_EQ(record.size(), 1);
    EXPECT_EQ(record[0].toObject()["query"].toString(), "roomid=42");

    // Once the first call has returned, the next one goes out again.
    Control("/_control/reset");
    // The mark of a waiting call must be cleared on return, or each later call on this thread
    // would be skipped too.
    EXPECT_TRUE(PostDataWebApi(Experts(9), QString()).ok);
}

}  // namespace
