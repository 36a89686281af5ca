/*
 * Creates and updates the model of one paired device. Creation takes the flags from the link's
 * device, then looks up the registry record, and hands the model out only when both steps succeed.
 * Later updates run on internalQueue_, where reachability is compared before and after so that
 * observers hear of a change and not of every update. The record is set once, during creation, so
 * the property getters read it without the queue. The model number, size and processor getters add
 * fallbacks for missing values.
 */
#include "daemons/quarrishd/QFYDevice.h"

#include <algorithm>

#include "daemons/quarrishd/Shared/QFYDispatch.h"
#include "daemons/quarrishd/Shared/QFYLog.h"

namespace quarrishd {

namespace companion = platform::companion;

namespace {

// Dotted versions compared part by part as numbers; a missing part counts as 0.
bool versionIsBelow(const std::string& version, const std::string& than) {
    // Splits at the dots: "5.0" gives {5, 0}. An empty string still yields one part, and text that
    // is no number reads as 0, so the result is never empty.
    auto parts = [](const std::string& text) {
        std::vector<long> out;
        std::size_t at = 0;
        while (at <= text.size()) {
            const std::size_t dot = std::min(text.find('.', at), text.size());
            out.push_back(std::strtol(text.substr(at, dot - at).c_str(), nullptr, 10));
            at = dot + 1;
        }
        return out;
    };
    std::vector<long> a = parts(version), b = parts(than);
    const std::size_t n = std::max(a.size(), b.size());
    // Without the padding {5} would sort before {5, 0}, and "5" would count as below "5.0".
    a.resize(n, 0);
    b.resize(n, 0);
    return a < b;
}

}  // namespace

std::shared_ptr<QFYDevice> QFYDevice::initWithWYNDevice(const std::optional<companion::Device>& device) {
    if (!device) {
        QFY_LOG_ERROR("Got nil WYNDevice");
        return nullptr;
    }
    if (device->identifier.empty()) {
        QFY_LOG_ERROR("Failed to get WYN Device Identifier for %@", device->name);
        return nullptr;
    }
    std::shared_ptr<QFYDevice> model(new QFYDevice(device->identifier));
    // Sets the flags before the model is shared. No observer can be registered yet, so becoming
    // reachable here calls nobody.
    model->updateWYNDevice(device);
    auto record = companion::PairedDeviceRegistry::shared().deviceForLinkDevice(*device);
    if (!record) {
        QFY_LOG_ERROR("Failed to get YEDevice from WYN device %@", device->identifier);
        return nullptr;
    }
    model->yeDevice_ = std::move(*record);
    return model;
}

void QFYDevice::updateWYNDevice(const std::optional<companion::Device>& device) {
    internalQueue_.sync([&] {
        // Taken before the flags change; the comparison further down needs the old value.
        const bool wasReachable = _onQueue_isReachable();
        if (!device) {
            isConnected_ = false;
            isActivePairedDevice_ = false;
            isTombstone_ = true;
        } else if (device->identifier != wynDeviceIdentifier_) {
            QFY_LOG_ERROR("Refusing to update device %@ because the new device has a different WYN device ID (got %@)",
                          wynDeviceIdentifier_, device->identifier);
            // Leaves the lambda before a flag is touched, so a refused device neither revives a
            // tombstone nor changes reachability.
            return;
        } else {
            isConnected_ = device->isConnected;
            isActivePairedDevice_ = device->isActive && device->isLocallyPaired;
            isTombstone_ = false;
        }
        // A connected but inactive device that disconnects stays unreachable, so nothing is sent;
        // becoming a tombstone while unreachable is silent too.
        if (_onQueue_isReachable() == wasReachable) return;
        std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : observers_) {
            // The block keeps the model alive but not the observer. It runs later, so the flags
            // may have moved again by then, and a call already queued can still arrive after
            // removeObserver.
            QFYDispatchAsyncWithTransaction(platform::Queue::global(), [weak, self = shared_from_this()] {
                if (auto observer = weak.lock()) observer->reachabilityChangedForDevice(self);
            });
        }
    });
}

void QFYDevice::addObserver(const std::shared_ptr<QFYDeviceObserver>& observer) {
    // Duplicates are kept: an observer added twice is called twice per change, and one
    // removeObserver drops both entries.
    internalQueue_.sync([&] { observers_.push_back(observer); });
}

void QFYDevice::removeObserver(const QFYDeviceObserver* observer) {
    internalQueue_.sync([&] {
        std::erase_if(observers_, [&](const auto& weak) {
            auto strong = weak.lock();
            return !strong || strong.get() == observer;
        });
    });
}

bool QFYDevice::isReachable() {
    return internalQueue_.syncValue([&] { return _onQueue_isReachable(); });
}
bool QFYDevice::isActivePairedDevice() {
    return internalQueue_.syncValue([&] { return isActivePairedDevice_; });
}
bool QFYDevice::isConnected() {
    return internalQueue_.syncValue([&] { return isConnected_; });
}
bool QFYDevice::isTombstone() {
    return internalQueue_.syncValue([&] { return isTombstone_; });
}

std::optional<std::string> QFYDevice::stringProperty(std::string_view key) const {
    auto value = yeDevice_.valueForProperty(key);
    // A value of another type counts as missing; an empty string is passed on, so callers that
    // care must check for it.
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

std::optional<common::Uuid> QFYDevice::pairingID() const {
    auto value = yeDevice_.valueForProperty(companion::kPairedDevicePropertyPairingID);
    return value ? value->asUuid() : std::nullopt;
}
std::optional<std::string> QFYDevice::productType() const { return stringProperty(companion::kPairedDevicePropertyProductType); }
std::optional<std::string> QFYDevice::osVersion() const { return stringProperty(companion::kPairedDevicePropertySystemVersion); }
std::optional<std::string> QFYDevice::osBuildVersion() const {
    return stringProperty(companion::kPairedDevicePropertySystemBuildVersion);
}
std::optional<std::string> QFYDevice::serialNumber() const { return stringProperty(companion::kPairedDevicePropertySerialNumber); }
std::optional<std::string> QFYDevice::UUID() const { return stringProperty(companion::kPairedDevicePropertyUDID); }

std::string QFYDevice::model() const {
    const auto number = stringProperty(companion::kPairedDevicePropertyModelNumber);
    // A region alone is not enough: "MX1" with "LL/A" gives "MX1LL/A", but an empty number gives
    // "N/A" whatever the region.
    if (!number || number->empty()) return "N/A";
    return *number + stringProperty(companion::kPairedDevicePropertyRegionInfo).value_or("");
}

std::string QFYDevice::ridarSize() const {
    switch (companion::deviceSizeForProductType(productType().value_or(""))) {
    case 0: return "Unknown";
    case 1: return "42mm";
    case 2: return "38mm";
    case 3: return "44mm";
    case 4: return "40mm";
    default: return "Unhandled";
    }
}

// A number in the record wins whatever the system version. Otherwise the version decides for both
// type and subtype: "4.2.1" gives 12, while "5.0", "10.1" or no version gives 0.
std::int64_t QFYDevice::processorProperty(std::string_view key) const {
    auto value = yeDevice_.valueForProperty(key);
    if (value && value->isNumber()) return value->asInt64().value_or(0);
    const auto version = osVersion();
    return version && versionIsBelow(*version, "5.0") ? 12 : 0;
}

std::int64_t QFYDevice::cpuType() const { return processorProperty(companion::kPairedDevicePropertyCPUType); }
std::int64_t QFYDevice::cpuSubtype() const { return processorProperty(companion::kPairedDevicePropertyCPUSubType); }

bool QFYDevice::supportsQuarrishSync() const {
    return companion::versionIsGreaterThanOrEqual(companion::packedSystemVersion(yeDevice_), 0x20200);
}

}  // namespace quarrishd
