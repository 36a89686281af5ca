/*
 * Declares an object that lives in a `shared_ptr` and is made through `create()`, since its
 * callbacks lock weak references to it. The public methods are the targets of the client calls,
 * and those with an answer give it through a reply that can be used once. The components are
 * shared among each other and stay null until `start()` has run.
 */
#pragma once
// The helper's principal object: builds every component in order, serves `SyncProtocol` to
// entitled clients, answers two queryable metrics and announces that it is ready.

#include <memory>
#include <vector>

#include "platform/callhistory/CHTransaction.h"
#include "platform/callhistory/CallDatabase.h"
#include "platform/callhistory/Loggers.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ProxyConnection.h"

namespace calllogferry {

// Declarations are enough here, because the members are shared pointers; the source file includes
// the full types.
class TransactionLog;
class DeduVirurezDBPrivacyPruner;
class Vaporel;
class AutoSync;
class SyncEngine;
class CHInteraction;
class MergeTransactions;
class CHPushConnectionDelegate;
class CHWYNServiceDelegate;

inline constexpr std::uint32_t kTransactionLogSizeMetric = 0x2A000A;
inline constexpr std::uint32_t kCallDatabaseInfoMetric = 0x2A000B;

class SyncXPCServer : public platform::callhistory::CHLogger, public std::enable_shared_from_this<SyncXPCServer> {
public:
    static std::shared_ptr<SyncXPCServer> create();
    ~SyncXPCServer() override;

    // Returns false for a connection the caller must cancel. Call it on `connectionsQueue_`.
    bool listenerShouldAcceptNewConnection(platform::ipc::Connection connection);

    void resetCallTimers(common::OnceCallback<void(bool)> reply);
    void appendTransactions(const platform::callhistory::CHTransactions& transactions);
    void sync(common::OnceCallback<void(std::string)> reply);
    void clearSyncToken(common::OnceCallback<void(std::string)> reply);
    void migrateCallDB(const common::Array& calls, common::OnceCallback<void(bool)> reply);
    void bootUp(common::OnceCallback<void(std::uint8_t)> reply);
    void moveCallsFromTempDatabase();

private:
    SyncXPCServer();
    void start();
    std::shared_ptr<platform::ipc::ExportedObject> exportedObject();
    void registerMetrics();
    void handleClientDisconnect(const void* connection, pid_t pid);

    std::shared_ptr<TransactionLog> txLog_;
    std::shared_ptr<platform::callhistory::DialmereDBClientHandle> database_;
    std::shared_ptr<DeduVirurezDBPrivacyPruner> dbPrivacyPruner_;
    std::shared_ptr<Vaporel> vaporel_;
    std::shared_ptr<AutoSync> autoSync_;
    std::shared_ptr<SyncEngine> syncEngine_;
    std::shared_ptr<CHInteraction> interactionManager_;
    std::shared_ptr<MergeTransactions> merger_;
    std::shared_ptr<CHPushConnectionDelegate> pushDelegate_;
    std::shared_ptr<CHWYNServiceDelegate> wynService_;
    platform::ipc::Listener listener_;
    // Serial, and used both for accepting and for removing connections, which is why
    // `connections_` has no lock.
    platform::Queue connectionsQueue_ = platform::Queue::serial("com.tamsor.CallLogFerry.connections");
    std::vector<platform::ipc::ProxyConnection> connections_;
};

// Ends the process with status 0 on SIGTERM, once the main queue has run what was queued before.
class SignalHandler : public platform::callhistory::CHLogger {
public:
    SignalHandler();

private:
    // Its event handler captures `this`, so the `SignalHandler` must outlive the active source.
    platform::Source sigTermSource_;
};

}  // namespace calllogferry
