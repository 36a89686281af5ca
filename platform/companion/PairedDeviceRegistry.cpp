#include "platform/companion/PairedDeviceRegistry.h"

#include <charconv>
#include <chrono>

#include "common/fs/FileTree.h"
#include "common/log/Log.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runtime/Runtime.h"
#include "platform/device/DeviceModels.h"

namespace platform::companion {

namespace p = protocol;

namespace {
const common::Log kPairedDeviceRegistryLog{"com.tamsor.platform.companion", "registry"};

common::Value requestBody(std::string_view name, common::Dictionary arguments) {
    common::Value body(std::move(arguments));
    body.set(std::string(p::kRequestKey), name);
    return body;
}

void onMain(PairedDeviceRegistry::Began began, std::optional<common::Error> error) {
    if (began) Queue::main().async([began = std::move(began), error = std::move(error)] { began(error); });
}
}  // namespace

const common::Value* PairedDevice::property(std::string_view key) const {
    auto found = properties.find(key);
    return found == properties.end() ? nullptr : &found->second;
}

std::optional<common::Value> PairedDevice::valueForProperty(std::string_view key) const {
    if (key == kPairedDevicePropertyPairingID) return common::Value(pairingId);
    if (const common::Value* value = property(key)) return *value;
    return std::nullopt;
}

PairedDeviceRegistry& PairedDeviceRegistry::shared() {
    static PairedDeviceRegistry* registry = new PairedDeviceRegistry();  // lives for the process
    return *registry;
}

void PairedDeviceRegistry::resetForTesting() {
    PairedDeviceRegistry& registry = shared();
    std::lock_guard lock(registry.mutex_);
    if (registry.connection_) registry.connection_->cancel();
    registry.connection_.reset();
    registry.observing_ = false;
    registry.devices_.clear();
    ++registry.notices_;
    registry.noticed_.notify_all();
}

std::shared_ptr<LinkConnection> PairedDeviceRegistry::connection() const {
    std::lock_guard lock(mutex_);
    if (!connection_) {
        connection_ = std::make_shared<LinkConnection>(LinkConnection::toWristSide());
        observing_ = false;
        std::weak_ptr<LinkConnection> weak = connection_;
        auto* self = const_cast<PairedDeviceRegistry*>(this);
        connection_->setEventHandler(
            Queue::serial("com.tamsor.platform.companion.registry"),
            [self, weak](LinkEvent event) {
                auto* notice = std::get_if<RegistryNotice>(&event);
                if (!notice) return;
                {
                    std::lock_guard lock(self->mutex_);
                    if (self->connection_ != weak.lock()) return;  // a connection of an earlier root
                    ++self->notices_;
                }
                self->noticed_.notify_all();
                common::Value details = self->noticeDetails(notice->userInfo);
                Queue::main().async([name = notice->name, details = std::move(details)] {
                    NotificationCenter::defaultCenter().post(name, nullptr, details);
                });
            },
            [self] {
                // The broker restarted: ask for the notices again.
                {
                    std::lock_guard lock(self->mutex_);
                    self->observing_ = false;
                    ++self->notices_;
                }
                self->noticed_.notify_all();
            });
    }
    return connection_;
}

common::Result<common::Value> PairedDeviceRegistry::ask(std::string_view request, common::Dictionary arguments) {
    startObservingNotices();
    auto reply = connection()->request(requestBody(request, std::move(arguments)));
    if (!reply) kPairedDeviceRegistryLog.error("The registry did not answer %{public}s: %@", std::string(request), reply.error());
    return reply;
}

void PairedDeviceRegistry::startObservingNotices() {
    auto link = connection();
    {
        std::lock_guard lock(mutex_);
        if (observing_) return;
        observing_ = true;
    }
    if (auto observed = link->request(requestBody(p::kRegistryObserve, {})); !observed) {
        kPairedDeviceRegistryLog.error("Cannot observe the registry: %@", observed.error());
        std::lock_guard lock(mutex_);
        observing_ = false;
    }
}

common::Result<std::optional<PairedDevice>> PairedDeviceRegistry::activePairedDevice() const {
    TRY_ASSIGN(auto reply, connection()->request(requestBody(p::kPairedDevice, {})));
    const std::string* pairingId = reply.stringAt(p::kPairingIdKey);
    auto uuid = pairingId ? common::Uuid::parse(*pairingId) : std::nullopt;
    if (!uuid) return std::optional<PairedDevice>();
    PairedDevice device{*uuid, {}, {}};
    if (const auto* link = reply.stringAt(p::kPairedDeviceIdKey)) device.linkIdentifier = *link;
    if (const auto* properties = reply.dictionaryAt(p::kPropertiesKey)) device.properties = *properties;
    return std::optional<PairedDevice>(std::move(device));
}

PairedDevice PairedDeviceRegistry::waitForActivePairedDevice() {
    for (;;) {
        startObservingNotices();
        std::uint64_t seen;
        {
            std::lock_guard lock(mutex_);
            seen = notices_;
        }
        auto device = activePairedDevice();
        if (device && *device) return std::move(**device);
        std::unique_lock lock(mutex_);
        const auto changed = [&] { return notices_ != seen; };
        if (device) {
            noticed_.wait(lock, changed);
        } else {
            noticed_.wait_for(lock, std::chrono::seconds(1), changed);
        }
    }
}

void PairedDeviceRegistry::waitForPairingStorePathPairingID(const PairingStoreReady& ready) const {
    auto device = activePairedDevice();
    if (!device || !*device) return ready(std::nullopt, std::nullopt);
    const common::Uuid pairingID = (*device)->pairingId;
    std::string path = std::string(kPairingStoresFolder) + "/" + pairingID.string();
    if (auto made = common::fs::makePath(path, 0755); !made) kPairedDeviceRegistryLog.error("cannot make the pairing store %{public}s: %@", path, made.error());
    ready(path, pairingID);
}

std::int64_t PairedDeviceRegistry::status() {
    auto state = ask(p::kRegistryState);
    return state ? state->int64At(p::kStatusKey).value_or(0) : 0;
}

std::int64_t PairedDeviceRegistry::compatibilityState() {
    auto state = ask(p::kRegistryState);
    return state ? state->int64At(p::kCompatibilityStateKey).value_or(0) : 0;
}

bool PairedDeviceRegistry::hasPairedLink() {
    auto state = ask(p::kRegistryState);
    return state && state->boolAt(p::kPairedLinkKey).value_or(false);
}

std::vector<std::shared_ptr<RegistryDevice>> PairedDeviceRegistry::getDevices() {
    std::vector<std::shared_ptr<RegistryDevice>> out;
    auto state = ask(p::kRegistryState);
    if (!state || !state->arrayAt(p::kDevicesKey)) return out;
    for (const auto& description : *state->arrayAt(p::kDevicesKey))
        if (auto device = deviceFor(description)) out.push_back(std::move(device));
    return out;
}

void PairedDeviceRegistry::advertise(const std::string& name, std::string_view mode, Began began) {
    auto reply = ask(p::kRegistryAdvertise, {{std::string(p::kNameKey), name}, {std::string(p::kModeKey), mode}});
    onMain(std::move(began), reply ? std::nullopt : std::optional<common::Error>(reply.error()));
}

void PairedDeviceRegistry::braskOOBAdvertiseAndPair(const std::string& name, Began began) {
    advertise(name, p::kModeOOB, std::move(began));
}

void PairedDeviceRegistry::braskPasscodeAdvertiseAndPair(const std::string& name, Began began) {
    advertise(name, p::kModePasscode, std::move(began));
}

void PairedDeviceRegistry::abortPairing(const std::string& reason) { (void)ask(p::kRegistryAbort, {{std::string(p::kReasonKey), reason}}); }

void PairedDeviceRegistry::unpair(const std::shared_ptr<RegistryDevice>& device, const common::Dictionary& options,
                                  Began began) {
    common::Dictionary arguments{{std::string(p::kOptionsKey), options}};
    if (device) arguments[std::string(p::kDeviceKey)] = device->identifier();
    auto reply = ask(p::kRegistryUnpair, std::move(arguments));
    onMain(std::move(began), reply ? std::nullopt : std::optional<common::Error>(reply.error()));
}

void PairedDeviceRegistry::notifyPasscode(std::int64_t passcode, const std::shared_ptr<RegistryDevice>& device) {
    common::Dictionary arguments{{std::string(p::kPasscodeKey), static_cast<long long>(passcode)}};
    if (device) arguments[std::string(p::kDeviceKey)] = device->identifier();
    (void)ask(p::kRegistryNotifyPasscode, std::move(arguments));
}

void PairedDeviceRegistry::suspendPairingClientCrashMonitoring() {
    (void)ask(p::kRegistryCrashMonitoring, {{std::string(p::kSuspendedKey), true}});
}

void PairedDeviceRegistry::resumePairingClientCrashMonitoring() {
    (void)ask(p::kRegistryCrashMonitoring, {{std::string(p::kSuspendedKey), false}});
}

void PairedDeviceRegistry::notifyPairingShouldContinue() { (void)ask(p::kRegistryContinuePairing); }

std::string PairedDeviceRegistry::statusCodeString(std::int64_t status) {
    switch (status) {
        case kRegistryStatusAdvertising: return "Advertising";
        case kRegistryStatusIdle: return "Idle";
        case kRegistryStatusPaired: return "Paired";
        case kRegistryStatusRemoving: return "Removing";
        default: return "Unknown (" + std::to_string(status) + ")";
    }
}

std::shared_ptr<RegistryDevice> PairedDeviceRegistry::deviceFor(const common::Value& description) {
    const std::string* identifier = description.stringAt(p::kDeviceIdKey);
    if (!identifier) return nullptr;
    common::Dictionary properties = description.dictionary() ? *description.dictionary() : common::Dictionary{};
    properties.erase(std::string(p::kDeviceIdKey));
    std::lock_guard lock(mutex_);
    auto& known = devices_[*identifier];
    if (!known) known = std::make_shared<RegistryDevice>(*identifier, std::move(properties));
    else known->setProperties(std::move(properties));
    return known;
}

common::Value PairedDeviceRegistry::noticeDetails(const common::Dictionary& userInfo) {
    common::Value details(common::Dictionary{});
    for (const auto& [key, value] : userInfo) {
        if (key == YEPairedDeviceRegistryDevice) details.set(key, runtime::objectValue(deviceFor(value)));
        else details.set(key, value);
    }
    return details;
}

namespace {

common::Result<void> reportInitialLocalSync(std::string_view request, const std::optional<std::vector<std::string>>& services) {
    common::Dictionary arguments;
    if (services) arguments[std::string(p::kServicesKey)] = common::Array(services->begin(), services->end());
    auto link = LinkConnection::toWristSide();
    link.setEventHandler(Queue::serial("com.tamsor.platform.companion.initial-sync"), [](LinkEvent) {});
    auto reply = link.request(requestBody(request, std::move(arguments)));
    link.cancel();
    if (!reply) return common::Unexpected(reply.error());
    return {};
}

}  // namespace

common::Result<void> initialLocalSyncStartedForServices(const std::optional<std::vector<std::string>>& services) {
    return reportInitialLocalSync(p::kInitialLocalSyncStarted, services);
}

common::Result<void> initialLocalSyncCompletedForServices(const std::optional<std::vector<std::string>>& services) {
    return reportInitialLocalSync(p::kInitialLocalSyncCompleted, services);
}

std::optional<PairedDevice> PairedDeviceRegistry::deviceForLinkDevice(const Device& device) const {
    auto paired = activePairedDevice();
    if (!paired || !*paired || (*paired)->linkIdentifier != device.identifier) return std::nullopt;
    return std::move(**paired);
}

std::uint32_t packedVersion(std::string_view dotted) {
    std::uint32_t packed = 0;
    for (int part = 0; part < 3; ++part) {
        unsigned value = 0;
        if (!dotted.empty()) {
            auto [end, error] = std::from_chars(dotted.data(), dotted.data() + dotted.size(), value);
            if (error != std::errc() || value > 255) return 0;
            dotted.remove_prefix(static_cast<std::size_t>(end - dotted.data()));
            if (!dotted.empty()) {
                if (dotted.front() != '.') return 0;
                dotted.remove_prefix(1);
            }
        }
        packed |= value << (16 - 8 * part);
    }
    return packed;
}

std::uint32_t packedSystemVersion(const PairedDevice& device) {
    const common::Value* version = device.property(kPairedDevicePropertySystemVersion);
    return version && version->string() ? packedVersion(*version->string()) : 0;
}

bool versionIsGreaterThanOrEqual(std::uint32_t packed, std::uint32_t than) { return packed >= than; }

int deviceSizeForProductType(std::string_view productType) {
    namespace m = device::models;
    if (productType == m::kFirstGenerationLarge || productType == m::kSecondGenerationLarge) return 1;
    if (productType == m::kFirstGeneration || productType == m::kSecondGeneration) return 2;
    if (productType == m::kThirdGenerationLarge) return 3;
    if (productType == m::kThirdGeneration) return 4;
    return 0;
}

}  // namespace platform::companion
