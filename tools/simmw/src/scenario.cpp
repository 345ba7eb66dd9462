/*
 * Answers settings by key from a text file, parsing it again only when its inode or modification
 * time differs from the last read. Get checks the key against the table, takes the mutex, has
 * ReloadLocked refresh the map and then looks the key up; GetInt converts what Get returns. The
 * same table judges both sides: code asking for an unlisted key aborts the process, while an
 * unlisted key in the file is only reported and kept for UnknownKeys.
 */
#include "scenario.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>

namespace simmw {

const char* const kScenarioKeys[] = {
    "<kind>.publish_delay_ms",
    "tv.source", "tv.refuse_switch", "tv.route", "tv.exit_after_connect_us",
    "rm.grant", "rm.delay_ms", "rm.remove_delay_ms", "rm.grant_id", "rm.index", "rm.internal",
    "player.signal_stable", "player.refuse", "player.refuse_country", "player.route_count",
    "player.atv_scan", "player.dtv_scan", "player.scan_pace_ms", "player.scan_die",
    "scan.refuse", "scan.refuse_param", "scan.die_after_ms", "scan.scanning", "scan.antenna",
    "scan.event",
    "channel.number", "channel.service_type", "channel.count.<type>", "channel.first_service",
    "channel.event_on_up", "channel.list", "channel.zap_seen_on_read",
    "timer.clock", "timer.zone", "timer.event",
    nullptr,
};

namespace {

// One key of the table: "<kind>" matches the kind, "<type>" a decimal
// number, anything else itself.
bool Matches(const char* pattern, const std::string& kind, const std::string& key) {
    // Pattern and key advance together, and at never passes the end of key. For the pattern
    // "channel.count.<type>" and the key "channel.count.-12", the literal part brings at to 14,
    // then the sign and digits bring it to 17, the key's length, so they match.
    size_t at = 0;
    while (*pattern) {
        if (strncmp(pattern, "<kind>", 6) == 0) {
            if (key.compare(at, kind.size(), kind) != 0) return false;
            at += kind.size();
            pattern += 6;
        } else if (strncmp(pattern, "<type>", 6) == 0) {
            if (at < key.size() && key[at] == '-') ++at;
            const size_t digits = at;
            while (at < key.size() && isdigit(static_cast<unsigned char>(key[at]))) ++at;
            if (at == digits) return false;
            pattern += 6;
        } else {
            if (at >= key.size() || key[at] != *pattern) return false;
            ++at;
            ++pattern;
        }
    }
    // Refuses leftover text: the pattern "scan.refuse" ends at 11 in "scan.refuse_param", which is
    // 17 long.
    return at == key.size();
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

bool IsScenarioKey(const std::string& kind, const std::string& key) {
    if (key.compare(0, kind.size() + 1, kind + ".") != 0) return false;
    for (const char* const* k = kScenarioKeys; *k; ++k)
        if (Matches(*k, kind, key)) return true;
    return false;
}

Scenario::Scenario(std::string path, std::string kind)
    : path_(std::move(path)), kind_(std::move(kind)) {}

void Scenario::ReloadLocked() {
    if (path_.empty()) return;
    struct stat st;
    // Without a file every lookup gets its fallback; resetting loaded_ forces a parse when a file
    // appears, whatever its time stamp.
    if (stat(path_.c_str(), &st) != 0) {
        if (loaded_) values_.clear();
        unknown_.clear();
        loaded_ = false;
        return;
    }
    // The inode catches a file renamed into place with the same modification time.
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
        // A repeated key keeps its last value.
        if (!key.empty()) values[key] = Trim(line.substr(eq + 1));
    }
    unknown_.clear();
    for (const auto& kv : values) {
        if (IsScenarioKey(kind_, kv.first)) continue;
        unknown_.push_back(kv.first);
        fprintf(stderr, "simmw: unknown scenario key '%s' in %s\n", kv.first.c_str(), path_.c_str());
    }
    values_.swap(values);
    // This stamp was taken before the file was opened, so a replacement made during parsing still
    // differs at the next call.
    mtime_ = st.st_mtim;
    inode_ = st.st_ino;
    loaded_ = true;
}

std::string Scenario::Get(const std::string& key, const std::string& fallback) {
    // A key missing from the table would be refused in every scenario.
    if (!IsScenarioKey(kind_, key)) {
        fprintf(stderr, "simmw: %s reads scenario key '%s', which the key table lacks\n",
                kind_.c_str(), key.c_str());
        abort();
    }
    std::lock_guard<std::mutex> lock(mu_);
    ReloadLocked();
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

int Scenario::GetInt(const std::string& key, int fallback) {
    std::string v = Get(key, std::string());
    // An absent key and one with a blank value both end up here.
    if (v.empty()) return fallback;
    char* end = nullptr;
    // Base 0 reads "0x10" as 16 and "010" as 8; trailing text, as in "5ms", gives the fallback.
    long n = strtol(v.c_str(), &end, 0);
    if (end == v.c_str() || *end != '\0') return fallback;
    return static_cast<int>(n);
}

std::vector<std::string> Scenario::UnknownKeys() {
    std::lock_guard<std::mutex> lock(mu_);
    ReloadLocked();
    return unknown_;
}

}  // namespace simmw
