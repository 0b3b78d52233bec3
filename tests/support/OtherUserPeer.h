// A peer of another user for the launcher sockets: as root, a forked child switched to `nobody`
// stands for it. Elsewhere the tests that need it skip, saying why.
#pragma once

#include "LauncherFrame.h"

#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vyntest {

class OtherUser {
public:
    static bool Available(std::string* why)
    {
        if (geteuid() != 0) {
            *why = "needs root to run a child as another user";
            return false;
        }
        if (!getpwnam("nobody")) {
            *why = "no user nobody";
            return false;
        }
        return true;
    }
    static uid_t Uid() { return getpwnam("nobody")->pw_uid; }
    static gid_t Gid() { return getpwnam("nobody")->pw_gid; }

    // In a forked child: leaves root for `nobody`, groups included; false when it cannot.
    static bool Become(uid_t uid, gid_t gid) { return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0; }
};

// What became of a frame sent as the other user.
enum class OtherUserSend {
    Closed = 0,      // the listener closed the connection without an ack
    NoSwitch = 2,    // the child could not become the other user
    NoConnect = 3,   // the child could not connect
    Answered = 4,    // an ack came back
    ChildLost = 5,   // the child did not end normally
};

// Forks a child that, as the other user, connects to the socket at `path`, sends `frame` and
// waits for an answer. The socket and its folders must let the other user in: the uid check is
// what stands then.
inline OtherUserSend SendAsOtherUser(const std::string& path, const LauncherFrame& frame)
{
    // The child makes no allocation: the packet and the address are ready before the fork.
    const auto packet = encodeLauncherFrame(frame);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return OtherUserSend::NoConnect;
    path.copy(address.sun_path, path.size());
    const uid_t uid = OtherUser::Uid();
    const gid_t gid = OtherUser::Gid();
    const pid_t child = fork();
    if (child < 0) return OtherUserSend::ChildLost;
    if (child == 0) {
        if (!OtherUser::Become(uid, gid)) _exit(static_cast<int>(OtherUserSend::NoSwitch));
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            _exit(static_cast<int>(OtherUserSend::NoConnect));
        send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        char answer[64];
        _exit(static_cast<int>(recv(fd, answer, sizeof(answer), 0) <= 0 ? OtherUserSend::Closed : OtherUserSend::Answered));
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return OtherUserSend::ChildLost;
    return static_cast<OtherUserSend>(WEXITSTATUS(status));
}

} // namespace vyntest
