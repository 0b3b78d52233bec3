// The launcher's request value: the INI store (owner-only, atomic rewrite, one lock for writer
// and reader, other lines kept), the request splitter, and the client's clear and poll.
#include "ClientTestEnv.h"
#include "LauncherParamStore.h"
#include "LauncherRequest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

ino_t InodeOf(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether another holder could take the lock file now, shared or exclusive.
bool Lockable(const std::string& lockPath, int how)
{
    const int fd = open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = flock(fd, how | LOCK_NB) == 0;
    close(fd);
    return ok;
}

class LauncherStore : public ::testing::Test {
protected:
    vyntest::ClientTestFolder folder{"launcher_store"};
    std::string path = folder.path() + "/config/ResTovn/ShowZubDlg.ini";
    LauncherParamStore store{path};
};

TEST_F(LauncherStore, DefaultPathFollowsTheConfigHome)
{
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string keep = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/some/where", 1);
    EXPECT_EQ(LauncherParamStore::defaultPath(), "/some/where/ResTovn/ShowZubDlg.ini");
    unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (home) {
        EXPECT_EQ(LauncherParamStore::defaultPath(), std::string(home) + "/.config/ResTovn/ShowZubDlg.ini");
    }
    if (saved) setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

TEST_F(LauncherStore, WritesAnOwnerOnlyIniAndReadsItBack)
{
    EXPECT_EQ(store.read(), std::string());  // no file yet: empty, not an error
    ASSERT_TRUE(store.write("105:eyJhIjoxfQ=="));
    EXPECT_EQ(ReadAll(path), "[General]\nQtVynMeetingParam=105:eyJhIjoxfQ==\n");
    EXPECT_EQ(store.read(), "105:eyJhIjoxfQ==");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(store.lockPath()), 0600u);
    EXPECT_EQ(ModeOf(folder.path() + "/config/ResTovn"), 0700u);
}

TEST_F(LauncherStore, RewriteReplacesTheFileAndKeepsOtherLines)
{
    ASSERT_TRUE(store.write("x"));
    // A file another writer left readable by all, with lines of its own and a quoted value.
    WriteAll(path, "; note\n[Other]\nQtVynMeetingParam=not ours\n[General]\nKeep=1\nQtVynMeetingParam=\"7:abc\"\n");
    chmod(path.c_str(), 0644);
    EXPECT_EQ(store.read(), "7:abc");

    // A reader holding the old file open still sees it whole after the rewrite.
    std::ifstream old(path);
    const ino_t before = InodeOf(path);
    ASSERT_TRUE(store.write("56:def"));
    EXPECT_NE(InodeOf(path), before);
    std::stringstream oldText;
    oldText << old.rdbuf();
    EXPECT_NE(oldText.str().find("7:abc"), std::string::npos);

    EXPECT_EQ(ReadAll(path), "; note\n[Other]\nQtVynMeetingParam=not ours\n[General]\nKeep=1\nQtVynMeetingParam=56:def\n");
    EXPECT_EQ(ModeOf(path), 0600u);
    // Nothing but the file and its lock is left in the folder.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() + "/config/ResTovn")) {
        ++entries;
        EXPECT_TRUE(entry.path() == path || entry.path() == store.lockPath()) << entry.path();
    }
    EXPECT_EQ(entries, 2);
}

TEST_F(LauncherStore, ALineBreakInAValueIsRefused)
{
    ASSERT_TRUE(store.write("1:a"));
    EXPECT_FALSE(store.write("1:a\nQtVynMeetingParam=evil"));
    EXPECT_EQ(store.read(), "1:a");
}

TEST_F(LauncherStore, EveryStepRunsUnderTheSharedLock)
{
    ASSERT_TRUE(store.write("5:x"));
    int checks = 0;
    // While the writer or the taker holds the lock nobody else gets it; a reader shares it.
    store.whileLocked = [&] {
        ++checks;
        EXPECT_FALSE(Lockable(store.lockPath(), LOCK_EX));
    };
    ASSERT_TRUE(store.write("5:y"));
    EXPECT_EQ(store.take(), "5:y");
    store.whileLocked = [&] {
        ++checks;
        EXPECT_TRUE(Lockable(store.lockPath(), LOCK_SH));
        EXPECT_FALSE(Lockable(store.lockPath(), LOCK_EX));
    };
    EXPECT_EQ(store.read(), std::string());
    EXPECT_EQ(checks, 3);
}

TEST_F(LauncherStore, ARequestWrittenDuringATakeIsNotWiped)
{
    ASSERT_TRUE(store.write("105:first"));
    // The launcher writes its next request while the client is between its read and its empty:
    // it waits for the lock, and its request survives the client's emptying.
    LauncherParamStore launcher(path);
    std::thread writer;
    bool started = false;
    store.whileLocked = [&] {
        if (started) return;
        started = true;
        writer = std::thread([&] { EXPECT_TRUE(launcher.write("105:second")); });
    };
    EXPECT_EQ(store.take(), "105:first");
    writer.join();
    EXPECT_EQ(store.take(), "105:second");
    EXPECT_EQ(store.take(), std::string());
}

TEST_F(LauncherStore, AStoreThatCannotBeReadIsAnErrorNotAnEmptyValue)
{
    LauncherParamStore nowhere("");
    EXPECT_EQ(nowhere.read(), std::nullopt);
    EXPECT_EQ(nowhere.take(), std::nullopt);
    EXPECT_FALSE(nowhere.write("1:a"));
    // The file's place taken by a folder.
    std::filesystem::create_directories(path);
    EXPECT_EQ(store.read(), std::nullopt);
    EXPECT_EQ(store.take(), std::nullopt);
}

TEST(LauncherRequestSplit, EachShapeOfValue)
{
    using Kind = LauncherRequest::Kind;
    struct Case {
        const char* value;
        Kind kind;
        int code;
        const char* payload;
        int parts;
    };
    const Case cases[] = {
        {"", Kind::None, 0, "", 0},
        {"105:eyJ9", Kind::Quest, 105, "eyJ9", 2},
        {"56:", Kind::Quest, 56, "", 2},
        {"-1:x", Kind::Picture, -1, "x", 2},
        {"-1:", Kind::Picture, -1, "", 2},
        {"5", Kind::Dropped, 0, "", 1},            // no colon: count 1
        {"105:a:b", Kind::Dropped, 0, "", 3},      // two colons
        {"::", Kind::Dropped, 0, "", 3},
        {"abc:eyJ9", Kind::Dropped, 0, "eyJ9", 2},  // a code that is not a decimal number
        {":eyJ9", Kind::Dropped, 0, "eyJ9", 2},
        {"10 5:eyJ9", Kind::Dropped, 0, "eyJ9", 2},
        {"0x69:eyJ9", Kind::Dropped, 0, "eyJ9", 2},
        {"99999999999:x", Kind::Dropped, 0, "x", 2},
        {"-:x", Kind::Dropped, 0, "x", 2},
        {"-7:x", Kind::Quest, -7, "x", 2},
        {"+8:x", Kind::Quest, 8, "x", 2},
        {"2147483647:x", Kind::Quest, 2147483647, "x", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const LauncherRequest r = splitLauncherRequest(c.value);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.parts, c.parts);
        if (c.kind != Kind::None && c.parts == 2) {
            EXPECT_EQ(r.payload, c.payload);
        }
    }
}

TEST_F(LauncherStore, ClearAtStartAndEachPollEmptyTheValue)
{
    // A value left from before the start is emptied unread.
    ASSERT_TRUE(store.write("105:stale"));
    clearLauncherParam(store);
    EXPECT_EQ(store.read(), std::string());
    EXPECT_EQ(pollLauncherParam(store).kind, LauncherRequest::Kind::None);

    // Each poll takes what is there, even a value it then drops.
    for (const char* value : {"105:eyJ9", "5", "-1:x", "abc:x"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(store.write(value));
        EXPECT_EQ(pollLauncherParam(store).kind, splitLauncherRequest(value).kind);
        EXPECT_EQ(store.read(), std::string());
    }
}

} // namespace
