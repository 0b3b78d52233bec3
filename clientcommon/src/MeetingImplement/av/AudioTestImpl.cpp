#include "av/AudioTestImpl.h"

#include "CommonUtil/QzCLogUtil.h"

namespace meetingcore {

AudioTestImpl::~AudioTestImpl()
{
    threadpump::IMsgPump* pump = m_client ? m_client->GetMsgPump() : nullptr;
    // Drops this handler with its own subscriptions only; other handlers of 1012 or 1015 keep theirs.
    if (pump) pump->RemoveMsgHandler(this);
    m_client = nullptr;
}

bool AudioTestImpl::Init(MsgPumpClient* client)
{
    if (!client || !client->GetMsgPump()) return false;
    m_client = client;
    threadpump::IMsgPump* pump = client->GetMsgPump();
    if (!pump->AddMsgHandler(this)) return false;
    if (GetTargetKey() != 0) pump->AddMsgHandlerForId(GetTargetKey(), this);
    pump->AddMsgHandlerForId(kMsgPlayingResult, this);
    pump->AddMsgHandlerForId(kMsgHowlChanged, this);
    return true;
}

void AudioTestImpl::EnableHowlDetect(bool enable)
{
    QZLOG("%s(), enable=%d.", "meetingcore::AudioTestImpl::EnableHowlDetect", enable ? 1 : 0);
    m_howlDetect = enable ? 1 : 0;
}

bool AudioTestImpl::StartCaptureTest(int, const char16_t*)
{
    // No audio device component yet: the test cannot record.
    StopCaptureTest(true);
    return false;
}

void AudioTestImpl::StopCaptureTest(bool)
{
    m_capturing = 0;
}

bool AudioTestImpl::StartPlayTest(const char16_t*, int, int)
{
    return false;
}

void AudioTestImpl::StopPlayTest()
{
    m_playing = 0;
}

bool AudioTestImpl::HandleProcess(commonutil::Message* message)
{
    if (!message) return true;
    uint32_t id = message->id;
    uintptr_t value = message->data1;
    if (m_client) m_client->FreeMessage(message);
    if (m_notifyList.IsEnabled()) {
        if (id == kMsgPlayingResult)
            NotifyAll([value](IAudioTestNotify* listener) { listener->OnPlayingResult(value); });
        else if (id == kMsgHowlChanged)
            NotifyAll([value](IAudioTestNotify* listener) { listener->OnHowlChanged(value); });
    }
    return true;
}

} // namespace meetingcore
