// The media processor ("videomp") of libAVEnv.so: it sends the local sources it is given (VP8
// pictures, Opus sound) over the media link of the connection's media session, and decodes the
// streams it receives into the remote views, the frame-data sinks and the playout sources.
#pragma once

#include "ComponentModule.h"
#include "PlatformTypes.h"

namespace avenv {

FRAMEWORKSDK::INonDelegatingUnknown* CreateMediaProcessor(IUnknown* outer, IUnknown* framework, HRESULT* result);
// Processors created and not yet released.
int LiveMediaProcessors();
// Whether anything of the library may still run (its objects, or the framework holding it): the
// state the library's threads share outlives the exit handlers while it may.
bool LibraryInUse();

} // namespace avenv
