// Each row of a table as a reader sees it: the operation the row declares
// and what its derived proxy puts on the wire, parameter by parameter, read
// off the same rules the proxy and the stub follow (Wire.h).
//
//   for (const auto& row : BC_ROW_TEXTS(IDEMO_ROWS)) ...
//   printf("%s", binderclient::formatRows("IDemo", "demo.IDemo", BC_ROW_TEXTS(IDEMO_ROWS)).c_str());
//
// A request always starts with the interface token; the texts show what
// follows it. Rows written by hand (H) show their declaration only.
#ifndef BINDERCLIENT_ROWTEXT_H
#define BINDERCLIENT_ROWTEXT_H

#include <binderclient/Wire.h>

#include <stdint.h>

#include <string>
#include <type_traits>
#include <vector>

namespace binderclient {

struct RowText {
    uint32_t code;
    std::string enumerator;
    std::string declaration;  // "bool setLevel(int16_t level)"
    bool handWritten;
    std::string request;      // after the token: "level int32"
    std::string reply;        // in order: "result int32 0/1"
    std::string noConnection; // what a forwarding wrapper returns without a connection
};

// One block a row: code and enumerator, declaration, request, reply.
std::string formatRows(const char* interfaceName, const char* descriptor,
                       const std::vector<RowText>& rows);

namespace detail {

// "(int32_t a, const String8& b)" -> {"int32_t a", "const String8& b"}.
std::vector<std::string> splitList(const char* parenthesised);
// The declared type without the parameter's name, const, & and *.
std::string bareType(const std::string& declaration, const std::string& name);
// "a, b" from the pieces; "nothing" when there are none.
std::string joinOrNothing(const std::vector<std::string>& parts);
RowText handWrittenRow(uint32_t code, const char* e, const char* r, const char* n, const char* p,
                       const char* d);

template <typename T>
struct IsStrong : std::false_type {};
template <typename T>
struct IsStrong<android::sp<T>> : std::true_type {};

// A value of type T under form F, as it travels.
template <typename F, typename T>
std::string valueText(const std::string& typeName) {
    if constexpr (std::is_same<F, wire::I64>::value) {
        return "int64";
    } else if constexpr (std::is_same<F, wire::Raw>::value) {
        return "raw block of " + std::to_string(sizeof(T)) + " bytes";
    } else if constexpr (std::is_same<T, bool>::value) {
        return "int32 0/1";
    } else if constexpr ((std::is_integral<T>::value || std::is_enum<T>::value) && sizeof(T) <= 4) {
        return "int32";
    } else if constexpr (std::is_integral<T>::value) {
        return "int64";
    } else if constexpr (std::is_same<T, android::String8>::value) {
        return "string8";
    } else if constexpr (IsStrong<T>::value) {
        return "binder";
    } else {
        return "record " + typeName + ", field by field";
    }
}

template <typename R, typename Fs, typename Sig>
struct RowTextOf;

template <typename R, typename Fs, typename... P>
struct RowTextOf<R, Fs, void(P...)> {
    static RowText make(uint32_t code, const char* e, const char* r, const char* n, const char* p,
                        const char* a, const char* d) {
        RowText row{code, e, std::string(r) + " " + n + p, false, "", "", d};
        const std::vector<std::string> decls = splitList(p);
        const std::vector<std::string> names = splitList(a);
        Walk walk{decls, names, {}, {}, "0"};
        walkAll(walk, std::index_sequence_for<P...>{});
        if constexpr (!std::is_void<R>::value) walk.reply.push_back("result " + valueText<wire::Auto, R>(r));
        row.request = joinOrNothing(walk.request);
        row.reply = joinOrNothing(walk.reply);
        return row;
    }

private:
    struct Walk {
        const std::vector<std::string>& decls;
        const std::vector<std::string>& names;
        std::vector<std::string> request;
        std::vector<std::string> reply;
        std::string length;  // the integer a byte buffer takes as its length
    };

    template <size_t... I>
    static void walkAll(Walk& w, std::index_sequence<I...>) {
        (walkOne<typename FormAt<Fs, I>::type, P>(w, I), ...);
    }

    template <typename F, typename Decl>
    static void walkOne(Walk& w, size_t i) {
        using T = Bare<Decl>;
        const std::string name = i < w.names.size() ? w.names[i] : "?";
        const std::string type = bareType(i < w.decls.size() ? w.decls[i] : "", name);
        constexpr Role role = roleOf<F, Decl>();
        if constexpr (role == Role::BytesIn || role == Role::BytesOut) {
            const std::string bytes = name + " " + w.length + " x int32, one a byte";
            (role == Role::BytesIn ? w.request : w.reply).push_back(bytes);
        } else if constexpr (role == Role::Out) {
            w.reply.push_back(name + " " + valueText<F, T>(type));
        } else if constexpr (role == Role::InByAddress) {
            w.request.push_back(name + " " + valueText<F, T>(type) + " (zeros for a null address)");
        } else {
            w.request.push_back(name + " " + valueText<F, T>(type));
            if constexpr (isLength<T>()) w.length = name;
        }
    }
};

}  // namespace detail
}  // namespace binderclient

#define BC_ROW_TEXT(E, C, R, N, P, A, W, D) \
    ::binderclient::detail::RowTextOf<R, W, void P>::make(C, #E, #R, #N, #P, #A, #D),
#define BC_ROW_TEXT_H(E, C, R, N, P, A, W, D) \
    ::binderclient::detail::handWrittenRow(C, #E, #R, #N, #P, #D),
#define BC_ROW_TEXTS(ROWS) \
    std::vector<::binderclient::RowText> { ROWS(BC_ROW_TEXT, BC_ROW_TEXT_H) }

#endif
