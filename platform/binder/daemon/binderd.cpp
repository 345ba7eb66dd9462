// binderd: plays the binder driver and the context manager for the
// processes of one set. Each process keeps a process connection (its life
// here) and one connection per thread that uses binder. Transactions are
// relayed between threads with the driver's rules: a call into a process
// whose thread waits in an outgoing call of the same chain goes to that
// thread, everything else to the process's pool; binder objects in parcels
// are translated to the receiver's handles; the death of a process is
// reported to every process that asked to hear of one of its objects.
//
// Single-threaded, event-driven (epoll); a peer that sends a malformed
// message is disconnected and the rest are served on. What one peer can make
// the daemon hold is bounded: names, waits, queued bytes, and everything a
// process owned is freed when it goes.

#include "daemon.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace binderd;

namespace binderd {
volatile sig_atomic_t gStop = 0;
}

namespace {

void onSignal(int) { gStop = 1; }

// Whether a daemon answers on the path now.
bool daemonAnswers(const struct sockaddr_un& addr) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool up = connect(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return up;
}

bool parseUid(const char* s, uid_t* uid) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(s, &end, 10);
    if (end == s || *end != '\0' || errno != 0 || v >= static_cast<unsigned long>(static_cast<uid_t>(-1)))
        return false;
    *uid = static_cast<uid_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = getenv("BINDER_SOCKET");
    if (path == nullptr || *path == '\0') path = "/dev/socket/binderd";
    int readyFd = -1;
    bool parentDeath = false;
    int cmdAt = -1;
    // Besides root and system, the daemon's own user may publish names: a
    // daemon run by a user serves that user's processes.
    std::set<uid_t> allowed = {geteuid()};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        uid_t uid;
        if (a == "-s" && i + 1 < argc) {
            path = argv[++i];
        } else if (a == "--ready-fd" && i + 1 < argc) {
            readyFd = atoi(argv[++i]);
        } else if (a == "--exit-with-parent") {
            parentDeath = true;
        } else if (a == "--allow-uid" && i + 1 < argc && parseUid(argv[i + 1], &uid)) {
            allowed.insert(uid);
            ++i;
        } else if (a == "--") {
            cmdAt = i + 1;
            break;
        } else {
            fprintf(stderr,
                    "usage: binderd [-s SOCKET] [--ready-fd FD] [--exit-with-parent] [--allow-uid UID]... "
                    "[-- COMMAND ARGS...]\n");
            return 2;
        }
    }
    if (parentDeath) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1) return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(addr.sun_path)) {
        fprintf(stderr, "binderd: socket path too long: %s\n", path);
        return 1;
    }
    strcpy(addr.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return 1;
    // A socket left by a daemon that is gone is taken over; one a live daemon
    // answers on is not.
    if (daemonAnswers(addr)) {
        fprintf(stderr, "binderd: a daemon already serves %s\n", path);
        return 1;
    }
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 128) != 0) {
        fprintf(stderr, "binderd: cannot listen on %s: %s\n", path, strerror(errno));
        return 1;
    }
    // What this daemon bound, so that it removes at exit only its own socket.
    struct stat mine = {};
    stat(path, &mine);
    chmod(path, 0666);
    if (readyFd >= 0) {
        const char one = '1';
        if (write(readyFd, &one, 1) != 1) {
            // the starter went away; serve anyway
        }
        close(readyFd);
    }
    pid_t child = 0;
    if (cmdAt > 0 && cmdAt < argc) {
        child = fork();
        if (child == 0) {
            close(fd);
            setenv("BINDER_SOCKET", path, 1);
            execvp(argv[cmdAt], argv + cmdAt);
            fprintf(stderr, "binderd: cannot run %s: %s\n", argv[cmdAt], strerror(errno));
            _exit(127);
        }
    }
    Daemon d(fd, std::move(allowed));
    const int rc = d.run(child);
    struct stat now;
    if (stat(path, &now) == 0 && now.st_dev == mine.st_dev && now.st_ino == mine.st_ino) unlink(path);
    return rc;
}
