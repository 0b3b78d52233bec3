// The frame sink the SDK hands the media processor for every stream the host observes. The
// processor keeps its sinks by user and channel past the meeting that set them, so the sink is
// this relay, which lives for the whole process, and it hands a frame to the host only while an
// inside object observes that stream. Each observation names its owner: a leave takes back its
// own at once, never one that the next meeting made for the same member, and waits for no frame
// in flight.
#pragma once

#include "MultiAVMP.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

class FrameSinkRelay : public IMediaDataSink {
public:
    using Key = std::pair<uint32_t, uint8_t>;  // user, channel

    static FrameSinkRelay* Instance();

    // `owner` observes the stream from now on, in place of whoever did.
    void Observe(Key key, const void* owner);
    // Takes back `owner`'s observation of the stream; one of another owner stays.
    void Forget(Key key, const void* owner);
    // Takes back every observation of `owner`.
    void ForgetAll(const void* owner);

    // The processor's threads: the frame goes to the host's observer when the stream is observed.
    void OnMediaData(uint32_t userId, uint8_t mediaId, int32_t mediaType, const uint8_t* data,
                     int32_t length) override;

private:
    FrameSinkRelay() = default;
    ~FrameSinkRelay() override = default;
    bool IsObserved(Key key) const;

    mutable std::mutex m_lock;
    std::map<Key, const void*> m_owners;
};
