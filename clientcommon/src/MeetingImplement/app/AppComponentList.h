// The component libraries that the framework core loads for the SDK: the one list of their file
// names. Libraries that are not present are logged and skipped by the framework.
#pragma once

#include <string>

namespace meetingcore {

constexpr const char* kAppComponentLibraries[] = {
    "libAudioMixer.so",       // audio mixer
    "libVideoMixer.so",       // video mixer
    "libAVDevice.so",         // audio and video devices
    "libXvpTransport.so",     // audio and video network transport (the connection component)
    "libAVEnv.so",            // media (the AV environment component and its monitor-data source)
    "libRecorder.so",         // recording
    "libScreenCapture.so",    // screen capture
    "libVncRemote.so",        // VNC remote desktop
    "libStreamMaker.so",      // stream maker
    "libThreadPump.so",       // thread and message pump
    "libFileTransfer.so",     // file transfer
    "libFileManager.so",      // file manager
    "libQzClientNetwork.so",  // web-request component
    "libOnlineManager.so",    // online (presence) manager
    "libMeetingManager.so",   // meeting manager
    "libLoginManager.so",     // login manager
};

// The list as the framework takes it: every name followed by ";", the last one too.
inline std::string AppComponentList()
{
    std::string list;
    for (const char* name : kAppComponentLibraries) {
        list += name;
        list += ';';
    }
    return list;
}

} // namespace meetingcore
