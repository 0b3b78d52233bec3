// The product-function and translation engines, fed with what the 6639 and 6641 readers decode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/MeetingRoomStateProtocol.h"
#include "data/ProductFunctionsEngine.h"
#include "RoomStateTestUtil.h"
#include "data/TranslateEngine.h"

using namespace meetingcore;
using roomstatetest::Cmd;

namespace {

// Only its address is used by the engine.
MeetingDataContainer* const kContainer = reinterpret_cast<MeetingDataContainer*>(uintptr_t{0x10});

// Decodes one 6639 body into its function map and end flag. The map is copied because the callback
// only gets a reference to the message's payload. If nothing is dispatched, the result is an empty
// map and false.
std::pair<ProductFunctionMap, bool> Read6639(const std::string& body)
{
    std::pair<ProductFunctionMap, bool> out;
    auto cmd = Cmd(body);
    EXPECT_DISPATCH(DispatchSessionMsg<ProductFunctionMap, bool>(ReadProductFunctionsRsp(cmd.get()),
                                                             [&](ProductFunctionMap& map, bool& end) {
                                                                 out.first = map;
                                                                 out.second = end;
                                                             }));
    return out;
}

// Sends one announcement through the real reader into the engine, so an End element in the body
// arrives as the flag that completes the set.
void Write(ProductFunctionsEngine& engine, const std::string& body)
{
    auto data = Read6639(body);
    EXPECT_TRUE(engine.WriteProductFunctionsData(data.first, data.second));
}

std::pair<TranslateInfoMap, bool> Read6641(const std::string& body)
{
    std::pair<TranslateInfoMap, bool> out;
    auto cmd = Cmd(body);
    EXPECT_DISPATCH(DispatchSessionMsg<TranslateInfoMap, bool>(ReadTranslateInfoRsp(cmd.get()),
                                                           [&](TranslateInfoMap& map, bool& end) {
                                                               out.first = map;
                                                               out.second = end;
                                                           }));
    return out;
}

// Builds one Language element. The strings are inserted without escaping, so they must not contain
// quotes, ampersands or angle brackets.
std::string Lang(uint32_t user, const char* src, const char* srcDesc, const char* dst, const char* dstDesc)
{
    return "<Language><UserID val=\"" + std::to_string(user) + "\" /><SrcCode val=\"" + src + "\" /><SrcDesc val=\"" +
           srcDesc + "\" /><DstCode val=\"" + dst + "\" /><DstDesc val=\"" + dstDesc + "\" /></Language>";
}

// Keeps the order of the engine's list, which lets the tests check positions as well as the number
// of codes.
std::vector<std::u16string> Codes(TranslateEngine& engine)
{
    std::vector<std::u16string> out;
    for (const LanguageEntry& e : *engine.GetLanguageList()) out.push_back(e.Code);
    return out;
}

} // namespace

// The by-index calls use positions in this table, so moving an entry changes what an index means
// to every caller. With 39 names the valid range is 0 to 38.
TEST(ProductFunctionsEngine, NameTable)
{
    const auto& names = ProductFunctionsEngine::FunctionNames();
    ASSERT_EQ(names.size(), 39u);
    EXPECT_EQ(names[0], u"Audio");
    EXPECT_EQ(names[17], u"Chat");
    // Expected letter for letter, odd spelling included, because an index reaches an announced
    // function through its name.
    EXPECT_EQ(names[25], u"MeetPremessionMgm");
    EXPECT_EQ(names[38], u"PrivateMeetingSupport");
}

// Three states are kept apart: without a container the by-index calls answer disabled and mode 1,
// with a container but no data they answer enabled and mode 8, and an index outside the table gets
// the first pair again.
TEST(ProductFunctionsEngine, BeforeInitAndBeforeData)
{
    ProductFunctionsEngine engine;
    EXPECT_FALSE(engine.IsFunctionEnabledByIndex(0));
    EXPECT_EQ(engine.GetFunctionRenderMode(0), 1);
    EXPECT_FALSE(engine.Init(nullptr));
    EXPECT_EQ(engine.GetFunctionRenderMode(0), 1);
    ASSERT_TRUE(engine.Init(kContainer));
    // A function that was never announced counts as enabled, although HasFunction denies it.
    // Callers that need to know whether it was announced must ask HasFunction.
    EXPECT_TRUE(engine.IsFunctionEnabled(u"Anything"));
    EXPECT_FALSE(engine.HasFunction(u"Chat"));
    EXPECT_TRUE(engine.IsFunctionEnabledByIndex(17));
    EXPECT_EQ(engine.GetFunctionRenderMode(0), 8);
    EXPECT_FALSE(engine.IsFunctionEnabledByIndex(39));
    EXPECT_EQ(engine.GetFunctionRenderMode(39), 1);
    EXPECT_EQ(engine.GetParentFunction(u"Chat"), u"");
    EXPECT_TRUE(engine.GetFunctionAttrs(u"Chat").empty());
}

// The attributes are handed out as a copy: the next announcement, on the session's pump, may
// replace the engine's own at any moment (a pointer into them was left dangling).
TEST(ProductFunctionsEngine, AttributesOutliveTheNextAnnouncement)
{
    ProductFunctionsEngine engine;
    ASSERT_TRUE(engine.Init(kContainer));
    Write(engine, "<Chat val=\"1\"><Attr><Renders val=\"hide\" /></Attr></Chat><End />");
    const FunctionAttributes attrs = engine.GetFunctionAttrs(u"Chat");
    // The write happens on another thread but is joined before any check, so the test has no race
    // of its own. The first announcement ended with End, so this one replaces the set and removes
    // Chat, while the copy keeps its entry.
    std::thread announcer([&] { Write(engine, "<Video val=\"0\" /><End />"); });
    announcer.join();
    EXPECT_FALSE(engine.HasFunction(u"Chat"));
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_EQ(attrs.at(u"Renders"), u"hide");
    EXPECT_TRUE(engine.GetFunctionAttrs(u"Chat").empty());
}

TEST(ProductFunctionsEngine, RenderModes)
{
    // The value is matched with its exact case, so HIDE and Hide fall back to 8, just like an
    // empty or unknown value.
    struct Case {
        const char* renders; // null: no attribute
        int32_t mode;
    } cases[] = {
        {nullptr, 8}, {"hide", 2}, {"set_ash", 4}, {"highlight", 8}, {"HIDE", 8}, {"Hide", 8}, {"", 8}, {"blink", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renders ? c.renders : "(none)");
        ProductFunctionsEngine engine;
        ASSERT_TRUE(engine.Init(kContainer));
        // The attribute element is left out entirely for a null row, which differs from the row
        // with an empty value even though both end at mode 8.
        std::string attr = c.renders ? std::string("<Attr><Renders val=\"") + c.renders + "\" /></Attr>" : "";
        Write(engine, "<Audio val=\"1\">" + attr + "</Audio><End />");
        EXPECT_EQ(engine.GetFunctionRenderMode(0), c.mode);
        FunctionAttributes attrs;
        // Widens the characters one by one, which is correct only because the values are plain
        // ASCII.
        if (c.renders) attrs[u"Renders"] = std::u16string(c.renders, c.renders + strlen(c.renders));
        bool known = c.renders && (!strcmp(c.renders, "hide") || !strcmp(c.renders, "set_ash") ||
                                   !strcmp(c.renders, "highlight"));
        // Through the engine, highlight and the fallback both give 8 and cannot be told apart. The
        // default of 5 belongs to no mode, so here highlight still gives 8 while blink gives 5.
        EXPECT_EQ(ProductFunctionsEngine::GetRenderMode(attrs, 5), known ? c.mode : 5) << "other values give the default";
    }
}

TEST(ProductFunctionsEngine, EnableChecksFollowTheParentChain)
{
    ProductFunctionsEngine engine;
    ASSERT_TRUE(engine.Init(kContainer));
    // Chat (on) below Whiteboard (off); Video below Audio below Appshare (all on); a cycle
    // Loop1 -> Loop2 -> Loop1; a self-parent; a function whose parent lies on the cycle; and one
    // whose parent was never announced.
    ProductFunctionMap map;
    // Fills the map by hand instead of through the reader, so that parents can be named freely,
    // including loops and names that do not exist.
    auto put = [&](const char16_t* name, bool enabled, const char16_t* parent) {
        ProductFunctions f;
        f.Enabled = enabled;
        f.ParentName = parent;
        map[name] = f;
    };
    put(u"Whiteboard", false, u"");
    put(u"Chat", true, u"Whiteboard");
    put(u"Appshare", true, u"");
    put(u"Audio", true, u"Appshare");
    put(u"Video", true, u"Audio");
    put(u"Loop1", true, u"Loop2");
    put(u"Loop2", true, u"Loop1");
    put(u"Self", true, u"Self");
    put(u"OnLoop", true, u"Loop1");
    put(u"OffOnLoop", false, u"Loop1");
    put(u"Orphan", true, u"NeverAnnounced");
    ASSERT_TRUE(engine.WriteProductFunctionsData(map, true));

    // A function is enabled only if it and each announced ancestor are on. Chat is on but fails
    // through Whiteboard; Video passes through Audio and Appshare. OnLoop leads to Loop1, Loop2
    // and Loop1 again, so the walk must detect the repeat, stop and answer false. Orphan passes
    // because an unknown parent ends the chain.
    struct Case {
        const char16_t* name;
        bool enabled;
    } cases[] = {
        {u"Whiteboard", false}, {u"Chat", false},  {u"Appshare", true}, {u"Audio", true},
        {u"Video", true},       {u"Loop1", false}, {u"Loop2", false},   {u"Self", false},
        {u"OnLoop", false},     {u"OffOnLoop", false}, {u"Orphan", true}, {u"Absent", true},
    };
    for (const Case& c : cases) EXPECT_EQ(engine.IsFunctionEnabled(c.name), c.enabled) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    // By index: 0 Audio, 3 Video, 8 Whiteboard, 17 Chat, 6 Appshare.
    EXPECT_TRUE(engine.IsFunctionEnabledByIndex(0));
    EXPECT_TRUE(engine.IsFunctionEnabledByIndex(3));
    EXPECT_FALSE(engine.IsFunctionEnabledByIndex(8));
    // Chat's own switch is on, so this false comes from Whiteboard: the by-index check follows the
    // same chain as the check by name.
    EXPECT_FALSE(engine.IsFunctionEnabledByIndex(17));
    // Gives the direct parent only; Appshare, one level further up, is not returned.
    EXPECT_EQ(engine.GetParentFunction(u"Video"), u"Audio");
}

TEST(ProductFunctionsEngine, AnnouncementsAccumulateAndRestartAfterEnd)
{
    ProductFunctionsEngine engine;
    ASSERT_TRUE(engine.Init(kContainer));
    Write(engine, "<Chat val=\"1\"><Attr><Renders val=\"hide\" /></Attr></Chat>");
    EXPECT_FALSE(engine.IsComplete());
    // The first message had no End, so this one adds to the set. Video is new and gets stored,
    // while the 0 for Chat is ignored.
    Write(engine, "<Chat val=\"0\" /><Video val=\"0\" />");
    EXPECT_FALSE(engine.IsComplete());
    EXPECT_TRUE(engine.HasFunction(u"Chat"));
    EXPECT_TRUE(engine.HasFunction(u"Video"));
    EXPECT_TRUE(engine.IsFunctionEnabled(u"Chat")) << "a repeated name keeps the first message's value";
    EXPECT_EQ(engine.GetFunctionRenderMode(17), 2);
    // End is recognised in lower case too. It marks the set as complete but does not clear it, so
    // Chat is still there afterwards.
    Write(engine, "<Audio val=\"1\" /><end />");
    EXPECT_TRUE(engine.IsComplete());
    EXPECT_TRUE(engine.HasFunction(u"Chat"));

    // The next message after a complete announcement replaces the whole set.
    Write(engine, "<Video val=\"1\"><Attr><Renders val=\"set_ash\" /></Attr></Video>");
    EXPECT_FALSE(engine.IsComplete());
    EXPECT_FALSE(engine.HasFunction(u"Chat"));
    EXPECT_FALSE(engine.HasFunction(u"Audio"));
    EXPECT_TRUE(engine.IsFunctionEnabled(u"Video"));
    EXPECT_EQ(engine.GetFunctionRenderMode(3), 4);
    // Chat gave 2 before the restart. It is now unknown, so the mode returns to the default of 8.
    EXPECT_EQ(engine.GetFunctionRenderMode(17), 8);

    // The running set is still open, so a message holding only End completes it and keeps Video.
    Write(engine, "<End />");
    EXPECT_TRUE(engine.IsComplete());
    engine.Release();
    EXPECT_FALSE(engine.IsComplete());
    EXPECT_FALSE(engine.HasFunction(u"Video"));
    // A mode of 8 shows that the container is still set; an engine without one would answer 1.
    EXPECT_EQ(engine.GetFunctionRenderMode(3), 8) << "Release keeps the container";
}

TEST(TranslateEngine, MessagesMergeIntoTheLanguageList)
{
    TranslateEngine engine;
    auto first = Read6641(Lang(5, "zh", "中文", "en", "English") + Lang(9, "en", "英语", "fr", "Français"));
    ASSERT_TRUE(engine.WriteTranslateInfo(first.first, first.second));
    EXPECT_FALSE(engine.IsTranslateInfoComplete());
    std::vector<std::u16string> codes = Codes(engine);
    ASSERT_EQ(codes.size(), 3u);
    // Each code once; within one entry the source comes before the target.
    auto pos = [&](const char16_t* code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
    // zh comes only from user 5 and fr only from user 9, so this also pins the order between the
    // two entries.
    EXPECT_LT(pos(u"zh"), pos(u"fr"));
    EXPECT_LT(pos(u"en"), pos(u"fr"));

    // A second message merges: user 5 keeps its languages, user 12 adds de; End completes it.
    auto second = Read6641(Lang(5, "ja", "日本語", "ko", "한국어") + Lang(12, "zh", "Chinese", "de", "Deutsch") + "<End />");
    ASSERT_TRUE(engine.WriteTranslateInfo(second.first, second.second));
    EXPECT_TRUE(engine.IsTranslateInfoComplete());
    // The second entry for user 5 is dropped as a whole: ja and ko reach neither the map nor the
    // language list.
    EXPECT_EQ(engine.GetTranslateInfo(5)->SrcCode, u"zh");
    EXPECT_EQ(engine.GetTranslateInfo(12)->DstCode, u"de");
    EXPECT_EQ(engine.GetTranslateInfoMap()->size(), 3u);
    codes = Codes(engine);
    // Of the new codes only de is added, as zh is already known. The list grows from three to
    // four.
    EXPECT_EQ(codes.size(), 4u);
    EXPECT_EQ(codes.back(), u"de");
    for (const LanguageEntry& e : *engine.GetLanguageList())
        if (e.Code == u"zh") {
            EXPECT_EQ(e.Desc, u"中文") << "the first description of a code stays";
        }

    // After End a further message still merges (never restarts).
    auto third = Read6641(Lang(20, "es", "Español", "zh", "x"));
    engine.WriteTranslateInfo(third.first, third.second);
    EXPECT_EQ(engine.GetTranslateInfoMap()->size(), 4u);
    EXPECT_TRUE(engine.HasTranslateInfo(5));
    EXPECT_EQ(Codes(engine).size(), 5u);
    // The complete flag follows the last message. This one had no End, so the state goes back to
    // incomplete although the earlier data stays.
    EXPECT_FALSE(engine.IsTranslateInfoComplete());
    EXPECT_EQ(engine.GetTranslateInfo(77), nullptr);

    engine.Release();
    EXPECT_FALSE(engine.IsTranslateInfoComplete());
    EXPECT_TRUE(engine.GetLanguageList()->empty());
    EXPECT_TRUE(engine.GetTranslateInfoMap()->empty());
    // Codes seen before Release are new again afterwards.
    engine.WriteTranslateInfo(third.first, true);
    // The same two codes, es and zh, are listed again. If Release cleared the list but kept its
    // record of known codes, they would be missing here.
    EXPECT_EQ(Codes(engine).size(), 2u);
}

TEST(TranslateEngine, AudioUsers)
{
    TranslateEngine engine;
    TranslateInfoMap infos;
    infos[5] = TranslateInfo{u"zh", u"中文", u"en", u"English", 5};
    engine.WriteTranslateInfo(infos, true);
    // Translation data alone is not enough: the user must also be in the audio map, which user 5
    // joins further below.
    EXPECT_FALSE(engine.HasTranslatedAudioUser());

    RoomUserInfo plain;
    plain.UserID = 7;
    plain.Audio.ID = 3;
    plain.Audio.State = 1;
    engine.UpdateAudioUser(plain);
    EXPECT_TRUE(engine.GetAudioUserMap()->empty()) << "state 1 changes nothing";
    plain.Audio.State = 2;
    engine.UpdateAudioUser(plain);
    // The repeated call with state 2 must not add a second entry or change the first, so the size
    // stays at 1.
    engine.UpdateAudioUser(plain);
    ASSERT_EQ(engine.GetAudioUserMap()->size(), 1u);
    const AudioUserEntry& entry = engine.GetAudioUserMap()->at(7);
    EXPECT_EQ(entry.AudioID, 3);
    EXPECT_EQ(entry.Flag, 1);
    // User 7 has no translation entry, so the flag stays 0. User 5 has one, and adding that user
    // is what turns HasTranslatedAudioUser to true.
    EXPECT_EQ(entry.HasTranslate, 0);
    EXPECT_FALSE(engine.HasTranslatedAudioUser());

    RoomUserInfo translated;
    translated.UserID = 5;
    translated.Audio.State = 2;
    engine.UpdateAudioUser(translated);
    EXPECT_TRUE(engine.HasTranslatedAudioUser());

    engine.SetAudioUserFlag(7, 9);
    EXPECT_EQ(engine.GetAudioUserMap()->at(7).Flag, 9);
    // Setting a flag for an unknown user must not create an entry, so the lookup may not insert.
    engine.SetAudioUserFlag(99, 9);
    EXPECT_EQ(engine.GetAudioUserMap()->count(99), 0u);
    // An existing entry is not updated by a second add.
    engine.AddAudioUser(AudioUserEntry{7, 1, 4, 0});
    EXPECT_EQ(engine.GetAudioUserMap()->at(7).AudioID, 3);

    translated.Audio.State = 0;
    // State 0 takes the user out of the map. User 5 was the only translated one, so the answer
    // turns false while user 7 stays.
    engine.UpdateAudioUser(translated);
    EXPECT_FALSE(engine.HasTranslatedAudioUser());
    EXPECT_EQ(engine.GetAudioUserMap()->size(), 1u);
    engine.RemoveAudioUser(7);
    EXPECT_TRUE(engine.GetAudioUserMap()->empty());
}
