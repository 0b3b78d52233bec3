/*
 * Runs microphone and speaker tests on the audio device given to SetAudioDevice: one records
 * captured sound to a WAV file, the other plays a file. Captured data arrives in OnAudioData and
 * is appended under m_recordLock, which also covers opening and closing the file. Device events
 * and howl changes are posted to the message pump from Init and reach the listeners through
 * HandleProcess. Init and SetAudioDevice therefore have to come before a test whose results are to
 * be heard.
 */
#include "av/AudioTestImpl.h"

#include "av/AVConfigRead.h"
#include "av/OwnPumpMessage.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"

#include <cstring>
#include <limits>

namespace meetingcore {

namespace {

// The narrow form of a test file path; false for a null, malformed or over-long one (a cut path
// would name another file).
bool NarrowPath(const char16_t* path, std::string& out)
{
    if (!path || !commonutil::Utf16ToUtf8(path, commonutil::WideLength(path), out)) return false;
    if (out.empty() || out.size() > AudioTestImpl::kMaxPathBytes) {
        QZLOG("meetingcore::AudioTestImpl: file path refused (%u bytes).\n", static_cast<unsigned>(out.size()));
        return false;
    }
    return true;
}

// Writes the lowest byte first whatever the machine's own order, as WAV requires: 0x01020304
// becomes 04 03 02 01.
void PutLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutLe16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

AudioTestImpl::AudioTestImpl(IAppConfig* config) : m_config(config) {}

AudioTestImpl::~AudioTestImpl()
{
    if (m_device) {
        // First, so that no device thread delivers into or posts from a freed object: a capture
        // test still running, or a report in progress.
        m_device->RemoveDataSink(this);
        m_device->SetDeviceCallback(nullptr);
    }
    threadpump::IMsgPump* pump = m_client ? m_client->GetMsgPump() : nullptr;
    // Drops this handler with its own subscriptions only; other handlers of 1012 or 1015 keep theirs.
    if (pump) pump->RemoveMsgHandler(this);
    m_client = nullptr;
    // Comes after the sink is removed, so a recording still open gets its final header with no
    // more data on the way.
    CloseRecording();
}

bool AudioTestImpl::Init(MsgPumpClient* client)
{
    if (!client || !client->GetMsgPump()) return false;
    m_client = client;
    threadpump::IMsgPump* pump = client->GetMsgPump();
    if (!pump->AddMsgHandler(this)) return false;
    pump->AddMsgHandlerForId(kMsgPlayingResult, this);
    pump->AddMsgHandlerForId(kMsgHowlChanged, this);
    return true;
}

void AudioTestImpl::SetAudioDevice(IAudioDevice* device)
{
    // A null device is ignored and the earlier one stays in use.
    if (!device) return;
    m_device = device;
    m_device->SetDeviceCallback(this);
}

void AudioTestImpl::EnableHowlDetect(bool enable)
{
    QZLOG("%s(), enable=%d.", "meetingcore::AudioTestImpl::EnableHowlDetect", enable ? 1 : 0);
    m_howlDetect = enable ? 1 : 0;
}

// Restarts capture in test mode and connects the recording. Any failure goes through
// StopCaptureTest, which removes the sink, turns test mode off and closes the file.
bool AudioTestImpl::StartCaptureTest(int captureIndex, const char16_t* path)
{
    std::string narrow;
    if (!m_device || !NarrowPath(path, narrow)) {
        StopCaptureTest(true);
        return false;
    }
    // Capture is stopped first so that test mode is already set when it starts again below.
    m_device->StopCapture();
    int32_t testMode = 1;
    m_device->SetProperty(AUDIO_PROP_TEST_MODE, &testMode, sizeof(testMode));
    // When the config says to use the default device, that overrides the index the caller passed.
    int32_t index = UsesDefaultAudioDevice(m_config, false) ? AUDIO_DEVICE_DEFAULT : captureIndex;
    WAVEFORMATEX format{};
    // The order matters: the format is asked for once capture runs, the file needs that format,
    // and the sink comes last because OnAudioData drops data while no file is open.
    if (m_device->StartCapture(index) < 0 || m_device->GetCaptureFormat(&format) < 0 || !OpenRecording(narrow, format) ||
        m_device->AddDataSink(this, AUDIO_SINK_CAPTURE) != 0) {
        StopCaptureTest(true);
        return false;
    }
    m_capturing = 1;
    return true;
}

// With reset false the device stays in test mode; the sink and the file are dealt with either way.
void AudioTestImpl::StopCaptureTest(bool reset)
{
    if (m_device) {
        // Returns once no delivery to this sink runs, so the close below is the last write.
        m_device->RemoveDataSink(this);
        if (reset) {
            int32_t testMode = 0;
            m_device->SetProperty(AUDIO_PROP_TEST_MODE, &testMode, sizeof(testMode));
        }
    }
    m_capturing = 0;
    CloseRecording();
}

// Restarts both capture and playback, each on the default device if the config says so, before
// playing the file. The test counts as running only once PlayFile has returned 0.
bool AudioTestImpl::StartPlayTest(const char16_t* path, int captureIndex, int playIndex)
{
    std::string narrow;
    if (!m_device || !NarrowPath(path, narrow)) return false;
    m_device->StopCapture();
    m_device->StartCapture(UsesDefaultAudioDevice(m_config, false) ? AUDIO_DEVICE_DEFAULT : captureIndex);
    m_device->StopPlay();
    m_device->StartPlay(UsesDefaultAudioDevice(m_config, true) ? AUDIO_DEVICE_DEFAULT : playIndex);
    if (m_device->PlayFile(narrow.c_str(), static_cast<int32_t>(narrow.size())) != 0) return false;
    m_playing = 1;
    return true;
}

void AudioTestImpl::StopPlayTest()
{
    if (m_device) {
        int32_t testMode = 0;
        m_device->SetProperty(AUDIO_PROP_TEST_MODE, &testMode, sizeof(testMode));
        // Test mode is cleared on each call, but the file is stopped only if StartPlayTest got as
        // far as playing it.
        if (m_playing) m_device->StopPlayFile();
    }
    m_playing = 0;
}

bool AudioTestImpl::OpenRecording(const std::string& path, const WAVEFORMATEX& format)
{
    std::lock_guard<std::mutex> guard(m_recordLock);
    // An open recording is not replaced. A second StartCaptureTest during a running one therefore
    // fails here, and its clean-up finishes the first recording.
    if (m_file) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    // Room for the header, which needs the final size.
    const uint8_t reserved[kWavHeaderBytes] = {};
    if (std::fwrite(reserved, 1, sizeof(reserved), file) != sizeof(reserved)) {
        std::fclose(file);
        return false;
    }
    m_file = file;
    m_format = format;
    m_dataBytes = 0;
    return true;
}

// Goes back to the start and writes the real header over the reserved bytes, now that the data
// size is known. A call with no open file does nothing, so it can be repeated.
void AudioTestImpl::CloseRecording()
{
    std::lock_guard<std::mutex> guard(m_recordLock);
    if (!m_file) return;
    uint8_t header[kWavHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so a 44-byte header contributes 36. With
    // 32000 bytes of sound the field holds 32036.
    PutLe32(header + 4, 36 + m_dataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, m_format.wFormatTag);
    PutLe16(header + 22, m_format.nChannels);
    PutLe32(header + 24, m_format.nSamplesPerSec);
    PutLe32(header + 28, m_format.nAvgBytesPerSec);
    // Bytes for one sample across all channels: 2 channels of 16 bits give 4.
    PutLe16(header + 32, static_cast<uint16_t>(m_format.nChannels * m_format.wBitsPerSample / 8));
    PutLe16(header + 34, m_format.wBitsPerSample);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, m_dataBytes);
    if (std::fseek(m_file, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof(header), m_file) != sizeof(header))
        QZLOG("meetingcore::AudioTestImpl: WAV header not written.\n");
    std::fclose(m_file);
    m_file = nullptr;
    m_dataBytes = 0;
}

int32_t AudioTestImpl::OnAudioData(const uint8_t* data, uint32_t length, int32_t)
{
    std::lock_guard<std::mutex> guard(m_recordLock);
    if (!m_file || !data) return 0;
    // The RIFF size field must still hold the total.
    if (length > std::numeric_limits<uint32_t>::max() - 36 - m_dataBytes) return 0;
    size_t written = std::fwrite(data, 1, length, m_file);
    // Counts what was really written, so after a short write the header still matches the data in
    // the file.
    m_dataBytes += static_cast<uint32_t>(written);
    return 0;
}

void AudioTestImpl::OnDeviceEvent(int32_t event, int32_t)
{
    // Posts a message and leaves the listeners to HandleProcess, so they are not called from
    // inside the device's callback.
    if (event == AUDIO_EVENT_FILE_END && m_client) PostOwnMessage(m_client, this, kMsgPlayingResult, 2);
}

void AudioTestImpl::OnHowlStateChanged(int32_t value)
{
    if (m_howlDetect && m_client) PostOwnMessage(m_client, this, kMsgHowlChanged, static_cast<uintptr_t>(value));
}

bool AudioTestImpl::HandleProcess(commonutil::Message* message)
{
    if (!message) return true;
    // The id and value are copied out first, because the message must not be read after
    // FreeOwnMessage.
    uint32_t id = message->id;
    uintptr_t value = message->data1;
    FreeOwnMessage(m_client, this, message);
    // The message has been freed by now, so it is released even when notifications are switched
    // off.
    if (m_notifyList.IsEnabled()) {
        if (id == kMsgPlayingResult)
            NotifyAll([value](IAudioTestNotify* listener) { listener->OnPlayingResult(value); });
        else if (id == kMsgHowlChanged)
            NotifyAll([value](IAudioTestNotify* listener) { listener->OnHowlChanged(value); });
    }
    return true;
}

} // namespace meetingcore
