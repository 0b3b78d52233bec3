/*
 * Creates and shares one media processor, runs the media transport login, and remembers which
 * local sources and receptions were asked for. Create publishes the processor under m_lock and
 * Destroy takes it away under the same lock. The Note methods keep two maps under m_receptionLock,
 * and RenewMediaSession replays copies of them to the processor. Pauses and the replay of
 * receptions also share m_pauseOrderLock, which is taken before m_receptionLock.
 */
#include "av/AVShareUtil.h"

#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TestPoint.h"
#include "FrameWork.h"
#include "XvpConnection.h"
#include "app/QzApplication.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"

#include "CommonUtil/TextConvert.h"

#include <memory>
#include <string>
#include <utility>

namespace meetingcore {

AVShareUtil::~AVShareUtil() { Destroy(); }

// Creation and Initialize work on a local pointer without m_lock, so other threads see either no
// processor or an initialised one. Two calls at once may therefore both build one.
HRESULT AVShareUtil::Create(IAudioDevice* audioDevice, IVideoRenderManager* remoteRender,
                            IVideoRenderManager* screenRender, avcore::IXvpConnection* connection, IConfigCenter* config)
{
    if (GetMediaProcessor()) return S_OK;
    IComponentFactory* factory = QzApplication::Instance()->GetAppComponent()->GetComponentFactory();
    if (!factory) return 1;
    void* object = nullptr;
    HRESULT hr = factory->CreateComponent(CLSID_MultiAVMP, IID_IMultiAVMP, nullptr, &object);
    auto* avmp = static_cast<IMultiAVMP*>(object);
    if (hr < 0) {
        QZLOG("Create videomp component failed.\n");
        if (avmp) avmp->Release();
        return hr;
    }
    if (!avmp) return E_FAIL;
    // The processor takes the connection first.
    hr = avmp->Initialize(connection, audioDevice, remoteRender, screenRender, config);
    if (hr < 0) {
        QZLOG("Initialize videomp failed.\n");
        avmp->Release();
        return hr;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The exchange empties the local pointer when this call wins. If calls A and B race and A
        // stores first, B finds m_avmp set, keeps its own pointer and releases it below.
        if (!m_avmp) m_avmp = std::exchange(avmp, nullptr);
    }
    // Another creation got there first: one processor per utility.
    if (avmp) avmp->Release();
    return hr;
}

// Both members are emptied under their locks, but the references are let go outside them, so code
// run by a release does not meet a lock held here. The sources go last, when the local map dies at
// the end of the function.
void AVShareUtil::Destroy()
{
    IMultiAVMP* avmp = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        avmp = std::exchange(m_avmp, nullptr);
    }
    if (avmp) avmp->Release();
    std::map<std::pair<int32_t, uint8_t>, Source> sources;
    {
        std::lock_guard<std::mutex> guard(m_receptionLock);
        m_receptions.clear();
        sources.swap(m_sources);
    }
}

void AVShareUtil::NoteSource(int32_t mediaType, uint8_t mediaId, IUnknown* source, int32_t flag)
{
    Source noted{UnknownRef<IUnknown>(source), flag};
    std::lock_guard<std::mutex> guard(m_receptionLock);
    std::swap(m_sources[{mediaType, mediaId}], noted);  // an older one is let go outside the lock
}

void AVShareUtil::NoteSourceRemoved(int32_t mediaType, uint8_t mediaId)
{
    // Declared before the guard, so it is destroyed after the unlock and the source's reference is
    // dropped with m_receptionLock free.
    Source removed;
    std::lock_guard<std::mutex> guard(m_receptionLock);
    auto found = m_sources.find({mediaType, mediaId});
    if (found == m_sources.end()) return;
    removed = std::move(found->second);
    m_sources.erase(found);
}

void AVShareUtil::NoteReception(uint32_t user, uint8_t mediaType, uint8_t mediaId, uint32_t renderId, int32_t eType)
{
    std::lock_guard<std::mutex> guard(m_receptionLock);
    // Starting the same stream twice leaves one entry, holding the later render id and type.
    Reception& reception = m_receptions[ReceptionKey(user, mediaType, mediaId)];
    reception.renderId = renderId;
    reception.eType = eType;
    reception.paused = false;  // a started stream runs
}

void AVShareUtil::NoteStop(uint32_t user, uint8_t mediaType, uint8_t mediaId)
{
    std::lock_guard<std::mutex> guard(m_receptionLock);
    m_receptions.erase(ReceptionKey(user, mediaType, mediaId));
}

void AVShareUtil::NotePause(uint32_t user, uint8_t mediaType, uint8_t mediaId, bool pause)
{
    std::lock_guard<std::mutex> guard(m_receptionLock);
    auto found = m_receptions.find(ReceptionKey(user, mediaType, mediaId));
    // A pause for a stream that is not noted is dropped; adding an entry here would make a renewal
    // start a stream that nobody asked for.
    if (found != m_receptions.end()) found->second.paused = pause;
}

HRESULT AVShareUtil::PauseReception(IMultiAVMP* avmp, uint32_t user, uint8_t mediaType, uint8_t mediaId,
                                    int32_t pause)
{
    std::lock_guard<std::mutex> ordered(m_pauseOrderLock);
    HRESULT hr = avmp->PauseRecvMedia(std::to_string(user).c_str(), mediaType, std::to_string(mediaId).c_str(), pause);
    // A refused pause leaves the note as it was, so a renewal repeats the last state the processor
    // accepted.
    if (hr >= 0) NotePause(user, mediaType, mediaId, pause != 0);
    return hr;
}

// Replays the sources first and the receptions after them; a failure is logged and the rest goes
// on. With three receptions, one failing to start and one paused, the result is 2, as a paused one
// counts as started.
int AVShareUtil::RenewMediaSession()
{
    std::map<std::pair<int32_t, uint8_t>, Source> sources;
    {
        std::lock_guard<std::mutex> guard(m_receptionLock);
        sources = m_sources;
    }
    UnknownRef<IMultiAVMP> avmp = HoldMediaProcessor();
    if (!avmp) return 0;
    for (const auto& entry : sources) {
        const std::string idText = std::to_string(entry.first.second);
        HRESULT hr = avmp->AddMediaSource(entry.first.first, idText.c_str(), entry.second.object.Get(), entry.second.flag);
        QZLOG("AVShareUtil::RenewMediaSession source mediaType:%d,mediaID:%s,hr:0x%x.\n", entry.first.first,
              idText.c_str(), static_cast<unsigned>(hr));
    }
    // A pause asked meanwhile waits: it goes after the stream it pauses was asked for again, or
    // was noted before the pauses are read here.
    std::lock_guard<std::mutex> ordered(m_pauseOrderLock);
    std::map<ReceptionKey, Reception> receptions;
    {
        std::lock_guard<std::mutex> guard(m_receptionLock);
        receptions = m_receptions;
    }
    commonutil::TestPoint("AVShareUtil::RenewMediaSession: the receptions read");
    int started = 0;
    for (const auto& entry : receptions) {
        const uint32_t user = std::get<0>(entry.first);
        const uint8_t type = std::get<1>(entry.first);
        const std::string userText = std::to_string(user);
        const std::string idText = std::to_string(std::get<2>(entry.first));
        HRESULT hr = avmp->StartRecvMedia2(userText.c_str(), type, idText.c_str(), entry.second.renderId,
                                           entry.second.eType);
        QZLOG("AVShareUtil::RenewMediaSession user:%u,mediaType:%u,mediaID:%s,hr:0x%x.\n", user, unsigned(type),
              idText.c_str(), static_cast<unsigned>(hr));
        // The note stays in m_receptions, so a later renewal tries this stream again.
        if (hr < 0) continue;
        ++started;
        // A started stream runs, so the pause has to follow the start. PauseReception cannot be
        // used here: it would lock m_pauseOrderLock a second time on this thread.
        if (entry.second.paused) avmp->PauseRecvMedia(userText.c_str(), type, idText.c_str(), 1);
    }
    return started;
}

namespace {

// Names the room login reply's AV server and the room user to the connection, whose media login
// goes there. Without them the connection has nothing to log in to, and its login fails.
void NameMediaServer(MeetingDataContainer* container, avcore::IXvpConnection* connection)
{
    IMeetingConfig* config = container ? container->GetMeetingConfig() : nullptr;
    ServerParam* avCopy = nullptr;
    RoomInfo* roomCopy = nullptr;
    // The unique_ptr takes over the copy handed out through avCopy, so the early returns below
    // free it too. A null config or a failed call leaves it null.
    std::unique_ptr<ServerParam> av(config && config->GetServerParamCopy(3, &avCopy) ? avCopy : nullptr);
    std::unique_ptr<RoomInfo> room(config && config->GetRoomInfoCopy(&roomCopy) ? roomCopy : nullptr);
    if (!av || !room || av->Addresses.empty()) {
        QZLOG("AVShareUtil::Login: the room names no AV server.\n");
        return;
    }
    const std::string host = commonutil::ToUtf8(av->Addresses.front().Host);
    avcore::XvpMediaServer server{};
    // The length must stay below the buffer size, because copy writes no terminator and the zeroed
    // struct has to supply it: a buffer of 8 would take at most 7 characters.
    if (host.empty() || host.size() >= sizeof(server.address)) {
        QZLOG("AVShareUtil::Login: the AV server address is empty or too long.\n");
        return;
    }
    host.copy(server.address, host.size());
    server.roomUserId = room->RoomUserID;
    server.appId = static_cast<uint32_t>(av->AppID);
    server.checkCode = static_cast<uint32_t>(av->CheckCode);
    server.guid = av->Guid;
    connection->SetMediaServer(&server);
}

} // namespace

bool AVShareUtil::Login(MeetingDataContainer* container, const WBASE_NOTIFY* notify, avcore::IXvpConnection* connection,
                        MsgPumpClient* client, uint32_t target, uintptr_t login)
{
    if (!connection) {
        QZLOG("AVShareUtil::Login() error, xvp = nullptr.\n");
        return false;
    }
    // Must come before the login. When no server can be named the login is tried all the same, so
    // the receiver still gets its failure message.
    NameMediaServer(container, connection);
    // Told on the connection's thread when the session is lost and logged in again, or not.
    if (notify) connection->WatchMediaTransport(notify);
    // The start follows a login that succeeded; either failing is the media login's failure,
    // posted like its success so that the room can give up on the meeting's media.
    bool loggedIn = false;
    HRESULT hr = connection->LoginMediaTransport();
    if (hr < 0) {
        QZLOG("AVShareUtil::Login LoginMediaTransport failed 0x%08X.\n", static_cast<unsigned>(hr));
    } else if ((hr = connection->StartMediaTransport()) < 0) {
        QZLOG("AVShareUtil::Login StartMediaTransport failed 0x%08X.\n", static_cast<unsigned>(hr));
    } else {
        loggedIn = true;
    }
    // The return value says only that a login was attempted; the outcome travels in this message,
    // and without a client nothing is posted.
    if (client) client->Post(target, MEETING_MSG_AVMP_NOTIFY, loggedIn ? 1 : 0, login, 0);
    return true;
}

void AVShareUtil::Logout() {}

} // namespace meetingcore
