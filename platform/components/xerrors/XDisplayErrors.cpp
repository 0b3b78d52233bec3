#include "XDisplayErrors.h"

#include <atomic>
#include <mutex>
#include <vector>

// Last: Xlib's internal header defines min and max as macros.
#include <X11/Xlibint.h>
#include <X11/Xproto.h>
#undef min
#undef max

namespace xerrors {

namespace {

struct Note {
    XID resource;
    int code;
};
// A thread that never looks at its notes keeps the first few only.
constexpr size_t kMaxNotes = 64;
thread_local std::vector<Note> t_notes;
std::atomic<unsigned long> g_total{0};

// Converting an error is the last step before Xlib hands it to the process's handler: answering
// False here ends it as a note instead. An extension's own conversion is not needed: nobody
// reads more of the error than Xlib filled in already.
Bool NoteError(Display*, XErrorEvent* error, xError*)
{
    if (t_notes.size() < kMaxNotes) t_notes.push_back(Note{error->resourceid, error->error_code});
    ++g_total;
    return False;
}

} // namespace

bool Catch(Display* display)
{
    if (!display) return false;
    for (int code = 1; code < 256; ++code) XESetWireToError(display, code, &NoteError);
    return true;
}

Display* OpenDisplay(const char* name)
{
    // Several threads of the process call Xlib (the painters, the host), each on its own display.
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });
    Display* display = XOpenDisplay(name);
    Catch(display);
    return display;
}

void Clear() { t_notes.clear(); }

size_t Count() { return t_notes.size(); }

int Take(XID resource)
{
    int code = 0;
    for (auto it = t_notes.begin(); it != t_notes.end();) {
        if (it->resource != resource) {
            ++it;
            continue;
        }
        if (!code) code = it->code;
        it = t_notes.erase(it);
    }
    return code;
}

unsigned long Total() { return g_total.load(); }

} // namespace xerrors
