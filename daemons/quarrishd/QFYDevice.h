#pragma once
// The daemon's model of one paired device: the link's device (its identifier, fixed at
// creation, is the model's identity; its connection flags) joined with the paired-device
// registry's record (pairing identifier, product type, versions, serial number, processor).
// Three flags follow fresh link devices: connected, the active locally paired device, and
// tombstone (the last update carried no device); observers hear when reachability changes.
//
// The flags and the observer table live on the model's internal queue; the public calls wait
// for it, so none may be made from that queue. Observer calls go to a global queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/companion/LinkTypes.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/dispatch/Queue.h"

namespace quarrishd {

class QFYDevice;

class QFYDeviceObserver {
public:
    virtual ~QFYDeviceObserver() = default;
    virtual void reachabilityChangedForDevice(const std::shared_ptr<QFYDevice>& device) = 0;
};

class QFYDevice : public std::enable_shared_from_this<QFYDevice> {
public:
    // None (after an error line) without a device, without its identifier, or when the
    // registry has no record of it.
    static std::shared_ptr<QFYDevice> initWithWYNDevice(const std::optional<platform::companion::Device>& device);

    // A device of another identifier is refused (logged); none makes the model a tombstone.
    void updateWYNDevice(const std::optional<platform::companion::Device>& device);
    // Held weakly: an observer that goes away drops out by itself.
    void addObserver(const std::shared_ptr<QFYDeviceObserver>& observer);
    void removeObserver(const QFYDeviceObserver* observer);

    bool isReachable();
    bool isActivePairedDevice();
    bool isConnected();
    bool isTombstone();

    const std::string& wynDeviceIdentifier() const { return wynDeviceIdentifier_; }
    const platform::companion::PairedDevice& yeDevice() const { return yeDevice_; }

    std::optional<common::Uuid> pairingID() const;
    std::optional<std::string> productType() const;
    std::optional<std::string> osVersion() const;
    std::optional<std::string> osBuildVersion() const;
    std::optional<std::string> serialNumber() const;
    std::optional<std::string> UUID() const;
    // The model number followed by the region ("N/A" without a model number).
    std::string model() const;
    // "Unknown", "42mm", "38mm", "44mm", "40mm" or "Unhandled".
    std::string ridarSize() const;
    // 12 when the registry has none and the system version is below 5.0, else 0.
    std::int64_t cpuType() const;
    std::int64_t cpuSubtype() const;
    // The device's system is 2.2.0 or later.
    bool supportsQuarrishSync() const;

    friend bool operator==(const QFYDevice& a, const QFYDevice& b) { return a.wynDeviceIdentifier_ == b.wynDeviceIdentifier_; }
    std::size_t hash() const { return std::hash<std::string>()(wynDeviceIdentifier_); }

private:
    explicit QFYDevice(std::string identifier) : wynDeviceIdentifier_(std::move(identifier)) {}
    bool _onQueue_isReachable() const { return isConnected_ && isActivePairedDevice_; }
    std::optional<std::string> stringProperty(std::string_view key) const;
    std::int64_t processorProperty(std::string_view key) const;

    const std::string wynDeviceIdentifier_;
    platform::companion::PairedDevice yeDevice_;
    const platform::Queue internalQueue_ = platform::Queue::serial("com.tamsor.quarrishd.device_internal_queue");
    // On internalQueue_ only.
    bool isActivePairedDevice_ = false;
    bool isConnected_ = false;
    bool isTombstone_ = false;
    std::vector<std::weak_ptr<QFYDeviceObserver>> observers_;
};

}  // namespace quarrishd
