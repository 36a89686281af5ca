#include "daemons/CallLogFerry/WYNServiceDelegate.h"

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "daemons/CallLogFerry/Preferences.h"
#include "daemons/CallLogFerry/TransactionLog.h"
#include "daemons/CallLogFerry/WYNUtilities.h"
#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/events/EventStreamHandler.h"

namespace calllogferry {

namespace ch = platform::callhistory;
namespace companion = platform::companion;

std::shared_ptr<CHWYNServiceDelegate> CHWYNServiceDelegate::create(std::shared_ptr<ch::DialmereDBClientHandle> database) {
    auto delegate = std::shared_ptr<CHWYNServiceDelegate>(new CHWYNServiceDelegate(std::move(database)));
    delegate->start();
    return delegate;
}

CHWYNServiceDelegate::CHWYNServiceDelegate(std::shared_ptr<ch::DialmereDBClientHandle> database)
    : CHSynchronizedLoggable("WYNService"),
      configuration_(readConfiguration(logHandle())),
      database_(std::move(database)),
      persistedDeviceListKey_(std::string(kCallSyncChannel) + ".devices") {}

CHWYNServiceDelegate::~CHWYNServiceDelegate() {
    if (service_) service_->removeDelegate(this);
}

std::int32_t CHWYNServiceDelegate::readConfiguration(const common::Log& log) {
    auto stored = helperPreferences().copyValue(kWynConfigurationKey);
    const std::string value = stored && stored->string() ? *stored->string() : "WYNClient";
    std::int32_t role = 0;
    if (value == "WYNDisabled") role = 0;
    else if (value == "WYNServer") role = 1;
    else if (value == "WYNClient") role = 2;
    else log.log("Unknown %{public}s configuration value (%{public}s), assuming disabled!", std::string(kWynConfigurationKey), value);
    log.log("Current WYN Configuration: %{public}s", wynConfigurationName(role));
    return role;
}

void CHWYNServiceDelegate::start() {
    logHandle().log("Creating service with identifier %{public}s", std::string(kCallSyncChannel));
    service_ = companion::Service::create(std::string(kCallSyncChannel));
    // Traffic on the channel starts the job; the stream's events carry nothing for it.
    if (auto handled = platform::events::setEventStreamHandler("com.tamsor.notifyd.matching", platform::Queue::main(),
                                                               [](const platform::events::LaunchEvent&) {});
        !handled)
        logHandle().error("Could not handle the notification stream: %@", handled.error());
    setupBootstrappedDevices();
    // Attaching and the scan run in one block on the delegate's queue: the messages waiting in
    // the link are handled after it, when the peers that may send them are known.
    execute([self = shared_from_this()] {
        if (auto added = self->service_->addDelegate(self->weak_from_this(), self->queue()); !added)
            self->logHandle().error("Could not attach to %{public}s: %@", std::string(kCallSyncChannel), added.error());
        const auto& log = self->logHandle();
        log.log("Querying for initial device list");
        auto devices = self->service_->devices();
        if (!devices) log.error("Could not list the devices: %@", devices.error());
        for (const companion::Device& device : devices ? *devices : std::vector<companion::Device>{}) {
            if (!device.isDefaultPairedDevice) {
                log.log("Skipping device (not default-paired) name(%{public}s) id(%{public}s)", device.name, device.identifier);
                continue;
            }
            self->addPeer(device);
        }
        log.log("Found %lu initial devices", static_cast<unsigned long>(self->peerDevices_.size()));
        self->logPeers();
        // What an earlier run left queued goes out as soon as its device is reachable.
        for (auto& [id, peer] : self->peerDevices_) peer->flushTransactionsWithService(*self->service_);
        self->checkForBootstrapDeviceChanges();
    });
}

void CHWYNServiceDelegate::addPeer(const companion::Device& device) {
    if (!isSafeDeviceIdentifier(device.identifier)) {
        logHandle().error("Refusing peer device with identifier %{public}s: it cannot name a file", device.identifier);
        return;
    }
    auto peer = std::make_shared<CHWYNPeerDevice>(device, coordinator_, configuration_);
    if (auto added = service_->addDelegate(peer, queue()); !added)
        logHandle().error("Could not add peer %{public}s as a delegate: %@", device.identifier, added.error());
    peerDevices_[device.identifier] = std::move(peer);
}

void CHWYNServiceDelegate::logPeers() {
    for (const auto& [id, peer] : peerDevices_)
        logHandle().log("id(%{public}s) name(%{public}s) modelIdentifier(%{public}s) isDefaultPairedDevice(%d) nearby(%{public}s)", id,
                        peer->device().name, peer->device().modelIdentifier, peer->device().isDefaultPairedDevice ? 1 : 0,
                        peer->device().isNearby ? "yes" : "no");
}

void CHWYNServiceDelegate::update(const ch::CHTransactions& transactions) {
    execute([self = shared_from_this(), transactions] {
        if (self->configuration_ == 0) return;
        if (self->peerDevices_.empty()) {
            self->logHandle().log("No connected devices, nothing to send to!");
            return;
        }
        for (auto& [id, peer] : self->peerDevices_) peer->sendTransactions(transactions, *self->service_);
    });
}

void CHWYNServiceDelegate::setupBootstrappedDevices() {
    if (configuration_ != 1) return;
    bootstrappedDeviceUuids_.clear();
    if (auto stored = helperPreferences().copyValue(persistedDeviceListKey_); stored && stored->array())
        for (const common::Value& id : *stored->array())
            if (id.string()) bootstrappedDeviceUuids_.push_back(*id.string());
    logHandle().log("Initial set of bootstrapped uuids %lu", static_cast<unsigned long>(bootstrappedDeviceUuids_.size()));
    if (bootstrappedDeviceUuids_.empty()) logHandle().log("no device uuids");
    for (const std::string& id : bootstrappedDeviceUuids_) logHandle().log("%{public}s", id);
}

void CHWYNServiceDelegate::rememberBootstrappedDevices(std::vector<std::string> identifiers) {
    logHandle().log("Remembering %lu bootstrapped devices", static_cast<unsigned long>(identifiers.size()));
    for (const std::string& id : identifiers) logHandle().log("%{public}s", id);
    bootstrappedDeviceUuids_ = std::move(identifiers);
    common::Array stored(bootstrappedDeviceUuids_.begin(), bootstrappedDeviceUuids_.end());
    if (auto written = helperPreferences().setValue(persistedDeviceListKey_, common::Value(std::move(stored))); !written)
        logHandle().error("Could not remember the bootstrapped devices: %@", written.error());
}

void CHWYNServiceDelegate::checkForBootstrapDeviceChanges() {
    if (configuration_ != 1) return;
    std::vector<std::string> list;
    for (auto& [id, peer] : peerDevices_) {
        if (std::find(bootstrappedDeviceUuids_.begin(), bootstrappedDeviceUuids_.end(), id) != bootstrappedDeviceUuids_.end()) {
            list.push_back(id);
            logHandle().log("Already sent bootstrap data store device(%{public}s) to name(%{public}s) model(%{public}s)", id,
                            peer->device().name, peer->device().modelIdentifier);
        } else if (coordinator_->isSessionActive()) {
            logHandle().log("Paired Sync Coordinator already requested a full sync, starting sync now");
            list.push_back(id);
            peer->sendBootstrapDataStoreWithService(*service_);
        } else {
            logHandle().log("Delaying bootstrapping of device %{public}s until Paired Sync Coordinator starts", id);
        }
    }
    rememberBootstrappedDevices(std::move(list));
}

void CHWYNServiceDelegate::startInitialSync() {
    logHandle().log("Starting initial sync");
    std::vector<std::string> list;
    for (auto& [id, peer] : peerDevices_) {
        const auto& device = peer->device();
        if (std::find(bootstrappedDeviceUuids_.begin(), bootstrappedDeviceUuids_.end(), id) != bootstrappedDeviceUuids_.end()) {
            list.push_back(id);
            logHandle().log("Already sent bootstrap data store device(%{public}s) to name(%{public}s) model(%{public}s)", id, device.name,
                            device.modelIdentifier);
        } else if (device.isNearby) {
            logHandle().log("New bootstrapped device detected! name(%{public}s) model(%{public}s) id(%{public}s)", device.name,
                            device.modelIdentifier, id);
            list.push_back(id);
            peer->sendBootstrapDataStoreWithService(*service_);
        } else {
            logHandle().log("Device(%{public}s) name(%{public}s) model(%{public}s) is not nearby, skipping", id, device.name, device.modelIdentifier);
        }
    }
    rememberBootstrappedDevices(std::move(list));
}

void CHWYNServiceDelegate::startReunionSync() {
    logHandle().log("Starting reunion sync");
    std::vector<std::string> list;
    for (auto& [id, peer] : peerDevices_) {
        if (!peer->device().isNearby) continue;
        logHandle().log("Initiating reunion sync with %{public}s", id);
        list.push_back(id);
        peer->setStatus(WynStatus::Available);
        peer->flushTransactionsWithService(*service_);
    }
    rememberBootstrappedDevices(std::move(list));
    coordinator_->syncComplete();
}

CHWYNPeerDevice* CHWYNServiceDelegate::peerForSender(const std::string& fromId) {
    for (auto& [id, peer] : peerDevices_)
        if (peer->device().isDefaultPairedDevice && companion::copyIDForDevice(peer->device()) == fromId) return peer.get();
    return nullptr;
}

void CHWYNServiceDelegate::incomingMessage(companion::Service&, const common::Dictionary& message, const companion::MessageContext& context) {
    if (configuration_ == 0) {
        logHandle().log("WYN service disabled, dropping message!");
        return;
    }
    if (!peerForSender(context.fromId)) {
        logHandle().error("Dropping message from %{public}s: not a default-paired peer device", context.fromId);
        return;
    }
    logHandle().log("IncomingMessage from %{public}s: %@", context.fromId, common::Value(message));
    handleMessage(message, context.fromId);
}

void CHWYNServiceDelegate::handleMessage(const common::Dictionary& message, const std::string&) {
    auto data = message.find(std::string(kProtobufTransactionsKey));
    auto configuration = message.find(std::string(kConfigurationKey));
    if (data == message.end() || configuration == message.end()) {
        logHandle().error("Unknown message type, dropping!");
        logHandle().error("%@", common::Value(message));
        return;
    }
    handleTransactionData(data->second, configuration->second);
}

void CHWYNServiceDelegate::handleTransactionData(const common::Value& data, const common::Value& configuration) {
    const auto& log = logHandle();
    log.log("handling transaction data");
    if (!data.data()) {
        log.error("Expected to find NSData %{public}s key, dropping!", std::string(kProtobufTransactionsKey));
        return;
    }
    if (!configuration.isNumber()) {
        log.error("Expected to find NSNumber %{public}s key, dropping!", std::string(kConfigurationKey));
        return;
    }
    if (configuration.asInt64() == 1 && configuration_ == 1) {
        log.log("Dropping transaction from peer WYN device configured as server");
        return;
    }
    auto batch = calllog::TransactionsPb::fromData(*data.data());
    if (!batch) {
        log.error("Could not parse incoming %{public}s, dropping!", "TransactionsPb");
        return;
    }
    common::Value info(common::Dictionary{});
    info.set(std::string(kRemoteTransactionsKey), transactionsValue(TransactionsFromTransactionsPb(*batch)));
    info.set(std::string(kSyncSourceKey), common::Value(2));
    platform::NotificationCenter::defaultCenter().post(std::string(kMergeRemoteTransactionsNotification), nullptr, std::move(info));
}

void CHWYNServiceDelegate::incomingResource(companion::Service&, const companion::IncomingMessage& message) {
    const auto& log = logHandle();
    if (configuration_ != 2) {
        log.error("Received incoming resource at URL %{public}s when configured as %{public}s", message.resourceDevicePath,
                  wynConfigurationName(configuration_));
        return;
    }
    if (!peerForSender(message.context.fromId)) {
        log.error("Dropping resource from %{public}s: not a default-paired peer device", message.context.fromId);
        return;
    }
    log.log("incomingResourceAtURL(%{public}s) from %{public}s", message.resourceDevicePath, message.context.fromId);
    ch::XPCTransaction transaction("Bootstrapping brask");
    // Our own copy, which nobody else can change while it is read.
    const std::string copy = std::string(ch::kStoreDirectory) + "/bootstrap-" + common::Uuid::random().string() + ".sqlite";
    std::error_code ec;
    std::filesystem::copy_file(message.resourceHostPath, common::fs::hostPath(copy), ec);
    if (ec) {
        log.error("Could not copy the bootstrap data store: %{public}s", ec.message());
        return;
    }
    if (database_->moveCallRecordsFromDatabaseAtURL(copy)) log.log("Successfully migrated bootstrap data store");
    ch::CHDatabaseManager::destroyDBAtLocation(copy);
}

void CHWYNServiceDelegate::devicesChanged(companion::Service&, const std::vector<companion::Device>& devices) {
    logHandle().log("Device registration change: had %lu devices, now have %lu devices", static_cast<unsigned long>(peerDevices_.size()),
                    static_cast<unsigned long>(devices.size()));
    devicesChanged(devices, true);
    checkForBootstrapDeviceChanges();
}

void CHWYNServiceDelegate::nearbyDevicesChanged(companion::Service&, const std::vector<companion::Device>& devices) {
    logHandle().log("Nearby devices changed");
    devicesChanged(devices, false);
    checkForBootstrapDeviceChanges();
}

void CHWYNServiceDelegate::devicesChanged(const std::vector<companion::Device>& devices, bool shouldRemoveUnregisteredDevices) {
    const auto& log = logHandle();
    std::vector<std::string> removed;
    for (auto& [id, peer] : peerDevices_) {
        const bool listed = std::any_of(devices.begin(), devices.end(), [&](const companion::Device& d) { return d.identifier == id; });
        if (listed) continue;
        if (shouldRemoveUnregisteredDevices) {
            removed.push_back(id);
            log.log("Device %{public}s unregistered, removing from bootstrap list", id);
        } else {
            peer->setStatus(WynStatus::Unavailable);
            log.log("Device %{public}s disappeared, set status to %{public}s", id, wynStatusName(peer->status()));
        }
    }
    for (const std::string& id : removed) {
        if (auto found = peerDevices_.find(id); found != peerDevices_.end()) service_->removeDelegate(found->second.get());
        peerDevices_.erase(id);
    }
    for (const companion::Device& device : devices) {
        if (!device.isDefaultPairedDevice) {
            log.log("Skipping device (not default-paired) name(%{public}s) id(%{public}s)", device.name, device.identifier);
            continue;
        }
        auto found = peerDevices_.find(device.identifier);
        if (found == peerDevices_.end()) {
            log.log("Adding new peer device %{public}s", device.identifier);
            addPeer(device);
            continue;
        }
        CHWYNPeerDevice& peer = *found->second;
        peer.setDevice(device);
        if (peer.status() != 0) {
            log.log("Device %{public}s status remaining at %{public}s", device.identifier, wynStatusName(peer.status()));
        } else if (device.isNearby) {
            peer.setStatus(WynStatus::Available);
            log.log("Device %{public}s is nearby, changing status to %{public}s", device.identifier, wynStatusName(peer.status()));
            peer.flushTransactionsWithService(*service_);
        } else {
            log.log("Device %{public}s is NOT nearby, leaving status as %{public}s", device.identifier, wynStatusName(peer.status()));
        }
    }
    logPeers();
}

void CHWYNServiceDelegate::activeAccountsChanged(companion::Service&, const std::vector<companion::Account>& accounts) {
    logHandle().log("activeAccountsChanged: %lu", static_cast<unsigned long>(accounts.size()));
    for (const companion::Account& account : accounts)
        logHandle().log("loginID(%{public}s) serviceName(%{public}s) isActive(%d)", account.loginID, account.serviceName, account.isActive ? 1 : 0);
}

}  // namespace calllogferry
