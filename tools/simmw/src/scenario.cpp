#include "scenario.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

namespace simmw {

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

Scenario::Scenario(std::string path) : path_(std::move(path)) {}

void Scenario::ReloadLocked() {
    if (path_.empty()) return;
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) {
        if (loaded_) values_.clear();
        loaded_ = false;
        return;
    }
    if (loaded_ && st.st_ino == inode_ && st.st_mtim.tv_sec == mtime_.tv_sec &&
        st.st_mtim.tv_nsec == mtime_.tv_nsec)
        return;
    std::ifstream in(path_);
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq));
        if (!key.empty()) values[key] = Trim(line.substr(eq + 1));
    }
    values_.swap(values);
    mtime_ = st.st_mtim;
    inode_ = st.st_ino;
    loaded_ = true;
}

std::string Scenario::Get(const std::string& key, const std::string& fallback) {
    std::lock_guard<std::mutex> lock(mu_);
    ReloadLocked();
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

int Scenario::GetInt(const std::string& key, int fallback) {
    std::string v = Get(key, std::string());
    if (v.empty()) return fallback;
    char* end = nullptr;
    long n = strtol(v.c_str(), &end, 0);
    if (end == v.c_str() || *end != '\0') return fallback;
    return static_cast<int>(n);
}

}  // namespace simmw
