#include "share/AppShareComponent.h"

#include "CommonUtil/QzCLogUtil.h"

namespace meetingcore {

AppShareComponent::AppShareComponent() = default;
AppShareComponent::~AppShareComponent() = default;

int AppShareComponent::Init(IComponentFactory* factory, avcore::IXvpConnection* connection,
                            MeetingDataContainer* container, MsgPumpClient* pumpClient)
{
    if (!factory || !connection || !container || !pumpClient) {
        QZLOG("AppShareComponent::Init: factory %p, connection %p, container %p, pump client %p.\n",
              static_cast<void*>(factory), static_cast<void*>(connection), static_cast<void*>(container),
              static_cast<void*>(pumpClient));
        return 1;
    }
    m_factory = factory;
    m_connection = connection;
    m_container = container;
    m_pumpClient = pumpClient;
    // No remote view yet: application sharing is not part of this build.
    QZLOG("AppShareComponent::Init: pointers kept; no remote view is created in this build.\n");
    return 0;
}

} // namespace meetingcore
