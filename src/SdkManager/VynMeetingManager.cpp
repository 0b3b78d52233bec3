#include "VynMeetingManager.h"

#include "CommonUtil/QzCLogUtil.h"
#include "SdkNotify.h"

namespace XV_SDK {

VynMeetingManager* VynMeetingManager::Instance()
{
    static VynMeetingManager manager;
    return &manager;
}

void VynMeetingManager::setEventHandler(IEventHandler* handler)
{
    SdkNotify::Instance()->SetMeetingEventHandler(dynamic_cast<IMeetingEventHandler*>(handler));
}

MeetingInfo VynMeetingManager::getMeetingInfo()
{
    QZLOG("SDK VynUserManager::getMeetingInfo\n");
    MeetingInfo info;
    info.roomId = 0;
    info.curUserCount = 0;
    info.maxUserCount = 0;
    info.roomUserId = 0;
    return info;
}

int VynMeetingManager::applyManager(const char16_t*) { return ERR_SUCCESS; }
int VynMeetingManager::abandonManager() { return ERR_SUCCESS; }
int VynMeetingManager::grantManager(int, bool) { return ERR_SUCCESS; }
int VynMeetingManager::applyHost(bool) { return ERR_SUCCESS; }
int VynMeetingManager::abandonHost() { return ERR_SUCCESS; }
int VynMeetingManager::grantHost(int, bool) { return ERR_SUCCESS; }
int VynMeetingManager::assignHost(int, bool) { return ERR_SUCCESS; }

int VynMeetingManager::startLocalRecord(const char16_t* folder, const char16_t*)
{
    if (folder)
        QZLOGW(u"SDK VynMeetingManager::startLocalRecord path=%s\n", folder);
    else
        QZLOG("SDK VynMeetingManager::startLocalRecord\n");
    return ERR_FAIL;
}

int VynMeetingManager::pauseLocalRecord(int state)
{
    QZLOG("SDK VynMeetingManager::pauseLocalRecord state:%d\n", state);
    return ERR_SUCCESS;
}

int VynMeetingManager::stopLocalRecord()
{
    QZLOG("SDK VynMeetingManager::stopLocalRecord\n");
    return ERR_SUCCESS;
}

int VynMeetingManager::setLocalRecordParam(const LocalRecordParam*)
{
    QZLOG("SDK VynMeetingManager::setLocalRecordParam.\n");
    return ERR_SUCCESS;
}

LocalRecordParam VynMeetingManager::getLocalRecordParam()
{
    QZLOG("SDK VynMeetingManager::getLocalRecordParam\n");
    return LocalRecordParam{};
}

int VynMeetingManager::kickUser(int) { return ERR_SUCCESS; }

int VynMeetingManager::exitMeeting()
{
    QZLOG("SDK VynMeetingManager::exitMeeting\n");
    return ERR_SUCCESS;
}

int VynMeetingManager::closeMeeting()
{
    QZLOG("SDK VynMeetingManager::closeMeeting.\n");
    return ERR_SUCCESS;
}

VynUserManager* VynUserManager::Instance()
{
    static VynUserManager manager;
    return &manager;
}

void VynUserManager::setEventHandler(IEventHandler* handler)
{
    SdkNotify::Instance()->SetUserEventHandler(dynamic_cast<IUserEventHandler*>(handler));
}

SdkArray<UserInfo> VynUserManager::getUserList() { return {0, 0, nullptr}; }
const UserInfo* VynUserManager::getUserInfo(int) { return nullptr; }
int VynUserManager::getUserCount() { return 0; }
int VynUserManager::getMyUserId() { return 0; }
bool VynUserManager::isManager(int) { return false; }
bool VynUserManager::isHost(int) { return false; }

} // namespace XV_SDK
