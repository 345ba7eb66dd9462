// One table of rows per binder interface; the code enumeration, the
// interface's virtual operations, the proxy, the stub and the client
// wrapper's forwarding operations are all derived from it.
//
// A table is a macro taking two row macros, X for operations whose bodies
// are derived and H for irregular ones whose proxy body and stub case are
// written by hand (they keep their row, so their code, slot and forwarding
// still come from the table). Rows are listed in the interface's slot
// order; codes are explicit, so gaps and out-of-order codes are fine.
//
//   #define IDEMO_ROWS(X, H)                                                    
//     X(DISCONNECT, 1, void,     disconnect,  (),                 (),      BC_AUTO, )               
//     X(SET_LEVEL,  2, bool,     setLevel,    (int16_t level),    (level), BC_AUTO, false)          
//     X(GET_INFO,   3, int32_t,  getInfo,     (DemoInfo* info),   (info),  BC_FORMS(BC_RAW), 0)     
//     X(SEND,       5, bool,     send,        (uint32_t n, uint8_t* p), (n, p), BC_FORMS(BC_ANY, BC_BYTES_IN), false) 
//     H(PASS,       4, status_t, passThrough, (const Parcel& d, Parcel* r), (d, r), BC_AUTO, NO_INIT)
//
// Columns: enumerator, code, result type, name, parameter declarations,
// argument names, wire forms (see Wire.h), result when the wrapper has no
// connection (empty for void).
//
//   class IDemo : public IInterface {
//   public:
//       DECLARE_META_INTERFACE(Demo)
//       BC_CODES(IDEMO_ROWS)              // enum { DISCONNECT = 1, ... };
//       BC_INTERFACE_OPS(IDEMO_ROWS)      // virtual R name(...) = 0; in row order
//   };
//   class BpDemo : public BpInterface<IDemo> {
//   public:
//       explicit BpDemo(const sp<IBinder>& impl) : BpInterface<IDemo>(impl) {}
//       BC_PROXY_OPS(IDEMO_ROWS)          // X rows: bodies; H rows: declarations
//   };
//   class BnDemo : public BnInterface<IDemo> {
//   public:
//       status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
//                           uint32_t flags = 0) override;
//       BC_STUB_DECLS(IDEMO_ROWS)         // H rows: status_t serve_<name>(data, reply)
//   };
//   status_t BnDemo::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
//       switch (code) {
//           BC_STUB_CASES(IDEMO_ROWS)     // token check, read, call, write, return 0
//           default: return BBinder::onTransact(code, data, reply, flags);
//       }
//   }
//   In the wrapper: BC_FORWARD_OPS(ROWS) forwards each operation to its
//   connection (this->connection(), copied under the wrapper's lock), or
//   returns the row's default without one. The wrapper's own `disconnect`
//   is not a forwarding: keep the DISCONNECT row in a table of its own,
//     #define IDEMO_ROWS(X, H) X(DISCONNECT, 1, void, disconnect, (), (), BC_AUTO, ) IDEMO_OPS(X, H)
//   and forward only BC_FORWARD_OPS(IDEMO_OPS).
#ifndef BINDERCLIENT_ROWS_H
#define BINDERCLIENT_ROWS_H

#include <binderclient/Wire.h>

#define BC_UNPAREN(...) __VA_ARGS__

// Wire-form column values.
#define BC_AUTO ::binderclient::Forms<>
#define BC_FORMS(...) ::binderclient::Forms<__VA_ARGS__>
#define BC_ANY ::binderclient::wire::Auto
#define BC_I64 ::binderclient::wire::I64
#define BC_RAW ::binderclient::wire::Raw
#define BC_BYTES_IN ::binderclient::wire::BytesIn
#define BC_BYTES_OUT ::binderclient::wire::BytesOut

// Enumeration
#define BC_ROW_ENUM(E, C, R, N, P, A, W, D) E = C,
#define BC_CODES(ROWS) enum { ROWS(BC_ROW_ENUM, BC_ROW_ENUM) };

// Interface: pure virtual operations in row order
#define BC_ROW_PURE(E, C, R, N, P, A, W, D) virtual R N P = 0;
#define BC_INTERFACE_OPS(ROWS) ROWS(BC_ROW_PURE, BC_ROW_PURE)

// Proxy
#define BC_ROW_PROXY(E, C, R, N, P, A, W, D)                                          \
    R N P override {                                                                  \
        return ::binderclient::detail::Proxy<R, W, void P>{           \
            remote(), descriptor, static_cast<uint32_t>(E)}(BC_UNPAREN A);            \
    }
#define BC_ROW_PROXY_DECL(E, C, R, N, P, A, W, D) R N P override;
#define BC_PROXY_OPS(ROWS) ROWS(BC_ROW_PROXY, BC_ROW_PROXY_DECL)

// Stub
#define BC_ROW_NOTHING(E, C, R, N, P, A, W, D)
#define BC_ROW_STUB_DECL(E, C, R, N, P, A, W, D) \
    ::android::status_t serve_##N(const ::android::Parcel& data, ::android::Parcel* reply);
#define BC_STUB_DECLS(ROWS) ROWS(BC_ROW_NOTHING, BC_ROW_STUB_DECL)

#define BC_ROW_STUB_CASE(E, C, R, N, P, A, W, D)                                      \
    case E: {                                                                         \
        if (!data.checkInterface(this)) return ::android::PERMISSION_DENIED;          \
        return ::binderclient::detail::Stub<R, W, void P>::serve(     \
            data, reply, [this](auto&&... bc_args) -> R {                             \
                return this->N(std::forward<decltype(bc_args)>(bc_args)...);          \
            });                                                                       \
    }
#define BC_ROW_STUB_CASE_H(E, C, R, N, P, A, W, D)                                    \
    case E: {                                                                         \
        if (!data.checkInterface(this)) return ::android::PERMISSION_DENIED;          \
        return this->serve_##N(data, reply);                                          \
    }
#define BC_STUB_CASES(ROWS) ROWS(BC_ROW_STUB_CASE, BC_ROW_STUB_CASE_H)

// Wrapper forwarding
#define BC_ROW_FORWARD(E, C, R, N, P, A, W, D)                                        \
    R N P {                                                                           \
        const auto bc_conn = this->connection();                                      \
        if (bc_conn == nullptr) return D;                                             \
        return bc_conn->N(BC_UNPAREN A);                                              \
    }
#define BC_FORWARD_OPS(ROWS) ROWS(BC_ROW_FORWARD, BC_ROW_FORWARD)

namespace binderclient {
// "Receive unknown code(%08x)\n" at priority 5 with the given tag.
void warnUnknownCode(const char* tag, uint32_t code);
}  // namespace binderclient

// The default branch of a callback stub's switch: the unknown-code warning,
// then libbinder's base handling.
#define BC_CALLBACK_DEFAULT(TAG)                                                  \
    default:                                                                      \
        ::binderclient::warnUnknownCode(TAG, code);                               \
        return ::android::BBinder::onTransact(code, data, reply, flags)

// Leaving some rows out of a derived form: define <PREFIX><enumerator> as
// BC_SKIP for each row to leave out, and apply OP to the other rows only
// (ARGS: OP's arguments, in parentheses):
//   #define TVM_SKIP_DISCONNECT BC_SKIP
//   #define TVM_ROW(E, C, R, N, P, A, W, D) BC_UNLESS_SKIPPED(TVM_SKIP_, E, TVM_OP, (R, N, P))
// applies TVM_OP(R, N, P) to every row but DISCONNECT.
#define BC_SKIP ~, 1
#define BC_UNLESS_SKIPPED(PREFIX, E, OP, ARGS) \
    BC_CAT_(BC_UNLESS_SKIPPED_, BC_IS_SKIPPED_(PREFIX##E))(OP, ARGS)
// A marker defined as BC_SKIP brings its own second element: 1; any other
// name leaves the 0 in second place.
#define BC_IS_SKIPPED_(...) BC_SECOND_(__VA_ARGS__, 0, )
#define BC_SECOND_(a, b, ...) b
#define BC_CAT_(a, b) BC_CAT_I_(a, b)
#define BC_CAT_I_(a, b) a##b
#define BC_UNLESS_SKIPPED_0(OP, ARGS) OP ARGS
#define BC_UNLESS_SKIPPED_1(OP, ARGS)

// Golden-table support: the (code, name) pairs of a table, in row order.
#define BC_ROW_CODE_ENTRY(E, C, R, N, P, A, W, D) {C, #N},
#define BC_CODE_TABLE(ROWS) {ROWS(BC_ROW_CODE_ENTRY, BC_ROW_CODE_ENTRY)}

#endif
