// A host call into the SDK's objects. releaseSdk waits for the calls inside to leave before it
// takes anything down, and turns later ones away (ERR_UNINIT_SDK) until the next initSdk.
#pragma once

#include "VynSdk.h"

namespace XV_SDK {

class SdkCall {
public:
    SdkCall() : m_pass(VynSdk::Instance()->Calls()) {}
    SdkCall(const SdkCall&) = delete;
    SdkCall& operator=(const SdkCall&) = delete;
    explicit operator bool() const { return static_cast<bool>(m_pass); }

private:
    commonutil::CallGate::Pass m_pass;
};

} // namespace XV_SDK
