/*
 * Packs values, strings and binder references into one flat byte buffer and reads them back in the
 * same order. Writes and reads share a single position, mDataPos, and each item is padded to four
 * bytes. mObjects32 lists the offsets where binder objects sit, so that plain bytes are not
 * mistaken for references, while mHeld keeps the proxies behind handles alive as long as the
 * parcel needs them. Received parcels enter through ipcSetData(), which also counts their handles
 * with ProcessState.
 */
#include <binder/Parcel.h>

#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>

#include <string.h>

#include <algorithm>

namespace android {

namespace {

// Set in the policy word of each outgoing interface token and masked off again by
// enforceInterface().
constexpr size_t kStrictModePenaltyGather = 0x100;
// Largest parcel this transport carries (binder's buffer is 1 MiB).
constexpr size_t kMaxParcelSize = 1u << 20;

// Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8, 0 stays 0. Values within 3 of the largest
// size_t would wrap, so callers also bound the length.
inline size_t padSize(size_t s) { return (s + 3) & ~static_cast<size_t>(3); }

}  // namespace

Parcel::Parcel() : mDataPos(0), mError(NO_ERROR) {}

Parcel::~Parcel() {}

const uint8_t* Parcel::data() const { return mData.data(); }
size_t Parcel::dataSize() const { return mData.size(); }
// The position can lie past the end, since setDataPosition() takes any value; the test keeps the
// subtraction from wrapping.
size_t Parcel::dataAvail() const { return mDataPos < mData.size() ? mData.size() - mDataPos : 0; }
size_t Parcel::dataPosition() const { return mDataPos; }
size_t Parcel::dataCapacity() const { return mData.capacity(); }

// Growth is filled with zeros. Shrinking pulls the position back and forgets objects that no
// longer fit whole.
status_t Parcel::setDataSize(size_t size) {
    if (size > kMaxParcelSize) return NO_MEMORY;
    mData.resize(size, 0);
    if (mDataPos > size) mDataPos = size;
    // Looking at the tail is enough because the offsets are kept in ascending order.
    while (!mObjects32.empty() && mObjects32.back() + sizeof(flat_binder_object) > size)
        mObjects32.pop_back();
    return NO_ERROR;
}

void Parcel::setDataPosition(size_t pos) const { mDataPos = pos; }

status_t Parcel::setDataCapacity(size_t size) {
    if (size > kMaxParcelSize) return NO_MEMORY;
    if (size > mData.capacity()) mData.reserve(size);
    return NO_ERROR;
}

// Takes the bytes as plain data: the offset list is emptied, so no handle in them can be read as
// an object until ipcSetData() supplies offsets.
status_t Parcel::setData(const uint8_t* buffer, size_t len) {
    if (len > kMaxParcelSize) return NO_MEMORY;
    mData.assign(buffer, buffer + len);
    mObjects32.clear();
    mDataPos = 0;
    mError = NO_ERROR;
    return NO_ERROR;
}

void Parcel::freeData() {
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<uint8_t>().swap(mData);
    mObjects32.clear();
    // May drop the last reference to a proxy.
    mHeld.clear();
    mDataPos = 0;
    mError = NO_ERROR;
}

status_t Parcel::appendFrom(const Parcel* parcel, size_t start, size_t len) {
    // Compares len with what is left after start, because start + len could overflow.
    if (parcel == nullptr || start > parcel->dataSize() || len > parcel->dataSize() - start)
        return BAD_VALUE;
    if (len == 0) return NO_ERROR;
    const size_t at = mDataPos;
    if (growData(len) != NO_ERROR) return NO_MEMORY;
    memcpy(&mData[at], parcel->data() + start, len);
    mDataPos += len;
    for (uint32_t off : parcel->mObjects32) {
        // An object cut by either end of the range is copied as bytes but not listed.
        if (off >= start && off + sizeof(flat_binder_object) <= start + len) {
            // Moves the offset to its new place: with at 40, start 8 and off 20, the object now
            // sits at 52.
            const uint32_t mine = static_cast<uint32_t>(at + (off - start));
            auto it = std::lower_bound(mObjects32.begin(), mObjects32.end(), mine);
            if (it == mObjects32.end() || *it != mine) mObjects32.insert(it, mine);
            flat_binder_object obj;
            memcpy(&obj, &mData[mine], sizeof(obj));
            // The copy needs its own hold on the proxy. It passes false because the daemon handed
            // over nothing new, so the received count must not rise.
            if (obj.type == BINDER_TYPE_HANDLE) holdHandle(obj.handle, false);
        }
    }
    return NO_ERROR;
}

// A received handle goes through acquireHandle(), which raises the count that expungeHandle()
// later reports to the daemon. Otherwise the proxy is just kept alive.
void Parcel::holdHandle(uint32_t handle, bool received) {
    const int32_t h = static_cast<int32_t>(handle);
    mHeld.push_back(received ? ProcessState::self()->acquireHandle(h)
                             : ProcessState::self()->getStrongProxyForHandle(h));
}

status_t Parcel::ipcSetData(const uint8_t* data, size_t len, const uint32_t* offsets, size_t count) {
    const status_t err = setData(data, len);
    if (err != NO_ERROR) return err;
    mObjects32.assign(offsets, offsets + count);
    mHeld.clear();
    // Every handle received is counted and held at once, so that the
    // process never drops a proxy the daemon still thinks it may be using.
    for (uint32_t off : mObjects32) {
        // An offset that leaves no room for a whole object is skipped. The size is compared first
        // so that the subtraction cannot wrap.
        if (off > mData.size() || mData.size() - off < sizeof(flat_binder_object)) continue;
        flat_binder_object obj;
        memcpy(&obj, &mData[off], sizeof(obj));
        if (obj.type == BINDER_TYPE_HANDLE) holdHandle(obj.handle, true);
    }
    return NO_ERROR;
}

status_t Parcel::errorCheck() const { return mError; }
void Parcel::setError(status_t err) { mError = err; }

status_t Parcel::growData(size_t len) {
    // Written without an addition that could overflow. At position 1048570 a write of 8 is
    // refused, since 1048576 - 8 is 1048568.
    if (len > kMaxParcelSize || mDataPos > kMaxParcelSize - len) return NO_MEMORY;
    // If the position was past the end, the gap is filled with zeros. Writing inside existing data
    // overwrites it and leaves the size alone.
    if (mDataPos + len > mData.size()) mData.resize(mDataPos + len, 0);
    return NO_ERROR;
}

// Reserves room and moves the position, leaving the caller to fill it. The pointer is good until
// the next write, which may move the buffer.
void* Parcel::writeInplace(size_t len) {
    if (len > kMaxParcelSize) return nullptr;
    const size_t padded = padSize(len);
    if (growData(padded) != NO_ERROR) return nullptr;
    uint8_t* out = mData.data() + mDataPos;
    // Padding bytes are zero.
    if (padded > len) memset(out + len, 0, padded - len);
    mDataPos += padded;
    return out;
}

status_t Parcel::write(const void* data, size_t len) {
    void* d = writeInplace(len);
    if (d == nullptr) return BAD_VALUE;
    if (len > 0) memcpy(d, data, len);
    return NO_ERROR;
}

status_t Parcel::writeAligned32(uint32_t val) { return write(&val, sizeof(val)); }

status_t Parcel::writeInt32(int32_t val) { return writeAligned32(static_cast<uint32_t>(val)); }
status_t Parcel::writeUint32(uint32_t val) { return writeAligned32(val); }
status_t Parcel::writeInt64(int64_t val) { return write(&val, sizeof(val)); }
status_t Parcel::writeFloat(float val) { return write(&val, sizeof(val)); }
status_t Parcel::writeDouble(double val) { return write(&val, sizeof(val)); }

// Stores no length; readCString() finds the end by the terminating zero.
status_t Parcel::writeCString(const char* str) { return write(str, strlen(str) + 1); }

status_t Parcel::writeString8(const String8& str) {
    status_t err = writeInt32(static_cast<int32_t>(str.bytes()));
    // The bytes and a terminating zero follow only when there are any.
    if (str.bytes() > 0 && err == NO_ERROR) err = write(str.string(), str.bytes() + 1);
    return err;
}

status_t Parcel::writeString16(const String16& str) { return writeString16(str.string(), str.size()); }

status_t Parcel::writeString16(const char16_t* str, size_t len) {
    // A null string is a length of -1 with nothing after it, unlike an empty one, which is 0 plus
    // a terminator.
    if (str == nullptr) return writeInt32(-1);
    status_t err = writeInt32(static_cast<int32_t>(len));
    if (err != NO_ERROR) return err;
    // The stored length counts 16-bit units. "ab" takes 4 bytes of length, 4 of text, 2 of
    // terminator and 2 of padding, 12 in all.
    const size_t bytes = len * sizeof(char16_t);
    uint8_t* d = static_cast<uint8_t*>(writeInplace(bytes + sizeof(char16_t)));
    if (d == nullptr) return BAD_VALUE;
    memcpy(d, str, bytes);
    memset(d + bytes, 0, sizeof(char16_t));
    return NO_ERROR;
}

// enforceInterface() reads these two items back in the same order, so both must change together.
status_t Parcel::writeInterfaceToken(const String16& interface) {
    writeInt32(IPCThreadState::self()->getStrictModePolicy() |
               static_cast<int32_t>(kStrictModePenaltyGather));
    return writeString16(interface);
}

status_t Parcel::writeObject(const flat_binder_object& val, bool nullMetaData) {
    // Taken first, because write() moves the position past the object.
    const size_t at = mDataPos;
    const status_t err = write(&val, sizeof(val));
    if (err != NO_ERROR) return err;
    // nullMetaData lists the object even when its handle is 0. A proxy for the context manager
    // needs that, since 0 is its real handle.
    if (nullMetaData || val.handle != 0) {
        // Offsets stay sorted; an object rewritten in place is listed once.
        auto it = std::lower_bound(mObjects32.begin(), mObjects32.end(), static_cast<uint32_t>(at));
        if (it == mObjects32.end() || *it != at) mObjects32.insert(it, static_cast<uint32_t>(at));
    }
    return NO_ERROR;
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& val) {
    flat_binder_object obj;
    obj.flags = 0x7f | FLAT_BINDER_FLAG_ACCEPTS_FDS;
    // Object ids start at 1, so a local binder with id 0 is free to stand for null.
    if (val == nullptr) {
        obj.type = BINDER_TYPE_BINDER;
        obj.handle = 0;
        obj.cookie = 0;
        return writeObject(obj, false);
    }
    if (BBinder* local = val->localBinder()) {
        const uint32_t id = ProcessState::self()->exportLocal(sp<BBinder>(local));
        obj.type = BINDER_TYPE_BINDER;
        obj.handle = id;
        obj.cookie = id;
        return writeObject(obj, true);
    }
    BpBinder* proxy = val->remoteBinder();
    if (proxy == nullptr) return BAD_TYPE;
    obj.type = BINDER_TYPE_HANDLE;
    obj.handle = static_cast<uint32_t>(proxy->handle());
    obj.cookie = 0;
    const status_t err = writeObject(obj, true);
    // Keeps the proxy alive as long as the parcel, even if the caller lets go of it before the
    // parcel is sent.
    if (err == NO_ERROR) mHeld.push_back(val);
    return err;
}

// Returns a pointer into the buffer, or null with the position unmoved. Padding has to be present
// too: 5 bytes wanted with just 5 left fails, since 8 are needed.
const void* Parcel::readInplace(size_t len) const {
    const size_t padded = padSize(len);
    if (len > kMaxParcelSize || mDataPos > mData.size() || padded > mData.size() - mDataPos)
        return nullptr;
    const void* d = mData.data() + mDataPos;
    mDataPos += padded;
    return d;
}

status_t Parcel::read(void* outData, size_t len) const {
    const void* d = readInplace(len);
    if (d == nullptr) return NOT_ENOUGH_DATA;
    if (len > 0) memcpy(outData, d, len);
    return NO_ERROR;
}

// For 4 and 8 byte values, which need no padding. The copy is used because an 8-byte value may
// start on a 4-byte boundary.
template <typename T>
status_t Parcel::readAligned(T* out) const {
    if (mDataPos > mData.size() || sizeof(T) > mData.size() - mDataPos) return NOT_ENOUGH_DATA;
    memcpy(out, mData.data() + mDataPos, sizeof(T));
    mDataPos += sizeof(T);
    return NO_ERROR;
}

status_t Parcel::readInt32(int32_t* pArg) const { return readAligned(pArg); }

// Gives 0 on failure, just like a stored 0; the overload with a pointer tells the two apart.
int32_t Parcel::readInt32() const {
    int32_t v = 0;
    if (readAligned(&v) != NO_ERROR) return 0;
    return v;
}

uint32_t Parcel::readUint32() const { return static_cast<uint32_t>(readInt32()); }

status_t Parcel::readInt64(int64_t* pArg) const { return readAligned(pArg); }

int64_t Parcel::readInt64() const {
    int64_t v = 0;
    if (readAligned(&v) != NO_ERROR) return 0;
    return v;
}

float Parcel::readFloat() const {
    float v = 0;
    if (readAligned(&v) != NO_ERROR) return 0;
    return v;
}

double Parcel::readDouble() const {
    double v = 0;
    if (readAligned(&v) != NO_ERROR) return 0;
    return v;
}

const char* Parcel::readCString() const {
    if (mDataPos >= mData.size()) return nullptr;
    const char* s = reinterpret_cast<const char*>(mData.data() + mDataPos);
    const size_t avail = mData.size() - mDataPos;
    const void* end = memchr(s, 0, avail);
    // Without a terminator inside the data the read fails and the position stays.
    if (end == nullptr) return nullptr;
    const size_t len = static_cast<const char*>(end) - s;
    mDataPos += padSize(len + 1);
    // Raw data from setData() may end without padding, so the rounded position is pulled back to
    // the end.
    if (mDataPos > mData.size()) mDataPos = mData.size();
    return s;
}

String8 Parcel::readString8() const {
    const size_t start = mDataPos;
    const int32_t size = readInt32();
    if (size > 0 && static_cast<size_t>(size) < kMaxParcelSize) {
        const char* str = static_cast<const char*>(readInplace(static_cast<size_t>(size) + 1));
        if (str != nullptr) return String8(str, static_cast<size_t>(size));
        // If the text is cut short, the position stays just after the length, as it does for a
        // negative or oversized length.
        mDataPos = start + sizeof(int32_t);
    }
    return String8();
}

const char16_t* Parcel::readString16Inplace(size_t* outLen) const {
    const size_t start = mDataPos;
    int32_t size = 0;
    *outLen = 0;
    // A length that cannot be read leaves the position where it was.
    if (readInt32(&size) != NO_ERROR) return nullptr;
    // Dividing the limit by the unit size keeps the byte count below from overflowing.
    if (size >= 0 && static_cast<size_t>(size) < kMaxParcelSize / sizeof(char16_t)) {
        const char16_t* str = static_cast<const char16_t*>(
            readInplace((static_cast<size_t>(size) + 1) * sizeof(char16_t)));
        if (str != nullptr) {
            *outLen = static_cast<size_t>(size);
            return str;
        }
        mDataPos = start + sizeof(int32_t);
    }
    return nullptr;
}

// Null and empty both become an empty string here; use readString16Inplace() to tell them apart.
String16 Parcel::readString16() const {
    size_t len = 0;
    const char16_t* str = readString16Inplace(&len);
    if (str != nullptr) return String16(str, len);
    return String16();
}

bool Parcel::isObjectAt(size_t pos) const {
    // The binary search depends on mObjects32 being in ascending order.
    return std::binary_search(mObjects32.begin(), mObjects32.end(), static_cast<uint32_t>(pos));
}

const flat_binder_object* Parcel::readObject(bool nullMetaData) const {
    const size_t at = mDataPos;
    // The driver lays objects on 32-bit boundaries; anything else is data.
    if (at % sizeof(uint32_t) != 0) return nullptr;
    const void* d = readInplace(sizeof(flat_binder_object));
    if (d == nullptr) return nullptr;
    const flat_binder_object* obj = static_cast<const flat_binder_object*>(d);
    // A null object need not be listed; anything else must be, so that a
    // handle written as plain data is never taken for an object.
    if (nullMetaData == false && obj->cookie == 0 && obj->handle == 0) return obj;
    if (isObjectAt(at)) return obj;
    // Puts the position back at the start, so a rejected object consumes nothing.
    mDataPos = at;
    return nullptr;
}

sp<IBinder> Parcel::readStrongBinder() const {
    const flat_binder_object* obj = readObject(false);
    if (obj == nullptr) return nullptr;
    if (obj->type == BINDER_TYPE_BINDER) {
        if (obj->handle == 0) return nullptr;
        // An id names an object in this process, so the caller gets the object itself and no
        // proxy; an unknown id gives null.
        return ProcessState::self()->lookupLocal(obj->handle);
    }
    if (obj->type == BINDER_TYPE_HANDLE) {
        // Not counted here: ipcSetData() did that on arrival, and a second count would make the
        // later release report too many.
        return ProcessState::self()->getStrongProxyForHandle(static_cast<int32_t>(obj->handle));
    }
    return nullptr;
}

// Widens the stored 32-bit offsets into a scratch copy that each call rebuilds, so the pointer
// should not be kept across calls.
const size_t* Parcel::objects() const {
    mObjectsView.assign(mObjects32.begin(), mObjects32.end());
    return mObjectsView.data();
}

size_t Parcel::objectsCount() const { return mObjects32.size(); }

// Sets the thread's policy even when the name does not match. For incoming calls, executeCommand()
// restores the old policy afterwards.
bool Parcel::enforceInterface(const String16& interface) const {
    const int32_t policy = readInt32();
    IPCThreadState::self()->setStrictModePolicy(policy & ~static_cast<int32_t>(kStrictModePenaltyGather));
    size_t len = 0;
    const char16_t* str = readString16Inplace(&len);
    if (str == nullptr) return false;
    // The lengths are compared first, so memcmp() stays within both strings.
    return len == interface.size() && memcmp(str, interface.string(), len * sizeof(char16_t)) == 0;
}

bool Parcel::checkInterface(IBinder* binder) const {
    return enforceInterface(binder->getInterfaceDescriptor());
}

}  // namespace android
