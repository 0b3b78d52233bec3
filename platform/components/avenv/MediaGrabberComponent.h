// The media grabber stand-in of libAVEnv.so: plays a WAV, a Y4M or the pair of one base name in
// real time as an audio and a video source.
#pragma once

#include "ComponentModule.h"
#include "PlatformTypes.h"

namespace avenv {

FRAMEWORKSDK::INonDelegatingUnknown* CreateMediaGrabber(IUnknown* outer, IUnknown* framework, HRESULT* result);
// Grabbers created and not yet released.
int LiveMediaGrabbers();

} // namespace avenv
