/*
 * Runs a program inside a throw-away root and collects what it prints. The constructor lays out a
 * temporary directory; Start prepares the argument, environment and mount lists and forks, and the
 * child builds the new root before it executes the program. A reader thread appends the output to
 * output_ under mu_ and signals cv_, on which WaitForOutput and WaitExit wait. Commands reach the
 * program through the FIFO at pipe_path(), written either directly once the program blocks in its
 * open or by a spawned shell. Teardown goes in order: writers, program, reader thread, descriptor,
 * directory.
 */
#include "agent_sandbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

extern char** environ;

namespace atrtest {

const char kLoopStart[] = "######auto test loop start##########\n";

namespace {

using Clock = std::chrono::steady_clock;

struct RootEntry {
    std::string name;
    char kind;  // 'd' directory, 'l' symlink, 'f' other
    // Link text as readlink gave it, set for kind 'l' only; Start recreates the link from it.
    std::string link;
};

// Entries that cannot be examined are skipped, and an unreadable root gives an empty list.
std::vector<RootEntry> ListRoot() {
    std::vector<RootEntry> entries;
    DIR* d = opendir("/");
    if (!d) return entries;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Customer is left out because the child mounts the sandbox's own directory there, or
        // leaves it absent when options_.customer is false.
        if (name == "." || name == ".." || name == "Customer") continue;
        std::string path = "/" + name;
        struct stat st;
        // lstat does not follow links, so a /bin that points to usr/bin is recorded as a link and
        // not as a second directory.
        if (lstat(path.c_str(), &st) != 0) continue;
        RootEntry entry{name, 'f', ""};
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t n = readlink(path.c_str(), buf, sizeof(buf) - 1);
            if (n < 0) continue;
            entry.kind = 'l';
            entry.link.assign(buf, static_cast<size_t>(n));
        } else if (S_ISDIR(st.st_mode)) {
            entry.kind = 'd';
        }
        entries.push_back(entry);
    }
    closedir(d);
    return entries;
}

// remove() deletes a directory only when it is empty, so the walk has to visit contents first
// (FTW_DEPTH).
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Only async-signal-safe calls from here on: the parent may have threads.
[[noreturn]] void ChildFail(const char* what) {
    const char prefix[] = "sandbox: ";
    ssize_t ignored = write(2, prefix, sizeof(prefix) - 1);
    ignored = write(2, what, strlen(what));
    ignored = write(2, "\n", 1);
    (void)ignored;
    // _exit skips the exit handlers and stdio buffers that the child copied from the parent.
    _exit(127);
}

}  // namespace

std::string AtrunnerPath() {
#ifdef ATRUNNER_PATH
    return ATRUNNER_PATH;
#else
    return "atrunner";
#endif
}

bool AgentSandbox::Supported() {
    if (geteuid() != 0) return false;
    // The trial unshare runs in a child so that the caller keeps its own mount namespace. Root
    // alone is not enough, since a container can still refuse the call.
    pid_t p = fork();
    if (p == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int st = 0;
    waitpid(p, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

AgentSandbox::AgentSandbox(SandboxOptions options) : options_(std::move(options)) {
    if (options_.program.empty()) options_.program = AtrunnerPath();
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/atrsandbox.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // mkdtemp fills in the X's in place, hence the writable, terminated buffer. On failure dir_
    // stays empty, which Start and the destructor test for.
    if (mkdtemp(buf.data())) dir_ = buf.data();
    root_ = dir_ + "/root";
    customer_dir_ = dir_ + "/Customer";
    cmdline_file_ = dir_ + "/cmdline";
    mkdir(root_.c_str(), 0755);
    if (options_.customer) mkdir(customer_dir_.c_str(), 0755);
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // Start mounts it.
    std::ofstream(cmdline_file_) << options_.cmdline;
}

AgentSandbox::~AgentSandbox() {
    // A copy, because WaitShellWriter erases from writers_. Its timeout of 0 gives each writer one
    // check and then kills it.
    const std::vector<pid_t> writers = writers_;
    for (pid_t writer : writers) WaitShellWriter(writer, 0);
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        WaitExit(5000);
    }
    // The read loop still uses master_, so the join has to come before the close.
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
    // The child's mounts exist only in its own namespace, so root_ is an empty directory here and
    // the walk does not reach the machine's files.
    if (!dir_.empty()) nftw(dir_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool AgentSandbox::Start() {
    if (dir_.empty()) return false;
    int slave = -1;
    if (options_.output_pipe) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        master_ = fds[0];
        slave = fds[1];
    } else {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        std::string slave_name = ptsname(master_);
        slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return false;
        termios tio;
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);  // bytes as written, no CR added
        tcsetattr(slave, TCSANOW, &tio);
    }

    // Everything the child needs, prepared before fork.
    std::vector<RootEntry> entries = ListRoot();
    // Index i means the same entry in all three lists. A directory usr gives "/usr" and root_ +
    // "/usr"; a link bin to usr/bin gives the source "usr/bin".
    std::vector<std::string> sources, targets;
    for (const RootEntry& e : entries) {
        sources.push_back(e.kind == 'l' ? e.link : "/" + e.name);
        targets.push_back(root_ + "/" + e.name);
    }
    std::string proc_cmdline = root_ + "/proc/cmdline";
    std::string customer_target = root_ + "/Customer";
    std::vector<std::string> argv_s{options_.program};
    argv_s.insert(argv_s.end(), options_.args.begin(), options_.args.end());
    std::vector<char*> argv;
    // These pointers refer into argv_s, which must not change until execve has used them.
    for (auto& a : argv_s) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.push_back(*e);
    env_s.insert(env_s.end(), options_.env.begin(), options_.env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        setsid();
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        // The copies made by dup2 do not carry O_CLOEXEC, so 1 and 2 survive the exec while the
        // original descriptors close.
        dup2(slave, 1);
        dup2(slave, 2);
        if (unshare(CLONE_NEWNS) != 0) ChildFail("unshare");
        // A new namespace can still share mount events with the old one. Without this step the
        // mounts below could show up on the machine itself.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ChildFail("private");
        if (mount("tmpfs", root_.c_str(), "tmpfs", 0, "mode=0755") != 0) ChildFail("tmpfs");
        for (size_t i = 0; i < entries.size(); ++i) {
            const char* target = targets[i].c_str();
            switch (entries[i].kind) {
            case 'l':
                if (symlink(sources[i].c_str(), target) != 0) ChildFail("symlink");
                break;
            case 'd':
                // MS_REC brings along file systems mounted deeper down, such as those below /dev.
                if (mkdir(target, 0755) != 0 ||
                    mount(sources[i].c_str(), target, nullptr, MS_BIND | MS_REC, nullptr) != 0)
                    ChildFail(target);
                break;
            default: {
                // A bind mount needs an existing target, so an empty file is made first. If the
                // mount fails, that file stays and the child goes on.
                int fd = open(target, O_CREAT | O_WRONLY, 0644);
                if (fd >= 0) close(fd);
                mount(sources[i].c_str(), target, nullptr, MS_BIND, nullptr);
                break;
            }
            }
        }
        // The target lies inside the bind mount of /proc, so this has to follow the loop.
        if (mount(cmdline_file_.c_str(), proc_cmdline.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ChildFail("cmdline");
        if (options_.customer) {
            if (mkdir(customer_target.c_str(), 0755) != 0 ||
                mount(customer_dir_.c_str(), customer_target.c_str(), nullptr, MS_BIND, nullptr) != 0)
                ChildFail("Customer");
        }
        // chroot leaves the working directory outside the new root until chdir moves it.
        if (chroot(root_.c_str()) != 0 || chdir("/") != 0) ChildFail("chroot");
        execve(argv[0], argv.data(), envp.data());
        ChildFail("exec");
    }
    // While the parent held this end open, the reader would never see the end of the output.
    close(slave);
    reader_ = std::thread([this] { ReadLoop(); });
    return true;
}

void AgentSandbox::ReadLoop() {
    char buf[4096];
    for (;;) {
        // The read blocks without holding mu_, so other threads can look at the output meanwhile.
        ssize_t n = read(master_, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> lock(mu_);
        if (n <= 0) {
            eof_ = true;  // EIO once every writer of the terminal is gone
            cv_.notify_all();
            return;
        }
        output_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
    }
}

std::string AgentSandbox::Output() {
    std::lock_guard<std::mutex> lock(mu_);
    return output_;
}

size_t AgentSandbox::OutputSize() {
    std::lock_guard<std::mutex> lock(mu_);
    return output_.size();
}

// Text that is already there returns at once. The end of the output does not shorten the wait.
bool AgentSandbox::WaitForOutput(const std::string& text, int timeout_ms, size_t from) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return output_.size() >= from && output_.find(text, from) != std::string::npos;
    });
}

bool AgentSandbox::Exchange(const std::string& command, const std::string& marker, int timeout_ms,
                            std::string* line, std::string* before) {
    // Taken before the send, so a marker left by an earlier command cannot match.
    const size_t from = OutputSize();
    const bool sent = options_.shell_writers ? ShellSend(command, timeout_ms)
                                             : SendCommand(command, timeout_ms);
    if (!sent) {
        *line = "(not sent)";
        return false;
    }
    if (!WaitForOutput(marker, timeout_ms, from)) {
        *line = "(no result)";
        return false;
    }
    std::string out = Output();
    const size_t at = out.find(marker, from);
    // The marker may have come without the rest of its line: a short wait.
    for (int i = 0; i < 100 && out.find('\n', at) == std::string::npos; ++i) {
        usleep(10000);
        out = Output();
    }
    // With from 0, marker "RES" and output "abc\nRES 5\n", at is 4 and end is 9: *line becomes
    // "RES 5" and *before "abc\n".
    const size_t end = out.find('\n', at);
    *line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (before) *before = out.substr(from, at - from);
    return true;
}

bool AgentSandbox::WaitUntilOpening(int timeout_ms) {
    // The kernel names the wait of an open of a FIFO without a partner.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string path = "/proc/" + std::to_string(pid_) + "/wchan";
    for (;;) {
        std::ifstream in(path);
        std::string wchan;
        in >> wchan;
        if (wchan == "wait_for_partner") return true;
        // Only WaitExit sets exited_, so a program that died unnoticed is reported at the
        // deadline.
        if (!in && exited_) return false;
        if (Clock::now() > deadline) return false;
        usleep(1000);
    }
}

bool AgentSandbox::SendCommand(const std::string& bytes, int timeout_ms) {
    // Only once the agent is back in its blocking open, so that the write
    // lands in the open that the test expects.
    if (!WaitUntilOpening(timeout_ms)) return false;
    // A fresh deadline: together with the wait above, a call can take about twice timeout_ms.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int fd = -1;
    // With O_NONBLOCK an open without a reader fails with ENXIO instead of hanging; ENOENT means
    // that the FIFO does not exist yet. Both are retried.
    while ((fd = open(pipe_path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if ((errno != ENXIO && errno != ENOENT) || Clock::now() > deadline) return false;
        usleep(2000);
    }
    bool ok = true;
    if (!bytes.empty())
        ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

pid_t AgentSandbox::StartShellWriter(const std::string& script,
                                     const std::vector<std::string>& args) {
    // The second "sh" becomes $0, so args begin at $1.
    std::vector<std::string> argv_s{"sh", "-c", script, "sh"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_s{"PIPE=" + pipe_path(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    pid_t writer = -1;
    if (posix_spawn(&writer, "/bin/sh", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    writers_.push_back(writer);
    return writer;
}

int AgentSandbox::WaitShellWriter(pid_t writer, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int st = -1;
    for (;;) {
        const pid_t r = waitpid(writer, &st, WNOHANG);
        if (r == writer) break;
        if (r < 0 || Clock::now() >= deadline) {
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
            st = -1;
            break;
        }
        usleep(2000);
    }
    // The pid has been reaped and may be reused, so the destructor must not signal it.
    writers_.erase(std::remove(writers_.begin(), writers_.end(), writer), writers_.end());
    return st;
}

bool AgentSandbox::ShellSend(const std::string& bytes, int timeout_ms) {
    // Passing bytes as $1 keeps quotes and dollar signs out of the script text, and '%s' keeps
    // percent signs and backslashes literal.
    const pid_t writer = StartShellWriter("printf '%s' \"$1\" > \"$PIPE\"", {bytes});
    return writer > 0 && WaitShellWriter(writer, timeout_ms) == 0;
}

int AgentSandbox::WaitExit(int timeout_ms) {
    // waitpid delivers a status only once, so later calls return the stored one.
    if (exited_) return status_;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = st;
            // Let the reader drain what is left on the terminal.
            std::unique_lock<std::mutex> lock(mu_);
            // Bounded, because a descendant that keeps the output open would hold back the end of
            // file.
            cv_.wait_for(lock, std::chrono::seconds(5), [&] { return eof_; });
            return st;
        }
        if (Clock::now() > deadline) return -1;
        usleep(5000);
    }
}

void AgentSandbox::Kill(int sig) {
    // kill(-1) would signal every process it may reach, and a reaped pid may belong to another
    // process.
    if (pid_ > 0 && !exited_) kill(pid_, sig);
}

// "aa" in "aaaa" counts 3, since the search moves on by one character. An empty what counts
// text.size() + 1.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace atrtest
