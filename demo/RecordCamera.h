// The run command's camera recording: the synthetic camera recorded for a few seconds.
#pragma once

#include <string>

class IComponentFactory;

namespace meetingcore {
class IAppConfig;
}

// Records camera 0 of the local video device into `folder` for `seconds` and prints each segment
// with its frame count; 0 when a segment with frames was written.
int RecordCamera(IComponentFactory* factory, meetingcore::IAppConfig* config, const std::string& folder, int seconds);
