// File sharing between clients of one room: the file-server login with its list of what is
// already there, one result per login (an old login's late answer not taken for a new one's),
// each client seeing the other's changes on the real folder, a sub-meeting borrowing its main
// meeting's file manager, a failing rename, and file offers that name a foreign server, no
// server or a hostile name.
#include "ShareTestUtil.h"

#include "CommonUtil/TextConvert.h"
#include "FileManagerTestControl.h"
#include "FrameworkTestEnv.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "share/FileShareComponent.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>

namespace {

using namespace sharetest;
namespace fs = std::filesystem;

std::string NameOf(const filemanager::FileItem* item)
{
    return item ? commonutil::ToUtf8(std::u16string(item->name)) : std::string();
}

class FileListener : public IMeetingFileNotify {
public:
    void OnFileInfo(unsigned src, const GUID&, const std::u16string& name, unsigned size,
                    const ServerParam& server) override
    {
        heard.Add("offer " + std::to_string(src) + " " + commonutil::ToUtf8(name) + " " + std::to_string(size) + " " +
                  std::to_string(server.AppID));
    }
    void OnTransDataFileStatus(unsigned src, unsigned dst, const GUID&, unsigned char state) override
    {
        heard.Add("status " + std::to_string(src) + " " + std::to_string(dst) + " " + std::to_string(state));
    }
    void OnFileServerLogined(int result) override { heard.Add("login " + std::to_string(result)); }
    void OnAddFile(const filemanager::FileItem* item) override { heard.Add("addfile " + NameOf(item)); }
    void OnDelFile(const filemanager::FileItem* item) override { heard.Add("delfile " + NameOf(item)); }
    void OnAddDir(const filemanager::FileItem* item) override
    {
        if (item) lastDir = item->id;
        heard.Add("adddir " + NameOf(item));
    }
    void OnDelDir(const filemanager::FileItem* item) override { heard.Add("deldir " + NameOf(item)); }
    void OnRenameRep(const GUID*, const char16_t* name, short result) override
    {
        heard.Add("rename " + commonutil::ToUtf8(name ? std::u16string(name) : std::u16string()) + " " +
                  std::to_string(result));
    }
    Heard heard;
    GUID lastDir{};
};

bool Listed(MeetingApplication* meeting, const std::string& name)
{
    for (const filemanager::FileItem& item : meeting->GetDataContainer()->GetSharedFileList().Copy())
        if (NameOf(&item) == name) return true;
    return false;
}

class FileShareE2E : public ShareFixture {
protected:
    void SetUp() override
    {
        ShareFixture::SetUp();
        files = GetFileManagerTestControl();
        ASSERT_NE(files, nullptr) << "libFileManager.so is not loaded";
        files->Reset();
        root = vyntest::MakeTempDir("fileserver");
        ASSERT_FALSE(root.empty());
        files->SetRoot(root);
        data = commonutil::ToUtf16(vyntest::MakeTempDir("filedata"));
    }
    // A group room of the client's meeting with its components; null (reported) when it fails.
    MeetingApplication* StartGroupRoom(Client* main)
    {
        IMeetingApplication* out = nullptr;
        if (!app->CreateMeeting(nullptr, main->meeting, &out)) {
            ADD_FAILURE() << "no group room";
            return nullptr;
        }
        auto* group = dynamic_cast<MeetingApplication*>(out);
        if (!group || !group->InitComponents()) {
            ADD_FAILURE() << "the group room has no components";
            return nullptr;
        }
        return group;
    }
    void TearDown() override
    {
        for (auto& client : clients)
            if (FileShareComponent* share = client->meeting->GetDataContainer()->GetFileShareComponent())
                share->LogoutFileServer();
        if (files) files->Reset();
        ShareFixture::TearDown();
        vyntest::RemoveTree(root);
        vyntest::RemoveTree(commonutil::ToUtf8(data));
    }

    // The room folder of the file server the room names (kind 5 of the login reply).
    std::string Folder(Client* client)
    {
        IMeetingConfig* config = client->meeting->GetDataContainer()->GetMeetingConfig();
        ServerParam* server = config->GetServerParam(5);
        RoomInfo* room = config->GetRoomInfo();
        return files->RoomFolder(commonutil::ToUtf8(server->Addresses.front().Host), static_cast<uint16_t>(server->AppID),
                                 static_cast<int32_t>(room->RealRoomID));
    }

    IFileManagerTestControl* files = nullptr;
    std::string root;
    std::u16string data;
    // Outlive the clients, which the fixture's TearDown ends.
    FileListener atFirst, atSecond, atGroup;
};

TEST_F(FileShareE2E, LoginListAndEachOthersChanges)
{
    Client* first = Join(100, u"first");
    Client* second = Join(101, u"second");
    ASSERT_TRUE(first && second);
    first->File()->AddNotify(&atFirst);
    second->File()->AddNotify(&atSecond);

    // What the server already holds comes with the login; a duplicate result is not passed on.
    std::string folder = Folder(first);
    fs::create_directories(folder);
    std::ofstream(folder + "/agenda.txt") << "agenda";
    files->Fail(IFileManagerTestControl::kDuplicateResult, true);
    ASSERT_TRUE(first->File()->LoginFileServer(data.c_str()));
    ASSERT_TRUE(atFirst.heard.WaitFor("addfile agenda.txt"));
    ASSERT_TRUE(files->WaitIdle(vyntest::kWaitSeconds * 1000));
    EXPECT_EQ(atFirst.heard.Count("login "), 1);
    EXPECT_EQ(atFirst.heard.Count("login 0"), 1);
    EXPECT_TRUE(Listed(first->meeting, "agenda.txt"));
    files->Fail(IFileManagerTestControl::kDuplicateResult, false);

    ASSERT_TRUE(second->File()->LoginFileServer(data.c_str()));
    ASSERT_TRUE(atSecond.heard.WaitFor("addfile agenda.txt"));

    // A folder made by one is seen by both, and is a real folder.
    ASSERT_EQ(first->File()->AddDir(nullptr, u"minutes", 100), 0);
    ASSERT_TRUE(atFirst.heard.WaitFor("adddir minutes"));
    ASSERT_TRUE(atSecond.heard.WaitFor("adddir minutes"));
    EXPECT_TRUE(fs::is_directory(folder + "/minutes"));
    EXPECT_TRUE(Listed(second->meeting, "minutes"));

    // The other renames it: both lists follow, the folder moves.
    GUID dir = atSecond.lastDir;
    ASSERT_EQ(second->File()->ReName(&dir, u"notes"), 0);
    ASSERT_TRUE(atFirst.heard.WaitFor("rename notes 0"));
    ASSERT_TRUE(atSecond.heard.WaitFor("rename notes 0"));
    EXPECT_TRUE(fs::is_directory(folder + "/notes"));
    EXPECT_TRUE(Listed(first->meeting, "notes"));
    EXPECT_TRUE(Listed(second->meeting, "notes"));

    // A failing rename is reported and changes nothing.
    files->Fail(IFileManagerTestControl::kFailRename, true);
    ASSERT_EQ(first->File()->ReName(&dir, u"other"), 0);
    ASSERT_TRUE(atFirst.heard.WaitFor("rename other 5"));
    EXPECT_TRUE(fs::is_directory(folder + "/notes"));
    EXPECT_TRUE(Listed(first->meeting, "notes"));
    EXPECT_FALSE(Listed(first->meeting, "other"));
    files->Fail(IFileManagerTestControl::kFailRename, false);

    // Names that would leave the folder are refused before anything is made.
    for (const char16_t* hostile : {u"../escape", u"a/b", u"..", u"."})
        EXPECT_NE(first->File()->AddDir(nullptr, hostile, 100), 0);
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "escape"));
    EXPECT_NE(first->File()->ReName(&dir, u"../../escape"), 0);

    // A file another client puts on the server; then deleted by one, gone for both.
    ASSERT_TRUE(files->PutFile(folder, "slides.pdf", "pdf"));
    ASSERT_TRUE(atFirst.heard.WaitFor("addfile slides.pdf"));
    ASSERT_TRUE(atSecond.heard.WaitFor("addfile slides.pdf"));
    GUID slides{};
    for (const filemanager::FileItem& item : first->meeting->GetDataContainer()->GetSharedFileList().Copy())
        if (NameOf(&item) == "slides.pdf") slides = item.id;
    ASSERT_EQ(first->File()->DelFile(&slides), 0);
    ASSERT_TRUE(atSecond.heard.WaitFor("delfile slides.pdf"));
    EXPECT_FALSE(fs::exists(folder + "/slides.pdf"));
    EXPECT_FALSE(Listed(second->meeting, "slides.pdf"));

    // A login again re-activates the same listener entry: one more result, not two.
    ASSERT_TRUE(first->File()->LoginFileServer(data.c_str()));
    ASSERT_TRUE(atFirst.heard.WaitFor("login 0", 2));
    ASSERT_TRUE(files->WaitIdle(vyntest::kWaitSeconds * 1000));
    EXPECT_EQ(atFirst.heard.Count("login "), 2);
}

TEST_F(FileShareE2E, RefusedAndFailedLogins)
{
    Client* first = Join(100, u"first");
    ASSERT_TRUE(first);
    first->File()->AddNotify(&atFirst);
    EXPECT_FALSE(first->File()->LoginFileServer(u""));
    files->Fail(IFileManagerTestControl::kFailLogin, true);
    EXPECT_FALSE(first->File()->LoginFileServer(data.c_str()));
    files->Fail(IFileManagerTestControl::kFailLogin, false);
    files->Fail(IFileManagerTestControl::kRefuseLogin, true);
    ASSERT_TRUE(first->File()->LoginFileServer(data.c_str()));
    ASSERT_TRUE(atFirst.heard.WaitFor("login 1"));
    files->Fail(IFileManagerTestControl::kRefuseLogin, false);

    // A result held back arrives after the call returned, still once.
    files->HoldLoginResults(true);
    ASSERT_TRUE(first->File()->LoginFileServer(data.c_str()));
    EXPECT_EQ(first->meeting->GetDataContainer()->GetFileShareComponent()->GetLoginResult(), -1);
    files->HoldLoginResults(false);
    ASSERT_TRUE(atFirst.heard.WaitFor("login 0"));
    EXPECT_EQ(first->meeting->GetDataContainer()->GetFileShareComponent()->GetLoginResult(), 0);
}

// The servers' root lies in a folder everyone writes to: it is made owner-only (also one of
// ours left open), and a root that is a link or another user's folder is refused, with nothing
// made through it.
TEST_F(FileShareE2E, TheRootIsAFolderOfTheOwnersAlone)
{
    Client* first = Join(100, u"first");
    ASSERT_TRUE(first);
    const std::string elsewhere = vyntest::MakeTempDir("elsewhere");
    ASSERT_FALSE(elsewhere.empty());
    const mode_t previous = umask(022);
    struct Row {
        const char* name;
        std::string path;
        bool accepted;
    };
    std::vector<Row> rows = {{"new", root + "/new", true},
                             {"ours, left open", root + "/open", true},
                             {"a link", root + "/link", false},
                             {"another user's", root + "/foreign", false}};
    ASSERT_EQ(mkdir(rows[1].path.c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), rows[2].path.c_str()), 0);
    ASSERT_EQ(mkdir(rows[3].path.c_str(), 0777), 0);
    // Without the right to give a folder away, the system's root folder serves as another's.
    if (chown(rows[3].path.c_str(), 65534, 65534) != 0) rows[3].path = "/";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        files->SetRoot(row.path);
        EXPECT_EQ(first->File()->LoginFileServer(data.c_str()), row.accepted);
        first->meeting->GetDataContainer()->GetFileShareComponent()->LogoutFileServer();
        struct stat st{};
        if (row.accepted) {
            ASSERT_EQ(lstat(row.path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_TRUE(fs::is_directory(Folder(first)));
        } else {
            EXPECT_FALSE(fs::exists(Folder(first)));
        }
    }
    umask(previous);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    vyntest::RemoveTree(elsewhere);
}

// A login again while the old one's answer is still under way: the answer that comes while the
// old login logs out is not the new login's, which gets its own.
TEST_F(FileShareE2E, AnOldLoginsLateAnswerIsNotTheNewOnes)
{
    Client* first = Join(100, u"first");
    ASSERT_TRUE(first);
    first->File()->AddNotify(&atFirst);
    FileShareComponent* component = first->meeting->GetDataContainer()->GetFileShareComponent();
    files->Fail(IFileManagerTestControl::kRefuseLogin, true);
    files->Fail(IFileManagerTestControl::kLateLoginResult, true);
    ASSERT_TRUE(first->File()->LoginFileServer(data.c_str()));
    ASSERT_TRUE(files->WaitIdle(vyntest::kWaitSeconds * 1000));
    EXPECT_EQ(component->GetLoginResult(), -1);
    EXPECT_EQ(atFirst.heard.Count("login "), 0);
    files->Fail(IFileManagerTestControl::kRefuseLogin, false);
    files->Fail(IFileManagerTestControl::kLateLoginResult, false);

    // The refusal comes during the logout that the second login begins with.
    ASSERT_TRUE(first->File()->LoginFileServer(data.c_str()));
    ASSERT_TRUE(atFirst.heard.WaitFor("login 0"));
    ASSERT_TRUE(files->WaitIdle(vyntest::kWaitSeconds * 1000));
    EXPECT_EQ(atFirst.heard.Count("login "), 1);
    EXPECT_EQ(component->GetLoginResult(), 0);
}

TEST_F(FileShareE2E, SubMeetingBorrowsTheMainFileManager)
{
    Client* first = Join(100, u"first");
    ASSERT_TRUE(first);
    first->File()->AddNotify(&atFirst);
    ASSERT_TRUE(first->File()->LoginFileServer(data.c_str()));
    ASSERT_TRUE(atFirst.heard.WaitFor("login 0"));
    FileShareComponent* main = first->meeting->GetDataContainer()->GetFileShareComponent();
    ASSERT_NE(main->GetFileManager(), nullptr);
    EXPECT_EQ(files->LiveManagers(), 1);

    MeetingApplication* group = StartGroupRoom(first);
    ASSERT_NE(group, nullptr);
    FileShareComponent* borrowed = group->GetDataContainer()->GetFileShareComponent();
    ASSERT_NE(borrowed, nullptr);
    EXPECT_EQ(borrowed->GetFileManager(), main->GetFileManager());
    // No second login and no second file manager; the group's logout leaves the main one alone.
    EXPECT_TRUE(borrowed->LoginFileServer(data.c_str()));
    EXPECT_EQ(files->LiveManagers(), 1);
    EXPECT_EQ(files->LoggedIn(), 1);
    borrowed->LogoutFileServer();
    EXPECT_EQ(borrowed->GetFileManager(), nullptr);
    app->DestoryMeeting(group);
    EXPECT_EQ(files->LoggedIn(), 1);
    ASSERT_EQ(first->File()->AddDir(nullptr, u"still", 100), 0);
    ASSERT_TRUE(atFirst.heard.WaitFor("adddir still"));
}

// The other order: the main meeting logs out while its group room still holds the borrowed file
// manager. The group's calls then fail (the session is over) on an object its own reference keeps.
TEST_F(FileShareE2E, SubMeetingCallsAfterTheMainMeetingLoggedOutFail)
{
    Client* first = Join(100, u"first");
    ASSERT_TRUE(first);
    first->File()->AddNotify(&atFirst);
    ASSERT_TRUE(first->File()->LoginFileServer(data.c_str()));
    ASSERT_TRUE(atFirst.heard.WaitFor("login 0"));
    ASSERT_EQ(first->File()->AddDir(nullptr, u"kept", 100), 0);
    ASSERT_TRUE(atFirst.heard.WaitFor("adddir kept"));
    const GUID dir = atFirst.lastDir;
    FileShareComponent* main = first->meeting->GetDataContainer()->GetFileShareComponent();

    MeetingApplication* group = StartGroupRoom(first);
    ASSERT_NE(group, nullptr);
    FileShareComponent* borrowed = group->GetDataContainer()->GetFileShareComponent();
    ASSERT_NE(borrowed, nullptr);
    ASSERT_EQ(borrowed->GetFileManager(), main->GetFileManager());

    main->LogoutFileServer();
    EXPECT_EQ(main->GetFileManager(), nullptr);
    EXPECT_EQ(files->LoggedIn(), 0);
    EXPECT_EQ(files->LiveManagers(), 1);

    const GUID none{};
    EXPECT_NE(borrowed->ReName(&dir, u"renamed"), 0);
    EXPECT_NE(borrowed->DelFile(&none), 0);
    EXPECT_NE(borrowed->DelDir(&dir), 0);
    EXPECT_NE(borrowed->AddDir(nullptr, u"after", 100), 0);
    EXPECT_TRUE(fs::is_directory(fs::path(Folder(first)) / "kept"));
    EXPECT_FALSE(fs::exists(fs::path(Folder(first)) / "after"));

    // The group's end lets go of the last reference.
    app->DestoryMeeting(group);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return files->LiveManagers() == 0; }));
}

TEST_F(FileShareE2E, OffersNameOnlyTheRoomsServerAndSafeNames)
{
    Client* first = Join(100, u"first");
    Client* second = Join(101, u"second");
    ASSERT_TRUE(first && second);
    second->File()->AddNotify(&atSecond);
    ServerParam own = *first->meeting->GetDataContainer()->GetMeetingConfig()->GetServerParam(5);
    EntranceServerInfo::BuildAddressList(own);
    ServerParam foreignHost = own;
    foreignHost.Link = u"tcp:files.example.net:1089;";
    ServerParam foreignApp = own;
    foreignApp.AppID = 9;
    ServerParam mixed = own;
    mixed.Link += u"tcp:10.9.9.9:80;";
    ServerParam noLink = own;
    noLink.Link.clear();
    ServerParam noHost = own;
    noHost.Link = u";;";
    GUID id{};
    id.Data1 = 7;
    const std::list<unsigned> to{101};
    // Dropped, in this order: another host, another application, one foreign address among the
    // room's, no address at all (empty, and separators only), a name with nothing usable; then
    // two that pass, the last one cut to its leaf.
    first->File()->SendFile(to, id, u"a.txt", 1, foreignHost);
    first->File()->SendFile(to, id, u"b.txt", 2, foreignApp);
    first->File()->SendFile(to, id, u"c.txt", 3, mixed);
    first->File()->SendFile(to, id, u"d.txt", 7, noLink);
    first->File()->SendFile(to, id, u"e.txt", 8, noHost);
    first->File()->SendFile(to, id, u"../..", 4, own);
    first->File()->SendFile(to, id, u"report.pdf", 5, own);
    first->File()->SendFile(to, id, u"..\\..\\Windows\\evil\r\n.exe", 6, own);
    ASSERT_TRUE(atSecond.heard.WaitFor("offer ", 2));
    std::vector<std::string> offers;
    for (const std::string& line : atSecond.heard.Lines())
        if (line.compare(0, 6, "offer ") == 0) offers.push_back(line);
    EXPECT_EQ(offers, (std::vector<std::string>{"offer 100 report.pdf 5 5", "offer 100 evil.exe 6 5"}));

    // The receive state travels back as a relay.
    first->File()->AddNotify(&atFirst);
    second->File()->TransDataFileStatus(101, 100, id, 2);
    ASSERT_TRUE(atFirst.heard.WaitFor("status 101 100 2"));
}

} // namespace
