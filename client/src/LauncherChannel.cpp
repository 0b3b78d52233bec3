/*
 * Carries launcher frames between processes of one user over Unix sequenced-packet sockets. On the
 * receiving side listen() binds a path and starts a thread in run(), which accepts one connection
 * after another; serve() checks the peer's uid, decodes each packet, has dispatch() call the
 * handler and sends its result back as an ack. On the sending side the static send() opens a new
 * connection for each call and waits for the matching ack. m_lock guards the two callbacks, and a
 * byte in the wake pipe lets close() end the thread's waits.
 */
#include "LauncherChannel.h"

#include <QString>
#include <QtDebug>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Packets are read into a buffer longer than a frame, so a longer one shows its size.
constexpr size_t kReadSize = 64;

// Reads errno itself, so callers log before any clean-up call that could change it.
void Warn(const char* what, const std::string& path)
{
    qWarning().noquote() << "LauncherChannel:" << what << QString::fromStdString(path) << std::strerror(errno);
}

bool Address(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The terminating null has to fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 are refused.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The uid of the process at the other end; -1 when it cannot be told.
long PeerUid(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // The kernel records these credentials, so the peer cannot state a uid of its own choosing.
    // The -1 fails the callers' comparison with geteuid().
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
    return static_cast<long>(credentials.uid);
}

// Waits until `fd` is readable; false on the time-out, or when `wake` (if any) fires first.
bool WaitReadable(int fd, int wake, std::chrono::milliseconds timeout)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // A fixed end keeps interrupted polls from stretching the wait: a signal 2000 ms into a 5000
    // ms wait leaves about 3000 ms for the next poll.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        const int rc = poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        // Tested before the data, so closing the channel wins over a frame that is already
        // waiting.
        if (wake >= 0 && fds[1].revents) return false;
        // A hang-up or socket error also ends up here; the recv() that follows reports it as 0 or
        // -1.
        return true;
    }
}

bool SendPacket(int fd, const LauncherFrame& frame)
{
    const auto bytes = encodeLauncherFrame(frame);
    ssize_t n;
    do {
        // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE, which ends the
        // process by default.
        n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes.size());
}

// The packet's size as it was sent (MSG_TRUNC), 0 at the end, -1 on an error.
ssize_t ReceivePacket(int fd, uint8_t* buffer)
{
    ssize_t n;
    do {
        // A packet of 100 bytes stores only 64 but returns 100, so the decoders refuse it by its
        // size before they look at the buffer.
        n = recv(fd, buffer, kReadSize, MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

std::string LauncherChannel::runtimeDir()
{
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
    const std::string dir = "/tmp/runtime-" + std::to_string(geteuid());
    // An existing entry is accepted here only because the check below decides whether it can be
    // used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        Warn("cannot create the runtime folder", dir);
        return std::string();
    }
    // Someone else's folder in /tmp could hand our messages to them.
    struct stat st{};
    // lstat() does not follow a symbolic link, so a link fails the folder test. The mask 077
    // covers group and others: 0700 passes, while 0750 leaves 050 and is refused.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        qWarning().noquote() << "LauncherChannel: the runtime folder is not this user's own:" << QString::fromStdString(dir);
        return std::string();
    }
    return dir;
}

std::string LauncherChannel::socketPath(const char* name)
{
    const std::string dir = runtimeDir();
    // An empty path is refused by Address(), so listen() then fails and send() reports NotFound.
    return dir.empty() ? std::string() : dir + "/" + name;
}

bool LauncherChannel::listen(const std::string& path, Handler handler, Observer observer)
{
    // Joins the thread of an earlier listen(); assigning to m_thread while it is still joinable
    // would terminate the program.
    close();
    sockaddr_un address;
    if (!Address(path, address)) {
        qWarning().noquote() << "LauncherChannel: no usable socket path:" << QString::fromStdString(path);
        return false;
    }
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            qWarning().noquote() << "LauncherChannel: not a socket, left alone:" << QString::fromStdString(path);
            return false;
        }
        // A socket left by an ended process is replaced; a live one is another instance's.
        if (send(path, LauncherFrame{}, std::chrono::milliseconds(0)).status != SendStatus::NotFound) {
            // The zero time-out makes send() stop after connecting. Any status but NotFound means
            // a process holds the socket, so its path must stay.
            qWarning().noquote() << "LauncherChannel: another process listens on" << QString::fromStdString(path);
            return false;
        }
        // bind() fails on a path that exists, even when nobody listens there any more.
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Warn("cannot create a socket for", path);
        return false;
    }
    // The order matters: chmod() comes before ::listen(), so the mode is already owner-only when
    // the first connection becomes possible. The inode can be read only once bind() has made the
    // file, and the pipe comes last so that an earlier failure leaves no pipe to close.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 8) != 0 || lstat(path.c_str(), &st) != 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
        Warn("cannot listen on", path);
        ::close(fd);
        return false;
    }
    m_path = path;
    m_listenFd = fd;
    // Lets close() tell this socket from one that another process has since put at the same path.
    m_inode = st.st_ino;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_handler = std::move(handler);
        m_observer = std::move(observer);
    }
    // Started last, because run() reads the descriptors without a lock and the first frame may
    // arrive at once.
    m_thread = std::thread(&LauncherChannel::run, this);
    return true;
}

// May be called while the thread runs. A frame already being dispatched finishes with the handler
// it copied.
void LauncherChannel::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_handler = std::move(handler);
}

// The handler and the observer must not call this, nor listen(), which calls it: they run on the
// thread that is joined here.
void LauncherChannel::close()
{
    if (!m_thread.joinable()) return;
    const char stop = 1;
    // The byte is never read back, so the pipe stays readable and ends first the wait in serve()
    // and then the one in run().
    while (::write(m_wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
    // Only our own socket goes: another instance may have replaced it meanwhile.
    struct stat st{};
    if (lstat(m_path.c_str(), &st) == 0 && st.st_ino == m_inode) unlink(m_path.c_str());
    ::close(m_listenFd);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_listenFd = m_wake[0] = m_wake[1] = -1;
}

void LauncherChannel::run()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int rc = poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || fds[1].revents) return;
        const int connection = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // The client may have gone again before it was accepted; polling simply resumes.
        if (connection < 0) continue;
        // Served on this same thread, so later connections wait in the backlog and handler calls
        // never overlap.
        serve(connection);
        ::close(connection);
    }
}

void LauncherChannel::serve(int connection)
{
    const long uid = PeerUid(connection);
    if (uid != static_cast<long>(geteuid())) {
        qWarning().noquote() << "LauncherChannel: refused a peer of another user, uid" << uid << "on"
                             << QString::fromStdString(m_path);
        notify(Event::Refused, uid);
        return;
    }
    uint8_t buffer[kReadSize];
    // A connection may carry several frames, and each gets a fresh kFrameWait. Silence, the peer's
    // close or the wake pipe ends the loop.
    while (WaitReadable(connection, m_wake[0], kFrameWait)) {
        const ssize_t size = ReceivePacket(connection, buffer);
        // Zero is the ordinary end of a connection, and also what the probe in listen() looks like
        // from this side, as it connects and leaves without sending.
        if (size <= 0) return;
        LauncherFrame frame;
        if (!decodeLauncherFrame(buffer, static_cast<size_t>(size), frame)) {
            qWarning().noquote() << "LauncherChannel: dropped a packet of" << size << "bytes, a frame has"
                                 << kLauncherFrameSize;
            notify(Event::BadFrame, static_cast<long>(size));
            return;
        }
        // The handler runs to its end before the ack goes out, so a slow one uses up the sender's
        // time-out.
        if (!SendPacket(connection, ackFrame(frame.message, dispatch(frame)))) return;
    }
}

LauncherAck LauncherChannel::dispatch(const LauncherFrame& frame)
{
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Copied under the lock but called outside it, so a handler can call setHandler() without
        // blocking on itself.
        handler = m_handler;
    }
    // Without a handler the frame is still acked, as not handled and with result 0.
    return handler ? handler(frame) : LauncherAck();
}

void LauncherChannel::notify(Event event, long detail)
{
    Observer observer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        observer = m_observer;
    }
    if (observer) observer(event, detail);
}

LauncherChannel::SendResult LauncherChannel::send(const std::string& path, const LauncherFrame& frame,
                                                  std::chrono::milliseconds timeout)
{
    // Starts as NotFound and is changed as the steps succeed, so each early return carries the
    // status reached so far.
    SendResult result;
    sockaddr_un address;
    if (!Address(path, address)) return result;
    // Non-blocking, so that connect() returns EAGAIN on a full backlog instead of waiting for a
    // place in it.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return result;
    // Closes the socket on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // A full backlog: someone is there but does not take us now.
        if (errno == EAGAIN) result.status = SendStatus::NoAck;
        return result;
    }
    // Checked before anything is written, so another user's listener never sees the frame.
    const long uid = PeerUid(fd);
    if (uid != static_cast<long>(geteuid())) {
        qWarning().noquote() << "LauncherChannel: the listener on" << QString::fromStdString(path)
                             << "belongs to another user, uid" << uid << "; nothing sent";
        result.status = SendStatus::WrongPeer;
        return result;
    }
    result.status = SendStatus::NoAck;
    if (timeout.count() == 0) return result;  // only asked whether somebody listens
    if (!SendPacket(fd, frame)) return result;
    uint8_t buffer[kReadSize];
    // Without a wake descriptor only the socket is polled; closing a channel does not cut this
    // wait short.
    if (!WaitReadable(fd, -1, timeout)) {
        qWarning().noquote() << "LauncherChannel: no ack for message" << frame.message << "from"
                             << QString::fromStdString(path) << "within" << timeout.count() << "ms";
        return result;
    }
    const ssize_t size = ReceivePacket(fd, buffer);
    // The ack must repeat the message number that was sent. result.ack keeps its defaults when the
    // packet is refused.
    if (size <= 0 || !decodeLauncherAck(buffer, static_cast<size_t>(size), frame.message, result.ack)) {
        qWarning().noquote() << "LauncherChannel: no valid ack for message" << frame.message << "from"
                             << QString::fromStdString(path);
        return result;
    }
    result.status = SendStatus::Acked;
    return result;
}
