// The sessions environment of the entrance and front-server tests: framework, connection, pump
// factory and an owner pump, with the SDK's log captured.
#pragma once

#include "ConnectionTestEnv.h"

namespace entrancetest {

using vyntest::WaitUntil;

class Env : public vyntest::ConnectionEnv {
public:
    Env() : ConnectionEnv("entrance", Log::Capture) {}
};

} // namespace entrancetest
