// The meeting's media processor: its creation, initialisation, login and release. The AV share
// component holds it through a shared pointer; the AVMPCall functions forward the per-stream work.
#pragma once

#include "MultiAVMP.h"
#include "WBaseNotify.h"
#include "av/UnknownRef.h"

#include <cstdint>
#include <mutex>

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
    // The notify record is not used.
    virtual bool Login(MeetingDataContainer* container, const WBASE_NOTIFY* notify, avcore::IXvpConnection* connection,
                       MsgPumpClient* client, uint32_t target, uintptr_t login = 0);
    // Nothing to do: the caller has stopped every stream already.
    virtual void Logout();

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
    mutable std::mutex m_lock;  // guards m_avmp, which callers take while another thread destroys it
    IMultiAVMP* m_avmp = nullptr;
};

} // namespace meetingcore
