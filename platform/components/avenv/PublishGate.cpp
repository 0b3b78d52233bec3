// The publish gate: a camera's or microphone's pictures and sound go out only while the
// participant publishes them.
#include "ProcessorObject.h"

namespace avenv::videomp {

HRESULT MediaProcessor::SetMediaSourcePublished(int32_t mediaType, const char* mediaId, int32_t published)
{
    uint8_t id = 0;
    if (!ParseMediaId(mediaId, &id) || mediaType < AVMP_MEDIA_SCREEN || mediaType > AVMP_MEDIA_VIDEO)
        return E_INVALIDARG;
    // Under m_lock: the source is not let go meanwhile, and its unpublication waits only for
    // its own sending, which takes no lock of ours.
    std::lock_guard<std::mutex> guard(m_lock);
    m_published[{mediaType, id}] = published != 0;
    auto found = m_sources.find({mediaType, id});
    if (found != m_sources.end()) found->second->SetPublished(published != 0);
    ProcessorLog("source " + std::to_string(mediaType) + "/" + std::to_string(id) +
                 (published ? " published" : " not published: nothing of it is sent"));
    return S_OK;
}

void LocalSource::SetPublished(bool on)
{
    const bool was = m_published.exchange(on);
    if (on) {
        if (!was) m_keyAsks->AskForAll();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_queue.clear();
    }
    m_queueChanged.notify_all();  // a picture's paced packets stop coming
    std::lock_guard<std::mutex> guard(m_sendLock);
    m_framer.Clear();  // no sound of before the close goes out with a later publication
}

} // namespace avenv::videomp
