// Records every transaction a simulated service receives as one line
// "<code> <word> <word> ...": the code, then the request's 32-bit words after
// the interface token, in decimal. Transactions on a service's other objects
// (such as the published object of a service that hands out connections)
// carry a label: "<label>:<code> <word> ...". Lines starting with '>' tell
// what the service sent itself. Each line is written with one append, so a reader in
// another process never sees half a line.
#ifndef SIMMW_RECORDER_H
#define SIMMW_RECORDER_H

#include <stdint.h>

#include <string>

#include <binder/Parcel.h>
#include <utils/String16.h>

namespace simmw {

class Recorder {
public:
    explicit Recorder(const std::string& path);
    ~Recorder();

    // Records `code` and the words of `data` after its interface token, and
    // leaves the parcel's position at its start. False when the token is
    // not `descriptor` (the line then ends in "badtoken").
    bool Transaction(uint32_t code, const android::Parcel& data,
                     const android::String16& descriptor, const char* label = nullptr);
    void Line(const std::string& text);

private:
    int fd_ = -1;
};

}  // namespace simmw

#endif
