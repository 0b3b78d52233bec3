// The desktop program's pure helpers: the command-line splitter, base64 decoding, the error
// texts and the log handler.
#include "Base64Decode.h"
#include "CommandLine.h"
#include "LogMessageHandler.h"
#include "SdkErrorTexts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// The whole vector is compared for each row, so the number and order of the arguments count as
// well as their text. An empty line has to give an empty vector, not one holding an empty string.
TEST(ClientCommandLine, SplitsAsTheLauncherWrites)
{
    struct Case {
        const char* line;
        Args expected;
    };
    // Quotes group characters but are not kept. In the row with the backslash the line itself
    // reads a\"b c", so the backslash stays as text and the quote after it still opens, which
    // keeps the blank inside the one argument a\b c. A quote left open runs to the end of the
    // line.
    const Case cases[] = {
        {"", {}},
        {"prog", {"prog"}},
        {"prog \"\"", {"prog"}}, // an empty quoted argument is dropped
        {"\"/opt/my app/prog\" 105", {"/opt/my app/prog", "105"}},
        {"ab\"c d\"e", {"abc de"}}, // quotes open and close inside a token
        {"a\\\"b c\"", {"a\\b c"}}, // a backslash escapes nothing
        {"  a \t\n b  ", {"a", "b"}},
        {"prog 56 eyJhIjoxfQ==", {"prog", "56", "eyJhIjoxfQ=="}},
        {"\"unclosed quote", {"unclosed quote"}},
        {"\"\"\"\"", {}},
    };
    for (const Case& c : cases) {
        // All rows share one check below, so the trace is what names the failing row.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(splitCommandLine(c.line), c.expected);
    }
}

TEST(ClientBase64, DecodesUpToTheFirstCharacterOutsideTheAlphabet)
{
    struct Case {
        std::string text;
        // A std::string rather than a C string, because decoded bytes may be zero: AAAA must give
        // three NUL bytes, which a C string would show as empty.
        std::string expected;
    };
    // Each character carries 6 bits and only whole bytes come out. In "TW Fu" the two characters
    // before the blank give 12 bits: one byte, M, with 4 bits dropped. A single T has 6 bits, too
    // few for a byte, so "TWFuT" still ends at Man.
    const Case cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE", "Ma"}, // a tail of three gives two bytes
        {"TQ", "M"},   // a tail of two gives one
        {"T", ""},     // a tail of one gives nothing
        {"TWFuT", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWFu=TWFu", "Man"},  // '=' ends the text
        {"TW Fu", "M"},        // so does a blank
        {"TWFu\nTWFu", "Man"}, // and a line break
        {"+/+/", "\xFB\xFF\xBF"},
        {"-_-_", ""}, // the URL alphabet is not this one
        {"AAAA", std::string(3, '\0')},
        {"eyJNZWV0SUQiOjEwMDF9", "{\"MeetID\":1001}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64Decode(c.text), c.expected);
    }
}

TEST(ClientErrorTexts, EveryRowAsWrittenAndTheRestEmpty)
{
    // Codes 25, 38 and 39 are left out on purpose; a code without a row here is expected to have
    // an empty text.
    const std::map<int, const char*> rows = {
        {0, "ERR_SUCCESS, 成功"},
        {1, "ERR_UNKNOW, 未知错误"},
        {2, "ERR_UNINIT_SDK, SDK未初始化"},
        {3, "ERR_TOKEN_ERROR, Token未授权，不予接收"},
        {4, "ERR_TOKEN_INVALID, Token已过期"},
        {5, "ERR_INVALID_PARAM, 参数异常，用于登录参数验证"},
        {6, "ERR_LOGIN_ROOM_PWD, 房间密码错误"},
        {7, "ERR_LOGIN_USER_NOTFOUND, 用户未找到"},
        {8, "ERR_LOGIN_CODE_ERROR, 邀请码错误"},
        {9, "ERR_LOGIN_CODE_EXPIRES, 邀请码过期"},
        {10, "ERR_LOGIN_VERIFY_CODE, 会议室号/邀请码校验失败"},
        {11, "ERR_LOGIN_NICKNAME, 只允许以用户名密码方式登录"},
        {12, "ERR_LOGIN_USER_EXISTED, 用户已存在"},
        {13, "ERR_LOGIN_OTHER_DEVICE, 已在其他设备登录使用"},
        {14, "ERR_LOGIN_ACCOUT_PWD, 账户名或密码错误"},
        {15, "ERR_LOGIN_CODE_ERR, 验证码错误"},
        {16, "ERR_LOGIN_PWD_ERR, 密码错误"},
        {17, "ERR_LOGIN_ACCOUT_LOCK, 账户被锁"},
        {18, "ERR_LOGIN_ACCOUT_BAN, 账户被禁用"},
        {19, "ERR_LOGIN_ACCOUT_UNEXIST, 账号不存在"},
        {20, "ERR_LOGIN_INIT_FAILED, 登录成功，初始化失败"},
        {21, "ERR_LOGIN_FAILED, 登录失败"},
        {22, "ERR_LOGIN_PASS_FAILED, 登录Pass失败"},
        {23, "ERR_LOGIN_XVP_SUCCESS, 登录XVP成功"},
        {24, "ERR_LOGIN_VERIFY_FAILED, 验证失败"},
        {26, "ERR_LOGIN_IN_ROOM, 正在会议中，请等待对方结束会议后再试"},
        {27, "ERR_LOGIN_OTHERSERVICE_FAILED, 登录其它服务失败"},
        {28, "ERR_ROOM_NOT_FOUND, 房间未找到"},
        {29, "ERR_ROOM_ACCESS_DENIED, 先等管理员入会或授权"},
        {30, "ERR_ROOM_FULL, 房间已满"},
        {31, "ERR_ROOM_LOCKED, 房间已锁定"},
        {32, "ERR_ROOM_OVERTIME, 房间已过期"},
        {33, "ERR_ROOM_USER_LOCK, 用户被拉入黑名单"},
        {34, "ERR_ROOM_DENY_KNOCK, 主持人拒绝用户进入锁定房间的请求"},
        {35, "ERR_ROOM_NOT_START, 会议未开始"},
        {36, "ERR_ROOM_ADMIN_PWD_ERR, 管理员密码错误"},
        {37, "ERR_ROOM_NO_ALLOW_ADMIN, 房间禁止申请管理员"},
        {40, "ERR_SVR_OVER_FLOW, 服务器已满员"},
        {41, "ERR_SVR_CONNECT_ERR, 连接服务器失败"},
        {42, "ERR_SVR_VER_UNSUPPORT, 当前服务器版本不支持使用该版本SDK"},
        {43, "ERR_SVR_TOKEN_UNSUPPORT, 服务器不支持授权类型"},
        {44, "ERR_SVR_REQ_TYPE_INVALID, 请求的范围无效"},
        {45, "ERR_SVR_CONFIG_CENTER, 请求配置中心失败"},
        {46, "ERR_SVR_REQ_ADDR_ERR, 请求服务器地址失败"},
        {47, "ERR_SVR_INLINE_ERR, 服务器内部错误"},
        {48, "ERR_SVR_STOP_RUN, 系统正在维护，暂停服务"},
        {49, "ERR_SVR_VISIT_OVER, 访问人数过多，暂停服务"},
        {50, "ERR_SVR_QFE_GET_ERR, 特性参数获取失败"},
        {51, "ERR_SVR_QFE_EMPTY, 特性参数获取为空"},
        {52, "ERR_SVR_QFE_TIMEOUR, 特性参数获取超时"},
        {53, "ERR_SVR_UNSURPPORT_PAAS, 初始化本地组件失败，未支持Paas的服务"},
        {54, "ERR_SVR_INIT_XVP_FAIL, 初始化本地组件失败，未能加载在线模块"},
        {55, "ERR_SVR_UNSURPPORT_CASCADE, 当前为级联服务，请选择账号登录"},
        {56, "ERR_SVR_RES_OVER_FLOW, 服务器可用资源已满"},
        {57, "ERR_NO_PRIVILEGE, 没有权限"},
        {58, "ERR_ONLYONE_SCREEN_SHARE, 只允许一个人共享"},
        {59, "ERR_SESSION_CREATE_FAIL, 创建会话失败"},
        {60, "ERR_SESSION_CLOSE, 会话关闭"},
        {61, "ERR_SESSION_INVALID, 无效会话"},
        {62, "ERR_RECORD_PATHERROR, 录制路径错误"},
        {63, "ERR_RECORD_COMPONENT_ERROR, 录制创建组件失败"},
        {64, "ERR_RECORD_START_ERROR, 启动录制失败"},
        {65, "ERR_RECORD_NO_ENOUGH_STORAGE, 录制磁盘空间不足"},
        {66, "ERR_RECORD_NO_AUDIO_PLAY_ERROR, 录制无扬声器或扬声器被禁用"},
        {67, "ERR_RECORD_MAX_FILE_SIZE_ERROR, 录制超过录制文件最大大小"},
        {68, "ERR_RTSP_WEBCAM_NOT_FOUND, RTSP无效"},
        {69, "ERR_RTSP_WEBCAM_PWD_INVALID, RTSP需要身份认证"},
        {70, "ERR_NOT_SUPPORT, 不支持功能"},
        {71, "ERR_FAIL, 异常错误"},
        {72, "ERR_RTSP_WEBCAM_IN_USE, RTSP地址已在使用"},
    };
    // Runs past both ends of the table, -2 and -1 below it and 73 above the last row, 72, so codes
    // out of range are held to the empty text too.
    for (int code = -2; code <= 73; ++code) {
        SCOPED_TRACE(code);
        const auto row = rows.find(code);
        // Comparing QStrings treats null and empty as equal, so a missing row matches either.
        const QString expected = row == rows.end() ? QString() : QString::fromUtf8(row->second);
        EXPECT_EQ(sdkErrorText(code), expected);
        // The array is indexed by the code itself, so a gap needs its own empty entry; without one
        // at 25, the text of 26 and all later ones would move down by one.
        if (code >= 0 && code < kSdkErrorTextCount) {
            EXPECT_EQ(kSdkErrorTexts[code], expected);
        }
    }
    // Named apart from the map, so that adding a row there for one of these codes still fails
    // here.
    for (int unnamed : {25, 38, 39}) EXPECT_TRUE(sdkErrorText(unnamed).isEmpty());
    const QString format = QStringLiteral("Enter room failed, result: %1 (%2)");
    // A code without a text leaves the brackets empty, while the number still tells which error it
    // was.
    EXPECT_EQ(format.arg(73).arg(sdkErrorText(73)), QStringLiteral("Enter room failed, result: 73 ()"));
    EXPECT_EQ(format.arg(-1).arg(sdkErrorText(-1)), QStringLiteral("Enter room failed, result: -1 ()"));
    EXPECT_EQ(format.arg(71).arg(sdkErrorText(71)), QStringLiteral("Enter room failed, result: 71 (ERR_FAIL, 异常错误)"));
}

// The message handler, log folder and clock are global to the process, so each test sets them up
// afresh and puts the handler and clock back afterwards.
class ClientLogHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        setLogProgramDir(folder.path());
        // The lambda reads the member at each call, so a test moves the time just by assigning
        // clock.
        setLogClock([this] { return clock; });
        // Installed last, so that no message reaches the handler before its folder and clock are
        // set.
        previous = qInstallMessageHandler(logMessageHandler);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous);
        // The clock lambda holds this fixture's address and must be gone before the fixture is
        // destroyed.
        setLogClock(nullptr);
    }
    // Gives the lines of one day's log, the day written as yyyy-MM-dd; a file that cannot be
    // opened gives an empty list.
    QStringList Lines(const QString& day)
    {
        QFile file(folder.path() + "/logs/" + day + "log.txt");
        if (!file.open(QIODevice::ReadOnly)) return {};
        QString text = QString::fromUtf8(file.readAll());
        // The last line must be terminated too. Its ending is then cut off, since splitting
        // "a\r\nb\r\n" as it stands would add an empty third entry.
        EXPECT_TRUE(text.endsWith("\r\n"));
        text.chop(2);
        return text.split("\r\n");
    }

    QTemporaryDir folder;
    // Set only while no thread logs; the handler reads it under its lock.
    QDateTime clock;
    // Stays null if SetUp stops early; TearDown still runs then, and installing null selects Qt's
    // default handler.
    QtMessageHandler previous = nullptr;
};

TEST_F(ClientLogHandler, EachTypeHasItsLine)
{
    clock = QDateTime(QDate(2021, 3, 4), QTime(10, 11, 12));
    qDebug("plain debug");
    qWarning("a warning");
    qCritical("a critical");
    qInfo("some info");
    const QMessageLogContext context("file.cpp", 42, "void f()", "default");
    // Called directly because qFatal would end the test process after logging. The context is made
    // by hand, which also shows the function and line in the brackets.
    logMessageHandler(QtFatalMsg, context, QStringLiteral("a fatal"));
    const QStringList expected = {
        "2021-03-04 10:11:12 [ 0]: Debug: plain debug",
        "2021-03-04 10:11:12 [ 0]: Warning: a warning",
        "2021-03-04 10:11:12 [ 0]: Critical: a critical",
        "2021-03-04 10:11:12 [ 0]:  some info",
        "2021-03-04 10:11:12 [void f() 42]: Fatal: a fatal",
    };
    EXPECT_EQ(Lines("2021-03-04"), expected);
}

TEST_F(ClientLogHandler, MidnightStartsTheNextDaysFile)
{
    clock = QDateTime(QDate(2021, 3, 4), QTime(23, 59, 59));
    qDebug("before");
    // One second later and exactly midnight: the day is taken for each message, and 00:00:00
    // already belongs to the new file.
    clock = QDateTime(QDate(2021, 3, 5), QTime(0, 0, 0));
    qDebug("after");
    EXPECT_EQ(Lines("2021-03-04"), QStringList{"2021-03-04 23:59:59 [ 0]: Debug: before"});
    EXPECT_EQ(Lines("2021-03-05"), QStringList{"2021-03-05 00:00:00 [ 0]: Debug: after"});
}

TEST_F(ClientLogHandler, EightThreadsWriteWholeLines)
{
    clock = QDateTime(QDate(2021, 3, 4), QTime(8, 0, 0));
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The thread number is captured by value, as the loop variable changes while the
            // threads run. The 24 x's let the pattern below notice a line cut short or mixed with
            // another.
            for (int i = 0; i < kLines; ++i) qDebug("thread %d line %d %s", t, i, "xxxxxxxxxxxxxxxxxxxxxxxx");
        });
    // All writers must have finished before the file is read.
    for (std::thread& thread : threads) thread.join();
    const QStringList lines = Lines("2021-03-04");
    ASSERT_EQ(lines.size(), kThreads * kLines);
    // Anchored at both ends, so extra text fails as well. One digit is enough for threads 0 to 7;
    // ten or more would need a wider group.
    const QRegularExpression whole(
        QStringLiteral("^2021-03-04 08:00:00 \\[ 0\\]: Debug: thread (\\d) line (\\d+) x{24}$"));
    // Holds the line number expected next from each thread; lines of different threads may
    // interleave freely.
    std::vector<int> next(kThreads, 0);
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = whole.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const int thread = match.captured(1).toInt();
        // Each thread's lines come in its own order.
        EXPECT_EQ(match.captured(2).toInt(), next[thread]++);
    }
}

} // namespace
