// X errors of the components' own display connections. Xlib has one error handler per process,
// and its default ends the process; a host may keep that default (a plain Xlib program) or set
// one of its own at any time (a Qt program). So the components never rely on it for the displays
// they open: each such display converts its errors itself and keeps them as notes of the thread
// that met them (the thread that owns the display and waits on it), where the code that made the
// request reads them. Errors of the host's own displays still go to the host's handler.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>

namespace xerrors {

// Opens a display whose errors are caught as notes; nullptr when it cannot be opened.
Display* OpenDisplay(const char* name);

// Catches `display`'s errors from now on (OpenDisplay does it); false for a null display.
bool Catch(Display* display);

// The calling thread's notes: dropped, counted, or the first error code noted for `resource`
// taken out with the others of that resource (0 for none).
void Clear();
size_t Count();
int Take(XID resource);

// Errors noted on every thread since the process started (for the log and the tests).
unsigned long Total();

} // namespace xerrors
