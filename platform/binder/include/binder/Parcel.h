// A container of flattened data and binder objects, laid out in 32-bit
// little-endian words as the binder protocol (version 7) carries them.
#ifndef BINDER_PARCEL_H
#define BINDER_PARCEL_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/String8.h>

namespace android {

class IBinder;

// One binder object as it lies in a parcel: four 32-bit fields.
struct flat_binder_object {
    uint32_t type;
    uint32_t flags;
    uint32_t handle;  // object id for a local binder, handle for a proxy
    uint32_t cookie;
};

enum {
    BINDER_TYPE_BINDER = 0x73622a85,  // 's','b','*',0x85
    BINDER_TYPE_HANDLE = 0x73682a85,  // 's','h','*',0x85
};

enum {
    FLAT_BINDER_FLAG_PRIORITY_MASK = 0xff,
    FLAT_BINDER_FLAG_ACCEPTS_FDS = 0x100,
};

class Parcel {
public:
    Parcel();
    ~Parcel();
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    const uint8_t* data() const;
    size_t dataSize() const;
    size_t dataAvail() const;
    size_t dataPosition() const;
    size_t dataCapacity() const;

    status_t setDataSize(size_t size);
    void setDataPosition(size_t pos) const;
    status_t setDataCapacity(size_t size);
    status_t setData(const uint8_t* buffer, size_t len);

    void freeData();

    // Appends len bytes of another parcel from offset start, objects included.
    status_t appendFrom(const Parcel* parcel, size_t start, size_t len);

    // Interface token: the thread's strict-mode policy with 0x100 set,
    // then the descriptor as a 16-bit string.
    status_t writeInterfaceToken(const String16& interface);
    bool enforceInterface(const String16& interface) const;
    bool checkInterface(IBinder* binder) const;

    status_t write(const void* data, size_t len);
    void* writeInplace(size_t len);
    status_t writeInt32(int32_t val);
    status_t writeUint32(uint32_t val);
    status_t writeInt64(int64_t val);
    status_t writeFloat(float val);
    status_t writeDouble(double val);
    status_t writeCString(const char* str);
    status_t writeString8(const String8& str);
    status_t writeString16(const String16& str);
    status_t writeString16(const char16_t* str, size_t len);
    status_t writeStrongBinder(const sp<IBinder>& val);
    status_t writeObject(const flat_binder_object& val, bool nullMetaData);

    // Raw block: copied into outData only when the whole (padded) block is
    // there; otherwise NOT_ENOUGH_DATA and outData stays untouched.
    status_t read(void* outData, size_t len) const;
    const void* readInplace(size_t len) const;
    int32_t readInt32() const;
    status_t readInt32(int32_t* pArg) const;
    uint32_t readUint32() const;
    int64_t readInt64() const;
    status_t readInt64(int64_t* pArg) const;
    float readFloat() const;
    double readDouble() const;
    const char* readCString() const;
    String8 readString8() const;
    String16 readString16() const;
    const char16_t* readString16Inplace(size_t* outLen) const;
    sp<IBinder> readStrongBinder() const;
    const flat_binder_object* readObject(bool nullMetaData) const;

    // Offsets of the binder objects in the data.
    const size_t* objects() const;
    size_t objectsCount() const;

    // Status carried by a reply in place of data (set by the transport).
    status_t errorCheck() const;
    void setError(status_t err);

    // Transport use: the raw object offsets as 32-bit words, and loading a
    // received buffer with its offsets.
    const std::vector<uint32_t>& objectOffsets() const { return mObjects32; }
    status_t ipcSetData(const uint8_t* data, size_t len, const uint32_t* offsets, size_t count);

private:
    status_t growData(size_t len);
    status_t writeAligned32(uint32_t val);
    template <typename T>
    status_t readAligned(T* out) const;
    bool isObjectAt(size_t pos) const;

    void holdHandle(uint32_t handle, bool received);

    std::vector<uint8_t> mData;
    std::vector<uint32_t> mObjects32;
    // Proxies of the handles in the parcel, held while it lives (a handle
    // stays valid as long as this process holds its proxy).
    std::vector<sp<IBinder>> mHeld;
    mutable std::vector<size_t> mObjectsView;
    mutable size_t mDataPos;
    status_t mError;
};

}  // namespace android

#endif
