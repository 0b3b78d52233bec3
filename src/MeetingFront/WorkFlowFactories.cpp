/*
 * Maps a login step's number to the function that runs it: every case names one instantiation of
 * StepFactory, so the lookup itself creates no step and touches no engine until the caller invokes
 * the returned pointer.
 */
#include "MeetingFront/WorkFlowFactories.h"

#include "MeetingFront/WFInitComponent.h"
#include "MeetingFront/WFLoginFrontRoom.h"
#include "MeetingFront/WFLoginFrontUser.h"
#include "MeetingFront/WFLoginMeetingRoom.h"
#include "MeetingFront/WFLoginPaas.h"
#include "MeetingFront/WFQueryAllServerAddress.h"
#include "MeetingFront/WFQueryLocalFeature.h"
#include "MeetingFront/WFQueryNetFeature.h"
#include "MeetingFront/WFQueryPaasAccess.h"
#include "MeetingFront/WFQueryPaasAuthInfo.h"
#include "MeetingFront/WFRefreshToken.h"
#include "MeetingFront/WFVerifyRoom.h"
#include "MeetingFront/WFVerifyUser.h"

namespace workflowfactory {

loginmanager::WorkFlowFactory GetStepFactory(int id)
{
    // The ids are a contract with the caller: 10, for example, must stay with WFVerifyUser, which
    // its header calls login step 10.
    switch (id) {
    case 2: return &StepFactory<WFInitComponent>;
    case 3: return &StepFactory<WFQueryAllServerAddress>;
    case 4: return &StepFactory<WFQueryLocalFeature>;
    case 5: return &StepFactory<WFQueryNetFeature>;
    case 6: return &StepFactory<WFQueryPaasAuthInfo>;
    case 7: return &StepFactory<WFQueryPaasAccess>;
    case 8: return &StepFactory<WFLoginPaas>;
    case 9: return &StepFactory<WFVerifyRoom>;
    case 10: return &StepFactory<WFVerifyUser>;
    case 11: return &StepFactory<WFRefreshToken>;
    case 12: return &StepFactory<WFLoginFrontUser>;
    case 13: return &StepFactory<WFLoginFrontRoom>;
    case 14: return &StepFactory<WFLoginMeetingRoom>;
    // Calling a null function pointer is undefined, so the result needs a test before use.
    default: return nullptr;
    }
}

} // namespace workflowfactory
