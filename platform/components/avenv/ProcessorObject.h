// The media processor object: its interface calls, its local sources and received streams, and
// the media link they share.
#pragma once

#include "CommonUtil/ExitProof.h"
#include "ComponentEntryHelper.h"
#include "ConfigCenter.h"
#include "LocalSource.h"
#include "MultiAVMP.h"
#include "ReceiveStream.h"
#include "XvpConnection.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace avenv::videomp {

using StreamKey = std::tuple<uint32_t, int32_t, uint8_t>;

// Processors alive, for the screen input and the test control.
extern std::mutex g_processorsLock;
extern commonutil::ExitProof<std::vector<MediaProcessor*>> g_processors;
// Streams let go while their threads hand a frame to a sink, whose threads still run, and the
// lock around their letting go and their processors' lists of them.
extern std::atomic<int> g_selfEndingStreams;
extern std::mutex g_selfEndLock;
// Pictures whose conversion wrote past their buffer's end (into its guard): a size rule gone wrong.
extern std::atomic<uint64_t> g_pictureOverruns;
// The thread of a stream let go, kept joinable: it is joined once its run has ended (by the next
// let go, or at the library's unload), so that the library stays until the thread has left its
// code, the last instructions after the count included. Under g_selfEndLock.
void KeepSelfEndingThread(std::thread thread);
// The self-ending thread's last act in the stream's code: it no longer counts as running the
// library, and whoever unloads it joins the thread first.
void SelfEndingThreadEnds();

class MediaProcessor : public componententry::NonAggregatedObject<IMultiAVMP, IMediaSourcePublish> {
public:
    MediaProcessor();
    ~MediaProcessor() override;

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT Initialize(avcore::IXvpConnection* connection, IAudioDevice* audioDevice, IVideoRenderManager* remoteRender,
                       IVideoRenderManager* screenRender, IConfigCenter* config) override;
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT AddMediaSource(int32_t mediaType, const char* mediaId, IUnknown* source, int32_t flag) override;
    HRESULT RemoveMediaSource(int32_t mediaType, const char* mediaId) override;
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT SetMediaSourcePublished(int32_t mediaType, const char* mediaId, int32_t published) override;
    // `value` is the source's automatic-adjust switch (0 or 1); a camera's stream also takes up
    // what the camera's capture parameters now ask. What no stream can carry is refused and the
    // stream goes on as it was.
    HRESULT SetMediaSourceParam(int32_t mediaType, const char* mediaId, int32_t value) override;
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT StartRecvMedia2(const char* userId, uint8_t mediaType, const char* mediaId, uint32_t renderId,
                            int32_t eType) override;
    HRESULT StopRecvMedia(const char* userId, uint8_t mediaType, const char* mediaId) override;
    HRESULT PauseRecvMedia(const char* userId, uint8_t mediaType, const char* mediaId, int32_t pause) override;
    HRESULT SetUserVideoFrameDataSkin(const char* userId, int32_t mediaType, int32_t value, const char* mediaId,
                                      IMediaDataSink* sink) override;

    // Hands a frame to the sink set for that user's stream; false when none is set.
    bool Deliver(uint32_t user, uint8_t id, const uint8_t* data, int32_t length);
    // A frame of the host `host` sent as this processor's screen source; false when it is not one.
    bool TakeScreenFrame(IUnknown* host, const uint8_t* i420, int32_t width, int32_t height);

    // The sending stream of a local source, on the media link opened on first need; null while
    // no media session stands (the connection's media login has not started) or the link fails.
    std::unique_ptr<avmedia::RtpSender> OpenSender(uint8_t type, uint8_t id, avmedia::MediaLink::KeyFrameFn onKey);

    void LoseSession();
    uint64_t SourceCount(int32_t type, uint8_t id, bool sent);
    // A test's own coded frame sent as the next picture of that local source; false without it.
    bool SendCodedFrame(int32_t type, uint8_t id, std::vector<uint8_t> frame);
    bool SenderRates(int32_t type, uint8_t id, int* kbps, int* frameRate);
    uint64_t SenderKeyFrameRequests(int32_t type, uint8_t id);
    int64_t StreamCount(uint32_t user, int32_t type, uint8_t id, uint64_t* keyRequests);
    int StreamTotal();
    // A stream let go while delivering is about to go; under g_selfEndLock.
    void SelfEnded(const Stream* stream);

private:
    template <typename T>
    static T* Keep(T* object)
    {
        if (object) object->AddRef();
        return object;
    }
    HRESULT Ready();
    // Opens the media link once the connection's media session stands; true when it is open. A
    // new media login of the connection (a new session token) replaces the link: the streams of
    // the old one send and receive nothing more, and senders open theirs again.
    bool LinkOpenLocked();
    std::unique_ptr<avmedia::RtpReceiver> OpenReceiver(uint32_t user, uint8_t type, uint8_t id,
                                                       avmedia::PacketFn onPacket);
    // The key of a stream named by texts, once the processor can work.
    HRESULT ReadyKey(const char* userId, uint8_t mediaType, const char* mediaId, StreamKey* key);
    HRESULT TakeStream(const char* userId, uint8_t mediaType, const char* mediaId, std::shared_ptr<Stream>* taken);
    void StopAllStreams();
    // A stream whose last holder lets it go: closed, and its thread joined, unless that thread is
    // in a frame sink (the observer stopped it, or left, or waits for a thread that does): then
    // its thread ends it once the sink has returned, and nobody waits for it.
    void EndStream(Stream* stream);
    std::shared_ptr<Stream> MakeStream(uint32_t user, int32_t type, uint8_t id, uint32_t render,
                                       IAudioSourceFeed* feed, WAVEFORMATEX format);
    // The streams still ending on their own threads are told that the processor is gone: they
    // touch nothing of it from then on (their receivers went when they were let go), and nobody
    // waits for them.
    void OrphanSelfEndingStreams();
    // Work that waits on the media server is done in order on the processor's worker thread, so
    // that no caller waits for it. Once the worker has stopped, on the caller's thread.
    void Post(std::function<void()> work);
    void WorkLoop();
    void StopWorker();
    // Asks the media server for a stream or to stop it, on the worker: the subscriptions of every
    // stream and pause, in the order they were asked.
    void Subscribe(uint32_t user, uint8_t linkType, uint8_t id, bool on);

    std::mutex m_lock;
    avcore::IXvpConnection* m_connection = nullptr;
    IAudioDevice* m_audio = nullptr;
    IVideoRenderManager* m_remoteRender = nullptr;
    IVideoRenderManager* m_screenRender = nullptr;
    IConfigCenter* m_config = nullptr;
    bool m_lost = false;
    std::map<std::pair<int32_t, uint8_t>, std::unique_ptr<LocalSource>> m_sources;
    std::map<std::pair<int32_t, uint8_t>, bool> m_published;  // what the participant publishes
    std::map<StreamKey, std::shared_ptr<Stream>> m_streams;
    std::shared_ptr<FrameSinks> m_sinks = std::make_shared<FrameSinks>();
    std::mutex m_workLock;  // around the work
    std::condition_variable m_workChanged;
    std::deque<std::function<void()>> m_work;
    bool m_workStopped = false;
    std::thread m_worker;  // started with the first work
    std::vector<Stream*> m_selfEnding;  // under g_selfEndLock
    std::mutex m_linkLock;  // taken before m_lock, never after
    std::unique_ptr<avmedia::MediaLink> m_link;
    uint32_t m_linkToken = 0;
};

} // namespace avenv::videomp
