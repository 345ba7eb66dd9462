// How values travel in a parcel between the agent and the TV services, and
// the call helpers that proxies and stubs are derived from.
//
// By declared type:
//   integers up to 32 bits, enums   one int32 (sign- or zero-extended),
//                                   read back cut to the declared width
//   bool                            int32 0/1, read back as != 0
//   int64_t / uint64_t              one int64
//   String8                         writeString8 / readString8
//   sp<I> (I an interface)          writeStrongBinder / readStrongBinder,
//                                   then I::asInterface
//   a record                        specialise binderclient::Wire<Record>
//                                   (field by field, in wire order)
// Parameter roles, from the declared parameter type:
//   T, const T&                     in: written to the request
//   T*, T& (non-const)              out: nothing in the request; read back
//                                   from the reply (out-parameters first, in
//                                   declaration order, then the result)
// Wire forms that override the declared type, per parameter:
//   wire::Auto                      by declared type (the default)
//   wire::I64                       a 32-bit value carried as one int64
//   wire::Raw                       the record's bytes as one raw block; an
//                                   out-record keeps its contents when the
//                                   reply is short
//   wire::BytesIn / wire::BytesOut  a byte buffer (uint8_t*), its length the
//                                   nearest integer argument before it; each
//                                   byte one int32 (0..255). BytesIn travels
//                                   in the request, BytesOut in the reply.
#ifndef BINDERCLIENT_WIRE_H
#define BINDERCLIENT_WIRE_H

#include <binder/IBinder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <utils/String8.h>

#include <stdint.h>

#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace binderclient {

namespace wire {
struct Auto {};
struct I64 {};
struct Raw {};
struct BytesIn {};
struct BytesOut {};
}  // namespace wire

// The per-parameter wire forms of an operation; parameters beyond the list
// travel by their declared type. `Forms<>` (or `AutoWire`) means all by type.
template <typename... F>
struct Forms {};
using AutoWire = Forms<>;

// Largest byte buffer a stub accepts from the wire: each byte travels as
// four, and one transaction carries at most 1 MiB.
constexpr uint32_t kMaxWireBytes = (1u << 20) / 4;

// ---- by-type rules -------------------------------------------------------

template <typename T, typename Enable = void>
struct Wire;  // records: specialise with write(Parcel&, const T&) and read(const Parcel&, T*)

template <typename T>
struct Wire<T, std::enable_if_t<(std::is_integral<T>::value || std::is_enum<T>::value) &&
                                !std::is_same<T, bool>::value && sizeof(T) <= 4>> {
    static void write(android::Parcel& p, const T& v) {
        p.writeInt32(static_cast<int32_t>(v));
    }
    static void read(const android::Parcel& p, T* out) {
        using U = typename std::conditional_t<std::is_enum<T>::value, std::underlying_type<T>,
                                              std::enable_if<true, T>>::type;
        *out = static_cast<T>(static_cast<U>(p.readInt32()));
    }
};

template <>
struct Wire<bool> {
    static void write(android::Parcel& p, const bool& v) { p.writeInt32(v ? 1 : 0); }
    static void read(const android::Parcel& p, bool* out) { *out = p.readInt32() != 0; }
};

template <typename T>
struct Wire<T, std::enable_if_t<std::is_integral<T>::value && sizeof(T) == 8>> {
    static void write(android::Parcel& p, const T& v) { p.writeInt64(static_cast<int64_t>(v)); }
    static void read(const android::Parcel& p, T* out) { *out = static_cast<T>(p.readInt64()); }
};

template <>
struct Wire<android::String8> {
    static void write(android::Parcel& p, const android::String8& v) { p.writeString8(v); }
    static void read(const android::Parcel& p, android::String8* out) { *out = p.readString8(); }
};

template <typename I>
struct Wire<android::sp<I>, std::enable_if_t<std::is_base_of<android::IInterface, I>::value>> {
    static void write(android::Parcel& p, const android::sp<I>& v) {
        p.writeStrongBinder(android::IInterface::asBinder(v.get()));
    }
    static void read(const android::Parcel& p, android::sp<I>* out) {
        *out = I::asInterface(p.readStrongBinder());
    }
};

template <>
struct Wire<android::sp<android::IBinder>> {
    static void write(android::Parcel& p, const android::sp<android::IBinder>& v) {
        p.writeStrongBinder(v);
    }
    static void read(const android::Parcel& p, android::sp<android::IBinder>* out) {
        *out = p.readStrongBinder();
    }
};

namespace detail {

// State carried along one operation's parameters: the last integer
// argument, which a byte buffer takes as its length.
struct Ctx {
    int64_t lastLength = 0;
    bool bad = false;
};

// Whether a value of type T is an integer a byte buffer can take as its length.
template <typename T>
constexpr bool isLength() {
    return (std::is_integral<T>::value || std::is_enum<T>::value) && !std::is_same<T, bool>::value;
}

template <typename T>
inline void noteLength(Ctx& c, const T& v) {
    if constexpr (isLength<T>()) {
        c.lastLength = static_cast<int64_t>(v);
    } else {
        (void)c;
        (void)v;
    }
}

// Form F applied to a value of type T.
template <typename F, typename T>
struct Form {
    static void write(android::Parcel& p, const T& v) { Wire<T>::write(p, v); }
    static void read(const android::Parcel& p, T* out) { Wire<T>::read(p, out); }
};
template <typename T>
struct Form<wire::I64, T> {
    static void write(android::Parcel& p, const T& v) { p.writeInt64(static_cast<int64_t>(v)); }
    static void read(const android::Parcel& p, T* out) { *out = static_cast<T>(p.readInt64()); }
};
template <typename T>
struct Form<wire::Raw, T> {
    static_assert(std::is_trivially_copyable<T>::value, "raw records must be plain memory");
    static void write(android::Parcel& p, const T& v) { p.write(&v, sizeof(T)); }
    static void read(const android::Parcel& p, T* out) { p.read(out, sizeof(T)); }
};

// False when the parcel could not take every byte: the call must then fail
// rather than send part of the buffer.
inline bool writeBytes(android::Parcel& p, const uint8_t* b, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (p.writeInt32(b != nullptr ? b[i] : 0) != android::NO_ERROR) return false;
    return true;
}
inline void readBytes(const android::Parcel& p, uint8_t* b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t v = static_cast<uint8_t>(p.readInt32());
        if (b != nullptr) b[i] = v;
    }
}

template <typename Fs, size_t I>
struct FormAt {
    using type = wire::Auto;
};
template <typename F0, typename... Fr>
struct FormAt<Forms<F0, Fr...>, 0> {
    using type = F0;
};
template <typename F0, typename... Fr, size_t I>
struct FormAt<Forms<F0, Fr...>, I> {
    using type = typename FormAt<Forms<Fr...>, I - 1>::type;
};

template <typename P>
using Bare = std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<P>>>;

template <typename P>
constexpr bool isOut() {
    using NoRef = std::remove_reference_t<P>;
    if (std::is_lvalue_reference<P>::value) return !std::is_const<NoRef>::value;
    if (std::is_pointer<P>::value) return !std::is_const<std::remove_pointer_t<P>>::value;
    return false;
}

// How one parameter travels, from its wire form F and declared type Decl;
// the proxy, the stub and the row texts all go by it.
enum class Role {
    In,           // written to the request
    InByAddress,  // a record passed by address, written to the request
    Out,          // read from the reply
    BytesIn,      // a byte buffer in the request
    BytesOut,     // a byte buffer in the reply
};

template <typename F, typename Decl>
constexpr Role roleOf() {
    if (std::is_same<F, wire::BytesIn>::value) return Role::BytesIn;
    if (std::is_same<F, wire::BytesOut>::value) return Role::BytesOut;
    if (isOut<Decl>()) return Role::Out;
    if (std::is_pointer<std::remove_reference_t<Decl>>::value) return Role::InByAddress;
    return Role::In;
}

template <typename V>
inline auto* addressOf(V& v) {
    if constexpr (std::is_pointer<V>::value) {
        return v;
    } else {
        return &v;
    }
}

// ---- proxy side ----------------------------------------------------------

template <typename F, typename Decl>
inline void proxyWrite(android::Parcel& req, Ctx& c, std::remove_reference_t<Decl>& v) {
    constexpr Role role = roleOf<F, Decl>();
    if constexpr (role == Role::BytesIn) {
        if (!writeBytes(req, v, c.lastLength)) c.bad = true;
    } else if constexpr (role == Role::BytesOut || role == Role::Out) {
        (void)req;
        (void)v;
    } else if constexpr (role == Role::InByAddress) {
        using T = Bare<Decl>;
        const T dflt{};
        Form<F, T>::write(req, v != nullptr ? *v : dflt);
    } else {
        using T = Bare<Decl>;
        Form<F, T>::write(req, v);
        noteLength(c, v);
    }
}

template <typename F, typename Decl>
inline void proxyRead(const android::Parcel& rep, Ctx& c, std::remove_reference_t<Decl>& v) {
    constexpr Role role = roleOf<F, Decl>();
    if constexpr (role == Role::BytesOut) {
        readBytes(rep, v, c.lastLength);
    } else if constexpr (role == Role::Out) {
        using T = Bare<Decl>;
        auto* dst = addressOf(v);
        if (dst != nullptr) {
            Form<F, T>::read(rep, dst);
        } else {
            T scratch{};
            Form<F, T>::read(rep, &scratch);
        }
    } else if constexpr (role == Role::In) {
        (void)rep;
        noteLength(c, v);
    } else {
        (void)rep;
        (void)c;
        (void)v;
    }
}

template <typename R, typename Fs, typename Sig>
struct Proxy;

template <typename R, typename Fs, typename... P>
struct Proxy<R, Fs, void(P...)> {
    android::IBinder* remote;
    const android::String16& descriptor;
    uint32_t code;

    R operator()(P... args) const {
        return call(std::index_sequence_for<P...>{}, args...);
    }

private:
    template <size_t... I>
    R call(std::index_sequence<I...>, std::remove_reference_t<P>&... args) const {
        android::Parcel data, reply;
        data.writeInterfaceToken(descriptor);
        Ctx wc;
        (proxyWrite<typename FormAt<Fs, I>::type, P>(data, wc, args), ...);
        // A request that does not fit is not sent: the failure value, and
        // out-parameters left as they are.
        if (wc.bad) return R();
        // The transport status is not looked at: a failed call leaves the
        // reply empty and every read below gives zero values.
        if (remote != nullptr) remote->transact(code, data, &reply, 0);
        Ctx rc;
        (proxyRead<typename FormAt<Fs, I>::type, P>(reply, rc, args), ...);
        if constexpr (!std::is_void<R>::value) {
            R result{};
            Wire<R>::read(reply, &result);
            return result;
        }
    }
};

// ---- stub side -----------------------------------------------------------

template <typename F, typename P>
struct Arg {
    using Decl = P;
    using T = Bare<P>;
    static constexpr Role kRole = roleOf<F, P>();
    static constexpr bool kBytes = kRole == Role::BytesIn || kRole == Role::BytesOut;
    static constexpr bool kOut = kRole == Role::Out;
    static constexpr bool kInPtr = kRole == Role::InByAddress;

    std::conditional_t<kBytes, std::vector<uint8_t>, T> value{};

    void readFrom(const android::Parcel& data, Ctx& c) {
        if constexpr (kBytes) {
            const int64_t n = c.lastLength;
            if (n < 0 || n > static_cast<int64_t>(kMaxWireBytes)) {
                c.bad = true;
                return;
            }
            value.assign(static_cast<size_t>(n), 0);
            if constexpr (kRole == Role::BytesIn) {
                if (static_cast<size_t>(n) * 4 > data.dataAvail()) {
                    c.bad = true;
                    return;
                }
                readBytes(data, value.data(), n);
            }
        } else if constexpr (!kOut) {
            Form<F, T>::read(data, &value);
            noteLength(c, value);
        } else {
            (void)data;
            (void)c;
        }
    }
    decltype(auto) pass() {
        if constexpr (kBytes) {
            return value.data();
        } else if constexpr (kInPtr || (kOut && std::is_pointer<std::remove_reference_t<P>>::value)) {
            return &value;
        } else {
            return static_cast<T&>(value);
        }
    }
    // False when the reply could not take the bytes.
    bool writeTo(android::Parcel& reply) const {
        if constexpr (kRole == Role::BytesOut) {
            return writeBytes(reply, value.data(), static_cast<int64_t>(value.size()));
        } else if constexpr (kOut) {
            Form<F, T>::write(reply, value);
        } else {
            (void)reply;
        }
        return true;
    }
};

template <typename R, typename Fs, typename Sig>
struct Stub;

template <typename R, typename Fs, typename... P>
struct Stub<R, Fs, void(P...)> {
    template <typename Fn>
    static android::status_t serve(const android::Parcel& data, android::Parcel* reply, Fn&& fn) {
        return run(std::index_sequence_for<P...>{}, data, reply, std::forward<Fn>(fn));
    }

private:
    template <size_t... I, typename Fn>
    static android::status_t run(std::index_sequence<I...>, const android::Parcel& data,
                                 android::Parcel* reply, Fn&& fn) {
        std::tuple<Arg<typename FormAt<Fs, I>::type, P>...> args;
        Ctx c;
        (std::get<I>(args).readFrom(data, c), ...);
        if (c.bad) return android::BAD_VALUE;
        // A reply too large for the transport is an error status, never a
        // reply cut short.
        if constexpr (std::is_void<R>::value) {
            fn(std::get<I>(args).pass()...);
            if (!(std::get<I>(args).writeTo(*reply) && ...)) return android::NO_MEMORY;
        } else {
            R result = fn(std::get<I>(args).pass()...);
            if (!(std::get<I>(args).writeTo(*reply) && ...)) return android::NO_MEMORY;
            Wire<R>::write(*reply, result);
        }
        return android::NO_ERROR;
    }
};

}  // namespace detail

// Reads one value by its declared type (for hand-written bodies).
template <typename T>
inline T readValue(const android::Parcel& p) {
    T v{};
    Wire<T>::read(p, &v);
    return v;
}
template <typename T>
inline void writeValue(android::Parcel& p, const T& v) {
    Wire<T>::write(p, v);
}

}  // namespace binderclient

#endif
