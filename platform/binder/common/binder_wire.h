// Messages between a process and binderd over the daemon's Unix socket.
// Every message is a header (payload size, command) followed by the payload;
// all fields are 32-bit little-endian words. A process has one process
// connection (its life in the daemon) and one connection per thread that
// uses binder.
#ifndef BINDER_WIRE_H
#define BINDER_WIRE_H

#include <stdint.h>

namespace binderwire {

constexpr uint32_t kProtocolVersion = 7;
// Largest payload of one message (binder's per-process buffer is 1 MiB).
constexpr uint32_t kMaxPayload = (1u << 20) + 4096;
// Largest number of binder objects in one parcel.
constexpr uint32_t kMaxObjects = 4096;

struct Header {
    uint32_t size;  // payload bytes after this header
    uint32_t cmd;
};

enum Command : uint32_t {
    // process -> daemon
    BC_HELLO_PROCESS = 0x42430001,  // HelloProcess; answered by BR_WELCOME
    BC_HELLO_THREAD = 0x42430002,   // HelloThread
    BC_TRANSACTION = 0x42430003,    // TxnHeader, data, offsets
    BC_REPLY = 0x42430004,          // ReplyHeader, data, offsets
    BC_ENTER_LOOPER = 0x42430005,   // (empty) the thread serves the pool
    BC_DEATH_DONE = 0x42430006,     // (empty) a death notice was handled
    BC_REQUEST_DEATH = 0x42430007,  // uint32 handle; answered by BR_DEATH_STATUS
    // On the process connection: the process dropped its proxy for a handle
    // after receiving it `count` times; the daemon frees the handle (its
    // number may be given again) once it has sent it no more often.
    BC_RELEASE_HANDLE = 0x42430008,  // uint32 handle, uint32 count

    // daemon -> process
    BR_WELCOME = 0x42520001,       // uint32 process id
    BR_TRANSACTION = 0x42520002,   // IncomingTxn, data, offsets
    BR_REPLY = 0x42520003,         // ReplyHeader, data, offsets
    BR_DEAD_BINDER = 0x42520004,   // DeathNotice
    BR_DEATH_STATUS = 0x42520005,  // int32 status
};

struct HelloProcess {
    uint32_t version;
    uint32_t maxThreads;
};

struct HelloThread {
    uint32_t version;
    uint32_t procId;
    uint32_t looper;  // 0: not a pool thread; 1: joined the pool; 2: started on request
};

struct TxnHeader {
    uint32_t handle;
    uint32_t code;
    uint32_t flags;
    uint32_t dataSize;
    uint32_t offsetsCount;
};

struct IncomingTxn {
    uint32_t objectId;  // the local object addressed
    uint32_t code;
    uint32_t flags;
    int32_t senderPid;
    uint32_t senderUid;
    uint32_t dataSize;
    uint32_t offsetsCount;
    uint32_t spawnLooper;  // 1: start one more pool thread
};

struct ReplyHeader {
    int32_t status;  // 0, or an error status carried in place of data
    uint32_t dataSize;
    uint32_t offsetsCount;
};

struct DeathNotice {
    uint32_t handle;
    uint32_t spawnLooper;
};

// Flat binder object types and the size of one object.
constexpr uint32_t kTypeBinder = 0x73622a85;
constexpr uint32_t kTypeHandle = 0x73682a85;
constexpr uint32_t kFlatObjectSize = 16;

// Service-manager codes the daemon answers on handle 0, and its descriptor.
constexpr uint32_t kSmGetService = 1;
constexpr uint32_t kSmCheckService = 2;
constexpr uint32_t kSmAddService = 3;
constexpr uint32_t kSmListServices = 4;
constexpr const char* kSmDescriptor = "android.os.IServiceManager";
// Longest wait a getService may ask for, in milliseconds.
constexpr int32_t kMaxServiceWaitMs = 600000;

}  // namespace binderwire

#endif
