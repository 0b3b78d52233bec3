// The audio-group stand-in: 16-bit PCM sources of the group's format, each a queue of at most one
// second; a read takes the asked length from every source (silence where one has less) and adds
// the samples with saturation. Calls on one group are serialised by its lock.
#include "AudioMixer.h"
#include "AudioMixerTestControl.h"
#include "ComponentEntryHelper.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Raised and lowered by the group's constructor and destructor. The module table and LiveGroups
// both read this count, so a group must not be created in a way that bypasses either.
std::atomic<int> g_liveObjects{0};
// Indexed directly by the Failure value. A new kind of failure needs a larger array here as well
// as a wider range check in TestControl::Fail.
std::atomic<bool> g_fail[3] = {};
std::atomic<uint64_t> g_bytesWritten{0};

bool Failing(IAudioMixerTestControl::Failure operation)
{
    return g_fail[operation].load();
}

// Block alignment, byte rate and cbSize are left out of the comparison, so two formats that differ
// only there count as the same.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b)
{
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample;
}

class AudioGroupObject : public componententry::NonAggregatedObject<IAudioGroup> {
public:
    AudioGroupObject() { ++g_liveObjects; }
    ~AudioGroupObject() override { --g_liveObjects; }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // The out pointer is already null at this point, so a refused interface leaves the caller
        // with null and not a stale value.
        if (iid != IID_IUnknown && iid != IID_IAudioGroup) return E_NOINTERFACE;
        *object = static_cast<IAudioGroup*>(this);
        // This reference belongs to the caller, who must release it.
        NonDelegatingAddRef();
        return S_OK;
    }

    // Succeeds once per group; a second call gets E_FAIL, because the sources are matched against
    // this format and Write derives its queue limit from it. A refused call leaves the group
    // uninitialised, so it can be tried again.
    HRESULT Init(const WAVEFORMATEX* format) override
    {
        if (!format) return E_POINTER;
        if (format->wFormatTag != WAVE_FORMAT_PCM || format->wBitsPerSample != 16 || format->nChannels == 0 ||
            format->nSamplesPerSec == 0)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        if (Failing(IAudioMixerTestControl::kInit) || m_initialised) return E_FAIL;
        m_format = *format;
        m_initialised = true;
        return S_OK;
    }

    // The return value carries either an id or an error: ids count up from 0, while the failure
    // codes are negative as int32_t. Ids are not handed out twice.
    int32_t AddSource(int32_t type, const WAVEFORMATEX* format) override
    {
        if (!format) return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_initialised || Failing(IAudioMixerTestControl::kAddSource)) return E_FAIL;
        if (type != AUDIO_GROUP_SOURCE_PCM || !SameFormat(*format, m_format)) return E_INVALIDARG;
        const int32_t id = m_nextId++;
        // Indexing the map is what inserts the source, with an empty queue.
        m_sources[id];
        return id;
    }

    // A null pointer is accepted with length 0. Before Init there are no sources, so the lookup
    // fails and the limit below is never computed from an empty format.
    HRESULT Write(int32_t source, const uint8_t* data, uint32_t length) override
    {
        if (!data && length) return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_sources.find(source);
        if (found == m_sources.end()) return E_INVALIDARG;
        std::deque<uint8_t>& queue = found->second;
        queue.insert(queue.end(), data, data + length);
        // One second in bytes: 48000 Hz stereo gives 48000 * 2 * 2 = 192000.
        const size_t limit = static_cast<size_t>(m_format.nSamplesPerSec) * m_format.nChannels * 2;
        if (queue.size() > limit) {
            // Whole samples only, so the queue stays aligned.
            size_t drop = (queue.size() - limit + 1) & ~static_cast<size_t>(1);
            // The oldest bytes go first. With an excess of 3 the drop is rounded up to 4, leaving
            // the queue one byte under the limit; an excess of 4 drops exactly 4.
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        // Counts what was handed in, including bytes just dropped from the queue.
        g_bytesWritten += length;
        return S_OK;
    }

    // On success the full length is returned even when no source had data, since the missing part
    // is written as silence. What was mixed is removed from each queue.
    int32_t Read(uint8_t* buffer, uint32_t length) override
    {
        if (!buffer) return E_POINTER;
        // An odd length would split a sample, and a length above 0x7FFFFFFF could not be returned
        // as a positive int32_t.
        if (length % 2 != 0 || length > 0x7FFFFFFF) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_initialised) return E_FAIL;
        const size_t samples = length / 2;
        // Sums stay in 32 bits and are clamped once at the end, so source order does not matter:
        // 30000 + 10000 - 20000 gives 20000, where clamping at each step would give 12767.
        std::vector<int32_t> sum(samples, 0);
        for (auto& entry : m_sources) {
            std::deque<uint8_t>& queue = entry.second;
            // An odd last byte is not read or erased; it waits for the write that brings its other
            // half.
            const size_t have = std::min(samples, queue.size() / 2);
            for (size_t i = 0; i < have; ++i) {
                const uint16_t bits = static_cast<uint16_t>(queue[2 * i] | (queue[2 * i + 1] << 8));
                sum[i] += static_cast<int16_t>(bits);
            }
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(2 * have));
        }
        for (size_t i = 0; i < samples; ++i) {
            const int32_t value = std::clamp<int32_t>(sum[i], -32768, 32767);
            const uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(value));
            buffer[2 * i] = static_cast<uint8_t>(bits & 0xFF);
            buffer[2 * i + 1] = static_cast<uint8_t>(bits >> 8);
        }
        return static_cast<int32_t>(length);
    }

private:
    std::mutex m_lock;
    bool m_initialised = false;
    WAVEFORMATEX m_format{};
    int32_t m_nextId = 0;
    std::map<int32_t, std::deque<uint8_t>> m_sources;
};

// A forced failure is reported through `result`, so it applies only when the caller passes one.
FRAMEWORKSDK::INonDelegatingUnknown* CreateGroup(IUnknown* outer, IUnknown* framework, HRESULT* result)
{
    if (result && Failing(IAudioMixerTestControl::kCreate)) {
        *result = E_FAIL;
        return nullptr;
    }
    return componententry::CreateNonAggregated<AudioGroupObject>(outer, framework, result);
}

const ComponentClassEntry kClasses[] = {
    {u"AudioGroup", &CLSID_AudioGroup, 0, &CreateGroup},
};

class TestControl : public IAudioMixerTestControl {
public:
    void Fail(Failure operation, bool on) override
    {
        if (operation >= kCreate && operation <= kAddSource) g_fail[operation] = on;
    }
    int LiveGroups() override { return g_liveObjects.load(); }
    uint64_t BytesWritten() override { return g_bytesWritten.load(); }
    void Reset() override
    {
        for (auto& flag : g_fail) flag = false;
        // The live count is not reset: it follows objects that still exist and will lower it when
        // they go.
        g_bytesWritten = 0;
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) IAudioMixerTestControl* AudioMixerTestControl()
{
    static TestControl control;
    return &control;
}

extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable* table)
{
    return componententry::FillModuleTable<kClasses, g_liveObjects>(table);
}
