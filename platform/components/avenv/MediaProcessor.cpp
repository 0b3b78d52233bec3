/*
 * Sends local audio, camera and screen sources over one media link and receives remote users'
 * streams from it. Host calls are logged by Record, have their text ids parsed, and mostly pass
 * Ready before sources or streams change under m_lock. The link is opened on demand under
 * m_linkLock, and subscription requests go through a queue served by one worker thread, so a host
 * call does not wait for the media server. Sources and streams are moved out of their maps under
 * the lock and destroyed outside it, because ending one can join a thread. The process-wide
 * processor list lets the screen input and the test control reach live processors.
 */
#include "MediaProcessor.h"

#include "CommonUtil/ExitProof.h"
#include "MultiAVMPTestControl.h"
#include "ProcessorObject.h"
#include "ScreenSourceInput.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace avenv::videomp {

// Guards g_processors and stays held during calls into the listed processors, which take their own
// m_lock. The order is therefore this lock first, then m_lock; taking it while holding m_lock
// could deadlock.
std::mutex g_processorsLock;
commonutil::ExitProof<std::vector<MediaProcessor*>> g_processors(commonutil::KeptWhile{&LibraryInUse});
// Raised in EndStream and lowered in SelfEndingThreadEnds. LiveMediaProcessors adds it to the
// processor count, so the library still counts as in use while such a thread runs.
std::atomic<int> g_selfEndingStreams{0};
// Guards the thread list below, the m_selfEnding list of each processor, and the step that decides
// how a stream ends.
std::mutex g_selfEndLock;
std::atomic<uint64_t> g_pictureOverruns{0};

namespace {

// The threads of streams let go, and whether each has ended its run. Joined when destroyed,
// which happens only once nothing of the library runs (no stream counted as self-ending), so
// only ended ones are left then; at the end of a process with streams still running it stays.
struct SelfEndingThreads {
    std::vector<std::pair<std::thread, bool>> threads;  // under g_selfEndLock

    // Under g_selfEndLock. An ended thread takes the lock no more: joining it there is short.
    void JoinEnded()
    {
        for (auto it = threads.begin(); it != threads.end();) {
            if (!it->second) {
                ++it;
                continue;
            }
            // The flag is set under g_selfEndLock as the thread's last use of that lock, so this
            // join cannot wait for a thread that is itself waiting for the lock held here.
            it->first.join();
            it = threads.erase(it);
        }
    }
    ~SelfEndingThreads()
    {
        std::lock_guard<std::mutex> guard(g_selfEndLock);
        JoinEnded();
        // Destroying a std::thread that is still joinable terminates the process, so a thread not
        // yet marked as ended is detached.
        for (auto& thread : threads) thread.first.detach();
    }
};

commonutil::ExitProof<SelfEndingThreads> g_selfEndingThreads(commonutil::KeptWhile{&LibraryInUse});

} // namespace

// Takes no lock itself, though the list needs g_selfEndLock, so the caller must hold it. Threads
// that ended earlier are joined here, which keeps the list from growing with each stream that ends
// this way.
void KeepSelfEndingThread(std::thread thread)
{
    g_selfEndingThreads->JoinEnded();
    g_selfEndingThreads->threads.emplace_back(std::move(thread), false);
}

// Must run on the ending thread itself, since the entry is found by the current thread's id. The
// mark and the lowered count change under one lock, so JoinEnded sees either neither or both.
void SelfEndingThreadEnds()
{
    std::lock_guard<std::mutex> guard(g_selfEndLock);
    const std::thread::id self = std::this_thread::get_id();
    for (auto& thread : g_selfEndingThreads->threads)
        if (thread.first.get_id() == self) thread.second = true;
    --g_selfEndingStreams;
}

namespace {

std::atomic<int> g_liveProcessors{0};

// One set for the whole process, shared by the processors and the test control. The lock guards
// the fields, and heldChanged is waited on with the same lock.
struct Settings {
    std::mutex lock;
    bool refuseInitialize = false;
    bool refuseOperations = false;
    // Grows with each recorded call until TakeCallLog or Reset empties it.
    std::vector<std::string> calls;
    // The five arguments of the latest Initialize, in their order, kept as plain numbers; no
    // reference is held, so they serve for comparison only.
    std::vector<uintptr_t> lastInitialize;
    std::string held;  // the operation whose calls wait in Record
    int heldCalls = 0;
    std::condition_variable heldChanged;
};

Settings& TheSettings()
{
    static commonutil::ExitProof<Settings> settings(commonutil::KeptWhile{&LibraryInUse});
    return *settings;
}

// Logs the call; a held operation waits here, before the processor touches anything of its own.
void Record(const std::string& call)
{
    Settings& s = TheSettings();
    std::unique_lock<std::mutex> guard(s.lock);
    s.calls.push_back(call);
    // The added space makes the whole operation name match: holding "StartRecvMedia" does not stop
    // "StartRecvMedia2 7 ...", while holding "StartRecvMedia2" does. An empty name holds nothing.
    if (s.held.empty() || call.compare(0, s.held.size() + 1, s.held + " ") != 0) return;
    // A copy, because s.held may be cleared or changed while this call waits; the wait ends as
    // soon as the two differ.
    const std::string operation = s.held;
    ++s.heldCalls;
    s.heldChanged.notify_all();
    s.heldChanged.wait(guard, [&] { return s.held != operation; });
    --s.heldCalls;
    // The count has changed again, so anyone waiting on it is woken a second time.
    s.heldChanged.notify_all();
}

bool OperationsRefused()
{
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.refuseOperations;
}

// Building a std::string from a null pointer is undefined, so a null argument is logged as a word
// instead.
std::string Text(const char* text) { return text ? text : "(null)"; }

// Decimal digits only, no sign, within the range.
bool ParseDecimal(const char* text, uint64_t max, uint64_t* out)
{
    // Ten digits reach at most 9999999999, which fits 64 bits, so the sum below cannot overflow
    // before it is compared with max. For a user id "4294967295" passes and "4294967296" is
    // refused. The length limit counts leading zeros too.
    if (!text || !*text || std::strlen(text) > 10) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (value > max) return false;
    *out = value;
    return true;
}

bool ParseUser(const char* text, uint32_t* user)
{
    uint64_t value = 0;
    if (!ParseDecimal(text, UINT32_MAX, &value)) return false;
    *user = static_cast<uint32_t>(value);
    return true;
}

} // namespace

// Accepts "0" to "255"; "256", "-1", an empty text and null are refused and leave *id unchanged.
// Leading zeros are allowed, so "7" and "007" name the same id.
bool ParseMediaId(const char* text, uint8_t* id)
{
    uint64_t value = 0;
    if (!ParseDecimal(text, 255, &value)) return false;
    *id = static_cast<uint8_t>(value);
    return true;
}

// Listed from construction, not from Initialize, so the test control also reaches processors that
// have no connection yet. Methods called through the list must cope with that.
MediaProcessor::MediaProcessor()
{
    ++g_liveProcessors;
    std::lock_guard<std::mutex> guard(g_processorsLock);
    g_processors->push_back(this);
}

// Tears down in dependency order: out of the list, then streams, sources, link, worker, and last
// the interfaces they used. Moving a step can leave a running thread with a freed object.
MediaProcessor::~MediaProcessor()
{
    {
        // Callers through the list hold this lock for their whole call, so taking it waits for a
        // running one, and no later one can find this processor.
        std::lock_guard<std::mutex> guard(g_processorsLock);
        g_processors->erase(std::remove(g_processors->begin(), g_processors->end(), this), g_processors->end());
    }
    StopAllStreams();
    // Streams that are ending on their own threads can outlive this object, so they are cut loose
    // before its members go.
    OrphanSelfEndingStreams();
    std::map<std::pair<int32_t, uint8_t>, std::unique_ptr<LocalSource>> sources;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Swapped out so that the sources are destroyed without m_lock, which a capture thread may
        // need to finish its push before it can be joined.
        sources.swap(m_sources);
    }
    sources.clear();  // a released host joins its capture thread, which may be pushing to us
    {
        std::lock_guard<std::mutex> guard(m_linkLock);
        // Goes before the worker stops, because the link's subscribe callback posts its requests
        // to that worker.
        m_link.reset();
    }
    // The subscriptions asked so far go out before the connection is let go.
    StopWorker();
    // Only after the worker has ended: the posted requests call the connection through a plain
    // pointer.
    ReleaseIf(m_connection);
    ReleaseIf(m_audio);
    ReleaseIf(m_remoteRender);
    ReleaseIf(m_screenRender);
    ReleaseIf(m_config);
    // Comes last, so the processor counts as live until its threads and interfaces have been dealt
    // with.
    --g_liveProcessors;
}

// IUnknown and IMultiAVMP give the same pointer, the one PushScreenFrame compares with when it
// looks for a processor.
HRESULT MediaProcessor::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IMediaSourcePublish)
        *object = static_cast<IMediaSourcePublish*>(this);
    else if (iid == IID_IUnknown || iid == IID_IMultiAVMP)
        *object = static_cast<IMultiAVMP*>(this);
    else
        return E_NOINTERFACE;
    NonDelegatingAddRef();
    return S_OK;
}

HRESULT MediaProcessor::Initialize(avcore::IXvpConnection* connection, IAudioDevice* audioDevice,
                                   IVideoRenderManager* remoteRender, IVideoRenderManager* screenRender,
                                   IConfigCenter* config)
{
    Record("Initialize");
    {
        Settings& s = TheSettings();
        std::lock_guard<std::mutex> guard(s.lock);
        // Recorded before any check, so a refused or invalid call shows up in LastInitialize too.
        s.lastInitialize = {reinterpret_cast<uintptr_t>(connection), reinterpret_cast<uintptr_t>(audioDevice),
                            reinterpret_cast<uintptr_t>(remoteRender), reinterpret_cast<uintptr_t>(screenRender),
                            reinterpret_cast<uintptr_t>(config)};
        if (s.refuseInitialize) return E_FAIL;
    }
    // Only the connection is required. A missing audio device or render manager shows later, when
    // StartRecvMedia2 is asked for a stream that needs it.
    if (!connection) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_connection) return E_FAIL;  // once per processor
    m_connection = Keep(connection);
    m_audio = Keep(audioDevice);
    m_remoteRender = Keep(remoteRender);
    m_screenRender = Keep(screenRender);
    m_config = Keep(config);
    return S_OK;
}

// Adds a source under its type and id, replacing one already there. The old source is gone before
// the new one attaches, so a failed attach leaves the key without a source.
HRESULT MediaProcessor::AddMediaSource(int32_t mediaType, const char* mediaId, IUnknown* source, int32_t flag)
{
    Record("AddMediaSource " + std::to_string(mediaType) + " " + Text(mediaId) + " " + std::to_string(flag));
    uint8_t id = 0;
    if (!ParseMediaId(mediaId, &id) || !source) return E_INVALIDARG;
    HRESULT ready = Ready();
    if (ready < 0) return ready;
    void* queried = nullptr;
    auto local = std::make_unique<LocalSource>(this, mediaType, id);
    // The device interfaces are tried before the encoded-source ones, so an audio object offering
    // both is used as a device. An interface that does not suit mediaType ends in E_INVALIDARG.
    if (mediaType == AVMP_MEDIA_AUDIO && source->QueryInterface(IID_IAudioDevice, &queried) >= 0 && queried)
        local->Set(static_cast<IAudioDevice*>(queried));
    else if (mediaType == AVMP_MEDIA_VIDEO && source->QueryInterface(IID_IVideoDevice, &queried) >= 0 && queried)
        local->Set(static_cast<IVideoDevice*>(queried));
    else if (mediaType == AVMP_MEDIA_SCREEN && source->QueryInterface(IID_IVncHost, &queried) >= 0 && queried)
        local->Set(static_cast<vncremote::IVncHost*>(queried));
    else if (mediaType == AVMP_MEDIA_AUDIO && source->QueryInterface(IID_IAudioEncSource, &queried) >= 0 && queried)
        local->Set(static_cast<IAudioEncSource*>(queried));
    else if (mediaType == AVMP_MEDIA_VIDEO && source->QueryInterface(IID_IVideoEncSource, &queried) >= 0 && queried)
        local->Set(static_cast<IVideoEncSource*>(queried));
    else
        return E_INVALIDARG;
    std::unique_ptr<LocalSource> replaced;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_sources.find({mediaType, id});
        if (found != m_sources.end()) {
            replaced = std::move(found->second);
            m_sources.erase(found);
        }
    }
    replaced.reset();  // lets go of the old one (and its stream) before the new one attaches
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto state = m_published.find({mediaType, id});
        // A device follows the publish state remembered for its key and counts as unpublished when
        // there is none; a source that is not a device is published from the start.
        local->SetPublished(local->IsDevice() ? state != m_published.end() && state->second : true);
    }
    // Called without m_lock, since opening a sender goes through OpenSender and LinkOpenLocked,
    // which takes m_lock itself; a std::mutex must not be locked twice by one thread.
    HRESULT hr = local->Attach();
    if (hr < 0) return hr;
    std::lock_guard<std::mutex> guard(m_lock);
    m_sources[{mediaType, id}] = std::move(local);
    return S_OK;
}

// Does not ask Ready, so a source can still be removed after the session is lost. An id without a
// source gives S_FALSE, which is not a failure code.
HRESULT MediaProcessor::RemoveMediaSource(int32_t mediaType, const char* mediaId)
{
    Record("RemoveMediaSource " + std::to_string(mediaType) + " " + Text(mediaId));
    uint8_t id = 0;
    if (!ParseMediaId(mediaId, &id)) return E_INVALIDARG;
    std::unique_ptr<LocalSource> removed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_sources.find({mediaType, id});
        if (found == m_sources.end()) return S_FALSE;
        removed = std::move(found->second);
        m_sources.erase(found);
    }
    return S_OK;  // `removed` stops its sending before this returns
}

HRESULT MediaProcessor::SetMediaSourceParam(int32_t mediaType, const char* mediaId, int32_t value)
{
    Record("SetMediaSourceParam " + std::to_string(mediaType) + " " + Text(mediaId) + " " + std::to_string(value));
    uint8_t id = 0;
    if (!ParseMediaId(mediaId, &id)) return E_INVALIDARG;
    HRESULT ready = Ready();
    if (ready < 0) return ready;
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sources.find({mediaType, id});
    if (found == m_sources.end()) return E_INVALIDARG;
    // The camera's parameters are read under m_lock: it answers from its own state, and no
    // call of it comes back into the processor.
    return found->second->SetParam(value);
}

HRESULT MediaProcessor::StartRecvMedia2(const char* userId, uint8_t mediaType, const char* mediaId,
                                        uint32_t renderId, int32_t eType)
{
    Record("StartRecvMedia2 " + Text(userId) + " " + std::to_string(mediaType) + " " + Text(mediaId) + " " +
           std::to_string(renderId) + " " + std::to_string(eType));
    uint32_t user = 0;
    uint8_t id = 0;
    if (!ParseUser(userId, &user) || !ParseMediaId(mediaId, &id)) return E_INVALIDARG;
    HRESULT ready = Ready();
    if (ready < 0) return ready;
    IAudioSourceFeed* feed = nullptr;
    // Mono 16-bit PCM takes 2 bytes per sample, hence the block size of 2 and a byte rate of twice
    // the sample rate: 16000 Hz would give 32000 bytes a second. It is used when the device
    // reports no usable format.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, avmedia::kAudioSampleRate, avmedia::kAudioSampleRate * 2, 2, 16, 0};
    if (mediaType == AVMP_MEDIA_AUDIO) {
        void* queried = nullptr;
        if (!m_audio || m_audio->QueryInterface(IID_IAudioSourceFeed, &queried) < 0 || !queried) return E_FAIL;
        // The query handed over a reference that the stream releases later. There is no return
        // between here and MakeStream; one added there would have to release the feed.
        feed = static_cast<IAudioSourceFeed*>(queried);
        WAVEFORMATEX device{};
        if (m_audio->GetCaptureFormat(&device) >= 0 && device.nSamplesPerSec > 0 && device.nChannels > 0)
            format = device;
    } else if (mediaType == AVMP_MEDIA_SCREEN) {
        // A screen is received only into the views of the screen render manager given at Initialize.
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_screenRender) return E_INVALIDARG;
    } else if (mediaType != AVMP_MEDIA_VIDEO || !m_remoteRender) {
        return E_INVALIDARG;
    }
    // The old stream of the same key unsubscribes before the new one subscribes.
    std::shared_ptr<Stream> replaced;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_streams.find(StreamKey(user, mediaType, id));
        if (found != m_streams.end()) {
            replaced = std::move(found->second);
            m_streams.erase(found);
        }
    }
    replaced.reset();
    // Made before the receiver, which needs the stream's packet sink. If no receiver opens,
    // dropping the pointer ends the stream through EndStream.
    std::shared_ptr<Stream> stream = MakeStream(user, mediaType, id, renderId, feed, format);
    std::unique_ptr<avmedia::RtpReceiver> receiver =
        OpenReceiver(user, static_cast<uint8_t>(mediaType), id, stream->PacketSink());
    if (!receiver) return E_FAIL;  // the stream releases the feed
    std::lock_guard<std::mutex> guard(m_lock);
    std::shared_ptr<Stream>& slot = m_streams[StreamKey(user, mediaType, id)];
    // `replaced` was declared before the guard and so is destroyed after it: the loser of the race
    // is ended once m_lock is free.
    replaced = std::move(slot);  // a racing start of the same key: the later one stands
    slot = std::move(stream);
    // Started under m_lock, so a stop or pause from another thread cannot find the stream in the
    // map before it has its receiver.
    slot->Start(std::move(receiver));
    return S_OK;
}

// TakeStream only moves the stream out of the map. The last reference usually goes at the end of
// this method, after m_lock is released; a pause running at the same time may hold it a little
// longer.
HRESULT MediaProcessor::StopRecvMedia(const char* userId, uint8_t mediaType, const char* mediaId)
{
    Record("StopRecvMedia " + Text(userId) + " " + std::to_string(mediaType) + " " + Text(mediaId));
    std::shared_ptr<Stream> stopped;
    HRESULT hr = TakeStream(userId, mediaType, mediaId, &stopped);
    return hr;  // the stream ends and unsubscribes when `stopped` goes
}

HRESULT MediaProcessor::PauseRecvMedia(const char* userId, uint8_t mediaType, const char* mediaId, int32_t pause)
{
    Record("PauseRecvMedia " + Text(userId) + " " + std::to_string(mediaType) + " " + Text(mediaId) + " " +
           std::to_string(pause));
    StreamKey key;
    HRESULT hr = ReadyKey(userId, mediaType, mediaId, &key);
    if (hr < 0) return hr;
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_streams.find(key);
        if (found == m_streams.end()) return E_INVALIDARG;
        // The copied pointer keeps the stream alive once m_lock is released, even if another
        // thread stops it meanwhile.
        stream = found->second;
    }
    // A paused stream is not forwarded by the server at all, so it costs no bandwidth.
    Subscribe(std::get<0>(key), LinkTypeOf(mediaType), std::get<2>(key), pause == 0);
    stream->Pause(pause != 0);
    return S_OK;
}

// The sink is kept per user and media id; mediaType and value are only logged. A null sink skips
// Ready, so it can be handed in after the session is lost.
HRESULT MediaProcessor::SetUserVideoFrameDataSkin(const char* userId, int32_t mediaType, int32_t value,
                                                  const char* mediaId, IMediaDataSink* sink)
{
    Record("SetUserVideoFrameDataSkin " + Text(userId) + " " + std::to_string(mediaType) + " " +
           std::to_string(value) + " " + Text(mediaId) + (sink ? " sink" : " null"));
    uint32_t user = 0;
    uint8_t id = 0;
    if (!ParseUser(userId, &user) || !ParseMediaId(mediaId, &id)) return E_INVALIDARG;
    if (sink) {
        HRESULT ready = Ready();
        if (ready < 0) return ready;
    }
    m_sinks->Set({user, id}, sink);
    return S_OK;
}

bool MediaProcessor::Deliver(uint32_t user, uint8_t id, const uint8_t* data, int32_t length)
{
    return m_sinks->Deliver({user, id}, data, length);
}

// Takes a frame only for the screen source with id 0, and only from the host that source was
// given. m_lock is held during the frame, so RemoveMediaSource cannot take the source away in the
// middle of it.
bool MediaProcessor::TakeScreenFrame(IUnknown* host, const uint8_t* i420, int32_t width, int32_t height)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_lost) return false;
    auto found = m_sources.find({AVMP_MEDIA_SCREEN, 0});
    if (found == m_sources.end() || !found->second->IsScreen(host)) return false;
    found->second->OnScreenFrame(i420, width, height);
    return true;
}

// Must not be called with m_lock held, because LinkOpenLocked takes it. Sound has its own payload
// type and RTP clock; the other types share the video ones.
std::unique_ptr<avmedia::RtpSender> MediaProcessor::OpenSender(uint8_t type, uint8_t id,
                                                               avmedia::MediaLink::KeyFrameFn onKey)
{
    std::lock_guard<std::mutex> guard(m_linkLock);
    if (!LinkOpenLocked()) return nullptr;
    if (type == AVMP_MEDIA_AUDIO)
        return m_link->AddSender(avmedia::kLinkAudio, id, kAudioPayloadType, static_cast<int>(avmedia::kOpusRtpClockRate),
                                 std::move(onKey));
    return m_link->AddSender(LinkTypeOf(type), id, kVideoPayloadType, kVideoClockRate, std::move(onKey));
}

// The flag is set before the streams are stopped, so a Ready check made from then on fails. The
// sources stay in their map, but TakeScreenFrame and SendCodedFrame refuse frames for them.
void MediaProcessor::LoseSession()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lost = true;
    }
    StopAllStreams();
}

uint64_t MediaProcessor::SourceCount(int32_t type, uint8_t id, bool sent)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sources.find({type, id});
    if (found == m_sources.end()) return 0;
    return sent ? found->second->Sent() : found->second->Count();
}

bool MediaProcessor::SendCodedFrame(int32_t type, uint8_t id, std::vector<uint8_t> frame)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sources.find({type, id});
    if (m_lost || found == m_sources.end() || type == AVMP_MEDIA_AUDIO) return false;
    return found->second->QueueCoded(std::move(frame));
}

bool MediaProcessor::SenderRates(int32_t type, uint8_t id, int* kbps, int* frameRate)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sources.find({type, id});
    return found != m_sources.end() && found->second->Rates(kbps, frameRate);
}

uint64_t MediaProcessor::SenderKeyFrameRequests(int32_t type, uint8_t id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sources.find({type, id});
    return found == m_sources.end() ? 0 : found->second->KeyFrameRequests();
}

// Returns -1 when there is no such stream, which sets it apart from a stream that has counted
// nothing yet; *keyRequests is then left unchanged.
int64_t MediaProcessor::StreamCount(uint32_t user, int32_t type, uint8_t id, uint64_t* keyRequests)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_streams.find(StreamKey(user, type, id));
    if (found == m_streams.end()) return -1;
    if (keyRequests) *keyRequests = found->second->KeyFrameRequests();
    return found->second->Count();
}

int MediaProcessor::StreamTotal()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_streams.size());
}

HRESULT MediaProcessor::Ready()
{
    if (OperationsRefused()) return E_FAIL;
    std::lock_guard<std::mutex> guard(m_lock);
    return (m_connection && !m_lost) ? S_OK : E_FAIL;
}

// The caller holds m_linkLock, which guards m_link and m_linkToken. m_lock is taken only to read
// the state and is free again before the connection is called.
bool MediaProcessor::LinkOpenLocked()
{
    avcore::IXvpConnection* connection = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_lost) return false;
        connection = m_connection;
    }
    avcore::XvpMediaSession session{};
    if (!connection || connection->GetMediaSession(&session) < 0) return false;
    // The token ties the link to one media session. A link opened under token 7 is reused while
    // the session reports 7; once it reports 9, the link is dropped and a new one opened.
    if (m_link && m_linkToken == session.token) return true;
    m_link.reset();
    auto link = std::make_unique<avmedia::MediaLink>();
    // Asked, not awaited: the caller (a host's call, or a stream let go) never waits for the
    // media server. A refusal is logged; a late answer ends the connection's login, which logs in
    // again and has the receptions asked for again.
    auto subscribe = [this](uint32_t user, uint8_t type, uint8_t id, bool on) {
        Subscribe(user, type, id, on);
        return true;
    };
    if (!link->Open(session, subscribe)) {
        ProcessorLog("the media link to " + std::string(session.host) + " did not open");
        // m_link stays empty here, so the next sender or receiver asked for tries to open it
        // again.
        return false;
    }
    m_link = std::move(link);
    m_linkToken = session.token;
    return true;
}

std::unique_ptr<avmedia::RtpReceiver> MediaProcessor::OpenReceiver(uint32_t user, uint8_t type, uint8_t id,
                                                                   avmedia::PacketFn onPacket)
{
    std::lock_guard<std::mutex> guard(m_linkLock);
    if (!LinkOpenLocked()) {
        ProcessorLog("no media session stands: the stream of user " + std::to_string(user) + " is not received");
        return nullptr;
    }
    std::unique_ptr<avmedia::RtpReceiver> receiver =
        type == AVMP_MEDIA_AUDIO
            ? m_link->AddReceiver(user, avmedia::kLinkAudio, id, kAudioPayloadType,
                                  static_cast<int>(avmedia::kOpusRtpClockRate), std::move(onPacket))
            : m_link->AddReceiver(user, LinkTypeOf(type), id, kVideoPayloadType, kVideoClockRate,
                                  std::move(onPacket));
    if (!receiver)
        ProcessorLog("the media server refused the stream " + std::to_string(type) + "/" + std::to_string(id) +
                     " of user " + std::to_string(user));
    return receiver;
}

// Arguments are checked first, so a malformed id gives E_INVALIDARG even when no connection
// stands.
HRESULT MediaProcessor::ReadyKey(const char* userId, uint8_t mediaType, const char* mediaId, StreamKey* key)
{
    uint32_t user = 0;
    uint8_t id = 0;
    if (!ParseUser(userId, &user) || !ParseMediaId(mediaId, &id)) return E_INVALIDARG;
    *key = StreamKey(user, mediaType, id);
    return Ready();
}

HRESULT MediaProcessor::TakeStream(const char* userId, uint8_t mediaType, const char* mediaId,
                                   std::shared_ptr<Stream>* taken)
{
    StreamKey key;
    HRESULT hr = ReadyKey(userId, mediaType, mediaId, &key);
    if (hr < 0) return hr;
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_streams.find(key);
    if (found == m_streams.end()) return E_INVALIDARG;
    *taken = std::move(found->second);
    m_streams.erase(found);
    return S_OK;
}

void MediaProcessor::StopAllStreams()
{
    // The swap empties the map in one step: other threads already find no streams while the old
    // ones are still being ended.
    std::map<StreamKey, std::shared_ptr<Stream>> streams;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        streams.swap(m_streams);
    }
    streams.clear();  // joins each stream's thread outside the lock
}

// The deleter sends the last release to EndStream instead of a plain delete. It holds this
// processor as a bare pointer, so the references must be gone before the processor is.
std::shared_ptr<Stream> MediaProcessor::MakeStream(uint32_t user, int32_t type, uint8_t id, uint32_t render,
                                                   IAudioSourceFeed* feed, WAVEFORMATEX format)
{
    return std::shared_ptr<Stream>(new Stream(this, m_sinks, user, type, id, render, feed, format),
                                   [this](Stream* stream) { EndStream(stream); });
}

void MediaProcessor::EndStream(Stream* stream)
{
    // Closing comes first, so no new delivery can begin while the way of ending is being chosen.
    stream->Close();
    {
        std::lock_guard<std::mutex> guard(g_selfEndLock);
        // The last reference may go inside a delivery on the stream's own thread, and a thread
        // cannot join itself. Such a stream is listed and counted under the same lock as the
        // decision, so its thread cannot report its end before it is counted.
        if (stream->LetGoIfDelivering()) {
            m_selfEnding.push_back(stream);
            ++g_selfEndingStreams;
            return;
        }
    }
    delete stream;  // joins its thread, which starts no delivery once closed
}

// Expects g_selfEndLock to be held by the caller, as it takes no lock itself and m_selfEnding is
// shared under that one.
void MediaProcessor::SelfEnded(const Stream* stream)
{
    m_selfEnding.erase(std::remove(m_selfEnding.begin(), m_selfEnding.end(), stream), m_selfEnding.end());
}

void MediaProcessor::OrphanSelfEndingStreams()
{
    std::lock_guard<std::mutex> guard(g_selfEndLock);
    for (Stream* stream : m_selfEnding) stream->Orphan();
    m_selfEnding.clear();
}

// Takes a link type, not a media type; callers convert with LinkTypeOf. The result of the request
// is not returned, and a refusal is only logged.
void MediaProcessor::Subscribe(uint32_t user, uint8_t linkType, uint8_t id, bool on)
{
    Post([this, user, linkType, id, on] {
        avcore::IXvpConnection* connection = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Read when the work runs, not when it is posted. The pointer is used after m_lock is
            // released, which holds because the destructor stops the worker before it releases the
            // connection.
            connection = m_connection;
        }
        if (!connection) return;
        if (connection->SubscribeMedia(user, linkType, id, on ? 1 : 0) < 0)
            ProcessorLog(std::string("the media server did not ") + (on ? "grant" : "end") + " the stream " +
                         std::to_string(linkType) + "/" + std::to_string(id) + " of user " + std::to_string(user));
    });
}

// Work runs in the order posted, so the unsubscribe of a replaced stream reaches the connection
// before the subscribe of its successor, provided that they are posted in that order.
void MediaProcessor::Post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> guard(m_workLock);
        if (!m_workStopped) {
            m_work.push_back(std::move(work));
            // The worker starts with the first request, so a processor that never subscribes has
            // no such thread.
            if (!m_worker.joinable()) m_worker = std::thread([this] { WorkLoop(); });
            m_workChanged.notify_one();
            return;
        }
    }
    // After StopWorker there is no thread to hand the work to, so it runs on the caller's thread,
    // with m_workLock already released.
    work();
}

void MediaProcessor::WorkLoop()
{
    std::unique_lock<std::mutex> guard(m_workLock);
    for (;;) {
        m_workChanged.wait(guard, [this] { return m_workStopped || !m_work.empty(); });
        if (m_work.empty()) return;  // stopped, and everything asked is done
        std::function<void()> work = std::move(m_work.front());
        m_work.pop_front();
        // Unlocked during the work, so a slow answer from the server does not block Post.
        guard.unlock();
        work();
        // Frees what the work captured before the lock is taken again.
        work = nullptr;
        guard.lock();
    }
}

// Returns once the requests queued so far are done. The thread is moved out under the lock but
// joined outside it, since WorkLoop needs m_workLock to finish.
void MediaProcessor::StopWorker()
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(m_workLock);
        m_workStopped = true;
        worker.swap(m_worker);
    }
    m_workChanged.notify_all();
    if (worker.joinable()) worker.join();
}

namespace {

class ScreenInput : public IScreenSourceInput {
public:
    // Sizes from 16 to 8192 pass if both are even. The OR carries the low bit of either one: 640
    // by 480 passes, 640 by 481 is refused.
    bool PushScreenFrame(void* processor, IUnknown* host, const uint8_t* i420, int32_t width, int32_t height) override
    {
        // The encoder takes even sizes from 16 up.
        if (!processor || !host || !i420 || width < 16 || height < 16 || width > 8192 || height > 8192 ||
            (width | height) & 1)
            return false;
        // Held through the push, so the processor cannot be destroyed meanwhile. The caller's
        // pointer is only compared with the list and not followed, so one to a released processor
        // just gives false.
        std::lock_guard<std::mutex> guard(g_processorsLock);
        for (MediaProcessor* candidate : *g_processors)
            if (static_cast<IMultiAVMP*>(candidate) == processor)
                return candidate->TakeScreenFrame(host, i420, width, height);
        return false;
    }
};

// Acts on the whole process: its switches hold for present and later processors, and its counters
// are summed or taken from the first processor that has the source or stream.
class ProcessorTestControl : public IMultiAVMPTestControl {
public:
    void RefuseInitialize(bool on) override
    {
        std::lock_guard<std::mutex> guard(TheSettings().lock);
        TheSettings().refuseInitialize = on;
    }
    // Works through Ready, so operations that do not ask Ready, such as RemoveMediaSource, go on
    // as usual.
    void RefuseOperations(bool on) override
    {
        std::lock_guard<std::mutex> guard(TheSettings().lock);
        TheSettings().refuseOperations = on;
    }
    void LoseSession() override
    {
        // Held while the streams' threads are joined, so code that runs on those threads must not
        // wait for this lock.
        std::lock_guard<std::mutex> guard(g_processorsLock);
        for (MediaProcessor* processor : *g_processors) processor->LoseSession();
    }
    bool SendShortFrame(uint32_t userId, uint8_t mediaId, int length) override
    {
        // Keeps the length below a full header: a negative value becomes 0, and a large one
        // becomes the header size less one.
        length = std::clamp(length, 0, static_cast<int>(sizeof(MediaFrameHeader)) - 1);
        const uint8_t bytes[sizeof(MediaFrameHeader)] = {};
        std::lock_guard<std::mutex> guard(g_processorsLock);
        bool sent = false;
        // The |= has no short cut, so each processor gets the frame even after one has delivered
        // it.
        for (MediaProcessor* processor : *g_processors) sent |= processor->Deliver(userId, mediaId, bytes, length);
        return sent;
    }
    bool SendCodedFrame(int32_t mediaType, uint8_t mediaId, const std::vector<uint8_t>& frame) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        // Unlike SendShortFrame, this stops at the first processor that accepts the frame.
        for (MediaProcessor* processor : *g_processors)
            if (processor->SendCodedFrame(mediaType, mediaId, frame)) return true;
        return false;
    }
    uint64_t PictureOverruns() override { return g_pictureOverruns.load(); }
    std::vector<std::string> TakeCallLog() override
    {
        std::lock_guard<std::mutex> guard(TheSettings().lock);
        std::vector<std::string> calls;
        // Reading empties the log, so the next call returns only what was recorded since.
        calls.swap(TheSettings().calls);
        return calls;
    }
    std::vector<uintptr_t> LastInitialize() override
    {
        std::lock_guard<std::mutex> guard(TheSettings().lock);
        return TheSettings().lastInitialize;
    }
    uint64_t SourceCount(int32_t mediaType, uint8_t mediaId) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        uint64_t count = 0;
        for (MediaProcessor* processor : *g_processors) count += processor->SourceCount(mediaType, mediaId, false);
        return count;
    }
    uint64_t SentCount(int32_t mediaType, uint8_t mediaId) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        uint64_t count = 0;
        for (MediaProcessor* processor : *g_processors) count += processor->SourceCount(mediaType, mediaId, true);
        return count;
    }
    uint64_t KeyFrameRequests(int32_t mediaType, uint8_t mediaId) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        uint64_t count = 0;
        for (MediaProcessor* processor : *g_processors) count += processor->SenderKeyFrameRequests(mediaType, mediaId);
        return count;
    }
    bool SenderRates(int32_t mediaType, uint8_t mediaId, int* kbps, int* frameRate) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        for (MediaProcessor* processor : *g_processors)
            if (processor->SenderRates(mediaType, mediaId, kbps, frameRate)) return true;
        return false;
    }
    int64_t StreamCount(uint32_t userId, int32_t mediaType, uint8_t mediaId) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        for (MediaProcessor* processor : *g_processors) {
            int64_t count = processor->StreamCount(userId, mediaType, mediaId, nullptr);
            if (count >= 0) return count;
        }
        return -1;
    }
    // Gives 0 both for a stream without requests and for no stream at all; StreamCount tells the
    // two apart.
    uint64_t RequestedKeyFrames(uint32_t userId, int32_t mediaType, uint8_t mediaId) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        for (MediaProcessor* processor : *g_processors) {
            uint64_t requests = 0;
            if (processor->StreamCount(userId, mediaType, mediaId, &requests) >= 0) return requests;
        }
        return 0;
    }
    int LiveStreams() override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        int count = 0;
        for (MediaProcessor* processor : *g_processors) count += processor->StreamTotal();
        return count;
    }
    int LiveProcessors() override { return g_liveProcessors.load(); }
    // One operation is held at a time. Holding another lets the calls waiting on the first go on,
    // and switching off a name that is not the held one changes nothing.
    void HoldCalls(const std::string& operation, bool on) override
    {
        Settings& s = TheSettings();
        std::lock_guard<std::mutex> guard(s.lock);
        if (on)
            s.held = operation;
        else if (s.held == operation)
            s.held.clear();
        s.heldChanged.notify_all();
    }
    int HeldCalls() override
    {
        std::lock_guard<std::mutex> guard(TheSettings().lock);
        return TheSettings().heldCalls;
    }
    // Lets held calls go on and clears switches, log and recorded arguments. heldCalls is left
    // alone, because each waiting call lowers it itself on its way out. Processors, streams and
    // the overrun count are not touched.
    void Reset() override
    {
        Settings& s = TheSettings();
        std::lock_guard<std::mutex> guard(s.lock);
        s.held.clear();
        s.heldChanged.notify_all();
        s.refuseInitialize = s.refuseOperations = false;
        s.calls.clear();
        s.lastInitialize.clear();
    }
};

} // namespace
} // namespace avenv::videomp

namespace avenv {

FRAMEWORKSDK::INonDelegatingUnknown* CreateMediaProcessor(IUnknown* outer, IUnknown* framework, HRESULT* result)
{
    return componententry::CreateNonAggregated<videomp::MediaProcessor>(outer, framework, result);
}

// A stream ended from its own thread runs this library's code until that thread is gone.
int LiveMediaProcessors() { return videomp::g_liveProcessors.load() + videomp::g_selfEndingStreams.load(); }

} // namespace avenv

extern "C" __attribute__((visibility("default"))) IScreenSourceInput* ScreenSourceInput()
{
    // The screen-sharing library's threads push through it until the process's very end.
    static commonutil::ExitProof<avenv::videomp::ScreenInput> input;
    return &*input;
}

extern "C" __attribute__((visibility("default"))) IMultiAVMPTestControl* MultiAVMPTestControl()
{
    static avenv::videomp::ProcessorTestControl control;
    return &control;
}
