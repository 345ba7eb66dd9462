/*
 * Runs the simmw program as a child and follows it through plain files: Start forks with the
 * output sent to one file, WaitPublished polls that file for the published line, and the record
 * readers open the record file afresh on each call. pid_ ties the calls together: it is positive
 * from a successful fork until Kill, WaitExit or WaitPublished reaps the child, and Start refuses
 * to run while it is.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace simmw_testing {

std::string SimmwPath() {
#ifdef SIMMW_PATH
    return SIMMW_PATH;
#else
    return "simmw";
#endif
}

ScratchDir::ScratchDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + ".XXXXXX";
    if (mkdtemp(&tmpl[0]) != nullptr) path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    if (path_.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

SimProcess::SimProcess(std::string kind, std::string dir)
    : kind_(std::move(kind)),
      scenario_(dir + "/" + kind_ + ".scenario"),
      record_(dir + "/" + kind_ + ".record"),
      output_(dir + "/" + kind_ + ".out") {
    // Append mode creates a missing file and leaves an existing scenario as it is.
    std::ofstream(scenario_, std::ios::app);
}

SimProcess::~SimProcess() { Kill(); }

void SimProcess::SetScenario(const std::string& text) {
    std::string tmp = scenario_ + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
    }
    rename(tmp.c_str(), scenario_.c_str());
}

bool SimProcess::Start(bool wait, int timeout_ms) {
    if (pid_ > 0) return false;
    // Emptied before the fork as well as in the child: otherwise WaitPublished could read the
    // previous run's line before the child has opened the file.
    truncate(output_.c_str(), 0);
    std::string program = SimmwPath();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        execl(program.c_str(), program.c_str(), kind_.c_str(), "--scenario", scenario_.c_str(),
              "--record", record_.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    return !wait || WaitPublished(timeout_ms);
}

bool SimProcess::WaitPublished(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Output().find(" published\n") != std::string::npos) return true;
        // A child that ends before publishing is reaped here, so the wait stops early; after a
        // timeout the child is left running and pid_ stays set.
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void SimProcess::Kill() {
    // Also keeps -1 away from kill, which would signal every process it may.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int SimProcess::WaitExit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            Kill();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    // A service that calls _exit(3) gives 3; one ended by a signal gives -1.
    return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SimProcess::Output() const {
    std::ifstream in(output_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> SimProcess::Record() const {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void SimProcess::ClearRecord() { truncate(record_.c_str(), 0); }

std::vector<std::vector<long long>> SimProcess::Transactions(int code) const {
    std::vector<std::vector<long long>> result;
    for (const std::string& line : Record()) {
        std::istringstream words(line);
        std::string first;
        // Compares the whole first word, so code 1 skips "12 5 7", while code 12 gives {5, 7}.
        if (!(words >> first) || first != std::to_string(code)) continue;
        std::vector<long long> values;
        long long v;
        while (words >> v) values.push_back(v);
        result.push_back(values);
    }
    return result;
}

// Lines already in the record count too, so call ClearRecord first to wait for a new one.
bool SimProcess::WaitRecord(const std::string& prefix, int timeout_ms) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& line : Record())
            if (line.compare(0, prefix.size(), prefix) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace simmw_testing
