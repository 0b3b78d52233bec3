// One request value of the launcher, "code:base64(JSON)" or "-1:..." for a picture, split into
// what the client acts on; and the client's two reads of the value (at start, and each poll).
#pragma once

#include <optional>
#include <string>

class LauncherParamStore;

struct LauncherRequest {
    enum class Kind {
        None,     // no request waiting
        Picture,  // code "-1", whatever follows the colon
        Quest,    // a role code and its parameters
        Dropped,  // not exactly one colon, or a code that is not a decimal number
    };
    Kind kind = Kind::None;
    int code = 0;
    std::string payload;  // the base64 text after the colon
    int parts = 0;        // what the value split into on ':'
};

// Splits a non-empty value; an empty one is Kind::None.
LauncherRequest splitLauncherRequest(const std::string& value);

// Empties a value left from before this start, unread; logs it (masked) when there was one.
void clearLauncherParam(LauncherParamStore& store);
// Reads and empties the value; the request it holds, logged, Kind::None when there is none or
// the store cannot be read.
LauncherRequest pollLauncherParam(LauncherParamStore& store);
