// The channel manager connection interface ("zelto.IChannelManager"): one
// connection per client, carrying every channel-list operation.
#ifndef CHANNELMANAGER_ICHANNELMANAGER_H
#define CHANNELMANAGER_ICHANNELMANAGER_H

#include <stdint.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>
#include <utils/String8.h>

#include "channelmanager/ChannelManagerTypeDefine.h"

// The operations in slot order: enumerator, code, result, name, parameters,
// argument names, wire forms, result without a connection. Code 19 is a gap;
// getNvodReferenceServicesInfo sends nothing and has no code, so it sits
// between the two halves of the table. Criteria that are only sent are
// declared const.
#define ICHANNELMANAGER_ROWS_A(X, H)                                                              \
    X(DISCONNECT, 1, void, disconnect, (), (), BC_AUTO, )                                          \
    X(CHANNELMANAGER_addProgramToFavorite, 2, void, addProgramToFavorite,                          \
      (int32_t favoriteId, int32_t programNo, int16_t programType, int32_t programId),            \
      (favoriteId, programNo, programType, programId), BC_AUTO, )                                  \
    X(CHANNELMANAGER_changeToFirstService, 3, bool, changeToFirstService,                          \
      (int32_t enInputType, int32_t enServiceType), (enInputType, enServiceType), BC_AUTO, false)  \
    X(CHANNELMANAGER_deleteProgramFavorite, 4, void, deleteProgramFromFavorite,                    \
      (int32_t favoriteId, int32_t programNo, int16_t programType, int32_t programId),            \
      (favoriteId, programNo, programType, programId), BC_AUTO, )                                  \
    X(CHANNELMANAGER_GetCurrChannelNumber, 10, int32_t, getCurrChannelNumber, (), (), BC_AUTO, 0)  \
    X(CHANNELMANAGER_GetProgramAttributes, 14, bool, getProgramAttribute,                          \
      (int32_t enProgramAttribute, int32_t programNo, int8_t programType, int16_t programId),     \
      (enProgramAttribute, programNo, programType, programId), BC_AUTO, false)                     \
    X(CHANNELMANAGER_GetProgramCount, 17, int32_t, getProgramCount, (int32_t programCountType),   \
      (programCountType), BC_AUTO, 0)                                                              \
    X(CHANNELMANAGER_GetProgramInfo, 6, void, getProgramInfo,                                      \
      (const ProgramInfoQueryCriteria& ProgInfoQuery, int32_t programInfoType,                     \
       ProgramInfo* pResult),                                                                      \
      (ProgInfoQuery, programInfoType, pResult), BC_AUTO, )                                        \
    X(CHANNELMANAGER_GetProgramName, 16, void, getProgramName,                                     \
      (int32_t u32ProgNumber, int16_t ProgType, int16_t ProgID, String8& sProgName),              \
      (u32ProgNumber, ProgType, ProgID, sProgName), BC_AUTO, )                                     \
    X(CHANNELMANAGER_ProgramMove, 15, void, moveProgram,                                           \
      (int32_t progSourcePosition, int32_t progTargetPosition),                                   \
      (progSourcePosition, progTargetPosition), BC_AUTO, )                                         \
    X(CHANNELMANAGER_ProgramDown, 12, void, programDown, (int32_t progLoopType), (progLoopType),   \
      BC_AUTO, )                                                                                   \
    X(CHANNELMANAGER_ProgramUp, 11, void, programUp, (int32_t progLoopType), (progLoopType),       \
      BC_AUTO, )                                                                                   \
    X(CHANNELMANAGER_ReturnToPreviousProgram, 7, void, returnToPreviousProgram, (), (), BC_AUTO, ) \
    X(CHANNELMANAGER_SelectProgram, 8, void, selectProgram,                                        \
      (int32_t u32ProgNumber, int8_t u8ProgType, int16_t u16ProgID),                              \
      (u32ProgNumber, u8ProgType, u16ProgID), BC_AUTO, )                                           \
    X(CHANNELMANAGER_SetProgramAttributes, 13, void, setProgramAttribute,                          \
      (int32_t enProgramAttribute, int32_t programNo, int16_t programType, int32_t programId,     \
       bool attributeValue),                                                                       \
      (enProgramAttribute, programNo, programType, programId, attributeValue), BC_AUTO, )          \
    X(CHANNELMANAGER_SetProgramName, 5, void, setProgramName,                                      \
      (int32_t programNum, int16_t programType, int32_t programId, String8 porgramName),          \
      (programNum, programType, programId, porgramName), BC_AUTO, )                                \
    X(CHANNELMANAGER_ProgramsSwitch, 9, void, switchPrograms,                                      \
      (int32_t srcProgramId, int32_t destProgramId), (srcProgramId, destProgramId), BC_AUTO, )     \
    X(CHANNELMANAGER_GetNvodSrvCount, 18, int32_t, getNvodReferenceServicesCount, (), (), BC_AUTO, \
      0)

// Codes 20 to 33 run without a gap. The three H rows have their proxy and stub bodies written out
// in IChannelManager.cpp: codes 24 and 25 answer with a ProgramInfo in a shortened form, and code
// 33 passes the caller's parcels through. The names selectProgram, setProgramName and
// getProgramInfo also occur in the first half. Those overloads differ in parameter count and have
// codes of their own, so the code alone tells the stub which one is meant. The last field is what
// ChannelManager returns without a connection; it stays empty for void operations.
#define ICHANNELMANAGER_ROWS_B(X, H)                                                              \
    X(CHANNELMANAGER_UpdateSscPara, 20, bool, UpdateSscPara, (), (), BC_AUTO, false)               \
    X(SETDEBUGMODE, 21, void, setDebugMode, (bool mode), (mode), BC_AUTO, )                        \
    X(CHANNELMANAGER_ATSC_selectProgram, 22, bool, selectProgram,                                  \
      (int16_t u16MajorNumber, int16_t u16MinorNumber), (u16MajorNumber, u16MinorNumber), BC_AUTO, \
      false)                                                                                       \
    X(CHANNELMANAGER_ATSC_setProgramName, 23, void, setProgramName,                                \
      (int16_t u16MajorNumber, int16_t u16MinorNumber, String8 porgramName),                      \
      (u16MajorNumber, u16MinorNumber, porgramName), BC_AUTO, )                                    \
    H(CHANNELMANAGER_ATSC_getProgramInfo, 24, void, getProgramInfo,                                \
      (int32_t queryIndex, ProgramInfo* pResult), (queryIndex, pResult), BC_AUTO, )                \
    H(CHANNELMANAGER_ATSC_getCurrentProgramInfo, 25, void, getCurrentProgramInfo,                  \
      (ProgramInfo* pResult), (pResult), BC_AUTO, )                                                \
    X(CHANNELMANAGER_ATSC_changeDtvToFirstService, 26, bool, changeDtvToManualFirstService,        \
      (int32_t u16RfCh), (u16RfCh), BC_AUTO, false)                                                \
    X(CHANNELMANAGER_ATSC_deleteAllMainList, 27, bool, deleteAllMainList, (), (), BC_AUTO, false)  \
    X(CHANNELMANAGER_ATSC_deleteDtvMainList, 28, bool, deleteDtvMainList, (), (), BC_AUTO, false)  \
    X(CHANNELMANAGER_ATSC_deleteAtvMainList, 29, bool, deleteAtvMainList, (), (), BC_AUTO, false)  \
    X(CHANNELMANAGER_ATSC_deleteChannelInfoByRf, 30, bool, deleteChannelInformationByRf,           \
      (int16_t u8RfCh), (u8RfCh), BC_AUTO, false)                                                  \
    X(CHANNELMANAGER_ATSC_getCurrentChannelInfo, 31, void, getCurrentChannelInformation,           \
      (ChannelInfo* pResult), (pResult), BC_AUTO, )                                                \
    X(CHANNELMANAGER_ATSC_changeProgramList, 32, bool, changeProgramList, (), (), BC_AUTO, false)  \
    H(CHANNELMANAGER_ATSC_getProgramInfoById, 33, status_t, getProgramInfoById,                    \
      (const Parcel& request, Parcel* reply), (request, reply), BC_AUTO, -1)

// Every row with a code.
#define ICHANNELMANAGER_ROWS(X, H) ICHANNELMANAGER_ROWS_A(X, H) ICHANNELMANAGER_ROWS_B(X, H)

namespace android {

// The codes, the virtual functions, the proxy and the stub come from the same row lists, so an
// operation is added by adding a row. Such a row also needs a CHM_MSG_ definition in
// ChannelManager.cpp, since the wrapper pastes that name from the enumerator and would not compile
// without it. Codes in use must keep their numbers, or a client and a service built apart would
// take the same code for different operations.
class IChannelManager : public IInterface {
public:
    // Declares the descriptor and asInterface, which IChannelManager.cpp defines. asInterface
    // hands back the object itself when the binder lives in this process, and a BpChannelManager
    // when it lives in another.
    DECLARE_META_INTERFACE(ChannelManager)
    BC_CODES(ICHANNELMANAGER_ROWS)
    BC_INTERFACE_OPS(ICHANNELMANAGER_ROWS_A)
    virtual void getNvodReferenceServicesInfo(int32_t maxProgNum, GetServiceInfos& info) = 0;
    // Has to stay behind the hand-declared function: virtual functions take their slots in
    // declaration order, so swapping these groups would shift the slots for callers built against
    // the present order.
    BC_INTERFACE_OPS(ICHANNELMANAGER_ROWS_B)
};

// Client side: a call becomes a transaction on the remote binder. For the H rows the bodies in
// IChannelManager.cpp must write and read the same words, in the same order, as the matching
// serve_ functions of the stub, because a parcel carries no field names that could reveal a
// mismatch.
class BpChannelManager : public BpInterface<IChannelManager> {
public:
    // The base class keeps `impl` and returns it from remote(). The hand-written bodies test
    // remote() for null before they send.
    explicit BpChannelManager(const sp<IBinder>& impl);
    BC_PROXY_OPS(ICHANNELMANAGER_ROWS_A)
    // Sends nothing and leaves `info` as it is.
    void getNvodReferenceServicesInfo(int32_t maxProgNum, GetServiceInfos& info) override;
    // Adds the second overloads: getProgramInfo(3, &info) sends code 24, while
    // getProgramInfo(query, 0, &info) from the first half sends code 6.
    BC_PROXY_OPS(ICHANNELMANAGER_ROWS_B)
};

// Service side: implement the operations.
class BnChannelManager : public BnInterface<IChannelManager> {
public:
    // Binder calls this on a thread of the service process when a transaction arrives. With more
    // than one pool thread, operations can run at the same time, so state they share needs a lock
    // in the implementation. Calls made inside the same process go straight to the virtual
    // functions and do not pass through here.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
    // Declares one serve_ member for an H row, named after the operation and taking just the two
    // parcels. Two H rows with the same operation name would therefore declare the same member
    // twice; getProgramInfo can be an H row at code 24 because its namesake at code 6 is an X row.
    BC_STUB_DECLS(ICHANNELMANAGER_ROWS)
};

}  // namespace android

#endif
