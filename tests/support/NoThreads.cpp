// Linked into the test programs labelled nothreads, which the thread-sanitized build skips since
// it can find nothing in a program of one thread. The executable's own pthread_create comes
// before the C library's for every caller, so a thread started after all stops the program with
// a message instead of quietly going unchecked.
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
{
    const char message[] =
        "This test program is labelled nothreads but started a thread: drop NOTHREADS from its "
        "vyn_test() so that ThreadSanitizer runs it.\n";
    (void)!write(STDERR_FILENO, message, std::strlen(message));
    std::abort();
}
