#include "share/FileShareComponent.h"

#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"

namespace meetingcore {

FileShareComponent::FileShareComponent() = default;
FileShareComponent::~FileShareComponent() = default;

int FileShareComponent::Init(IComponentFactory* factory, MeetingDataContainer* container, MsgPumpClient* pumpClient)
{
    m_factory = factory;
    m_container = container;
    m_pumpClient = pumpClient;
    MeetingUserManager* users = container ? container->GetUserManager() : nullptr;
    m_localUserId = users ? users->GetLocalUserID() : 0;
    return 0;
}

} // namespace meetingcore
