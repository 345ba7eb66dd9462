// The loops of the client interfaces' golden wire tables, and the codes a
// row table declares. A golden table is typed from the protocol, apart from
// the rows; each of its rows has
//   code      the transaction code
//   request   the words after the interface token
//   reply     what the remote side answers the proxy
//   call      makes the call on an interface object; returns its result as
//             text (then the row has `result` too) or nothing
// and, for tables whose stub is checked row by row,
//   served    the call the service's stub makes of the request
#ifndef CLIENTTESTING_GOLDEN_H
#define CLIENTTESTING_GOLDEN_H

#include <stdint.h>

#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <binderclient/Rows.h>
#include <gtest/gtest.h>

#include "clienttesting/wire.h"

namespace clienttesting {

using CodeTable = std::vector<std::pair<int, std::string>>;

// The codes of a row table: RowCodes(BC_CODE_TABLE(ROWS)).
std::set<uint32_t> RowCodes(const CodeTable& table);

// The codes from 1 to the highest of `codes` that are not among them.
std::vector<uint32_t> Gaps(const std::set<uint32_t>& codes);

// The codes of `codes` that `other` lacks.
std::vector<uint32_t> Missing(const std::set<uint32_t>& codes, const std::set<uint32_t>& other);

// The first code above the highest of `codes`.
uint32_t FirstCodeAbove(const std::set<uint32_t>& codes);

template <typename Rows>
using RowOf = std::remove_cv_t<std::remove_reference_t<decltype(*std::begin(std::declval<Rows&>()))>>;

// What a row is expected to print on standard output (none: not looked at).
template <typename Row>
using Printed = std::function<std::string(const Row&)>;

namespace detail {

// Runs `fn`; when `printed` is set, checks what it wrote to standard output.
template <typename Row, typename Fn>
auto Watching(const Printed<Row>& printed, const Row& row, Fn&& fn) {
    const auto check = [&] {
        if (printed) {
            EXPECT_EQ(testing::internal::GetCapturedStdout(), printed(row));
        }
    };
    if (printed) testing::internal::CaptureStdout();
    if constexpr (std::is_void<decltype(fn())>::value) {
        fn();
        check();
    } else {
        auto result = fn();
        check();
        return result;
    }
}

inline std::string Where(size_t index, uint32_t code) {
    return "golden row " + std::to_string(index) + ", code " + std::to_string(code);
}

// Serves each row's request under `descriptor` on a fresh Fake stub and
// hands the outcome to check(row, fake, status, reply).
template <typename Fake, typename Rows, typename Check>
void ServeEach(const Rows& rows, const char* descriptor, const Printed<RowOf<Rows>>& printed,
               Check&& check) {
    size_t index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(Where(index++, row.code));
        const android::sp<Fake> fake = new Fake();
        android::Parcel reply;
        const android::status_t status = Watching(
            printed, row, [&] { return Serve(fake, row.code, descriptor, row.request, &reply); });
        check(row, *fake, status, reply);
    }
}

}  // namespace detail

// Each row's call through a proxy (Proxy made on a recording binder that
// answers the row's reply): one transaction with the row's code, the
// descriptor and the request words, and the row's result.
template <typename Proxy, typename Rows>
void ExpectProxySends(const Rows& rows, const char* descriptor,
                      const Printed<RowOf<Rows>>& printed = nullptr) {
    size_t index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(detail::Where(index++, row.code));
        const android::sp<Recorder> rec = new Recorder();
        rec->reply = row.reply;
        const android::sp<Proxy> proxy = new Proxy(rec);
        using Result = decltype(row.call(*proxy));
        if constexpr (std::is_void<Result>::value) {
            detail::Watching(printed, row, [&] { row.call(*proxy); });
        } else {
            const Result result = detail::Watching(printed, row, [&] { return row.call(*proxy); });
            EXPECT_EQ(result, row.result);
        }
        EXPECT_EQ(rec->calls, 1);
        EXPECT_EQ(rec->code, row.code);
        EXPECT_EQ(rec->descriptor, descriptor);
        EXPECT_EQ(rec->words, row.request);
    }
}

// Each row's request served by a fresh Fake stub: NO_ERROR, the one call
// `served`, and the reply words of the row's `replyWords` column.
template <typename Fake, typename Rows>
void ExpectStubServes(const Rows& rows, const char* descriptor, Words RowOf<Rows>::*replyWords,
                      const Printed<RowOf<Rows>>& printed = nullptr) {
    detail::ServeEach<Fake>(rows, descriptor, printed,
                            [&](const auto& row, Fake& fake, android::status_t status,
                                const android::Parcel& reply) {
                                EXPECT_EQ(status, android::NO_ERROR);
                                EXPECT_EQ(fake.calls, std::vector<std::string>{row.served});
                                EXPECT_EQ(ReplyWords(reply), row.*replyWords);
                            });
}

// Each row's request under another interface's token: a fresh Fake stub
// answers -1, calls nothing and writes no reply.
template <typename Fake, typename Rows>
void ExpectStubRefusesTheToken(const Rows& rows, const char* otherDescriptor,
                               const Printed<RowOf<Rows>>& printed = nullptr) {
    detail::ServeEach<Fake>(rows, otherDescriptor, printed,
                            [](const auto& /*row*/, Fake& fake, android::status_t status,
                               const android::Parcel& reply) {
                                EXPECT_EQ(status, -1);
                                EXPECT_TRUE(fake.calls.empty());
                                EXPECT_EQ(reply.dataSize(), 0u);
                            });
}

// Each row's call through a Proxy on a fresh Fake stub reaches the service
// as the row's `served` call.
template <typename Proxy, typename Fake, typename Rows>
void ExpectProxyReachesStub(const Rows& rows) {
    size_t index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(detail::Where(index++, row.code));
        const android::sp<Fake> fake = new Fake();
        const android::sp<Proxy> proxy = new Proxy(android::sp<android::IBinder>(fake.get()));
        row.call(*proxy);
        EXPECT_EQ(fake->calls, std::vector<std::string>{row.served});
    }
}

}  // namespace clienttesting

#endif
