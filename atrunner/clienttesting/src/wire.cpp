/*
 * Builds and takes apart both ends of a test transaction: Serve writes a request as the proxy side
 * would, and Recorder reads one as the remote side. S8 and Cat make the expected words, to be
 * compared with what Recorder and ReplyWords collect.
 */
#include "clienttesting/wire.h"

#include <utils/String16.h>
#include <utils/String8.h>

namespace clienttesting {

Words S8(const std::string& s) {
    Words w{static_cast<int32_t>(s.size())};
    if (s.empty()) return w;
    std::vector<uint8_t> bytes(s.begin(), s.end());
    // The zero is added before padding, so "abcd" takes two words after its length: 0x64636261 and
    // 0.
    bytes.push_back(0);
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    for (size_t i = 0; i < bytes.size(); i += 4)
        w.push_back(static_cast<int32_t>(bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                                         (static_cast<uint32_t>(bytes[i + 3]) << 24)));
    return w;
}

Words Cat(std::initializer_list<Words> parts) {
    Words out;
    for (const Words& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

android::status_t Serve(const android::sp<android::IBinder>& binder, uint32_t code,
                        const char* descriptor, const Words& words, android::Parcel* reply) {
    android::Parcel data;
    data.writeInterfaceToken(android::String16(descriptor));
    for (int32_t w : words) data.writeInt32(w);
    // Writing left the position at the end; the receiver reads from the token.
    data.setDataPosition(0);
    return binder->transact(code, data, reply, 0);
}

Words ReplyWords(const android::Parcel& reply) {
    Words w;
    reply.setDataPosition(0);
    while (reply.dataAvail() >= 4) w.push_back(reply.readInt32());
    return w;
}

android::status_t Recorder::onTransact(uint32_t c, const android::Parcel& data, android::Parcel* out,
                                       uint32_t /*flags*/) {
    ++calls;
    code = c;
    raw.assign(data.data(), data.data() + data.dataSize());
    data.setDataPosition(0);
    // Must be read first: the token puts this word ahead of the descriptor.
    data.readInt32();  // strict-mode policy
    descriptor = android::String8(data.readString16()).c_str();
    words.clear();
    while (data.dataAvail() >= 4) words.push_back(data.readInt32());
    for (int32_t w : reply) out->writeInt32(w);
    return answer;
}

}  // namespace clienttesting
