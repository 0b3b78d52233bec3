// The start of the room's action interface and of every feature object's: the three listener
// operations, implemented once by ActionNotifyImpl.
#pragma once

#include "CommonUtil/NotifyList.h"

namespace meetingcore {

class IRoomAction : public IAction {
public:
    virtual void AddNotify(INotify* notify) = 0;
    virtual void RemoveNotify(INotify* notify) = 0;
    virtual void ClearNotify() = 0;
};

} // namespace meetingcore
