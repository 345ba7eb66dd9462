// What a simulated service answers, read from a small text file of
// "key = value" lines ('#' starts a comment). The file is read again whenever
// it changed, so a test can change the answers between commands (write a new
// file and rename it over the old one).
#ifndef SIMMW_SCENARIO_H
#define SIMMW_SCENARIO_H

#include <sys/types.h>
#include <time.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace simmw {

// Every key a service reads, "<kind>" standing for the service's kind and
// "<type>" for a number; ends with a null entry. README.md lists the same.
extern const char* const kScenarioKeys[];

// True when the service of this kind reads the key.
bool IsScenarioKey(const std::string& kind, const std::string& key);

class Scenario {
public:
    // kind: the service that reads the file.
    Scenario(std::string path, std::string kind);

    std::string Get(const std::string& key, const std::string& fallback);
    int GetInt(const std::string& key, int fallback);

    // The keys of the file that the service does not read. Each read of the
    // file reports them on standard error, naming the key and the file.
    std::vector<std::string> UnknownKeys();

private:
    void ReloadLocked();

    std::string path_;
    std::string kind_;
    std::mutex mu_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> unknown_;
    struct timespec mtime_ = {0, 0};
    ino_t inode_ = 0;
    bool loaded_ = false;
};

}  // namespace simmw

#endif
