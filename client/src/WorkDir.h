// The program's work folder: the SDK's work directory, where the logs, the recordings and the
// media dumps go.
#pragma once

#include <QString>

// <documents>/<application name>.
QString getWorkDir();
