// Login step 9: checks that the room the user wants to enter exists (at most three requests).
#pragma once

#include "MeetingFront/WFBase.h"
#include "MeetingManagers.h"

#include <atomic>

class WFVerifyRoom : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override;
    void OnWorkFlowCancel() override;

    bool VerifyRoom();
    void OnQueryMeetingRoomSimpleInfo(uint32_t handle, const meetingmanager::RoomSimpleInfo& info);

    unsigned Attempts() const { return m_attempts; }

private:
    std::atomic<uint32_t> m_handle{0};
    const unsigned m_retryLimit = 2;
    std::atomic<unsigned> m_attempts{0};
};
