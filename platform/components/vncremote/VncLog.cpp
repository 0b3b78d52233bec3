// The component's log line, apart from the repeater link so that the screen capture, which the
// screen recorder uses as well, can be linked without it.
#include "RepeaterLink.h"

#include <cstdarg>
#include <cstdio>

namespace vncremote {

void VncLog(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::fprintf(stderr, "vncremote: %s\n", text);
}

} // namespace vncremote
