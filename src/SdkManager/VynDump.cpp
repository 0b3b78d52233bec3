#include "VynDump.h"

#include "CommonUtil/QzCLogUtil.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace XV_SDK {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kStackBytes = 8192;

// State the handler reads: fixed storage, filled before the handler is installed.
char g_path[4096];
struct sigaction g_old[kSignalCount];
stack_t g_oldStack;
// The alternate stack of the thread that installed the handler. Fixed storage: initSdk and
// releaseSdk may run on different threads, and a thread's alternate stack can only be changed by
// that thread, so the installer may keep pointing at it after the release.
alignas(16) char g_stack[65536];
bool g_stackSet = false;
pthread_t g_stackThread;

void Put(int fd, const char* text) { (void)!write(fd, text, strlen(text)); }

void PutHex(int fd, const char* label, unsigned long long value)
{
    char buffer[64];
    size_t n = 0;
    for (const char* p = label; *p && n < 40; ++p) buffer[n++] = *p;
    buffer[n++] = '0';
    buffer[n++] = 'x';
    for (int shift = 60; shift >= 0; shift -= 4) buffer[n++] = "0123456789abcdef"[(value >> shift) & 0xf];
    buffer[n++] = '\n';
    (void)!write(fd, buffer, n);
}

int IndexOf(int signal)
{
    for (size_t i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == signal) return static_cast<int>(i);
    return -1;
}

void OnCrash(int signal, siginfo_t* info, void* context)
{
    const int index = IndexOf(signal);
    int fd = open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        PutHex(fd, "signal ", static_cast<unsigned long long>(signal));
        PutHex(fd, "address ", reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr));
        unsigned long long sp = 0;
#if defined(__x86_64__)
        if (context) {
            static const char* const kNames[NGREG] = {"r8 ",  "r9 ",  "r10 ", "r11 ",    "r12 ",    "r13 ",  "r14 ",
                                                      "r15 ", "rdi ", "rsi ", "rbp ",    "rbx ",    "rdx ",  "rax ",
                                                      "rcx ", "rsp ", "rip ", "eflags ", "csgsfs ", "err ",  "trapno ",
                                                      "oldmask ", "cr2 "};
            const auto* uc = static_cast<const ucontext_t*>(context);
            for (int i = 0; i < NGREG; ++i)
                PutHex(fd, kNames[i], static_cast<unsigned long long>(uc->uc_mcontext.gregs[i]));
            sp = static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RSP]);
        }
#else
        (void)context;
#endif
        Put(fd, "stack\n");
        // The kernel reports EFAULT for an unmapped stack page instead of faulting here; the raw
        // call also keeps a sanitizer's write check off the crashed frames' bytes.
        if (sp) (void)syscall(SYS_write, fd, reinterpret_cast<const void*>(sp), kStackBytes);
        Put(fd, "\nmaps\n");
        int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (maps >= 0) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(maps, buffer, sizeof(buffer))) > 0) (void)!write(fd, buffer, static_cast<size_t>(n));
            close(maps);
        }
        close(fd);
    }
    // The previous action handles the signal raised again (by default: the process dies of it).
    if (index >= 0) sigaction(signal, &g_old[index], nullptr);
    raise(signal);
}

} // namespace

VynDump::~VynDump() { Uninstall(); }

std::string VynDump::DumpPath() const { return m_installed ? std::string(g_path) : std::string(); }

bool VynDump::Install(const std::string& folder)
{
    if (m_installed) return true;
    unsigned char random[8] = {};
    if (getrandom(random, sizeof(random), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(random)))
        std::memset(random, 0, sizeof(random));
    char name[64];
    std::snprintf(name, sizeof(name), "crash-%d-%02x%02x%02x%02x%02x%02x%02x%02x.dmp", static_cast<int>(getpid()),
                  random[0], random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path += name;
    if (path.size() >= sizeof(g_path)) {
        QZLOG("VynDump: dump path too long.\n");
        return false;
    }
    std::memcpy(g_path, path.c_str(), path.size() + 1);

    // A thread that has an alternate stack already (the host's, a sanitizer's, or ours from an
    // earlier start on it) keeps it.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) &&
        static_cast<size_t>(SIGSTKSZ) <= sizeof(g_stack)) {
        stack_t stack{};
        stack.ss_sp = g_stack;
        stack.ss_size = sizeof(g_stack);
        g_stackSet = sigaltstack(&stack, &g_oldStack) == 0;
        g_stackThread = pthread_self();
    }
    for (size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = &OnCrash;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(kSignals[i], &action, &g_old[i]);
    }
    m_installed = true;
    QZLOG("VynDump: crash dumps go to %s.\n", g_path);
    return true;
}

void VynDump::Uninstall()
{
    if (!m_installed) return;
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_old[i], nullptr);
    // Only the installing thread can take its alternate stack back.
    if (g_stackSet && pthread_equal(g_stackThread, pthread_self())) {
        sigaltstack(&g_oldStack, nullptr);
        g_stackSet = false;
    }
    m_installed = false;
}

} // namespace XV_SDK
