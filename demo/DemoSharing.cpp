/*
 * Runs a file-server login and a screen share between two meeting clients in one process and
 * reports whether the steps worked. ShowSharing first fills the room's folder on the server, then
 * registers two listeners whose callbacks print what arrives and store it in atomics. The main
 * flow starts an operation and then waits on those atomics, so a step counts as done when its
 * callback has come. Once the listeners are registered, a failed step skips the later ones, but
 * the stop, the logout and the removal of the listeners still run.
 */
#include "DemoSharing.h"

#include "CommonUtil/TextConvert.h"
#include "FileManagerTestControl.h"
#include "TestWait.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "room/MeetingAppShare.h"
#include "room/MeetingFile.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

using namespace meetingcore;

namespace {

class FilePrinter : public IMeetingFileNotify {
public:
    void OnFileServerLogined(int result) override
    {
        std::printf("[client 1]   file server login result %d\n", result);
        result_ = result;
    }
    void OnAddFile(const filemanager::FileItem* item) override { Print("file", item); }
    void OnAddDir(const filemanager::FileItem* item) override { Print("folder", item); }
    // Starts at -1 for "no answer yet", since 0 is the result ShowSharing waits for.
    std::atomic<int> result_{-1};
    std::atomic<int> items{0};

private:
    void Print(const char* kind, const filemanager::FileItem* item)
    {
        if (!item) return;
        std::printf("[client 1]   on the file server: %s \"%s\" (%llu bytes)\n", kind,
                    commonutil::ToUtf8(std::u16string(item->name)).c_str(),
                    static_cast<unsigned long long>(item->size));
        // Files and folders share one counter, raised after the print so that the line is out
        // before the wait in ShowSharing can end.
        ++items;
    }
};

class SharePrinter : public IMeetingAppShareNotify {
public:
    void OnUserVncStarted(uint32_t userId, const uint8_t* vnc) override
    {
        std::printf("[client 2]   user %u shares the screen (VNCState %d, sound channel %d)\n", userId, vnc[0], vnc[1]);
        started = userId;
    }
    std::atomic<uint32_t> started{0};
};

// Hands `ok` back so that steps chain with &&: a failed one prints its text and the ones after it
// are not started.
bool Step(bool ok, const char* what)
{
    if (!ok) std::printf("[demo] FAILED: %s\n", what);
    return ok;
}

} // namespace

bool ShowSharing(MeetingApplication* sharer, MeetingApplication* viewer, const std::string& work)
{
    // dynamic_cast gives null both for a missing action and for one of another type, so the single
    // check below covers both.
    auto* file = dynamic_cast<MeetingRoom::MeetingFile*>(sharer->GetAction(MAT_FILE));
    auto* host = dynamic_cast<MeetingRoom::MeetingAppShare*>(sharer->GetAction(MAT_APP_SHARE));
    auto* view = dynamic_cast<MeetingRoom::MeetingAppShare*>(viewer->GetAction(MAT_APP_SHARE));
    IFileManagerTestControl* files = GetFileManagerTestControl();
    if (!Step(file && host && view && files, "sharing objects or the file-manager component missing")) return false;

    // The stand-in's file server keeps the room's files in a folder of the run.
    files->SetRoot(work + "/fileserver");
    IMeetingConfig* config = sharer->GetDataContainer()->GetMeetingConfig();
    ServerParam* server = config->GetServerParam(5);
    if (!Step(server && !server->Addresses.empty(), "the room has no file server")) return false;
    std::string folder = files->RoomFolder(commonutil::ToUtf8(server->Addresses.front().Host),
                                           static_cast<uint16_t>(server->AppID),
                                           static_cast<int32_t>(config->GetRoomInfo()->RealRoomID));
    // An existing folder is no error here. The temporary stream closes at the end of its
    // statement, so agenda.txt is complete before the login; with `minutes` it makes the two items
    // the wait below asks for.
    std::filesystem::create_directories(folder + "/minutes");
    std::ofstream(folder + "/agenda.txt") << "1. welcome\n2. screen share\n";

    FilePrinter filePrinter;
    SharePrinter sharePrinter;
    // Registered before the login, or early events would be missed. Both listeners are locals, so
    // no return may come between here and RemoveNotify.
    file->AddNotify(&filePrinter);
    view->AddNotify(&sharePrinter);
    std::printf("[client 1] logging in to the room's file server %s (app %d)\n",
                commonutil::ToUtf8(server->Addresses.front().Host).c_str(), server->AppID);
    std::u16string data = commonutil::ToUtf16(work + "/client1");
    bool ok = Step(file->LoginFileServer(data.c_str()), "file server login not started") &&
              Step(vyntest::WaitUntil([&] { return filePrinter.result_ == 0 && filePrinter.items >= 2; }),
                   "no login result or list");

    vncremote::VncHostParam param;
    param.bShareSound = 0;
    RemoteScreenViewParam window;  // no window: the viewer only hands its frames on
    if (ok) {
        std::printf("[client 1] sharing the screen (6509 VNCState 2)\n");
        // The wait accepts user 100 alone as the sharer, so client 1 must be in the room under
        // that id.
        ok = Step(host->StartVncHost(&param, nullptr), "screen share did not start") &&
             Step(vyntest::WaitUntil([&] { return sharePrinter.started == 100; }), "client 2 did not see the share");
    }
    if (ok) {
        std::printf("[client 2] viewing user 100's screen\n");
        ok = Step(view->StartVncView(100, 0, &window, nullptr), "the view did not start");
        view->SetVncDataSink(true);
        ok = ok && Step(vyntest::WaitUntil([&] { return view->GetConvertedFrames() >= 10; }), "no desktop frames");
        if (ok) std::printf("[client 2]   %d desktop frames of user 100 received and converted to I420\n",
                            view->GetConvertedFrames());
        // Reached after a failed start or wait too; the sink goes off before the view is stopped.
        view->SetVncDataSink(false);
        view->StopVncView(100);
    }
    std::printf("[client 1] stopping the share, logging out of the file server\n");
    host->StopVncHost();
    if (FileShareComponent* share = sharer->GetDataContainer()->GetFileShareComponent()) share->LogoutFileServer();
    file->RemoveNotify(&filePrinter);
    view->RemoveNotify(&sharePrinter);
    return ok;
}
