/*
 * Carries the TV manager's operations across binder: records and arguments are flattened into a
 * Parcel on the client side and rebuilt on the service side. The proxy methods written out here
 * pair with serve_ methods of the stub, and each pair must agree on the order of values, since a
 * Parcel holds no field names. A proxy call does not report a transport failure separately: the
 * reply is then empty and reads as zeros. Byte buffers pass through a size check before the stub
 * allocates or reads anything.
 */
#include "tvmanager/ITvManager.h"

#include <string.h>

#include <vector>

namespace binderclient {

// Ten int32 values, 40 bytes: six types, then the four route entries widened from 16 bits. The
// order is the wire format and must match read.
void Wire<android::TvTypeInfo>::write(android::Parcel& p, const android::TvTypeInfo& v) {
    p.writeInt32(v.eTV_type);
    p.writeInt32(v.eATV_type);
    p.writeInt32(v.eDTV_type);
    p.writeInt32(v.eAUDIO_type);
    p.writeInt32(v.eSTB_type);
    p.writeInt32(v.eIPEnable_type);
    for (int16_t route : v.u8RoutePath) p.writeInt32(route);
}

// A Parcel that runs out yields 0 for each missing value, so a short reply gives zeroed fields
// rather than an error.
void Wire<android::TvTypeInfo>::read(const android::Parcel& p, android::TvTypeInfo* out) {
    out->eTV_type = p.readInt32();
    out->eATV_type = p.readInt32();
    out->eDTV_type = p.readInt32();
    out->eAUDIO_type = p.readInt32();
    out->eSTB_type = p.readInt32();
    out->eIPEnable_type = p.readInt32();
    for (int16_t& route : out->u8RoutePath) route = static_cast<int16_t>(p.readInt32());
}

// Five flags as 0 or 1, then the path; the order must match read.
void Wire<android::TvUsbUpgradeCfg>::write(android::Parcel& p, const android::TvUsbUpgradeCfg& v) {
    p.writeInt32(v.IsUpgradeKernel ? 1 : 0);
    p.writeInt32(v.IsUpgradeRootfs ? 1 : 0);
    p.writeInt32(v.IsUpgradeKvlib ? 1 : 0);
    p.writeInt32(v.IsUpgradeApplication ? 1 : 0);
    p.writeInt32(v.IsUpgradeConfig ? 1 : 0);
    p.writeString8(v.acPath);
}

// Any non-zero value counts as true, so a peer need not send exactly 1.
void Wire<android::TvUsbUpgradeCfg>::read(const android::Parcel& p, android::TvUsbUpgradeCfg* out) {
    out->IsUpgradeKernel = p.readInt32() != 0;
    out->IsUpgradeRootfs = p.readInt32() != 0;
    out->IsUpgradeKvlib = p.readInt32() != 0;
    out->IsUpgradeApplication = p.readInt32() != 0;
    out->IsUpgradeConfig = p.readInt32() != 0;
    out->acPath = p.readString8();
}

// Negative readings survive the widening: -5 is sent as the int32 -5 and narrows back to -5.
void Wire<android::wyn_sensor>::write(android::Parcel& p, const android::wyn_sensor& v) {
    p.writeInt32(v.ambient_temperature);
    p.writeInt32(v.board_temperature);
    p.writeInt32(v.humidity);
    p.writeInt32(v.ambient_light);
    p.writeInt32(v.extend1);
    p.writeInt32(v.extend2);
    p.writeInt32(v.extend3);
    p.writeInt32(v.extend4);
}

// Only the low 16 bits are kept: a sent 40000 would come back as -25536.
void Wire<android::wyn_sensor>::read(const android::Parcel& p, android::wyn_sensor* out) {
    out->ambient_temperature = static_cast<int16_t>(p.readInt32());
    out->board_temperature = static_cast<int16_t>(p.readInt32());
    out->humidity = static_cast<int16_t>(p.readInt32());
    out->ambient_light = static_cast<int16_t>(p.readInt32());
    out->extend1 = static_cast<int16_t>(p.readInt32());
    out->extend2 = static_cast<int16_t>(p.readInt32());
    out->extend3 = static_cast<int16_t>(p.readInt32());
    out->extend4 = static_cast<int16_t>(p.readInt32());
}

// The on half goes first, then the off half, ten int32 values in all; read relies on this order.
void Wire<android::wyn_timer>::write(android::Parcel& p, const android::wyn_timer& v) {
    p.writeInt32(v.TimerOnEnable ? 1 : 0);
    p.writeInt32(v.OnWeek);
    p.writeInt32(v.OnHour);
    p.writeInt32(v.OnMinutes);
    p.writeInt32(v.OnSecond);
    p.writeInt32(v.TimerOffEnable ? 1 : 0);
    p.writeInt32(v.OffWeek);
    p.writeInt32(v.OffHour);
    p.writeInt32(v.OffMinutes);
    p.writeInt32(v.OffSecond);
}

// The byte fields keep the low 8 bits without a range check: 300 becomes 44. Whether an hour or
// minute makes sense is left to the user of the record.
void Wire<android::wyn_timer>::read(const android::Parcel& p, android::wyn_timer* out) {
    out->TimerOnEnable = p.readInt32() != 0;
    out->OnWeek = static_cast<uint8_t>(p.readInt32());
    out->OnHour = static_cast<uint8_t>(p.readInt32());
    out->OnMinutes = static_cast<uint8_t>(p.readInt32());
    out->OnSecond = static_cast<uint8_t>(p.readInt32());
    out->TimerOffEnable = p.readInt32() != 0;
    out->OffWeek = static_cast<uint8_t>(p.readInt32());
    out->OffHour = static_cast<uint8_t>(p.readInt32());
    out->OffMinutes = static_cast<uint8_t>(p.readInt32());
    out->OffSecond = static_cast<uint8_t>(p.readInt32());
}

}  // namespace binderclient

namespace android {

// The path needs no initialiser, as String8 starts out empty.
TvUsbUpgradeCfg::TvUsbUpgradeCfg()
    : IsUpgradeKernel(false),
      IsUpgradeRootfs(false),
      IsUpgradeKvlib(false),
      IsUpgradeApplication(false),
      IsUpgradeConfig(false) {}

// Lists the fields by hand, while the assignment operator is defaulted. A new field must be added
// here as well, or copies made by construction lose it.
TvUsbUpgradeCfg::TvUsbUpgradeCfg(const TvUsbUpgradeCfg& other)
    : IsUpgradeKernel(other.IsUpgradeKernel),
      IsUpgradeRootfs(other.IsUpgradeRootfs),
      IsUpgradeKvlib(other.IsUpgradeKvlib),
      IsUpgradeApplication(other.IsUpgradeApplication),
      IsUpgradeConfig(other.IsUpgradeConfig),
      acPath(other.acPath) {}

TvUsbUpgradeCfg::~TvUsbUpgradeCfg() {}

// Proxy methods write this descriptor at the head of each request, so both ends must use the same
// string.
IMPLEMENT_META_INTERFACE(TvManager, "zelto.ITvManager")

namespace {

using binderclient::readValue;
using binderclient::detail::readBytes;
using binderclient::detail::writeBytes;

// The stub's buffer of a byte-buffer operation: `size` bytes, taken from the
// request when `fromRequest`. False for a size beyond what a stub accepts or
// a request holding fewer bytes than it names.
bool stubBuffer(const Parcel& data, uint32_t size, bool fromRequest, std::vector<uint8_t>* buf) {
    // Checked before the allocation, so a size named by a caller cannot demand an arbitrary amount
    // of memory.
    if (size > binderclient::kMaxWireBytes) return false;
    // Zeroed, so a read operation that fills only part of the buffer replies with zeros for the
    // rest.
    buf->assign(size, 0);
    if (!fromRequest) return true;
    // Each byte travels as one int32: 10 bytes need 40 available. dataAvail counts from the read
    // position, so the caller must already have read the arguments before the bytes.
    if (static_cast<size_t>(size) * 4 > data.dataAvail()) return false;
    readBytes(data, buf->data(), size);
    return true;
}

}  // namespace

// The block starts out zeroed, so entries no reply has reached read as 0.
BpTvManager::BpTvManager(const sp<IBinder>& impl) : BpInterface<ITvManager>(impl) {
    memset(m_DataBlock, 0, sizeof(m_DataBlock));
}

void BpTvManager::send(uint32_t code, const Parcel& data, Parcel* reply) {
    // The transaction status is dropped. After a failure, or without a remote, the reply stays
    // empty and the callers read 0, false or no values from it.
    if (remote() != nullptr) remote()->transact(code, data, reply, 0);
}

// Answered in the proxy with a constant; no transaction is made.
uint32_t BpTvManager::getISL29003Value() { return 0; }

void BpTvManager::SetOnOffTime(wyn_timer* pResult, bool onoff) {
    Parcel data, reply;
    data.writeInterfaceToken(ITvManager::getInterfaceDescriptor());
    // A null pResult is sent as an all-zero record, so the flag after it keeps its place in the
    // request.
    const wyn_timer none{};
    binderclient::writeValue(data, pResult != nullptr ? *pResult : none);
    data.writeInt32(onoff ? 1 : 0);
    send(TVMANAGER_SETONOFFTIME, data, &reply);
}

bool BpTvManager::readFromSpiFlashByBank(uint8_t u8Bank, uint8_t* pu8Buffer, uint32_t u32Size) {
    Parcel data, reply;
    data.writeInterfaceToken(ITvManager::getInterfaceDescriptor());
    data.writeInt32(u8Bank);
    data.writeInt32(static_cast<int32_t>(u32Size));
    send(TVMANAGER_READFROMSPIFLASHBYBANK, data, &reply);
    // The bytes come before the result flag in the reply, so they must be read first even if the
    // caller cares only about the flag.
    readBytes(reply, pu8Buffer, u32Size);
    return reply.readInt32() != 0;
}

bool BpTvManager::writeToSpiFlashByBank(uint8_t u8Bank, const uint8_t* pu8Buffer, uint32_t u32Size) {
    Parcel data, reply;
    data.writeInterfaceToken(ITvManager::getInterfaceDescriptor());
    data.writeInt32(u8Bank);
    data.writeInt32(static_cast<int32_t>(u32Size));
    if (!writeBytes(data, pu8Buffer, u32Size)) return false;  // does not fit: nothing sent
    send(TVMANAGER_WRITETOSPIFLASHBYBANK, data, &reply);
    return reply.readInt32() != 0;
}

// Same exchange as readFromSpiFlashByBank, but index and size are 16 bits wide, so one call moves
// at most 65535 bytes.
bool BpTvManager::readFromEeprom(uint16_t u16Index, uint8_t* pu8Buffer, uint16_t u16Size) {
    Parcel data, reply;
    data.writeInterfaceToken(ITvManager::getInterfaceDescriptor());
    data.writeInt32(u16Index);
    data.writeInt32(u16Size);
    send(TVMANAGER_READFROMEEPROM, data, &reply);
    readBytes(reply, pu8Buffer, u16Size);
    return reply.readInt32() != 0;
}

bool BpTvManager::writeToEeprom(uint16_t u16Index, uint8_t* pu8Buffer, uint16_t u16Size) {
    Parcel data, reply;
    data.writeInterfaceToken(ITvManager::getInterfaceDescriptor());
    data.writeInt32(u16Index);
    data.writeInt32(u16Size);
    // As with the flash write, false here means that no request was sent.
    if (!writeBytes(data, pu8Buffer, u16Size)) return false;
    send(TVMANAGER_WRITETOEEPROM, data, &reply);
    return reply.readInt32() != 0;
}

// The reply's count goes into `datalength`, cut to the block's size; as many
// values follow, each kept to its low 16 bits. A negative count reads none.
int16_t* BpTvManager::setOrkaCommonCommand(String8 interfaceCommand, int32_t& datalength) {
    Parcel data, reply;
    data.writeInterfaceToken(ITvManager::getInterfaceDescriptor());
    data.writeString8(interfaceCommand);
    data.writeInt32(datalength);
    send(TVMANAGER_SETORKACOMMONCOMMAND, data, &reply);
    datalength = reply.readInt32();
    if (datalength > TVMANAGER_DATA_BLOCK_SIZE) datalength = TVMANAGER_DATA_BLOCK_SIZE;
    for (int32_t i = 0; i < datalength; ++i) m_DataBlock[i] = static_cast<int16_t>(reply.readInt32());
    // Points into this proxy: the next call overwrites it and it ends with the proxy, which is why
    // TvManager copies it. Entries past datalength keep values from earlier replies.
    return m_DataBlock;
}

// Callers see only 0 or 1.
int BpTvManager::istDetectInputSource(int32_t inputSource) {
    Parcel data, reply;
    data.writeInterfaceToken(ITvManager::getInterfaceDescriptor());
    data.writeInt32(inputSource);
    send(TVMANAGER_DETSOURCE, data, &reply);
    return reply.readInt32() != 0 ? 1 : 0;
}

// Exactly 38 entries are stored, zeros where the reply falls short.
void BpTvManager::getSourceList(int32_t* SrctableOut) {
    Parcel data, reply;
    data.writeInterfaceToken(ITvManager::getInterfaceDescriptor());
    if (remote() != nullptr) remote()->transact(TVMANAGER_GET_SOURCE_LIST, data, &reply, 0);
    for (int i = 0; i < TVMANAGER_SOURCE_LIST_SIZE; ++i) {
        const int32_t v = reply.readInt32();
        // The caller's array must hold all 38 entries. A null one is tolerated, and the reply is
        // still read through.
        if (SrctableOut != nullptr) SrctableOut[i] = v;
    }
}

status_t BnTvManager::serve_getSourceList(const Parcel& /*data*/, Parcel* reply) {
    // Zeroed first, so entries the operation leaves alone are sent as 0.
    int32_t list[TVMANAGER_SOURCE_LIST_SIZE] = {};
    getSourceList(list);
    for (int32_t v : list) reply->writeInt32(v);
    return NO_ERROR;
}

// The operation gets a local copy of the record. Changes it makes there are not sent back, as the
// reply stays empty.
status_t BnTvManager::serve_SetOnOffTime(const Parcel& data, Parcel* /*reply*/) {
    wyn_timer timer = readValue<wyn_timer>(data);
    const bool onoff = readValue<bool>(data);
    SetOnOffTime(&timer, onoff);
    return NO_ERROR;
}

status_t BnTvManager::serve_readFromSpiFlashByBank(const Parcel& data, Parcel* reply) {
    const uint8_t bank = readValue<uint8_t>(data);
    const uint32_t size = readValue<uint32_t>(data);
    std::vector<uint8_t> buf;
    if (!stubBuffer(data, size, false, &buf)) return BAD_VALUE;
    const bool result = readFromSpiFlashByBank(bank, buf.data(), size);
    // Bytes first, then the flag, as the proxy expects. The buffer is sent even when the operation
    // returned false.
    if (!writeBytes(*reply, buf.data(), size)) return NO_MEMORY;
    reply->writeInt32(result ? 1 : 0);
    return NO_ERROR;
}

status_t BnTvManager::serve_writeToSpiFlashByBank(const Parcel& data, Parcel* reply) {
    const uint8_t bank = readValue<uint8_t>(data);
    const uint32_t size = readValue<uint32_t>(data);
    std::vector<uint8_t> buf;
    // The bytes are taken from the request here, after bank and size; a request too short for its
    // size is refused before the operation runs.
    if (!stubBuffer(data, size, true, &buf)) return BAD_VALUE;
    reply->writeInt32(writeToSpiFlashByBank(bank, buf.data(), size) ? 1 : 0);
    return NO_ERROR;
}

// Mirrors serve_readFromSpiFlashByBank with a 16-bit index and size.
status_t BnTvManager::serve_readFromEeprom(const Parcel& data, Parcel* reply) {
    const uint16_t index = readValue<uint16_t>(data);
    const uint16_t size = readValue<uint16_t>(data);
    std::vector<uint8_t> buf;
    if (!stubBuffer(data, size, false, &buf)) return BAD_VALUE;
    const bool result = readFromEeprom(index, buf.data(), size);
    if (!writeBytes(*reply, buf.data(), size)) return NO_MEMORY;
    reply->writeInt32(result ? 1 : 0);
    return NO_ERROR;
}

status_t BnTvManager::serve_writeToEeprom(const Parcel& data, Parcel* reply) {
    const uint16_t index = readValue<uint16_t>(data);
    const uint16_t size = readValue<uint16_t>(data);
    std::vector<uint8_t> buf;
    // BAD_VALUE leaves the reply without a flag, which the proxy reads as false.
    if (!stubBuffer(data, size, true, &buf)) return BAD_VALUE;
    reply->writeInt32(writeToEeprom(index, buf.data(), size) ? 1 : 0);
    return NO_ERROR;
}

// The count as the operation left it, then that many values sign-extended.
// An operation that returns no block has no values to send: the count
// written is then 0.
status_t BnTvManager::serve_setOrkaCommonCommand(const Parcel& data, Parcel* reply) {
    const String8 command = data.readString8();
    int32_t length = data.readInt32();
    const int16_t* block = setOrkaCommonCommand(command, length);
    if (block == nullptr) length = 0;
    reply->writeInt32(length);
    for (int32_t i = 0; i < length; ++i) reply->writeInt32(block[i]);
    return NO_ERROR;
}

status_t BnTvManager::serve_istDetectInputSource(const Parcel& data, Parcel* reply) {
    // Sends the operation's value unchanged; the proxy reduces it, so a 5 reaches the caller as 1.
    reply->writeInt32(istDetectInputSource(data.readInt32()));
    return NO_ERROR;
}

status_t BnTvManager::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    switch (code) {
        // The serve_ methods start reading at the first argument, so the interface token must have
        // been consumed before they run.
        BC_STUB_CASES(ITVMANAGER_ROWS)
    default:
        // BBinder answers the standard binder requests, such as the descriptor query, and rejects
        // codes it does not know.
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
