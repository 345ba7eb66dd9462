// What hostile or careless peers can make binderd hold: its memory after
// short-lived processes published many objects and died, under many
// service waits on long names, while peers flood it with requests and never
// read the replies; and its ping time under a flood of waits.
//
//   binderd_memory_bench [PROCESSES [OBJECTS]]   (default 100 x 32768)
//
// Peers speak the daemon's wire protocol directly, as a hostile one would.
#include <binder_testing/PrivateBinderd.h>

#include "binder_wire.h"

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace binderwire;

namespace {

std::string gPath;
pid_t gDaemonPid;

double nowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// VmRSS and VmHWM of the daemon, in MiB.
void memory(double* rss, double* peak) {
    *rss = *peak = 0;
    FILE* f = fopen(("/proc/" + std::to_string(gDaemonPid) + "/status").c_str(), "r");
    if (f == nullptr) return;
    char line[256];
    while (fgets(line, sizeof(line), f) != nullptr) {
        long kb;
        if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) *rss = kb / 1024.0;
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) *peak = kb / 1024.0;
    }
    fclose(f);
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    const size_t at = b.size();
    b.resize(at + 4);
    memcpy(&b[at], &v, 4);
}

void putStr16(std::vector<uint8_t>& b, const std::string& s) {
    put32(b, static_cast<uint32_t>(s.size()));
    const size_t at = b.size();
    b.resize(at + (((s.size() + 1) * 2 + 3) & ~static_cast<size_t>(3)), 0);
    for (size_t i = 0; i < s.size(); ++i) b[at + 2 * i] = static_cast<uint8_t>(s[i]);
}

class Raw {
public:
    Raw() {
        mFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, gPath.c_str());
        if (connect(mFd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(mFd);
            mFd = -1;
        }
    }
    ~Raw() {
        if (mFd >= 0) close(mFd);
    }
    bool ok() const { return mFd >= 0; }
    bool send(uint32_t cmd, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> m;
        put32(m, static_cast<uint32_t>(payload.size()));
        put32(m, cmd);
        m.insert(m.end(), payload.begin(), payload.end());
        size_t done = 0;
        while (done < m.size()) {
            const ssize_t w = ::send(mFd, m.data() + done, m.size() - done, MSG_NOSIGNAL);
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
        }
        return true;
    }
    bool read(uint32_t* cmd, std::vector<uint8_t>* payload, int timeoutMs = 10000) {
        uint32_t h[2];
        if (!readAll(h, 8, timeoutMs)) return false;
        *cmd = h[1];
        payload->resize(h[0]);
        return readAll(payload->data(), h[0], timeoutMs);
    }
    // A process: returns its id.
    uint32_t helloProcess() {
        std::vector<uint8_t> p;
        put32(p, kProtocolVersion);
        put32(p, 0);
        uint32_t cmd = 0;
        std::vector<uint8_t> r;
        if (!send(BC_HELLO_PROCESS, p) || !read(&cmd, &r) || cmd != BR_WELCOME || r.size() != 4) return 0;
        uint32_t id;
        memcpy(&id, r.data(), 4);
        return id;
    }
    bool helloThread(uint32_t proc) {
        std::vector<uint8_t> p;
        put32(p, kProtocolVersion);
        put32(p, proc);
        put32(p, 0);
        return send(BC_HELLO_THREAD, p);
    }
    // A call to the service manager; `obj` is the offset of one object in data.
    bool callSm(uint32_t code, const std::vector<uint8_t>& data, int obj = -1) {
        std::vector<uint8_t> p;
        put32(p, 0);
        put32(p, code);
        put32(p, 0);
        put32(p, static_cast<uint32_t>(data.size()));
        put32(p, obj >= 0 ? 1 : 0);
        p.insert(p.end(), data.begin(), data.end());
        if (obj >= 0) put32(p, static_cast<uint32_t>(obj));
        return send(BC_TRANSACTION, p);
    }

private:
    bool readAll(void* buf, size_t n, int timeoutMs) {
        uint8_t* b = static_cast<uint8_t*>(buf);
        while (n > 0) {
            struct pollfd p = {mFd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) != 1) return false;
            const ssize_t r = recv(mFd, b, n, 0);
            if (r <= 0) return false;
            b += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    int mFd;
};

std::vector<uint8_t> smHeader() {
    std::vector<uint8_t> d;
    put32(d, 0x100);
    putStr16(d, kSmDescriptor);
    return d;
}

// An addService request publishing local object `k` under `name`; *at is
// where its binder object stands in the data.
std::vector<uint8_t> addServiceRequest(const std::string& name, uint32_t k, int* at) {
    std::vector<uint8_t> d = smHeader();
    putStr16(d, name);
    *at = static_cast<int>(d.size());
    put32(d, kTypeBinder);
    put32(d, 0x17f);
    put32(d, k);
    put32(d, k);
    put32(d, 0);
    return d;
}

// Median ping round trip to the service manager, in microseconds.
double pingUs(int n = 2000) {
    Raw proc, t;
    const uint32_t id = proc.helloProcess();
    if (id == 0 || !t.helloThread(id)) return -1;
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
        const double t0 = nowUs();
        uint32_t cmd;
        std::vector<uint8_t> r;
        if (!t.callSm(0x5f504e47, {}) || !t.read(&cmd, &r)) return -1;
        v.push_back(nowUs() - t0);
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* what) {
    double rss, peak;
    memory(&rss, &peak);
    printf("%-58s rss %8.1f MiB  peak %8.1f MiB\n", what, rss, peak);
}

// Short-lived processes that each publish `objects` objects, then die.
void deadPublishers(int processes, int objects) {
    for (int p = 0; p < processes; ++p) {
        Raw proc, t;
        const uint32_t id = proc.helloProcess();
        if (id == 0 || !t.helloThread(id)) return;
        for (int k = 1; k <= objects; ++k) {
            int at = 0;
            const std::vector<uint8_t> d = addServiceRequest(
                "bench." + std::to_string(p) + "." + std::to_string(k), static_cast<uint32_t>(k), &at);
            if (!t.callSm(kSmAddService, d, at)) return;
            if (k % 256 == 0 || k == objects) {  // keep the replies flowing
                for (int i = (k % 256 == 0 ? 256 : k % 256); i > 0; --i) {
                    uint32_t cmd;
                    std::vector<uint8_t> r;
                    if (!t.read(&cmd, &r)) return;
                }
            }
        }
    }
}

// `threads` threads of one process each wait for a name of `length` characters.
void longWaits(int threads, size_t length) {
    Raw proc;
    const uint32_t id = proc.helloProcess();
    std::vector<Raw> ts(static_cast<size_t>(threads));
    const std::string name(length, 'w');
    for (Raw& t : ts) {
        if (!t.ok() || !t.helloThread(id)) break;
        std::vector<uint8_t> d = smHeader();
        putStr16(d, name);
        put32(d, 600000);
        t.callSm(kSmGetService, d);
    }
    usleep(500000);
    report("  while 1,000 threads wait on 100,000-character names");
}

// One thread asks to wait for many names at once.
void manyWaits(int waits) {
    Raw proc, t;
    const uint32_t id = proc.helloProcess();
    if (id == 0 || !t.helloThread(id)) return;
    for (int i = 0; i < waits; ++i) {
        std::vector<uint8_t> d = smHeader();
        putStr16(d, "wait." + std::to_string(i));
        put32(d, 600000);
        if (!t.callSm(kSmGetService, d)) break;
    }
    usleep(500000);
    printf("%-58s ping %6.1f us\n", "  while one thread asked for 200,000 waits", pingUs());
    report("  while one thread asked for 200,000 waits");
}

// Processes that flood the daemon with requests and never read a reply.
void nonReaders(int peers) {
    // Long names make long listing replies.
    {
        Raw proc, t;
        const uint32_t id = proc.helloProcess();
        t.helloThread(id);
        for (int k = 1; k <= 64; ++k) {
            int at = 0;
            const std::vector<uint8_t> d =
                addServiceRequest(std::string(100, 'a') + std::to_string(k), static_cast<uint32_t>(k), &at);
            t.callSm(kSmAddService, d, at);
            uint32_t cmd;
            std::vector<uint8_t> r;
            t.read(&cmd, &r);
        }
        std::vector<std::thread> flood;
        double worst = 0;
        for (int i = 0; i < peers; ++i) {
            flood.emplace_back([] {
                Raw proc2, t2;
                const uint32_t id2 = proc2.helloProcess();
                if (id2 == 0 || !t2.helloThread(id2)) return;
                std::vector<uint8_t> d = smHeader();
                put32(d, 0);
                const double end = nowUs() + 8e6;
                // Until the daemon lets this peer go, or 8 s.
                while (nowUs() < end && t2.callSm(kSmListServices, d)) {
                }
            });
        }
        for (int i = 0; i < 80; ++i) {
            usleep(100000);
            double rss, peak;
            memory(&rss, &peak);
            worst = std::max(worst, rss);
        }
        for (std::thread& th : flood) th.join();
        printf("%-58s rss at most %8.1f MiB\n", "  while 8 peers flood requests and read nothing", worst);
        // These names live as long as this process; it goes with the block.
    }
    usleep(300000);
    report("  after the flooding peers are gone");
}

}  // namespace

int main(int argc, char** argv) {
    const int processes = argc > 1 ? atoi(argv[1]) : 100;
    const int objects = argc > 2 ? atoi(argv[2]) : 32768;
    // Room for a thousand waiting threads, in this process and the daemon.
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &rl);
    binder_testing::PrivateBinderd daemon(200);
    gPath = daemon.socketPath();
    gDaemonPid = daemon.pid();

    printf("binderd memory under hostile peers\n");
    printf("%-58s ping %6.1f us\n", "  idle", pingUs());
    report("  idle");
    deadPublishers(processes, objects);
    char what[128];
    snprintf(what, sizeof(what), "  after %d processes published %d objects each, died", processes, objects);
    report(what);
    longWaits(1000, 100000);
    report("  after the waiting threads are gone");
    manyWaits(200000);
    nonReaders(8);
    printf("%-58s ping %6.1f us\n", "  at the end", pingUs());
    return 0;
}
