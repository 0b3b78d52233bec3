#include "av/AVShareUtil.h"

#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/QzCLogUtil.h"
#include "FrameWork.h"
#include "XvpConnection.h"
#include "app/QzApplication.h"

namespace meetingcore {

AVShareUtil::~AVShareUtil() { Destroy(); }

HRESULT AVShareUtil::Create(IAudioDevice* audioDevice, IVideoRenderManager* remoteRender,
                            IVideoRenderManager* screenRender, avcore::IXvpConnection* connection, IConfigCenter* config)
{
    if (m_avmp) return S_OK;
    IComponentFactory* factory = QzApplication::Instance()->GetAppComponent()->GetComponentFactory();
    if (!factory) return 1;
    void* object = nullptr;
    HRESULT hr = factory->CreateComponent(CLSID_MultiAVMP, IID_IMultiAVMP, nullptr, &object);
    m_avmp = static_cast<IMultiAVMP*>(object);
    if (hr < 0) {
        QZLOG("Create videomp component failed.\n");
        Destroy();
        return hr;
    }
    if (!m_avmp) return E_FAIL;
    // The processor takes the connection first.
    hr = m_avmp->Initialize(connection, audioDevice, remoteRender, screenRender, config);
    if (hr < 0) {
        QZLOG("Initialize videomp failed.\n");
        Destroy();
    }
    return hr;
}

void AVShareUtil::Destroy()
{
    if (!m_avmp) return;
    m_avmp->Release();
    m_avmp = nullptr;
}

bool AVShareUtil::Login(MeetingDataContainer*, const WBASE_NOTIFY*, avcore::IXvpConnection* connection,
                        MsgPumpClient* client, uint32_t target)
{
    if (!connection) {
        QZLOG("AVShareUtil::Login() error, xvp = nullptr.\n");
        return false;
    }
    // Their results tell nothing the media processor does not report itself.
    connection->LoginMediaTransport();
    connection->StartMediaTransport();
    if (client) client->Post(target, MEETING_MSG_AVMP_NOTIFY, 1, 0, 0);
    return true;
}

void AVShareUtil::Logout() {}

} // namespace meetingcore
