// Round trip of a synchronous binder transaction (empty, and carrying
// 1 KiB each way) next to a plain Unix-socket ping-pong of the same sizes,
// with every process pinned to one CPU and unpinned.
//
//   binder_bench [ITERATIONS [ROUNDS]]
//
// Each figure is measured ROUNDS times (binder and socket alternating) and
// the round with the lowest median is shown, which keeps the comparison
// fair on a machine that other work shares.
#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <binder_testing/PrivateBinderd.h>

#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace android;

namespace {

constexpr uint32_t kEcho = 1;

double nowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

struct Stats {
    double meanUs;
    double medianUs;
};

Stats stats(std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    std::sort(v.begin(), v.end());
    return Stats{sum / v.size(), v[v.size() / 2]};
}

class Echo : public BBinder {
protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != kEcho) return BBinder::onTransact(code, data, reply, flags);
        if (data.dataSize() > 0) reply->write(data.data(), data.dataSize());
        return NO_ERROR;
    }
};

bool recvAll(int fd, void* b, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(b);
    while (n > 0) {
        const ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool sendAll(int fd, const void* b, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(b);
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Answers each framed message on fd with the same frame until the peer
// closes; runs in a child and never returns.
[[noreturn]] void echoFrames(int fd, size_t payload) {
    std::vector<uint8_t> buf(8 + payload);
    for (;;) {
        uint32_t h[2];
        if (!recvAll(fd, h, 8)) _exit(0);
        if (h[0] > 0 && !recvAll(fd, buf.data() + 8, h[0])) _exit(0);
        memcpy(buf.data(), h, 8);
        if (!sendAll(fd, buf.data(), 8 + h[0])) _exit(0);
    }
}

// Times framed round trips on fd, after a tenth as many for warm-up.
Stats timeFrames(int fd, size_t payload, int iterations) {
    std::vector<uint8_t> msg(8 + payload, 0x5a), in(8 + payload);
    const uint32_t h[2] = {static_cast<uint32_t>(payload), 1};
    memcpy(msg.data(), h, 8);
    std::vector<double> t;
    t.reserve(iterations);
    for (int i = -iterations / 10; i < iterations; ++i) {
        const double t0 = nowUs();
        sendAll(fd, msg.data(), msg.size());
        recvAll(fd, in.data(), in.size());
        if (i >= 0) t.push_back(nowUs() - t0);
    }
    return stats(t);
}

// A framed message each way: 8-byte header (size, command), then the payload.
Stats rawPingPong(size_t payload, int iterations) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    const pid_t child = fork();
    if (child == 0) {
        close(sv[0]);
        echoFrames(sv[1], payload);
    }
    close(sv[1]);
    const Stats r = timeFrames(sv[0], payload, iterations);
    close(sv[0]);
    waitpid(child, nullptr, 0);
    return r;
}

// The floor of any relay design: the same framed ping-pong through a third
// process that only forwards bytes (epoll, no parsing), as the daemon sits
// between two binder processes.
Stats relayPingPong(size_t payload, int iterations) {
    int a[2], b[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a);
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b);
    const pid_t echo = fork();
    if (echo == 0) {
        close(a[0]);
        close(a[1]);
        close(b[0]);
        echoFrames(b[1], payload);
    }
    const pid_t relay = fork();
    if (relay == 0) {
        close(a[0]);
        close(b[1]);
        const int ep = epoll_create1(0);
        for (int fd : {a[1], b[0]}) {
            struct epoll_event ev = {};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        }
        std::vector<uint8_t> buf(65536);
        for (;;) {
            struct epoll_event evs[4];
            const int n = epoll_wait(ep, evs, 4, -1);
            for (int i = 0; i < n; ++i) {
                const int fd = evs[i].data.fd;
                const ssize_t r = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
                if (r == 0) _exit(0);
                if (r > 0 && !sendAll(fd == a[1] ? b[0] : a[1], buf.data(), static_cast<size_t>(r))) _exit(0);
            }
        }
    }
    close(a[1]);
    close(b[0]);
    close(b[1]);
    const Stats r = timeFrames(a[0], payload, iterations);
    close(a[0]);
    waitpid(relay, nullptr, 0);
    waitpid(echo, nullptr, 0);
    return r;
}

Stats binderRoundTrip(const sp<IBinder>& b, size_t payload, int iterations) {
    std::vector<uint8_t> block(payload, 0x5a);
    std::vector<double> t;
    t.reserve(iterations);
    for (int i = -iterations / 10; i < iterations; ++i) {
        Parcel data, reply;
        if (payload > 0) data.write(block.data(), block.size());
        const double t0 = nowUs();
        const status_t err = b->transact(kEcho, data, &reply);
        const double dt = nowUs() - t0;
        if (err != NO_ERROR || reply.dataSize() != payload) {
            fprintf(stderr, "transaction failed: %d\n", err);
            exit(1);
        }
        if (i >= 0) t.push_back(dt);
    }
    return stats(t);
}

// One phase in a process of its own, so each has a fresh daemon and server
// that inherit its CPU affinity.
Stats best(const Stats& a, const Stats& b) { return b.medianUs < a.medianUs ? b : a; }

void phase(bool pinned, int iterations, int rounds) {
    if (pinned) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        sched_setaffinity(0, sizeof(set), &set);
    }
    binder_testing::PrivateBinderd daemon(5000);
    const pid_t server = fork();
    if (server == 0) {
        sp<Echo> echo = new Echo();
        defaultServiceManager()->addService(String16("bench.echo"), echo);
        ProcessState::self()->startThreadPool();
        IPCThreadState::self()->joinThreadPool();
        _exit(0);
    }
    const sp<IBinder> b = defaultServiceManager()->getService(String16("bench.echo"));
    if (b == nullptr) {
        fprintf(stderr, "no bench service\n");
        exit(1);
    }
    const char* mode = pinned ? "pinned to CPU 0" : "unpinned";
    {
        // The daemon alone: a ping of the context manager (handle 0).
        const sp<IBinder> sm = ProcessState::self()->getContextObject(nullptr);
        std::vector<double> t;
        for (int i = -iterations / 10; i < iterations; ++i) {
            Parcel data, reply;
            const double t0 = nowUs();
            sm->transact(IBinder::PING_TRANSACTION, data, &reply);
            if (i >= 0) t.push_back(nowUs() - t0);
        }
        const Stats ps = stats(t);
        printf("%-16s daemon ping       mean %7.2f us median %7.2f us\n", mode, ps.meanUs, ps.medianUs);
    }
    for (size_t payload : {static_cast<size_t>(0), static_cast<size_t>(1024)}) {
        Stats bs = binderRoundTrip(b, payload, iterations);
        Stats rs = rawPingPong(payload, iterations);
        Stats ls = relayPingPong(payload, iterations);
        for (int r = 1; r < rounds; ++r) {
            bs = best(bs, binderRoundTrip(b, payload, iterations));
            rs = best(rs, rawPingPong(payload, iterations));
            ls = best(ls, relayPingPong(payload, iterations));
        }
        printf("%-16s %5zu B   binder mean %7.2f us median %7.2f us   socket mean %7.2f us median %7.2f us   ratio %.2f (median %.2f)\n",
               mode, payload, bs.meanUs, bs.medianUs, rs.meanUs, rs.medianUs, bs.meanUs / rs.meanUs,
               bs.medianUs / rs.medianUs);
        printf("%-16s %5zu B   bare relay (3 processes, forwarding only) mean %7.2f us median %7.2f us\n",
               mode, payload, ls.meanUs, ls.medianUs);
        fflush(stdout);
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    printf("round trips: %d per figure (after %d warm-up), best of %d rounds\n", iterations,
           iterations / 10, rounds);
    for (bool pinned : {true, false}) {
        fflush(stdout);
        const pid_t p = fork();
        if (p == 0) {
            phase(pinned, iterations, rounds);
            _exit(0);
        }
        int st = 0;
        waitpid(p, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return 1;
    }
    return 0;
}
