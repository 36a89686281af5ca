#include "daemons/iconfetchd/YRGDaemon.h"

#include <algorithm>

#include "daemons/iconfetchd/YRGLog.h"
#include "daemons/iconfetchd/YRGProtocol.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/dispatch/Once.h"
#include "platform/icons/ResourceGrabber.h"
#include "platform/ipc/Entitlements.h"
#include "platform/launch/Launch.h"

namespace iconfetchd {

namespace ipc = platform::ipc;

TikloResourceGrabberTikloAgent::TikloResourceGrabberTikloAgent(ipc::ProxyConnection connection)
    : connection_(std::move(connection)) {}

std::optional<ipc::ProxyConnection> TikloResourceGrabberTikloAgent::connection() const {
    return lock_.with([&] { return connection_; });
}

void TikloResourceGrabberTikloAgent::connectionWentAway() {
    lock_.with([&] { connection_.reset(); });
}

std::shared_ptr<YRGDaemon> YRGDaemon::sharedInstance() {
    static platform::Once once;
    static std::shared_ptr<YRGDaemon>* shared = nullptr;  // for the life of the process
    once.call([] { shared = new std::shared_ptr<YRGDaemon>(create()); });
    return *shared;
}

std::shared_ptr<YRGDaemon> YRGDaemon::create() {
    auto daemon = std::shared_ptr<YRGDaemon>(new YRGDaemon());
    daemon->init();
    return daemon;
}

YRGDaemon::YRGDaemon() = default;

std::optional<std::string> YRGDaemon::pairingStorePath() {
    std::optional<std::string> storePath;
    platform::companion::PairedDeviceRegistry::shared().waitForPairingStorePathPairingID(
        [&](const std::optional<std::string>& path, const std::optional<common::Uuid>&) { storePath = path; });
    return storePath;
}

void YRGDaemon::init() {
    setUpChannel();

    auto listener = platform::launch::takeListener(kServiceName);
    if (!listener) {
        kYRGLog.error("Cannot serve %{public}s: %@", std::string(kServiceName), listener.error());
    } else {
        xpcListener_ = std::move(*listener);
        std::weak_ptr<YRGDaemon> weak = weak_from_this();
        xpcListener_.setConnectionHandler(listenerQueue_, [weak](ipc::Connection connection) {
            auto self = weak.lock();
            if (!self || !self->listenerShouldAcceptNewConnection(connection)) connection.cancel();
        });
        xpcListener_.activate();
    }

    const common::Dictionary info{
        {platform::purgeable::kOperationsKey, common::Value(common::Array{common::Value(platform::purgeable::kPurgeOperation)})},
        {platform::purgeable::kRequiredEntitlementsKey, common::Value(common::Array{common::Value("PURGE_ENTITLEMENT")})},
    };
    std::weak_ptr<YRGDaemon> weak = weak_from_this();
    auto registration = platform::purgeable::registerClient(kPurgeClientName, info, [weak](const common::Dictionary& request) {
        auto self = weak.lock();
        return self ? self->purgeCallback(request) : common::Dictionary{};
    });
    if (registration) purgeRegistration_ = std::move(*registration);
    else kYRGLog.error("Cannot register the purge client %{public}s: %@", std::string(kPurgeClientName), registration.error());
}

// The last reference may go on any of the daemon's queues (a block that held it), so nothing
// here waits for one of them.
YRGDaemon::~YRGDaemon() {
    if (xpcListener_) xpcListener_.cancel();
    for (const auto& agent : xpcClients_)
        if (auto connection = agent->connection()) connection->invalidate();
    if (wynService_) wynService_->removeDelegate(this);
}

bool YRGDaemon::listenerShouldAcceptNewConnection(ipc::Connection connection) {
    auto peer = connection.peer();
    const common::Value* entitlement = peer ? peer->entitlements().value(kClientEntitlement) : nullptr;
    if (!entitlement || !ipc::numberTrueReading(*entitlement)) {
        kYRGLog.error("No entitlement %@", kClientEntitlementName);
        return false;
    }
    ipc::ProxyConnection proxy(std::move(connection));
    proxy.setExportedObject(exportedObject());
    auto agent = std::make_shared<TikloResourceGrabberTikloAgent>(proxy);
    std::weak_ptr<TikloResourceGrabberTikloAgent> weakAgent = agent;
    proxy.setInvalidationHandler([weakAgent] {
        if (auto agent = weakAgent.lock()) agent->connectionWentAway();
    });
    proxy.activate();
    // Agents whose client has gone are pruned as the next one comes.
    std::erase_if(xpcClients_, [](const auto& held) { return !held->connection(); });
    xpcClients_.push_back(std::move(agent));
    return true;
}

std::pair<std::size_t, std::size_t> YRGDaemon::xpcClientCounts() const {
    std::pair<std::size_t, std::size_t> counts;
    listenerQueue_.sync([&] {
        counts.first = xpcClients_.size();
        counts.second = static_cast<std::size_t>(
            std::count_if(xpcClients_.begin(), xpcClients_.end(), [](const auto& agent) { return agent->connection().has_value(); }));
    });
    return counts;
}

std::shared_ptr<ipc::ExportedObject> YRGDaemon::exportedObject() {
    std::weak_ptr<YRGDaemon> weak = weak_from_this();
    auto object = std::make_shared<ipc::ExportedObject>(resourceGrabberInterface());
    object->on(std::string(kGetIconSelector), [weak](const ipc::ProxyCall&, common::Array arguments,
                                                     common::Completion<common::Value> reply) {
        auto self = weak.lock();
        if (!self) return;
        const std::string bundleID(arguments[0].stringOr(""));
        const auto variant = static_cast<std::int32_t>(arguments[1].asInt64().value_or(0));
        const double timeout = arguments[2].asDouble().value_or(0);
        self->xpcGetIconForBundleID(bundleID, variant, timeout,
                                    [reply = std::move(reply)](const std::optional<common::Bytes>& data) mutable {
                                        std::move(reply)(data ? common::Value(*data) : common::Value());
                                    });
    });
    return object;
}

void YRGDaemon::xpcGetIconForBundleID(const std::string& bundleID, std::int32_t variant, double timeout, IconReply reply) {
    const std::optional<std::string> storePath = pairingStorePath();
    if (!storePath) {
        kYRGLog.error("no paired device store path, cannot retrieve icon for %@", bundleID);
        std::move(reply)(std::nullopt);
        return;
    }
    if (auto cached = platform::icons::IconCache::lookUp(variant, bundleID, *storePath)) {
        kYRGLog.info("Icon for %@ found in local cache", bundleID);
        std::move(reply)(cached);
        return;
    }
    const std::optional<platform::companion::Device> device = defaultPairedDevice();
    if (!device || !device->isNearby) {
        kYRGLog.log("not connected to paired device, will not request icon for %@", bundleID);
        std::move(reply)(std::nullopt);
        return;
    }
    // The identifier the send gives, shared with the completion: a completion that runs during
    // the send itself finds none.
    struct Shared {
        platform::SectionLock lock;
        std::optional<std::string> identifier;
        IconReply reply;
    };
    auto shared = std::make_shared<Shared>();
    shared->reply = std::move(reply);
    std::weak_ptr<YRGDaemon> weak = weak_from_this();
    auto request = std::make_shared<YRGResourceRequest>(
        bundleID, static_cast<std::uint16_t>(kResourceTypeIcon), variant,
        [weak, shared, bundleID, variant, storePath](const std::optional<common::Bytes>& data) {
            const std::optional<std::string> identifier = shared->lock.with([&] { return shared->identifier; });
            auto self = weak.lock();
            if (identifier && self) {
                if (!data) kYRGLog.error("request %{public}s for %@ failed, removing it", *identifier, bundleID);
                self->requestDictionary_.removeObjectForKey(*identifier);
            }
            IconReply reply = shared->lock.with([&] { return std::move(shared->reply); });
            if (reply) std::move(reply)(data);
            if (data) {
                if (auto stored = platform::icons::IconCache::store(*data, variant, bundleID, *storePath); !stored)
                    kYRGLog.error("could not cache the icon for %@: %@", bundleID, stored.error());
            }
        });
    kYRGLog.log("Requesting icon for %@ from remote device with timeout %@", bundleID, common::Value(timeout));
    const YRGUnmatchedSendFailures::SendInFlight inFlight(unmatchedSendFailures_);
    const std::optional<std::string> identifier = request->sendWithTransport(*this, timeout);
    if (!identifier) {
        kYRGLog.error("request for %@ failed and has no identifier", bundleID);
        return;
    }
    shared->lock.with([&] { shared->identifier = identifier; });
    requestDictionary_.setObject(request, *identifier);
    // A send report that came before the entry completes it now; one that completed it
    // meanwhile leaves no entry behind.
    if (unmatchedSendFailures_.take(*identifier)) request->handleResponse(nullptr);
    if (request->isCompleted()) requestDictionary_.removeObjectForKey(*identifier);
}

common::Dictionary YRGDaemon::purgeCallback(const common::Dictionary& request) {
    const common::Value value(request);
    const common::Dictionary* operations = value.dictionaryAt(platform::purgeable::kOperationsKey);
    const common::Value* purge = nullptr;
    if (operations) {
        auto found = operations->find(platform::purgeable::kPurgeOperation);
        if (found != operations->end()) purge = &found->second;
    }
    const common::Value* urgency = purge ? purge->find(platform::purgeable::kPurgeUrgencyKey) : nullptr;
    // A number whose integer value is 3 (3.5 reads as 3).
    if (urgency && urgency->isNumber() && static_cast<std::int64_t>(urgency->asDouble().value_or(0)) == 3) purgeCache();
    return {};
}

void YRGDaemon::purgeCache() {
    const std::optional<std::string> storePath = pairingStorePath();
    if (!storePath) return;
    if (auto invalidated = platform::icons::IconCache::invalidate(*storePath); !invalidated)
        kYRGLog.error("could not purge the icon cache: %@", invalidated.error());
}

std::uint32_t YRGDaemon::pairedDeviceVersion() {
    const std::optional<platform::companion::Device> device = defaultPairedDevice();
    const std::string version = device && device->productVersion ? *device->productVersion : std::string();
    kYRGLog.log("paired device version = %{public}@", version);
    return platform::companion::packedVersion(version);
}

}  // namespace iconfetchd
