// The media processor stand-in ("videomp") of libAVEnv.so: a loopback that sends nothing over
// the network. It consumes the local sources it is given and makes each received stream up: a
// per-user tone into the playout source, labelled raw I420 frames into the remote view.
#pragma once

#include "ComponentModule.h"
#include "PlatformTypes.h"

namespace avenv {

FRAMEWORKSDK::INonDelegatingUnknown* CreateMediaProcessor(IUnknown* outer, IUnknown* framework, HRESULT* result);
// Processors created and not yet released.
int LiveMediaProcessors();

} // namespace avenv
