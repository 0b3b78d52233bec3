// The room summary, manager and host rights, leaving and local recording (VynMeetingManager)
// and the meeting's users (VynUserManager), through the meeting-inside objects; outside a meeting
// every operation gives its neutral result.
#pragma once

#include "CommonUtil/ExitProof.h"
#include "SdkInterface.h"

namespace XV_SDK {

// The private constructor leaves Instance() as the way to get the object; hosts work through the
// IMeetingManager interface.
class VynMeetingManager : public IMeetingManager {
public:
    static VynMeetingManager* Instance();

    void setEventHandler(IEventHandler* handler) override;
    // Ids and counts are 0 outside a meeting.
    MeetingInfo getMeetingInfo() override;
    int applyManager(const char16_t* password) override;
    int abandonManager() override;
    int grantManager(int userId, bool grant) override;
    int applyHost(bool apply) override;
    int abandonHost() override;
    int grantHost(int userId, bool grant) override;
    int assignHost(int userId, bool grant) override;
    int startLocalRecord(const char16_t* folder, const char16_t* name) override;
    int pauseLocalRecord(int state) override;
    int stopLocalRecord() override;
    int setLocalRecordParam(const LocalRecordParam* param) override;
    // The word at index 3 is always 0.
    LocalRecordParam getLocalRecordParam() override;
    int kickUser(int userId) override;
    int exitMeeting() override;
    int closeMeeting() override;

private:
    // ExitProof constructs the object itself and therefore needs access to the private
    // constructor.
    friend class commonutil::ExitProof<VynMeetingManager>;
    VynMeetingManager() = default;
};

class VynUserManager : public IUserManager {
public:
    static VynUserManager* Instance();

    void setEventHandler(IEventHandler* handler) override;
    SdkArray<UserInfo> getUserList() override;
    // The pointer leads to a record owned by the calling thread: the thread's next successful call
    // overwrites it, and it ends with the thread. Copy what must last longer, and do not free it.
    // Null means the user was not found.
    const UserInfo* getUserInfo(int userId) override;
    int getUserCount() override;
    int getMyUserId() override;
    bool isManager(int userId) override;
    bool isHost(int userId) override;

private:
    friend class commonutil::ExitProof<VynUserManager>;
    VynUserManager() = default;
};

} // namespace XV_SDK
