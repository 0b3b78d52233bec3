// The meeting's media processor: its creation, initialisation, login and release. The AV share
// component holds it through a shared pointer; the AVMPCall functions forward the per-stream work.
#pragma once

#include "MultiAVMP.h"
#include "WBaseNotify.h"
#include "av/UnknownRef.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

class MsgPumpClient;

namespace meetingcore {

class MeetingDataContainer;

// Posted to the AV share component's pump: while its login is pending 0 = failed, any other value
// = logged in; afterwards 2 = the session closed.
constexpr uint32_t MEETING_MSG_AVMP_NOTIFY = 1004;

class AVShareUtil {
public:
    AVShareUtil() = default;
    // Releases the media processor when one is held.
    virtual ~AVShareUtil();
    AVShareUtil(const AVShareUtil&) = delete;
    AVShareUtil& operator=(const AVShareUtil&) = delete;

    // Creates and initialises the media processor once: 0 or more on success (0 when one is held
    // already), 1 without a component factory, the negative result of a failed creation or
    // initialisation (nothing is then held). The screen render manager may be null.
    virtual HRESULT Create(IAudioDevice* audioDevice, IVideoRenderManager* remoteRender,
                           IVideoRenderManager* screenRender, avcore::IXvpConnection* connection, IConfigCenter* config);
    // Lets go of the media processor when one is held. A call inside it holds a reference of its
    // own (HoldMediaProcessor), so the processor goes when the last such call has left it.
    virtual void Destroy();
    // Names the room's AV server (from the container's server list) to `connection`, runs its
    // media transport login (login, then start) and posts the result as MEETING_MSG_AVMP_NOTIFY
    // to `target` through `client`: 1 when both succeeded, 0 when either failed (the start is not
    // tried after a failed login), with `login` as its first data value so that the receiver
    // knows which of its logins it answers. False, with nothing posted, for a null connection.
    // The connection keeps the notify record and, when the login's control connection is lost,
    // logs in again and calls it: 1004 with kXvpMediaSessionRenewed or kXvpMediaSessionClosed.
    virtual bool Login(MeetingDataContainer* container, const WBASE_NOTIFY* notify, avcore::IXvpConnection* connection,
                       MsgPumpClient* client, uint32_t target, uintptr_t login = 0);
    // Nothing to do: the caller has stopped every stream already.
    virtual void Logout();

    // The receptions asked for through AVMPCall (opened or not) and not stopped, with their pause,
    // so that a renewed media session (whose streams the processor opens afresh) is asked for
    // them again.
    void NoteReception(uint32_t user, uint8_t mediaType, uint8_t mediaId, uint32_t renderId, int32_t eType);
    void NoteStop(uint32_t user, uint8_t mediaType, uint8_t mediaId);
    void NotePause(uint32_t user, uint8_t mediaType, uint8_t mediaId, bool pause);
    // Asks `avmp` to pause or resume a reception and notes it, in one step against a renewal:
    // the server's subscription and the noted pause end as the last of them asked.
    HRESULT PauseReception(IMultiAVMP* avmp, uint32_t user, uint8_t mediaType, uint8_t mediaId, int32_t pause);
    // The local sources added through AVMPCall and not removed (a reference held on each).
    void NoteSource(int32_t mediaType, uint8_t mediaId, IUnknown* source, int32_t flag);
    void NoteSourceRemoved(int32_t mediaType, uint8_t mediaId);
    // For a renewed media session: adds every noted source again, so that its sending opens on
    // the new session, then starts every noted reception again (and pauses the paused ones).
    // The number of receptions started.
    int RenewMediaSession();

    // The processor with a reference for the caller, empty before creation and after Destroy.
    UnknownRef<IMultiAVMP> HoldMediaProcessor() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return UnknownRef<IMultiAVMP>(m_avmp);
    }
    // No new reference: valid only while nothing destroys the utility's processor.
    IMultiAVMP* GetMediaProcessor() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_avmp;
    }

private:
    struct Reception {
        uint32_t renderId = 0;
        int32_t eType = 0;
        bool paused = false;
    };
    using ReceptionKey = std::tuple<uint32_t, uint8_t, uint8_t>;  // user, media type, media id

    mutable std::mutex m_lock;  // guards m_avmp, which callers take while another thread destroys it
    IMultiAVMP* m_avmp = nullptr;
    struct Source {
        UnknownRef<IUnknown> object;
        int32_t flag = 0;
    };

    // Taken before m_receptionLock: a pause's request and note, and a renewal's reading of the
    // pauses and its requests, one after the other, so that the processor gets them in the order
    // the pauses were noted.
    std::mutex m_pauseOrderLock;
    std::mutex m_receptionLock;  // guards m_receptions and m_sources
    std::map<ReceptionKey, Reception> m_receptions;
    std::map<std::pair<int32_t, uint8_t>, Source> m_sources;
};

} // namespace meetingcore
