// The pattern shared by the agent's TV service clients: a wrapper class that
// looks its service up, connects, is the callback object the service calls,
// and is the death recipient of its connection.
//
//   class Demo : public binderclient::ClientWrapper<Demo, IDemoService, IDemo,
//                                                   BnDemoClient, DemoListener> {
//   public:
//       static const binderclient::ServiceInfo kServiceInfo;   // name, texts, tag
//       static android::sp<IDemoService> getDemoService() { return lookupService(); }
//       BC_FORWARD_OPS(IDEMO_ROWS)                            // operations -> connection
//       BC_EVENT_TO_LISTENER(PostEvent_Template, onTemplate)  // events -> listener
//       void PostEvent_RyServiceDeadth(int32_t nEvt, int32_t ext1, int32_t ext2) override;
//   };
//
// Two layers. ClientCore is what every client shares: per wrapper class a
// static lock (`mLock`), the cached service with its `DeathNotifier`, and
// per object the listener. ClientWrapper adds a connection per object, made
// by `connect` and kept until it dies or is ended, never made again: the
// player, scan, channel and timer clients. The TV manager client is the one
// exception: it keeps a single connection for the whole process, offers its
// operations as static functions and connects again on demand, so it builds
// on ClientCore alone (tvmanager/TvManager.h).
//
// The connection and the listener are read, set and cleared under `mLock`;
// the lock is never held across a transaction (other than the lookup's own
// service-manager calls) nor while a listener runs.
#ifndef BINDERCLIENT_CLIENTWRAPPER_H
#define BINDERCLIENT_CLIENTWRAPPER_H

#include <binder/IBinder.h>
#include <binder/IInterface.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binderclient/Rows.h>
#include <utils/Mutex.h>
#include <utils/RefBase.h>

#include <stdint.h>

#include <type_traits>

namespace binderclient {

struct ServiceInfo {
    const char* name;     // published name, e.g. "zelto.TvManager"
    const char* warning;  // logged at priority 5 after each miss but the last
    const char* error;    // logged at priority 6 when the service was not found
    const char* tag;      // log tag
};

// Log priorities used by the clients.
enum { kLogDebug = 3, kLogWarn = 5, kLogError = 6 };

// One text to the platform log.
void logText(int prio, const char* tag, const char* text);

// Asks the service manager for `info.name` up to three times, with the
// warning text and a 500 ms sleep after each of the first two misses. Does
// not log the error text. Returns the binder or null.
android::sp<android::IBinder> askForService(const ServiceInfo& info);

// Sleep between two asks, in microseconds (500000).
constexpr unsigned kLookupRetrySleepUs = 500000;

// What every wrapper class shares: the lookup with its cache and death
// notifier, the lock, the listener and event delivery. W is the wrapper
// class itself; it provides `kServiceInfo`.
template <typename W, typename IService, typename BnClient, typename Listener>
class ClientCore : public BnClient, public android::IBinder::DeathRecipient {
public:
    using Service = IService;
    using ListenerType = Listener;

    // The published service object died: forget it, so that the next lookup
    // asks the service manager again (and links this same notifier).
    class DeathNotifier : public android::IBinder::DeathRecipient {
    public:
        DeathNotifier() {}
        ~DeathNotifier() override {
            android::Mutex::Autolock _l(mLock);
            if (sService != nullptr) {
                android::IInterface::asBinder(sService.get())->unlinkToDeath(this);
            }
        }
        void binderDied(const android::wp<android::IBinder>& /*who*/) override {
            android::Mutex::Autolock _l(mLock);
            sService.clear();
        }
    };

    // The per-class statics live as long as the process (never destroyed),
    // so a binder thread still running at exit never meets a destroyed one.
    static inline android::Mutex& mLock = *new android::Mutex();
    static inline android::sp<DeathNotifier>& mDeathNotifier = *new android::sp<DeathNotifier>();

    // The cached lookup, all under mLock. Returns a copy of the cached
    // service taken under the lock (null when not found; nothing is cached
    // then): a reference to the cache itself could be read while a binder
    // thread clears it on the service's death.
    static android::sp<IService> lookupService() {
        android::Mutex::Autolock _l(mLock);
        if (sService != nullptr) return sService;
        const ServiceInfo& info = W::kServiceInfo;
        const android::sp<android::IBinder> binder = askForService(info);
        if (binder != nullptr) {
            if (mDeathNotifier == nullptr) mDeathNotifier = new DeathNotifier();
            // A service that died since the lookup is not cached: the next
            // call asks the service manager again.
            if (binder->linkToDeath(mDeathNotifier, nullptr, 0) == android::NO_ERROR)
                sService = IService::asInterface(binder);
        }
        if (sService == nullptr) logText(kLogError, info.tag, info.error);
        return sService;
    }

    android::status_t setListener(const android::sp<Listener>& listener) {
        android::Mutex::Autolock _l(mLock);
        mListener = listener;
        return android::NO_ERROR;
    }

    // A copy of the listener, taken under mLock.
    android::sp<Listener> listener() const {
        android::Mutex::Autolock _l(mLock);
        return mListener;
    }

    // Event delivery: the listener is copied under mLock and called with the
    // lock released; without a listener the event is dropped.
    template <typename Fn>
    void deliver(Fn&& fn) const {
        const android::sp<Listener> l = listener();
        if (l != nullptr) fn(l);
    }

protected:
    ClientCore() {}
    // A wrapper's own destructor first flushes the binder commands pending on
    // the calling thread (flushPending), then its connection and listener go.
    ~ClientCore() override {}

    static void flushPending() { android::IPCThreadState::self()->flushCommands(); }

    static inline android::sp<IService>& sService = *new android::sp<IService>();
    android::sp<Listener> mListener;
};

// A wrapper whose every object has a connection of its own.
template <typename W, typename IService, typename IConnection, typename BnClient,
          typename Listener>
class ClientWrapper : public ClientCore<W, IService, BnClient, Listener> {
    using Core = ClientCore<W, IService, BnClient, Listener>;

public:
    using Connection = IConnection;

    // A new wrapper with a live connection, or null.
    static android::sp<W> connect() {
        android::sp<W> client = new W();
        const android::sp<IService> service = Core::lookupService();
        if (service == nullptr) return nullptr;
        const android::sp<IConnection> conn = service->connect(client);
        if (conn == nullptr) return nullptr;
        // A connection that died before it could be watched is dropped.
        if (android::IInterface::asBinder(conn.get())->linkToDeath(client.get(), nullptr, 0) !=
            android::NO_ERROR)
            return nullptr;
        client->setConnection(conn);
        return client;
    }

    // Ends the connection; without one it does nothing.
    void disconnect() {
        const android::sp<IConnection> conn = connection();
        if (conn == nullptr) return;
        conn->disconnect();
        android::IInterface::asBinder(conn.get())->unlinkToDeath(this, nullptr, 0);
        setConnection(nullptr);
    }

    // The connection died: forget it and tell the listener (all values 0).
    void binderDied(const android::wp<android::IBinder>& /*who*/) override {
        setConnection(nullptr);
        W* self = static_cast<W*>(this);
        if constexpr (std::is_invocable<decltype(&W::PostEvent_RyServiceDeadth), W*, int32_t,
                                        int32_t, int32_t>::value) {
            self->PostEvent_RyServiceDeadth(0, 0, 0);
        } else {
            self->PostEvent_RyServiceDeadth(0, 0);
        }
    }

    // A copy of the connection, taken under mLock.
    android::sp<IConnection> connection() const {
        android::Mutex::Autolock _l(Core::mLock);
        return mConnection;
    }

protected:
    ClientWrapper() {}
    ~ClientWrapper() override { Core::flushPending(); }

    void setConnection(const android::sp<IConnection>& conn) {
        android::sp<IConnection> old;
        {
            android::Mutex::Autolock _l(Core::mLock);
            old = mConnection;
            mConnection = conn;
        }
        // `old` is released here, outside the lock.
    }

private:
    android::sp<IConnection> mConnection;
};

}  // namespace binderclient

// An event operation of the callback interface that hands its three values
// to the listener's operation.
#define BC_EVENT_TO_LISTENER(EVENT, LISTENER_OP)                                 \
    void EVENT(int32_t nEvt, int32_t ext1, int32_t ext2) override {               \
        this->deliver([&](const auto& bc_l) { bc_l->LISTENER_OP(nEvt, ext1, ext2); }); \
    }

#endif
