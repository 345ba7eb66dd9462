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

namespace simmw {

class Scenario {
public:
    explicit Scenario(std::string path);

    std::string Get(const std::string& key, const std::string& fallback);
    int GetInt(const std::string& key, int fallback);

private:
    void ReloadLocked();

    std::string path_;
    std::mutex mu_;
    std::map<std::string, std::string> values_;
    struct timespec mtime_ = {0, 0};
    ino_t inode_ = 0;
    bool loaded_ = false;
};

}  // namespace simmw

#endif
