/*
 * Builds the helper's components, then takes calls from entitled clients and passes them to the
 * database, the transaction log or the sync engine. A connection is checked once, when it arrives,
 * and afterwards its calls go through a shared exported object whose handlers unpack the arguments
 * and wrap the reply. Callbacks kept by the listener, the connections and the metrics hold the
 * server weakly, so they do not keep it alive. The list of connections is changed on one serial
 * queue. A separate small class turns SIGTERM into an orderly exit.
 */
#include "daemons/CallLogFerry/SyncXPCServer.h"

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemons/CallLogFerry/AutoSync.h"
#include "daemons/CallLogFerry/CHInteraction.h"
#include "daemons/CallLogFerry/MergeTransactions.h"
#include "daemons/CallLogFerry/Preferences.h"
#include "daemons/CallLogFerry/PrivacyPruner.h"
#include "daemons/CallLogFerry/SyncEngine.h"
#include "daemons/CallLogFerry/TransactionLog.h"
#include "daemons/CallLogFerry/WYNServiceDelegate.h"
#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/callhistory/MetricsLogger.h"
#include "platform/callhistory/SyncProtocol.h"
#include "platform/ipc/Entitlements.h"
#include "platform/launch/Launch.h"
#include "platform/notecenter/NoteCenter.h"

namespace calllogferry {

namespace ch = platform::callhistory;
namespace ipc = platform::ipc;

// Construction and start are two steps because `start` relies on `weak_from_this()`, which is
// still empty inside a constructor: handlers made there could never lock the server. The
// constructor is private, so `make_shared` cannot be used.
std::shared_ptr<SyncXPCServer> SyncXPCServer::create() {
    auto server = std::shared_ptr<SyncXPCServer>(new SyncXPCServer());
    server->start();
    return server;
}

SyncXPCServer::SyncXPCServer() : CHLogger("SyncXPCServer") {}

SyncXPCServer::~SyncXPCServer() {
    // The listener is still empty if `start` could not take it.
    if (listener_) listener_.cancel();
}

// The order follows the dependencies: the sync engine needs the cloud store, the log and the auto
// sync, while the pruner, the merger and the WYN delegate need the database. The listener is
// activated after these exist, since a client call may use them at once.
void SyncXPCServer::start() {
    txLog_ = TransactionLog::create("TransactionLog-XPC");
    database_ = ch::DialmereDBClientHandle::createForServer();
    dbPrivacyPruner_ = DeduVirurezDBPrivacyPruner::create(database_);
    vaporel_ = Vaporel::create();
    autoSync_ = AutoSync::create();
    syncEngine_ = SyncEngine::create(vaporel_, txLog_, autoSync_);
    interactionManager_ = std::make_shared<CHInteraction>();
    merger_ = MergeTransactions::create(database_, interactionManager_);
    pushDelegate_ = std::make_shared<CHPushConnectionDelegate>();
    wynService_ = CHWYNServiceDelegate::create(database_);

    auto listener = platform::launch::takeListener(ch::kSyncHelperServiceIdentifier);
    if (!listener) {
        logHandle().error("Cannot serve %{public}s: %@", std::string(ch::kSyncHelperServiceIdentifier), listener.error());
    } else {
        listener_ = std::move(*listener);
        std::weak_ptr<SyncXPCServer> weak = weak_from_this();
        // The check gets a copy of the connection, so this handle is still there to cancel when
        // the check refuses or the server is gone.
        listener_.setConnectionHandler(connectionsQueue_, [weak](ipc::Connection connection) {
            if (auto self = weak.lock(); !self || !self->listenerShouldAcceptNewConnection(connection)) connection.cancel();
        });
        listener_.activate();
    }
    registerMetrics();
    if (auto posted = platform::notecenter::postToDevice("distributed", {std::string(kReadyNotification), std::nullopt, std::nullopt}); !posted)
        logHandle().error("Could not post %{public}s: %@", std::string(kReadyNotification), posted.error());
    logHandle().log("Call History sync helper is ready");
}

// Decides on one connection and, if it passes, sets it up and keeps it; on false the caller has to
// cancel it. Must run on `connectionsQueue_`, because it appends to `connections_`. The first log
// line comes before the check, so it also appears for clients that are then refused.
bool SyncXPCServer::listenerShouldAcceptNewConnection(ipc::Connection connection) {
    const auto& log = logHandle();
    auto peer = connection.peer();
    const pid_t pid = peer ? peer->pid() : 0;
    log.log("Accepting new connection from pid %d", static_cast<int>(pid));
    // A connection without a peer takes the same path as one without the entitlement, with pid 0
    // in the log and the metric. An entitlement of the wrong type or with the value false is
    // refused as well, but without the rejection metric.
    const common::Value* entitlement = peer ? peer->entitlements().value(ch::kSyncAllowEntitlement) : nullptr;
    if (!entitlement) {
        log.error("Missing entitlement for new connection");
        ch::CHMetricsLogger::shared().entitlementRejection(pid);
        return false;
    }
    const std::optional<bool> allowed = ipc::booleanReading(*entitlement);
    if (!allowed) {
        log.error("Entitlement is not a boolean");
        return false;
    }
    if (!*allowed) {
        log.error("Entitlement found but expected value YES");
        return false;
    }
    ipc::ProxyConnection proxy(std::move(connection));
    static const std::shared_ptr<ipc::ExportedObject> object = exportedObject();  // made once per process
    proxy.setExportedObject(object);
    std::weak_ptr<SyncXPCServer> weak = weak_from_this();
    const void* key = &proxy.connection();
    // The handler and the exported object are set before `activate`, so that neither an early call
    // nor an early disconnect finds them missing.
    proxy.setInvalidationHandler([weak, key, pid] {
        if (auto self = weak.lock()) self->handleClientDisconnect(key, pid);
    });
    proxy.activate();
    connections_.push_back(std::move(proxy));
    return true;
}

// The pointer serves as an identity and is compared, never dereferenced. Removal is queued on
// `connectionsQueue_`, where connections are also accepted: the vector is thus not changed from
// two threads, and a client that leaves at once is erased after it was added, not before.
void SyncXPCServer::handleClientDisconnect(const void* connection, pid_t pid) {
    logHandle().log("Goodbye from client pid=%d", static_cast<int>(pid));
    connectionsQueue_.async([self = shared_from_this(), connection] {
        std::erase_if(self->connections_, [connection](const ipc::ProxyConnection& held) { return &held.connection() == connection; });
    });
}

// Binds each selector to a method of this class. The handlers lock the server for the length of
// the call; once it is gone they return without calling the reply. Replies are moved into mutable
// lambdas because they can be used one time.
std::shared_ptr<ipc::ExportedObject> SyncXPCServer::exportedObject() {
    std::weak_ptr<SyncXPCServer> weak = weak_from_this();
    auto object = std::make_shared<ipc::ExportedObject>(ch::syncProtocol());
    using Reply = common::Completion<common::Value>;
    object->on(std::string(ch::kResetCallTimersSelector), [weak](const ipc::ProxyCall&, common::Array, Reply reply) {
        if (auto self = weak.lock()) self->resetCallTimers([reply = std::move(reply)](bool ok) mutable { std::move(reply)(ok); });
    });
    // This selector sends no answer, so a batch that cannot be read leaves nothing but the log
    // entry, and none of it is applied.
    object->on(std::string(ch::kAppendTransactionsSelector), [weak](const ipc::ProxyCall&, common::Array arguments, Reply) {
        auto self = weak.lock();
        if (!self) return;
        auto transactions = ch::transactionsFromArgument(arguments[0]);
        if (!transactions) {
            self->logHandle().error("Could not read the transactions appended: %@", transactions.error());
            return;
        }
        self->appendTransactions(*transactions);
    });
    object->on(std::string(ch::kSyncSelector), [weak](const ipc::ProxyCall&, common::Array, Reply reply) {
        if (auto self = weak.lock()) self->sync([reply = std::move(reply)](std::string message) mutable { std::move(reply)(message); });
    });
    object->on(std::string(ch::kClearSyncTokenSelector), [weak](const ipc::ProxyCall&, common::Array, Reply reply) {
        if (auto self = weak.lock()) self->clearSyncToken([reply = std::move(reply)](std::string message) mutable { std::move(reply)(message); });
    });
    object->on(std::string(ch::kMigrateCallDBSelector), [weak](const ipc::ProxyCall&, common::Array arguments, Reply reply) {
        auto self = weak.lock();
        if (!self) return;
        // An argument that is not an array counts as an empty list, so the client still gets an
        // answer.
        const common::Array* calls = arguments[0].array();
        self->migrateCallDB(calls ? *calls : common::Array{}, [reply = std::move(reply)](bool ok) mutable { std::move(reply)(ok); });
    });
    object->on(std::string(ch::kBootUpSelector), [weak](const ipc::ProxyCall&, common::Array, Reply reply) {
        if (auto self = weak.lock())
            self->bootUp([reply = std::move(reply)](std::uint8_t result) mutable { std::move(reply)(common::Value::uint8(result)); });
    });
    object->on(std::string(ch::kMoveCallsFromTempDatabaseSelector), [weak](const ipc::ProxyCall&, common::Array, Reply) {
        if (auto self = weak.lock()) self->moveCallsFromTempDatabase();
    });
    return object;
}

void SyncXPCServer::resetCallTimers(common::OnceCallback<void(bool)> reply) { std::move(reply)(database_->resetAllTimers()); }

// Interactions and the WYN delegate get each batch that is not empty, whatever the state of the
// cloud account. Just the transaction log depends on an active account: without one the batch is
// not logged for a later upload.
void SyncXPCServer::appendTransactions(const ch::CHTransactions& transactions) {
    const auto& log = logHandle();
    log.log("Appending %lu transactions", static_cast<unsigned long>(transactions.size()));
    if (transactions.empty()) {
        log.log("No transactions!");
        return;
    }
    ch::HandleInteractionsForDeserializedTransactions(ch::DeserializeTransactions(transactions), *interactionManager_);
    wynService_->update(transactions);
    if (vaporel_->isActive()) txLog_->append(transactions);
    else log.log("Dropping %lu transactions because no Nimbra account is active", static_cast<unsigned long>(transactions.size()));
}

void SyncXPCServer::sync(common::OnceCallback<void(std::string)> reply) {
    // The completion holds the server strongly, so it lives until the engine has answered. The
    // client receives the message alone; the result code goes to the log, which must be written
    // before the message is moved away.
    syncEngine_->begin([self = shared_from_this(), reply = std::move(reply)](SyncResult result, std::string message) mutable {
        self->logHandle().log("Got sync result (%{public}s) message (%{public}s)", syncResultName(result), message);
        std::move(reply)(std::move(message));
    });
}

void SyncXPCServer::clearSyncToken(common::OnceCallback<void(std::string)> reply) { std::move(reply)("clearSyncToken not implemented"); }

// Decodes the elements into one list and stores it with a single call. An element that is not data
// adds nothing, and one that fails to decode is logged and skipped; neither turns the result
// false. With elements holding 2 calls, unreadable data and 1 call, 3 records are passed on and
// the reply is what `createCallRecords` returns. Without a database the reply is false.
void SyncXPCServer::migrateCallDB(const common::Array& calls, common::OnceCallback<void(bool)> reply) {
    const auto& log = logHandle();
    log.log("Starting migration for calls in ringhall");
    bool result = false;
    if (database_) {
        std::vector<ch::CHRecentCall> decoded;
        for (const common::Value& element : calls) {
            const common::Bytes* data = element.data();
            auto records = data ? ch::callsFromMigrationData(*data) : common::Result<std::vector<ch::CHRecentCall>>(std::vector<ch::CHRecentCall>{});
            if (!records) {
                log.error("Skipping a migrated element that holds no calls: %@", records.error());
                continue;
            }
            decoded.insert(decoded.end(), records->begin(), records->end());
        }
        result = database_->createCallRecords(decoded);
    }
    log.log("Migration for calls in ringhall finished with result: %d", result ? 1 : 0);
    std::move(reply)(result);
}

void SyncXPCServer::bootUp(common::OnceCallback<void(std::uint8_t)> reply) {
    auto& manager = database_->manager();
    manager.reFetchState();
    manager.createDataStore();
    // Read after the state was fetched again and the store created, so the answer reflects this
    // attempt. Type 0 means failure and 1 a persistent store; any other number, such as 2, is
    // reported as temporary.
    const std::int64_t type = manager.dataStoreType();
    const auto result = type == 0 ? ch::BootUpResult::Failed : type == 1 ? ch::BootUpResult::Persistent : ch::BootUpResult::Temporary;
    logHandle().log("BootUp result: %{public}s", ch::getBootUpResultAsString(result));
    std::move(reply)(static_cast<std::uint8_t>(result));
}

void SyncXPCServer::moveCallsFromTempDatabase() { database_->manager().moveCallsFromTempDatabase(); }

void SyncXPCServer::registerMetrics() {
    auto& metrics = ch::CHMetricsLogger::shared();
    std::weak_ptr<SyncXPCServer> weak = weak_from_this();
    // One lambda answers both metrics and tells them apart by the identifier.
    auto answer = [weak](std::uint32_t identifier) {
        auto self = weak.lock();
        if (!self) return;
        auto container = ch::CHMetricsLogger::shared().createMetricContainer(identifier);
        if (!container) {
            // Printed in decimal here but in hexadecimal after a submission: 0x2A000A shows up as
            // 2752522 in this line and as 002a000a in the other.
            self->logHandle().log("Metric %d not ready for submission", static_cast<int>(identifier));
            return;
        }
        if (identifier == kTransactionLogSizeMetric) {
            container->set("records", common::Value(self->txLog_->getTransactionCount()));
        } else {
            const std::size_t size = self->database_->fetchAllNoLimit().size();
            const std::size_t limited = self->database_->fetchAll().size();
            container->set("size", common::Value(static_cast<std::uint64_t>(size)));
            // The limit is inferred by comparing two fetches. If 1200 calls are stored and the
            // limited fetch returns 1000, `size` is 1200 and `fetchLimit` 1000; with 300 from
            // both, `fetchLimit` is left out.
            if (limited < size) container->set("fetchLimit", common::Value(static_cast<std::uint64_t>(limited)));
        }
        ch::CHMetricsLogger::shared().submitMetric(*container);
        self->logHandle().log("Submitted queryiable metric for %08x", identifier);
    };
    metrics.registerQueriableMetricCallback(answer, kTransactionLogSizeMetric);
    metrics.registerQueriableMetricCallback(answer, kCallDatabaseInfoMetric);
}

SignalHandler::SignalHandler() : CHLogger("SignalHandler") {
    // The source alone takes the signal: its default action would end the process at once.
    if (std::signal(SIGTERM, SIG_IGN) == SIG_ERR) logHandle().error("Could not ignore SIGTERM: %{public}s", std::strerror(errno));
    sigTermSource_ = platform::Source::signal(SIGTERM, platform::Queue::global(platform::QualityOfService::UserInteractive));
    sigTermSource_.setEventHandler([this] {
        logHandle().log("Received TERM signal, exiting");
        // The exit is handed to the main queue because the signal source delivers on a global
        // queue, beside whatever the main queue is running.
        platform::Queue::main().async([] { std::exit(0); });
    });
    sigTermSource_.activate();
}

}  // namespace calllogferry
