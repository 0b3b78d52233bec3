// The server update's entrance query over the connection component: the meeting core's entrance
// server object (1000 out, 1100 back) on a pump of this component's own.
#pragma once

#include "LoginSequencer.h"

#include <memory>

class IComponentFactory;

namespace loginmanagercore {

// Null when the framework gives no connection component or pump factory.
std::unique_ptr<IEntranceQuery> CreateEntranceQuery(IUnknown* framework);

} // namespace loginmanagercore
