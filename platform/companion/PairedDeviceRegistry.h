#pragma once
// The paired-device registry: which phone is paired now, its pairing identifier and its
// properties ("Name", "SystemVersion", ...), as the link knows them; and its pairing side
// (RegistryConstants.h), as the setup app uses it: status and compatibility state, the devices
// it knows, advertising for an out-of-band or passcode pairing, aborting, unpairing, confirming
// a displayed PIN and letting a locked-on pairing continue.
//
// Each call asks the link's broker and waits for the answer; completions run on the main
// queue. Once a process has asked anything of the pairing side, the registry's notices are
// posted on its default notification centre, on the main queue, in the order the registry made
// them; devices in them are RegistryDevice objects (one per identifier). Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/companion/LinkConnection.h"
#include "platform/companion/LinkTypes.h"
#include "platform/companion/RegistryDevice.h"

namespace platform::companion {

// Property keys of a paired device.
inline constexpr std::string_view kPairedDevicePropertyPairingID = "PairingID";
inline constexpr std::string_view kPairedDevicePropertyProductType = "ProductType";
inline constexpr std::string_view kPairedDevicePropertySystemVersion = "SystemVersion";
inline constexpr std::string_view kPairedDevicePropertySystemBuildVersion = "SystemBuildVersion";
inline constexpr std::string_view kPairedDevicePropertySerialNumber = "SerialNumber";
inline constexpr std::string_view kPairedDevicePropertyUDID = "UDID";
inline constexpr std::string_view kPairedDevicePropertyModelNumber = "ModelNumber";
inline constexpr std::string_view kPairedDevicePropertyRegionInfo = "RegionInfo";
inline constexpr std::string_view kPairedDevicePropertyCPUType = "CPUType";
inline constexpr std::string_view kPairedDevicePropertyCPUSubType = "CPUSubType";
// The directory (a device path) this device keeps for the pairing's data; one per pairing.
inline constexpr std::string_view kPairedDevicePropertyLocalPairingDataStorePath = "LocalPairingDataStorePath";
inline constexpr std::string_view kPairingDataStoresFolder = "/var/mobile/Library/DeviceRegistry";

// Each pairing's own storage folder is "<kPairingStoresFolder>/<pairing identifier>": what a
// daemon keeps about one paired phone lives there and goes with the pairing.
inline constexpr std::string_view kPairingStoresFolder = "/var/mobile/Library/DeviceRegistry";

struct PairedDevice {
    common::Uuid pairingId;
    std::string linkIdentifier;  // the identifier the link's Devices list gives it
    common::Dictionary properties;
    // The property's value (the pairing identifier as a UUID for its key); none when
    // the device has no such property.
    const common::Value* property(std::string_view key) const;
    std::optional<common::Value> valueForProperty(std::string_view key) const;
};

class PairedDeviceRegistry {
public:
    // Receives an error, or none when the operation has begun.
    using Began = std::function<void(std::optional<common::Error>)>;

    static PairedDeviceRegistry& shared();
    // None when no device is paired.
    common::Result<std::optional<PairedDevice>> activePairedDevice() const;
    // Blocks the calling thread until a device is paired and answers it; asks again at every
    // notice of the registry (and every second while the registry cannot be reached). Never
    // call it on the main queue of a process that needs its notices there.
    PairedDevice waitForActivePairedDevice();
    // The storage folder of the active pairing (a device path under kPairingStoresFolder, made
    // when missing) and its pairing identifier, handed to `ready` before this returns; both
    // none when no device is paired or the registry cannot be reached.
    using PairingStoreReady = std::function<void(const std::optional<std::string>& path, const std::optional<common::Uuid>& pairingID)>;
    void waitForPairingStorePathPairingID(const PairingStoreReady& ready) const;
    // The registry's record of a device of the link; none when it is not the paired one.
    std::optional<PairedDevice> deviceForLinkDevice(const Device& device) const;

    // Pairing side. Answers 0 (and logs) when the registry cannot be reached.
    std::int64_t status();
    std::int64_t compatibilityState();
    std::vector<std::shared_ptr<RegistryDevice>> getDevices();
    std::vector<std::shared_ptr<RegistryDevice>> getAllDevices() { return getDevices(); }
    // Whether a pairing through the link has completed (and not been removed).
    bool hasPairedLink();

    void braskOOBAdvertiseAndPair(const std::string& name, Began began);
    void braskPasscodeAdvertiseAndPair(const std::string& name, Began began);
    void abortPairing(const std::string& reason);
    // A null device unpairs every device.
    void unpair(const std::shared_ptr<RegistryDevice>& device, const common::Dictionary& options, Began began);
    // Confirms that `passcode` is shown for `device`; the phone pairs once it enters the same.
    void notifyPasscode(std::int64_t passcode, const std::shared_ptr<RegistryDevice>& device);
    void suspendPairingClientCrashMonitoring();
    void resumePairingClientCrashMonitoring();
    void notifyPairingShouldContinue();
    // Starts posting the registry's notices (the pairing calls do it too).
    void startObservingNotices();

    static std::string statusCodeString(std::int64_t status);

    // Tests: forgets the broker connection and the known devices (a new device root follows).
    static void resetForTesting();

private:
    PairedDeviceRegistry() = default;
    common::Result<common::Value> ask(std::string_view request, common::Dictionary arguments = {});
    void advertise(const std::string& name, std::string_view mode, Began began);
    std::shared_ptr<RegistryDevice> deviceFor(const common::Value& description);
    common::Value noticeDetails(const common::Dictionary& userInfo);
    std::shared_ptr<LinkConnection> connection() const;

    mutable std::mutex mutex_;
    mutable std::shared_ptr<LinkConnection> connection_;
    mutable bool observing_ = false;
    // Counts the registry's notices (and lost connections), for waitForActivePairedDevice.
    std::uint64_t notices_ = 0;
    std::condition_variable noticed_;
    std::map<std::string, std::shared_ptr<RegistryDevice>> devices_;
};

// The paired-device messaging service's report that the first sync with the phone has begun,
// for the given services (none: every service); the phone hears it.
common::Result<void> initialLocalSyncStartedForServices(const std::optional<std::vector<std::string>>& services);
// Its report that the first sync is complete (WYNInitialLocalSyncCompletedForServices).
common::Result<void> initialLocalSyncCompletedForServices(const std::optional<std::vector<std::string>>& services);

// The device's system version packed as major << 16 | minor << 8 | patch (each part at most
// 255); 0 when it has none or it does not read as a version.
std::uint32_t packedSystemVersion(const PairedDevice& device);
std::uint32_t packedVersion(std::string_view dotted);
bool versionIsGreaterThanOrEqual(std::uint32_t packed, std::uint32_t than);

// Size classes of product types: 0 unknown, 1 and 2 the large and small first cases, 3 and 4
// the large and small later ones.
int deviceSizeForProductType(std::string_view productType);

}  // namespace platform::companion
