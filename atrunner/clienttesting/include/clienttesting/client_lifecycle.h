// The lifecycle cases every client wrapper has against its simulated service
// in another process: a service never published, one published during the
// lookup, and the connection's death heard once, after which the client
// connects again in its own way. A client's test describes its wrapper and
// instantiates the cases once:
//
//   struct ChannelClient {
//       using Wrapper = ChannelManager;
//       static constexpr const char* kKind = "channel";          // simmw kind
//       static constexpr const char* kTag = "ChannelManager";    // log tag
//       static constexpr const char* kWarning = "ChannelManagerService not published, waiting...";
//       static constexpr const char* kError = "Can't get zelto.ChannelManager service!";
//       static constexpr const char* kRestartScenario = "";     // the service's second life
//       // An operation the service answers true and a wrapper without a
//       // connection answers false.
//       static bool Reaches(const sp<Wrapper>& client);
//       // A listener on `client` (ListenOn below), and the deaths it heard.
//       static sp<CountingListener> Listen(const sp<Wrapper>& client);
//       static int Deaths(CountingListener& listener);
//       // What holds once the connection died, and once the service is back.
//       static void ExpectDead(const sp<Wrapper>& client, CountingListener& listener);
//       static void ExpectConnectsAgain(const sp<Wrapper>& client, simmw_testing::SimProcess& sim);
//   };
//   INSTANTIATE_CLIENT_LIFECYCLE(ChannelClientTest, ChannelClient);  // at global scope
//
// Link simmw_testing to use it; the program needs AddPrivateDaemon.
#ifndef CLIENTTESTING_CLIENT_LIFECYCLE_H
#define CLIENTTESTING_CLIENT_LIFECYCLE_H

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <utils/RefBase.h>

#include "clienttesting/private_daemon.h"
#include "clienttesting/sim_service_test.h"

namespace clienttesting {

// A new listener of type L, set on `client`.
template <typename L, typename W>
android::sp<L> ListenOn(const android::sp<W>& client) {
    const android::sp<L> listener = new L();
    client->setListener(listener);
    return listener;
}

template <typename C>
class ClientLifecycle : public SimServiceTest {
protected:
    using Wrapper = typename C::Wrapper;

    ClientLifecycle() : SimServiceTest(C::kKind, std::string(C::kKind) + "client") {}

    // A service of an earlier test may still be cached until its death has
    // been heard.
    void SetUp() override {
        SimServiceTest::SetUp();
        ASSERT_TRUE(WaitFor([] { return !CacheProbe<Wrapper>::cached(); }));
    }

    void TearDown() override {
        ExpectNoSanitizerReport();
        SimServiceTest::TearDown();
    }

    // The lookup texts of one connect that found nothing.
    static void ExpectLookupFailed(const std::string& out) {
        EXPECT_EQ(Count(out, std::string("W/") + C::kTag + "("), 2u) << out;
        EXPECT_EQ(Count(out, C::kWarning), 2u) << out;
        EXPECT_EQ(Count(out, std::string("E/") + C::kTag + "("), 1u) << out;
        EXPECT_EQ(Count(out, C::kError), 1u) << out;
    }
};

TYPED_TEST_SUITE_P(ClientLifecycle);

// Three asks, two warnings, one error, no wrapper; nothing is cached, so a
// second connect asks again.
TYPED_TEST_P(ClientLifecycle, ServiceNeverPublished) {
    using Wrapper = typename TypeParam::Wrapper;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Wrapper::connect(), nullptr);
        this->ExpectLookupFailed(testing::internal::GetCapturedStdout());
    }
}

// Published during the lookup's sleeps: found by a later ask, without the
// error text.
TYPED_TEST_P(ClientLifecycle, PublishedDuringTheLookupIsFound) {
    using C = TypeParam;
    this->sim_->SetScenario(std::string(C::kKind) + ".publish_delay_ms = 700\n");
    ASSERT_TRUE(this->sim_->Start(false));
    testing::internal::CaptureStdout();
    const auto client = C::Wrapper::connect();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(client, nullptr);
    EXPECT_GE(Count(out, C::kWarning), 1u) << out;
    EXPECT_EQ(Count(out, C::kError), 0u) << out;
    EXPECT_TRUE(C::Reaches(client));
}

// The service dies: the listener hears it once, the published object's death
// empties the cache; the service comes back and the client connects again.
TYPED_TEST_P(ClientLifecycle, DeathIsHeardOnceAndTheClientConnectsAgain) {
    using C = TypeParam;
    ASSERT_TRUE(this->sim_->Start());
    const auto client = C::Wrapper::connect();
    ASSERT_NE(client, nullptr);
    const auto listener = C::Listen(client);

    this->sim_->Kill();
    ASSERT_TRUE(WaitFor([&] { return C::Deaths(*listener) >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a second report
    EXPECT_EQ(C::Deaths(*listener), 1);
    ASSERT_TRUE(WaitFor([] { return !CacheProbe<typename C::Wrapper>::cached(); }));
    C::ExpectDead(client, *listener);

    this->sim_->ClearRecord();
    this->sim_->SetScenario(C::kRestartScenario);
    ASSERT_TRUE(this->sim_->Start());
    C::ExpectConnectsAgain(client, *this->sim_);
    EXPECT_EQ(C::Deaths(*listener), 1);
    client->setListener(nullptr);
}

REGISTER_TYPED_TEST_SUITE_P(ClientLifecycle, ServiceNeverPublished, PublishedDuringTheLookupIsFound,
                            DeathIsHeardOnceAndTheClientConnectsAgain);

}  // namespace clienttesting

#define INSTANTIATE_CLIENT_LIFECYCLE(PREFIX, CLIENT)                                     \
    namespace clienttesting {                                                            \
    INSTANTIATE_TYPED_TEST_SUITE_P(PREFIX, ClientLifecycle, CLIENT);                     \
    }

#endif
