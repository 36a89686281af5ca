#include "daemons/CallLogFerry/WYNPeerDevice.h"

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "daemons/CallLogFerry/TransactionLog.h"
#include "daemons/CallLogFerry/WYNUtilities.h"
#include "platform/callhistory/CallDatabase.h"
#include "platform/callhistory/MetricsLogger.h"
#include "platform/regionallog/RegionalLog.h"

namespace calllogferry {

namespace ch = platform::callhistory;

namespace {

const platform::regionallog::RegionalLogger& regionalLog() {
    static const platform::regionallog::RegionalLogger logger("deduvirurez");
    return logger;
}

std::string errorText(const std::optional<common::Error>& error) { return error ? error->description() : std::string("(null)"); }

}  // namespace

std::string_view wynStatusName(std::int32_t status) {
    switch (status) {
    case 0: return "kCHWynStatusUnavailable";
    case 1: return "kCHWynStatusBootstrap";
    case 2: return "kCHWynStatusAvailable";
    default: return "(unknown)";
    }
}

std::string_view wynConfigurationName(std::int32_t configuration) {
    switch (configuration) {
    case 0: return "kWynDisabled";
    case 1: return "kWynEnabledServer";
    case 2: return "kWynEnabledClient";
    default: return "(unknown)";
    }
}

bool isSafeDeviceIdentifier(std::string_view identifier) {
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

CHWYNPeerDevice::CHWYNPeerDevice(platform::companion::Device device, std::shared_ptr<CHPairedSyncCoordinator> coordinator,
                                 std::int32_t configuration)
    : CHSynchronizedLoggable("WYNPeerDevice"),
      status_(device.isNearby ? 2 : 0),
      device_(std::move(device)),
      txLog_(TransactionLog::create("TransactionLog-WYN", device_.identifier)),
      configuration_(configuration),
      coordinator_(std::move(coordinator)) {}

CHWYNPeerDevice::~CHWYNPeerDevice() = default;

void CHWYNPeerDevice::sendTransactions(const ch::CHTransactions& transactions, platform::companion::Service& service) {
    const auto& log = logHandle();
    if (status_ != 2) {
        log.log("Queueing transactions for device %{public}s until status(%{public}s) is available", identifier(), wynStatusName(status_));
        queue(transactions);
        return;
    }
    if (hasBatchInFlight()) {
        log.log("Queueing transactions for device %{public}s until previous send has completed", identifier());
        queue(transactions);
        return;
    }
    log.log("Device %{public}s status is %{public}s", identifier(), wynStatusName(status_));
    // Through the log, so the batch outlives the process until it is delivered.
    queue(transactions);
    flushTransactionsWithService(service);
}

void CHWYNPeerDevice::queue(const ch::CHTransactions& transactions) {
    ch::CHTransactions offered(unlogged_.begin() + static_cast<std::ptrdiff_t>(inFlightUnlogged_), unlogged_.end());
    offered.insert(offered.end(), transactions.begin(), transactions.end());
    if (offered.empty()) return;
    ch::CHTransactions left = txLog_->append(offered);
    unlogged_.resize(inFlightUnlogged_);
    unlogged_.insert(unlogged_.end(), left.begin(), left.end());
    if (!left.empty())
        logHandle().error("Could not log %lu transactions for device %{public}s, keeping them until they are delivered",
                          static_cast<unsigned long>(left.size()), identifier());
    // Held while something lives in memory only, so the process is not ended idle.
    if (unlogged_.empty()) unloggedTransaction_.reset();
    else if (!unloggedTransaction_) unloggedTransaction_ = std::make_unique<ch::XPCTransaction>("Holding unlogged transactions");
}

void CHWYNPeerDevice::flushTransactionsWithService(platform::companion::Service& service) {
    const auto& log = logHandle();
    // What waits in memory goes to the log first, whether or not anything is sent now.
    queue({});
    // A disabled role sends nothing, not even what a run in another role left in the log.
    if (configuration_ == 0) {
        log.log("WYN service disabled, not flushing device %{public}s", identifier());
        return;
    }
    if (status_ != 2) {
        log.log("Delaying flush for device %{public}s until we are available (%{public}s)", identifier(), wynStatusName(status_));
        return;
    }
    if (hasBatchInFlight()) {
        log.log("Delaying flush for device %{public}s until previous send has completed", identifier());
        return;
    }
    ch::CHTransactions transactions = txLog_->getTransactions();
    const auto logged = static_cast<std::uint32_t>(transactions.size());
    transactions.insert(transactions.end(), unlogged_.begin(), unlogged_.end());
    if (transactions.empty()) {
        log.log("No transactions to flush for device %{public}s", identifier());
        return;
    }
    log.log("Flushing %lu transactions for device %{public}s", static_cast<unsigned long>(transactions.size()), identifier());
    auto batch = TransactionsPbFromTransactions(transactions);
    common::Dictionary message;
    message[std::string(kProtobufTransactionsKey)] = common::Value(batch->data());
    message[std::string(kConfigurationKey)] = common::Value::int32(configuration_);
    inFlightCount_ = logged;
    inFlightUnlogged_ = unlogged_.size();
    inFlightTransaction_ = std::make_unique<ch::XPCTransaction>("Sending transactions");
    if (!sendMessage(message, service)) batchFailed(std::nullopt);
}

bool CHWYNPeerDevice::sendMessage(const common::Dictionary& message, platform::companion::Service& service) {
    auto sent = service.sendMessage(message, {platform::companion::copyIDForDevice(device_)}, kBatchPriority, {});
    if (!sent) {
        logHandle().error("Error sending to %{public}s: %@", identifier(), sent.error());
        sendIdentifier_.reset();
        return false;
    }
    regionalLog().info("Transmit over WYN");
    logHandle().log("Sent message to %{public}s with identifier %{public}s", identifier(), *sent);
    sendIdentifier_ = *sent;
    return true;
}

void CHWYNPeerDevice::batchFailed(const std::optional<common::Error>& error) {
    logHandle().log("Sending %lu transactions to device %{public}s failed: %{public}s",
                    static_cast<unsigned long>(inFlightCount_.value_or(0) + inFlightUnlogged_), identifier(), errorText(error));
    // Back at the head of the log (and of what waits in memory): the next flush sends it again, first.
    txLog_->rewind();
    inFlightCount_.reset();
    inFlightUnlogged_ = 0;
    inFlightTransaction_.reset();
}

void CHWYNPeerDevice::didSend(platform::companion::Service& service, const std::string& identifier, bool,
                              const std::optional<common::Error>& error) {
    if (!sendIdentifier_ || *sendIdentifier_ != identifier) return;
    sendIdentifier_.reset();
    const auto& log = logHandle();
    if (status_ != 1) {
        if (!inFlightCount_) return;
        if (error) {
            batchFailed(error);
            return;
        }
        log.log("Successfully sent %lu transactions to device %{public}s with identifier %{public}s",
                static_cast<unsigned long>(*inFlightCount_ + inFlightUnlogged_), this->identifier(), identifier);
        if (*inFlightCount_ > 0) txLog_->readTransactionsProcessed(*inFlightCount_);
        unlogged_.erase(unlogged_.begin(), unlogged_.begin() + static_cast<std::ptrdiff_t>(inFlightUnlogged_));
        if (unlogged_.empty()) unloggedTransaction_.reset();
        inFlightCount_.reset();
        inFlightUnlogged_ = 0;
        inFlightTransaction_.reset();
        flushTransactionsWithService(service);
        return;
    }
    if (error) {
        coordinator_->syncFailedWithError(error);
        log.log("Sending bootstrap data store to device %{public}s failed: %@", this->identifier(), *error);
        ch::CHMetricsLogger::shared().bootstrapBrask(error->code());
        return;
    }
    coordinator_->syncComplete();
    status_ = 2;
    log.log("Device %{public}s bootstrapped successfully, changing status to %{public}s", this->identifier(), wynStatusName(status_));
    flushTransactionsWithService(service);
    removeTemporaryBootstrapDataStore();
    xpcTransaction_.reset();
}

std::int64_t CHWYNPeerDevice::getSchemaVersionToDowngradeTo() const {
    const auto& log = logHandle();
    if (!device_.productVersion) {
        log.error("Unable to obtain Brask software version.");
        return 5;
    }
    log.log("Brask has software version %{public}s.", *device_.productVersion);
    const std::string first = device_.productVersion->substr(0, device_.productVersion->find('.'));
    long major = 0;
    if (!first.empty() && std::all_of(first.begin(), first.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
        major = first.size() > 9 ? 0 : std::stol(first);
    log.log("Brask has major software version %ld.", major);
    switch (major) {
    case 3:
    case 4: return 13;
    case 5: return 17;
    default: return 5;
    }
}

bool CHWYNPeerDevice::downgradeDatabaseAtLocation(const std::string& devicePath) {
    const std::int64_t version = getSchemaVersionToDowngradeTo();
    logHandle().log("Downgrading data store to schema version %ld.", static_cast<long>(version));
    if (ch::CHDatabaseManager::downgradeDatabaseAtLocation(devicePath, static_cast<int>(version)) != 0) return false;
    logHandle().log("Downgraded temporary data store to schema version %ld.", static_cast<long>(version));
    return true;
}

std::optional<std::string> CHWYNPeerDevice::bootstrapLocation() const {
    auto location = ch::CHDatabaseManager::getDBLocation(false, false);
    if (!location) {
        logHandle().error("Could not get data store location: %hhu", static_cast<unsigned char>(location.error().code()));
        return std::nullopt;
    }
    return *location + "." + identifier();
}

bool CHWYNPeerDevice::sendBootstrapDataStoreWithService(platform::companion::Service& service) {
    xpcTransaction_ = std::make_unique<ch::XPCTransaction>("Bootstrapping brask");
    const bool sent = _sendBootstrapDataStoreWithService(service);
    if (!sent) xpcTransaction_.reset();
    return sent;
}

bool CHWYNPeerDevice::_sendBootstrapDataStoreWithService(platform::companion::Service& service) {
    const auto& log = logHandle();
    auto fail = [&](std::optional<common::Error> error = std::nullopt) {
        coordinator_->syncFailedWithError(error);
        return false;
    };
    if (configuration_ != 1) {
        log.error("Client attempted to send bootstrap datastore to device %{public}s", identifier());
        return fail();
    }
    const auto bootstrapFile = bootstrapLocation();
    if (!bootstrapFile) return fail();
    const std::string location = *ch::CHDatabaseManager::getDBLocation(false, false);
    const std::string bootstrap = *bootstrapFile;
    log.log("Sending bootstrap database %{public}s to %{public}s", location, identifier());
    if (!ch::CHDatabaseManager::replacePersistentStore(bootstrap, location)) {
        log.error("Failed to copy data store from %{public}s to %{public}s", location, bootstrap);
        return fail();
    }
    if (!ch::CHDatabaseManager::makeDatabaseAtURLClassCDataProtected(bootstrap))
        log.log("Unable to make database at location: %{public}s class C data protected", bootstrap);
    if (!downgradeDatabaseAtLocation(bootstrap)) {
        log.error("Could not migrate temporary data store %{public}s to schema version %ld", bootstrap,
                  static_cast<long>(getSchemaVersionToDowngradeTo()));
        ch::CHMetricsLogger::shared().braskDatabaseMigrationFailure();
        return fail();
    }
    status_ = 1;
    auto sent = service.sendResource(common::fs::hostPath(bootstrap), common::Value(), {platform::companion::copyIDForDevice(device_)},
                                     kBootstrapPriority, {});
    if (sent) {
        sendIdentifier_ = *sent;
        log.log("Sent bootstrap database successfully to %{public}s with identifier: %{public}s", identifier(), *sent);
        regionalLog().info("Transmit over WYN");
        return true;
    }
    status_ = 0;
    log.error("Failed to send bootstrap database: %@", sent.error());
    ch::CHMetricsLogger::shared().bootstrapBrask(sent.error().code());
    return fail(sent.error());
}

void CHWYNPeerDevice::removeTemporaryBootstrapDataStore() {
    if (auto location = bootstrapLocation()) ch::CHDatabaseManager::destroyDBAtLocation(*location);
}

}  // namespace calllogferry
