// The frame sink the SDK hands the media processor for every stream the host observes. The
// processor keeps its sinks by user and channel past the meeting that set them, so the sink is
// this relay, which lives for the whole process, and it hands a frame to the host only while the
// stream is observed for the meeting served now. Each observation carries its meeting's token
// (one inside object observes for a meeting): a leave takes back its own at once, never one that
// the next meeting made for the same member, and waits for no frame in flight.
#pragma once

#include "MeetingInside/MeetingToken.h"
#include "MultiAVMP.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

class FrameSinkRelay : public IMediaDataSink {
public:
    using Key = std::pair<uint32_t, uint8_t>;  // user, channel
    using MeetingToken = meetinginside::MeetingToken;

    static FrameSinkRelay* Instance();

    // The stream is observed for `meeting` from now on, in place of whatever observed it; false
    // (nothing changed) when `meeting` is no longer served.
    bool Observe(Key key, MeetingToken meeting);
    // Takes back `meeting`'s observation of the stream; one of another meeting stays.
    void Forget(Key key, MeetingToken meeting);
    // Takes back every observation of `meeting`.
    void ForgetAll(MeetingToken meeting);

    // The processor's threads: the frame goes to the host's observer when the stream is observed
    // for the meeting served.
    void OnMediaData(uint32_t userId, uint8_t mediaId, int32_t mediaType, const uint8_t* data,
                     int32_t length) override;

private:
    FrameSinkRelay() = default;
    ~FrameSinkRelay() override = default;
    bool IsObserved(Key key) const;

    mutable std::mutex m_lock;
    std::map<Key, MeetingToken> m_observed;
};
