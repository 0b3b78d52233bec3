// The reconnection strategies the front side hands to the PaaS-online object.
#pragma once

#include "MeetingManagers.h"

class IPaasReconnectStrategy : public onlinemanager::IReconnectionStrategy {};
