#include "av/AppAVDevice.h"

#include "app/AppComponent.h"
#include "av/OwnPumpMessage.h"
#include "CommonUtil/QzCLogUtil.h"
#include "config/LoginRecords.h"

namespace meetingcore {

AppAVDevice::~AppAVDevice()
{
    if (m_client) Release();
}

HRESULT AppAVDevice::PreInit()
{
    QZLOG_ENTRY("meetingcore::AppAVDevice::PreInit");
    if (m_preInitDone) return S_OK;
    // The audio and video device components are not part of the build yet.
    QZLOG("AppAVDevice::PreInit no audio or video device component, device parts not set up.\n");
    return E_FAIL;
}

HRESULT AppAVDevice::Init(MsgPumpClient* client)
{
    QZLOG_ENTRY("meetingcore::AppAVDevice::Init");
    if (!client || !client->GetMsgPump()) return E_FAIL;
    if (m_initDone) return S_OK;
    threadpump::IMsgPump* pump = client->GetMsgPump();
    if (!pump->AddMsgHandler(this)) return E_FAIL;
    m_client = client;
    pump->AddMsgHandlerForId(kMsgDevice, this);
    m_initDone = true;
    return S_OK;
}

int AppAVDevice::Release()
{
    QZLOG_ENTRY("meetingcore::AppAVDevice::Release");
    m_preInitDone = false;
    m_initDone = false;
    threadpump::IMsgPump* pump = m_client ? m_client->GetMsgPump() : nullptr;
    if (pump) pump->RemoveMsgHandler(this);
    m_client = nullptr;
    return 1;
}

bool AppAVDevice::RefreshDeviceList(bool withVideo, bool)
{
    LocalDeviceLists lists = m_enumerator ? m_enumerator() : LocalDeviceLists();
    std::lock_guard<std::mutex> guard(m_listLock);
    bool changed = lists.microphones != m_lists.microphones || lists.speakers != m_lists.speakers;
    m_lists.microphones = std::move(lists.microphones);
    m_lists.speakers = std::move(lists.speakers);
    if (withVideo) {
        changed = changed || !(lists.cameras == m_lists.cameras);
        m_lists.cameras = std::move(lists.cameras);
    }
    return changed;
}

void AppAVDevice::SetAVDeviceChangeNotify(const WBASE_NOTIFY* notify)
{
    QZLOG_ENTRY("meetingcore::AppAVDevice::SetAVDeviceChangeNotify");
    m_deviceNotify = notify ? *notify : WBASE_NOTIFY{};
}

bool AppAVDevice::HandleProcess(commonutil::Message* message)
{
    // Only what this object posted is its client's to take back.
    FreeOwnMessage(m_client, this, message);
    return true;
}

void FillClientDeviceNames(IAppComponent* component, EnableDeviceParam* record)
{
    if (!component || !record) return;
    AppAVDevice* device = component->GetLocalAVDevice();
    if (!device) return;
    LocalDeviceLists lists = device->GetDeviceLists();
    std::u16string cameras;
    for (const LocalCamera& camera : lists.cameras)
        if (camera.state == 0) cameras += camera.name + u";";
    std::u16string microphones;
    for (const std::u16string& name : lists.microphones) microphones += name + u";";
    std::u16string speakers;
    for (const std::u16string& name : lists.speakers) speakers += name + u";";
    record->CameraNames = cameras;
    record->MicrophoneNames = microphones;
    record->SpeakerNames = speakers;
}

} // namespace meetingcore
