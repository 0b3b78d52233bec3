/*
 * Checks the logging helpers end to end: each test writes through the macros or LogLongText and
 * compares what SdkLines hands back. The fixture has already opened the log module when a test
 * body starts, and the module handle and log centre are globals that ResetLogUtil clears. SdkLines
 * returns only the lines written since its previous call, so a test can check one step after
 * another. Tests that need the level gate move it through m_control.
 */
#include "FrameworkFixture.h"

#include "CommonUtil/QzCLogUtil.h"

using namespace vyntest;

namespace {

using LogUtilTest = SdkLogCapture;

// Rises once per Count() call, which shows whether a log macro evaluated its arguments at all.
int g_evaluated = 0;
int Count()
{
    return ++g_evaluated;
}

TEST_F(LogUtilTest, OpensTessalyOnceAndClearsOnReset)
{
    // Taken before the second InitLogUtil, so an equal value afterwards shows that the open module
    // was kept.
    uint32_t module = g_hQzLogModule.load();
    EXPECT_NE(module, 0u);
    EXPECT_NE(g_pQzLogCenter.load(), nullptr);
    EXPECT_TRUE(InitLogUtil(m_framework, 1));
    EXPECT_EQ(g_hQzLogModule.load(), module);
    EXPECT_FALSE(m_control->GetLogFilePath("Tessaly").empty());

    ResetLogUtil();
    QZLOG("after reset\n");
    EXPECT_TRUE(SdkLines().empty());
    // Opening again after a reset works (the manager is queried again).
    EXPECT_TRUE(InitLogUtil(m_framework, 1));
    QZLOG("again\n");
    EXPECT_EQ(SdkLines(), std::vector<std::string>{"again\n"});
}

TEST_F(LogUtilTest, RefusesWhatItCannotUse)
{
    // Without the reset, the null framework would be tried while a module is still open.
    ResetLogUtil();
    EXPECT_FALSE(InitLogUtil(nullptr, 1));
    ILogCenter* center = nullptr;
    uint32_t module = 0;
    EXPECT_EQ(CreateLogModule(nullptr, "X", 1, &center, &module), E_FAIL);
    EXPECT_EQ(CreateLogModule(m_factory, nullptr, 1, &center, &module), E_FAIL);
    EXPECT_EQ(CreateLogModule(m_factory, "X", 1, nullptr, &module), E_FAIL);
    EXPECT_EQ(CreateLogModule(m_factory, "X", 1, &center, nullptr), E_FAIL);
    // A module the manager will not open: E_INVALIDARG and the centre cleared.
    center = reinterpret_cast<ILogCenter*>(1);
    EXPECT_EQ(CreateLogModule(m_factory, "", 1, &center, &module), E_INVALIDARG);
    // The pointer held 1 before the call, so null here proves that the call wrote it.
    EXPECT_EQ(center, nullptr);
    EXPECT_EQ(module, 0u);
    EXPECT_EQ(CreateLogModule(m_factory, "WebRequest", 1, &center, &module), S_OK);
    EXPECT_NE(center, nullptr);
    EXPECT_NE(module, 0u);
}

TEST_F(LogUtilTest, LevelGateFormatsNothingAboveTwo)
{
    g_evaluated = 0;
    for (int level : {1, 2, 3, 5}) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(m_control->SetModuleLevel("Tessaly", level));
        // The counter runs on across levels: at level 2 it starts at 2 and must reach 4.
        int before = g_evaluated;
        QZLOG("narrow %d\n", Count());
        QZLOGW(u"wide %d\n", Count());
        QZLOG_ENTRY("meetingcore::Gate::Check");
        std::vector<std::string> texts = SdkLines();
        if (level <= 2) {
            EXPECT_EQ(g_evaluated, before + 2);
            ASSERT_EQ(texts.size(), 3u);
            EXPECT_EQ(texts[2], "meetingcore::Gate::Check()\n");
        } else {
            EXPECT_EQ(g_evaluated, before);  // arguments never evaluated
            EXPECT_TRUE(texts.empty());
        }
    }
}

TEST_F(LogUtilTest, WideLinesTakeWideAndNarrowTexts)
{
    const char16_t* wide = u"\u4F1A\u8BAE room";
    QZLOGW(u"PointerReleaseUtil::Check %s, %hs, %d, %5.1f|%-4s|.\n", wide, "narrow", -7, 2.25, u"ab");
    QZLOGW(u"no arguments 100%%.\n");
    std::vector<std::string> texts = SdkLines();
    ASSERT_EQ(texts.size(), 2u);
    // 2.25 is exact in binary, so the tie rounds to the even digit, 2.2, padded to width 5. The
    // two wide characters come out as three UTF-8 bytes each.
    EXPECT_EQ(texts[0], "PointerReleaseUtil::Check \xE4\xBC\x9A\xE8\xAE\xAE room, narrow, -7,   2.2|ab  |.\n");
    EXPECT_EQ(texts[1], "no arguments 100%.\n");
}

TEST_F(LogUtilTest, LongTextIsCutIntoNumberedPieces)
{
    const std::string prefix = "Recv:";
    // The prefix counts towards the 3840 bytes, leaving 3835 here; the counter and newline come on
    // top.
    const size_t chunk = 3840 - prefix.size();

    // Exactly one chunk: one line, no counter.
    std::string exact(chunk, 'a');
    LogLongText(prefix.c_str(), exact.c_str());
    std::vector<std::string> texts = SdkLines();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], prefix + exact + "\n");

    // One byte more: two lines, each with the prefix and its counter.
    std::string more = exact + "b";
    LogLongText(prefix.c_str(), more.c_str());
    texts = SdkLines();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], prefix + exact + " /*[1/2]*/\n");
    EXPECT_EQ(texts[1], prefix + "b /*[2/2]*/\n");

    // A 3000-byte prefix is cut to 2048, leaving chunks of 1792.
    std::string longPrefix(3000, 'p');
    // 3594 bytes split into 1792, 1792 and 10, hence three pieces.
    std::string text(1792 * 2 + 10, 'x');
    LogLongText(longPrefix.c_str(), text.c_str());
    texts = SdkLines();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], std::string(2048, 'p') + std::string(1792, 'x') + " /*[1/3]*/\n");
    EXPECT_EQ(texts[2], std::string(2048, 'p') + std::string(10, 'x') + " /*[3/3]*/\n");

    // Written literally: a "%s" in the text stays.
    LogLongText(nullptr, "cmd <a b=\"%s %d %n\"/>");
    texts = SdkLines();
    ASSERT_EQ(texts.size(), 1u);
    // The null prefix adds nothing before the text.
    EXPECT_EQ(texts[0], "cmd <a b=\"%s %d %n\"/>\n");

    // Nothing for an empty or null text, nor above level 2.
    LogLongText(prefix.c_str(), "");
    LogLongText(prefix.c_str(), nullptr);
    // Raised only after the empty and null calls, so their silence cannot come from the level.
    ASSERT_TRUE(m_control->SetModuleLevel("Tessaly", 3));
    LogLongText(prefix.c_str(), "hidden");
    EXPECT_TRUE(SdkLines().empty());
}

} // namespace
