// Wire words for golden tables: 32-bit words as they travel after the
// interface token, and a binder object standing in for the remote side of
// a proxy.
#ifndef CLIENTTESTING_WIRE_H
#define CLIENTTESTING_WIRE_H

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <binder/Binder.h>
#include <binder/Parcel.h>

namespace clienttesting {

using Words = std::vector<int32_t>;

// An 8-bit string as it travels: its byte length, then (when not empty) the
// bytes and a terminating zero, padded with zeros to whole words.
Words S8(const std::string& s);

// The parts one after the other.
Words Cat(std::initializer_list<Words> parts);

// Hands `binder` a request as a proxy sends it: the interface token
// `descriptor`, then the words. Returns the transaction's status.
android::status_t Serve(const android::sp<android::IBinder>& binder, uint32_t code,
                        const char* descriptor, const Words& words, android::Parcel* reply);

// The words of a reply, from its start.
Words ReplyWords(const android::Parcel& reply);

// Records each transaction (code, token descriptor, the words after the
// token, the whole request) and answers with the words it was given and the
// status `answer`.
class Recorder : public android::BBinder {
public:
    uint32_t code = 0;
    int calls = 0;
    std::string descriptor;
    Words words;
    Words reply;
    std::vector<uint8_t> raw;
    android::status_t answer = android::NO_ERROR;

    android::status_t onTransact(uint32_t c, const android::Parcel& data, android::Parcel* out,
                                 uint32_t flags) override;
};

}  // namespace clienttesting

#endif
