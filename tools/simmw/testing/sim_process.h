// Test support: runs one simulated middleware service (simmw <kind>) as a
// child process with its own scenario, record and output files in a
// directory of the caller's, and reads what it recorded.
#ifndef SIMMW_TESTING_SIM_PROCESS_H
#define SIMMW_TESTING_SIM_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace simmw_testing {

class SimProcess {
public:
    // dir: an existing directory; files are named after the kind.
    SimProcess(std::string kind, std::string dir);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Replaces the scenario (atomically: the service never reads half a file).
    void SetScenario(const std::string& text);
    // Starts the service; with wait, returns once it is published.
    bool Start(bool wait = true, int timeout_ms = 10000);
    bool WaitPublished(int timeout_ms = 10000);
    // SIGKILL, then reaps it.
    void Kill();
    // Waits for the service to end by itself: its exit status, or -1 when
    // it did not exit within timeout_ms (it is killed then).
    int WaitExit(int timeout_ms = 10000);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The recorded lines, and a fresh start of the record.
    std::vector<std::string> Record() const;
    void ClearRecord();
    // Recorded transactions with this code, each as its words after the code.
    std::vector<std::vector<long long>> Transactions(int code) const;
    // Waits until a recorded line starts with `prefix`.
    bool WaitRecord(const std::string& prefix, int timeout_ms = 5000) const;

    // What the service wrote to its standard output and error.
    std::string Output() const;

    const std::string& record_path() const { return record_; }
    const std::string& scenario_path() const { return scenario_; }

private:
    std::string kind_, scenario_, record_, output_;
    pid_t pid_ = -1;
};

// A fresh directory under /tmp (mkdtemp), removed with its contents when
// the object goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // Empty when the directory could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Path of the simmw program built with this tree.
std::string SimmwPath();

}  // namespace simmw_testing

#endif
