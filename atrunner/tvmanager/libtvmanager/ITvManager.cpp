#include "tvmanager/ITvManager.h"

namespace binderclient {

void Wire<android::TvTypeInfo>::write(android::Parcel& p, const android::TvTypeInfo& v) {
    p.writeInt32(v.eTV_type);
    p.writeInt32(v.eATV_type);
    p.writeInt32(v.eDTV_type);
    p.writeInt32(v.eAUDIO_type);
    p.writeInt32(v.eSTB_type);
    p.writeInt32(v.eIPEnable_type);
    for (int16_t route : v.u8RoutePath) p.writeInt32(route);
}

void Wire<android::TvTypeInfo>::read(const android::Parcel& p, android::TvTypeInfo* out) {
    out->eTV_type = p.readInt32();
    out->eATV_type = p.readInt32();
    out->eDTV_type = p.readInt32();
    out->eAUDIO_type = p.readInt32();
    out->eSTB_type = p.readInt32();
    out->eIPEnable_type = p.readInt32();
    for (int16_t& route : out->u8RoutePath) route = static_cast<int16_t>(p.readInt32());
}

void Wire<android::TvUsbUpgradeCfg>::write(android::Parcel& p, const android::TvUsbUpgradeCfg& v) {
    p.writeInt32(v.IsUpgradeKernel ? 1 : 0);
    p.writeInt32(v.IsUpgradeRootfs ? 1 : 0);
    p.writeInt32(v.IsUpgradeKvlib ? 1 : 0);
    p.writeInt32(v.IsUpgradeApplication ? 1 : 0);
    p.writeInt32(v.IsUpgradeConfig ? 1 : 0);
    p.writeString8(v.acPath);
}

void Wire<android::TvUsbUpgradeCfg>::read(const android::Parcel& p, android::TvUsbUpgradeCfg* out) {
    out->IsUpgradeKernel = p.readInt32() != 0;
    out->IsUpgradeRootfs = p.readInt32() != 0;
    out->IsUpgradeKvlib = p.readInt32() != 0;
    out->IsUpgradeApplication = p.readInt32() != 0;
    out->IsUpgradeConfig = p.readInt32() != 0;
    out->acPath = p.readString8();
}

}  // namespace binderclient

namespace android {

TvUsbUpgradeCfg::TvUsbUpgradeCfg()
    : IsUpgradeKernel(false),
      IsUpgradeRootfs(false),
      IsUpgradeKvlib(false),
      IsUpgradeApplication(false),
      IsUpgradeConfig(false) {}

TvUsbUpgradeCfg::TvUsbUpgradeCfg(const TvUsbUpgradeCfg& other)
    : IsUpgradeKernel(other.IsUpgradeKernel),
      IsUpgradeRootfs(other.IsUpgradeRootfs),
      IsUpgradeKvlib(other.IsUpgradeKvlib),
      IsUpgradeApplication(other.IsUpgradeApplication),
      IsUpgradeConfig(other.IsUpgradeConfig),
      acPath(other.acPath) {}

TvUsbUpgradeCfg::~TvUsbUpgradeCfg() {}

IMPLEMENT_META_INTERFACE(TvManager, "zelto.ITvManager")

BpTvManager::BpTvManager(const sp<IBinder>& impl) : BpInterface<ITvManager>(impl) {}

// Exactly 38 entries are stored, zeros where the reply falls short.
void BpTvManager::getSourceList(int32_t* SrctableOut) {
    Parcel data, reply;
    data.writeInterfaceToken(ITvManager::getInterfaceDescriptor());
    if (remote() != nullptr) remote()->transact(TVMANAGER_GET_SOURCE_LIST, data, &reply, 0);
    for (int i = 0; i < TVMANAGER_SOURCE_LIST_SIZE; ++i) {
        const int32_t v = reply.readInt32();
        if (SrctableOut != nullptr) SrctableOut[i] = v;
    }
}

status_t BnTvManager::serve_getSourceList(const Parcel& /*data*/, Parcel* reply) {
    int32_t list[TVMANAGER_SOURCE_LIST_SIZE] = {};
    getSourceList(list);
    for (int32_t v : list) reply->writeInt32(v);
    return NO_ERROR;
}

status_t BnTvManager::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    switch (code) {
        BC_STUB_CASES(ITVMANAGER_ROWS)
    default:
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
