/*
 * Formats each received parcel as a line of decimal words and appends it to the record file in a
 * single write.
 */
#include "recorder.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace simmw {

Recorder::Recorder(const std::string& path) {
    if (!path.empty()) fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

Recorder::~Recorder() {
    if (fd_ >= 0) close(fd_);
}

void Recorder::Line(const std::string& text) {
    // fd_ stays -1 after an empty path or a failed open, which turns recording off.
    if (fd_ < 0) return;
    std::string line = text + "\n";
    ssize_t ignored = write(fd_, line.data(), line.size());
    (void)ignored;
}

bool Recorder::Transaction(uint32_t code, const android::Parcel& data,
                           const android::String16& descriptor, const char* label) {
    std::string line = (label ? std::string(label) + ":" : std::string()) + std::to_string(code);
    data.setDataPosition(0);
    bool ok = data.enforceInterface(descriptor);
    if (ok) {
        const uint8_t* bytes = data.data();
        size_t size = data.dataSize();
        // Starts just past the token that enforceInterface consumed; 10 remaining bytes give two
        // words and the last two are left out.
        for (size_t pos = data.dataPosition(); pos + 4 <= size; pos += 4) {
            int32_t word;
            memcpy(&word, bytes + pos, 4);
            line += " " + std::to_string(word);
        }
    } else {
        line += " badtoken";
    }
    // Callers pass the same parcel on to the stub, which reads the token again from the start.
    data.setDataPosition(0);
    Line(line);
    return ok;
}

}  // namespace simmw
