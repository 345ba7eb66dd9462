// The published object of a service that hands out one connection per
// client: it records its own transactions with the label "svc", keeps
// every connection it made for the life of the process, and hands the
// private transactions of the other simulated services to OnLink.
#ifndef SIMMW_CONNECTING_SERVICE_H
#define SIMMW_CONNECTING_SERVICE_H

#include <stdint.h>

#include <mutex>
#include <vector>

#include <binder/Parcel.h>

#include "service.h"
#include "sim_link.h"

namespace simmw {

// Bn: the service stub; IService: its interface (for the token);
// IConnection, IClient: what connect hands out and takes.
template <typename Bn, typename IService, typename IConnection, typename IClient>
class ConnectingService : public Bn {
public:
    explicit ConnectingService(ServiceContext& ctx) : ctx_(ctx) {}

    android::status_t onTransact(uint32_t code, const android::Parcel& data,
                                 android::Parcel* reply, uint32_t flags) override {
        if (IsLinkCode(code)) return OnLink(code, data, reply);
        ctx_.recorder->Transaction(code, data, IService::descriptor, "svc");
        return Bn::onTransact(code, data, reply, flags);
    }

    android::sp<IConnection> connect(const android::sp<IClient>& client) override {
        android::sp<IConnection> connection = NewConnection(client);
        std::lock_guard<std::mutex> lock(mu_);
        connections_.push_back(connection);
        return connection;
    }

protected:
    // A fresh connection for `client`.
    virtual android::sp<IConnection> NewConnection(const android::sp<IClient>& client) = 0;

    // A private transaction of another simulated service.
    virtual android::status_t OnLink(uint32_t /*code*/, const android::Parcel& /*data*/,
                                     android::Parcel* /*reply*/) {
        return android::UNKNOWN_TRANSACTION;
    }

    ServiceContext& ctx_;

private:
    std::mutex mu_;
    std::vector<android::sp<IConnection>> connections_;
};

}  // namespace simmw

#endif
