// The room's feature object for screen and application sharing with remote control.
#pragma once

#include "VncRemote.h"
#include "av/AVShareNotify.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"
#include "share/ScreenFrameConverter.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace meetingcore {

struct SessionMsg;

// The events have empty default bodies, so a listener overrides only those it needs.
class IMeetingAppShareNotify : public INotify {
public:
    // vncState points to the user's two bytes {VNCState, VNCAudioID}.
    virtual void OnUserVncStarted(uint32_t /*userId*/, const uint8_t* /*vncState*/) {}
    virtual void OnUserVncStopped(uint32_t /*userId*/) {}
    // Raised only for control meant for the local user and sent by someone allowed to control or
    // answer.
    virtual void OnVncControl(uint32_t /*srcUserId*/, uint32_t /*dstUserId*/, uint8_t /*state*/) {}
};

class IMeetingAppShareAction : public IRoomAction {
public:
    virtual void QueryVncControl(uint32_t srcUserId, uint32_t dstUserId, uint8_t state) = 0;
    virtual void AllowVncControl(uint32_t dstUserId, uint8_t state) = 0;
    // True only when the share component has started; only then is the share state announced.
    virtual bool StartVncHost(const vncremote::VncHostParam* param, const WBASE_NOTIFY* notify) = 0;
    // With announce false the new parameters stay local and the room's user state is not touched.
    virtual void SetVncHost(const vncremote::VncHostParam* param, bool announce) = 0;
    virtual void StopVncHost() = 0;
    // The second parameter is ignored. A successful start also opens the sharer's sound if its
    // audio id is known.
    virtual bool StartVncView(uint32_t userId, uint32_t unused, const RemoteScreenViewParam* view,
                              const WBASE_NOTIFY* notify) = 0;
    virtual void SetVncView(const RemoteScreenViewParam* view) = 0;
    // Pass the id of the user who was viewed: it selects the sound to stop and the terminal whose
    // share state may be cleared.
    virtual void StopVncView(uint32_t userId) = 0;
    virtual void ShowVncView(bool show) = 0;
    // An audioId of 0 selects the shared sound channel, 253.
    virtual void RecvVncAudio(uint32_t userId, uint8_t audioId, bool receive) = 0;
};

// The room hands its receivers below to the meeting's audio-video component.
class MeetingRoom::MeetingAppShare
    : public RoomFeature<IMeetingAppShareAction, IMeetingAppShareNotify>,
      public IVNCDataSinkNotify {
public:
    MeetingAppShare(MeetingDataContainer* container, MeetingRoom* room);
    ~MeetingAppShare() override;

    void QueryVncControl(uint32_t srcUserId, uint32_t dstUserId, uint8_t state) override;
    void AllowVncControl(uint32_t dstUserId, uint8_t state) override;
    bool StartVncHost(const vncremote::VncHostParam* param, const WBASE_NOTIFY* notify) override;
    void SetVncHost(const vncremote::VncHostParam* param, bool announce) override;
    void StopVncHost() override;
    bool StartVncView(uint32_t userId, uint32_t unused, const RemoteScreenViewParam* view,
                      const WBASE_NOTIFY* notify) override;
    void SetVncView(const RemoteScreenViewParam* view) override;
    void StopVncView(uint32_t userId) override;
    void ShowVncView(bool show) override;
    void RecvVncAudio(uint32_t userId, uint8_t audioId, bool receive) override;

    // ---- called by the room (pump thread) ----
    void OnUserVncStateChanged(uint32_t userId, const VncBlock& vnc);
    // Relay 6701 from `src` to `dst`.
    void OnVncControlData(uint32_t src, uint32_t dst, const std::shared_ptr<SessionMsg>& message);

    // ---- IVNCDataSinkNotify ----
    void SetVncDataSink(bool enable) override;

    // Frames converted and handed on since construction.
    int GetConvertedFrames() const { return m_convertedFrames.load(); }

private:
    // Static because the component takes a plain function and a context pointer; the context is
    // this object.
    static void OnVncFrame(void* context, const uint8_t* argb, size_t bytes, int32_t width, int32_t height,
                           int32_t stride);
    void StartVncState(uint8_t audioId);
    void UpdateVncState(uint8_t audioId);
    void StopVncState(uint32_t userId);
    bool SendVncControl(uint32_t src, uint32_t dst, uint8_t state);
    // While hosting it checks the sender's role or right, otherwise it accepts only the viewed
    // user.
    bool ControlSenderAllowed(uint32_t src);
    uint32_t LocalUserID() const;

    // Set by the last StartVncHost or StartVncView; stopping does not reset it.
    bool m_hostRole = false;
    // The side the sink was registered on. It is kept apart from m_hostRole so that removal
    // reaches the same side even after the role has changed.
    bool m_sinkOnHost = false;
    // Guards against removing a sink twice and tells the destructor whether one is left.
    bool m_sinkRegistered = false;
    // The user being viewed, or 0 for none.
    uint32_t m_viewedUser = 0;
    ScreenFrameConverter m_frames;
    // Atomic, so the count can be read while the frame callback raises it on another thread.
    std::atomic<int> m_convertedFrames{0};
};

} // namespace meetingcore
