/*
 * Carries file offers and transfer states over the meeting session, and passes file and folder
 * operations to the file-share component. LoginFileServer has to run before the component's
 * reports can arrive, since it is where this object registers as a listener; the destructor takes
 * that registration back. Outgoing offers and states are dropped unless the room has started and a
 * session exists. An incoming offer goes from OnSendFileRsp to OnFileInfo, which checks its server
 * and sanitizes its name before NotifyAll hands it to the listeners. Component reports go to the
 * same listeners unchanged.
 */
#include "room/MeetingFile.h"

#include "CommonUtil/QzCLogUtil.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingCallProtocol.h"
#include "protocol/MeetingDeviceRelayProtocol.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionMsg.h"
#include "share/SharedFileName.h"

#include <memory>
#include <set>

namespace meetingcore {

namespace {

constexpr int32_t kFileServerKind = 5;

// The hosts of a link text: "tcp:host:port;" entries (a host may itself hold colons).
std::set<std::u16string> LinkHosts(const std::u16string& link, bool* malformed)
{
    // Entries are cut at ';', and the host is what lies between the first and the last colon,
    // which keeps the colons inside it: "tcp:::1:80" is split at positions 3 and 7 and yields
    // "::1". The set drops duplicates, so several ports on one host count once. The flag is only
    // ever set to true, so the caller must clear it first.
    std::set<std::u16string> hosts;
    size_t start = 0;
    while (start < link.size()) {
        size_t end = link.find(u';', start);
        // The last entry may lack its ';'. It then runs to the end of the text, and start becomes
        // size + 1, which ends the loop.
        if (end == std::u16string::npos) end = link.size();
        std::u16string entry = link.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        size_t scheme = entry.find(u':');
        size_t port = entry.rfind(u':');
        // One colon or none, as in "tcp:host", cannot delimit both a host and a port. The flag is
        // raised but the scan goes on, so the well-formed entries are still returned.
        if (scheme == std::u16string::npos || port == scheme) {
            *malformed = true;
            continue;
        }
        hosts.insert(entry.substr(scheme + 1, port - scheme - 1));
    }
    return hosts;
}

} // namespace

MeetingRoom::MeetingFile::MeetingFile(MeetingDataContainer* container, MeetingRoom* room) : RoomFeature(container, room) {}

MeetingRoom::MeetingFile::~MeetingFile()
{
    // The component knows this object from LoginFileServer on, so the registration must end before
    // the object is gone. The container may be null here.
    if (FileShareComponent* component = GetDataContainer() ? GetDataContainer()->GetFileShareComponent() : nullptr)
        component->RemoveNotify(this);
}

bool MeetingRoom::MeetingFile::LoginFileServer(const char16_t* dataPath)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingFile::LoginFileServer");
    FileShareComponent* component = GetDataContainer()->GetFileShareComponent();
    if (!component) return false;
    // Registering comes before the login so that OnLoginResult can be reached by the time a result
    // is reported.
    component->AddNotify(this);
    return component->LoginFileServer(dataPath);
}

void MeetingRoom::MeetingFile::SendFile(const std::list<unsigned>& users, const GUID& fileId,
                                        const std::u16string& name, unsigned size, const ServerParam& server)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingFile::SendFile");
    if (!GetRoom()->IsStarted()) return;
    ServerMsgProcessor* session = GetDataContainer()->GetMeetingServerProcessor();
    std::list<uint32_t> receivers(users.begin(), users.end());
    if (session) session->SendCmd(WriteSendFileReq, receivers, fileId, name, static_cast<int32_t>(size), server);
}

void MeetingRoom::MeetingFile::TransDataFileStatus(unsigned srcUserId, unsigned dstUserId, const GUID& fileId,
                                                   unsigned char state)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingFile::TransDataFileStatus");
    if (!GetRoom()->IsStarted()) return;
    ServerMsgProcessor* session = GetDataContainer()->GetMeetingServerProcessor();
    if (session)
        session->SendCmd(WriteFileStatusMsg, static_cast<uint32_t>(srcUserId), static_cast<uint32_t>(dstUserId), fileId,
                         static_cast<uint8_t>(state));
}

int MeetingRoom::MeetingFile::ReName(const GUID* id, const char16_t* newName)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingFile::ReName");
    FileShareComponent* component = GetDataContainer()->GetFileShareComponent();
    return component ? component->ReName(id, newName) : E_FAIL;
}

int MeetingRoom::MeetingFile::DelFile(const GUID* id)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingFile::DelFile");
    FileShareComponent* component = GetDataContainer()->GetFileShareComponent();
    return component ? component->DelFile(id) : E_FAIL;
}

int MeetingRoom::MeetingFile::DelDir(const GUID* id)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingFile::DelDir");
    FileShareComponent* component = GetDataContainer()->GetFileShareComponent();
    return component ? component->DelDir(id) : E_FAIL;
}

int MeetingRoom::MeetingFile::AddDir(const GUID* parentId, const char16_t* name, uint32_t ownerUserId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingFile::AddDir");
    FileShareComponent* component = GetDataContainer()->GetFileShareComponent();
    return component ? component->AddDir(parentId, name, ownerUserId) : E_FAIL;
}

bool MeetingRoom::MeetingFile::IsRoomFileServer(const ServerParam& server)
{
    IMeetingConfig* config = GetDataContainer()->GetMeetingConfig();
    ServerParam* copy = nullptr;
    if (!config || !config->GetServerParamCopy(kFileServerKind, &copy) || !copy) return false;
    // The config hands over a copy that this function must free; the unique_ptr does so on every
    // return below.
    std::unique_ptr<ServerParam> own(copy);
    // With no addresses configured there is nothing to match an offer against, and the application
    // ids must agree before hosts are compared.
    if (own->Addresses.empty() || own->AppID != server.AppID) return false;
    std::set<std::u16string> ownHosts;
    for (const ServerAddress& address : own->Addresses) ownHosts.insert(address.Host);
    bool malformed = false;
    std::set<std::u16string> named = LinkHosts(server.Link, &malformed);
    // An offer that names no host at all names no server of the room either.
    if (malformed || named.empty()) return false;
    // Each host of the offer must be one of the room's, compared as exact text. With room hosts a
    // and b, "tcp:a:80;" passes although it omits b, while "tcp:a:80;tcp:c:80;" fails on c.
    for (const std::u16string& host : named)
        if (!ownHosts.count(host)) return false;
    return true;
}

void MeetingRoom::MeetingFile::OnFileInfo(uint32_t src, const GUID& id, const std::u16string& name, uint32_t size,
                                          const ServerParam& server)
{
    // An offer is a peer's word: it may point only at the room's own file server, and its name
    // is made safe once here for every later use in a path.
    if (!IsRoomFileServer(server)) {
        QZLOG("MeetingFile::OnFileInfo: offer from %u does not name the room's file server (app %d), dropped.\n", src,
              server.AppID);
        return;
    }
    std::u16string safe = SanitizeSharedFileName(name);
    if (safe.empty()) {
        QZLOG("MeetingFile::OnFileInfo: offer from %u has no usable file name, dropped.\n", src);
        return;
    }
    // Listeners get the sanitized name, not the one the peer sent.
    NotifyAll([&](IMeetingFileNotify* listener) { listener->OnFileInfo(src, id, safe, size, server); });
}

void MeetingRoom::MeetingFile::OnSendFileRsp(const std::shared_ptr<SessionMsg>& message)
{
    // An offer that OnFileInfo turns down does not reach the log line below, which is for a
    // message whose record could not be read.
    if (!DispatchReply<kCmdSendFileRsp>(message,
                                        [this](uint32_t& src, GUID& id, std::u16string& name, uint32_t& size,
                                               ServerParam& server) { OnFileInfo(src, id, name, size, server); }))
        QZLOG("MeetingFile::OnSendFileRsp: 6616 without its file record, dropped.\n");
}

void MeetingRoom::MeetingFile::OnFileStatusData(uint32_t src, uint32_t dst, const std::shared_ptr<SessionMsg>& message)
{
    // The record supplies only the file id and the state; src and dst come from the caller.
    if (!DispatchRelay<kRelayFileStatus>(message, [&](GUID& id, uint8_t& state) {
            NotifyAll([&](IMeetingFileNotify* listener) { listener->OnTransDataFileStatus(src, dst, id, state); });
        }))
        QZLOG("MeetingFile::OnFileStatusData: 6706 from %u without its record, dropped.\n", src);
}

void MeetingRoom::MeetingFile::OnLoginResult(int result)
{
    NotifyAll([result](IMeetingFileNotify* listener) { listener->OnFileServerLogined(result); });
}

void MeetingRoom::MeetingFile::OnAddFile(const filemanager::FileItem* item)
{
    // The pointer is passed on as it came; no copy of the item is made here.
    NotifyAll([item](IMeetingFileNotify* listener) { listener->OnAddFile(item); });
}

void MeetingRoom::MeetingFile::OnDelFile(const filemanager::FileItem* item)
{
    NotifyAll([item](IMeetingFileNotify* listener) { listener->OnDelFile(item); });
}

void MeetingRoom::MeetingFile::OnAddDir(const filemanager::FileItem* item)
{
    NotifyAll([item](IMeetingFileNotify* listener) { listener->OnAddDir(item); });
}

void MeetingRoom::MeetingFile::OnDelDir(const filemanager::FileItem* item)
{
    NotifyAll([item](IMeetingFileNotify* listener) { listener->OnDelDir(item); });
}

void MeetingRoom::MeetingFile::OnRenameRep(const GUID* id, const char16_t* newName, short result)
{
    NotifyAll([&](IMeetingFileNotify* listener) { listener->OnRenameRep(id, newName, result); });
}

void MeetingRoom::MeetingFile::OnMoveFileRep(const GUID* id, const GUID* newParentId, short result)
{
    NotifyAll([&](IMeetingFileNotify* listener) { listener->OnMoveFileRep(id, newParentId, result); });
}

} // namespace meetingcore
