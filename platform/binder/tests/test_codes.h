// Codes of the transport tests' server.
#ifndef BINDER_TEST_CODES_H
#define BINDER_TEST_CODES_H

#include <stdint.h>

namespace testcodes {
constexpr const char* kServiceName = "test.echo";
constexpr const char* kDescriptor = "test.IEcho";
enum : uint32_t {
    ADD_ONE = 1,      // int32 -> int32 + 1
    CALL_BACK = 2,    // binder, int32 -> status, the callback's int32
    MAKE_TOKEN = 3,   // -> a binder living in the server
    IS_MY_TOKEN = 4,  // binder -> 1 when it is the server's own token object
    CALL_COUNT = 5,   // -> calls that passed the token check before this one
    BARRIER = 6,      // int32 n, int32 ms -> 1 once n callers were inside together
    ECHO_BYTES = 7,   // raw bytes after the token -> the same bytes
    PEAK = 8,         // -> the most callers that were inside BARRIER together
    CALL_FROM_OTHER_THREAD = 9,  // binder, int32 ms -> 1 when a call made on another
                                 // server thread (outside the chain) was answered in time
    NEST = 10,   // binder, int32 depth -> status of calling the binder back with depth
    LAST = 10,
    CLIENT_CALLBACK = 100,  // sent by the server to the client's object
};
}  // namespace testcodes

#endif
