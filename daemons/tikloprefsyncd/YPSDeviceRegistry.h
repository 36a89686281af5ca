#pragma once
// The daemon's view of the paired phone, as the paired-device registry reports it, cached until
// a pairing or unpairing is announced; and the paths that follow: the per-pairing cache
// directory, a global cache directory and the database file. Confined to the work queue.

#include <optional>
#include <string>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "libs/prefsync/PreferencesSync.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/notify/NotificationCenter.h"

namespace tikloprefsyncd {

class YPSDeviceRegistry {
public:
    void startMonitoringPairingEventsWithQueue(platform::Queue queue);
    void checkInWithTikloRegistryIfNeeded();
    void forceCheckInWithTikloRegistry();

    bool isPaired();
    const std::optional<platform::companion::PairedDevice>& pairingDevice();
    // The phone's property, asked afresh of the registry.
    std::optional<common::Value> pairedDeviceProperty(std::string_view key);
    std::optional<std::string> perBraskCacheDirectoryPath();
    std::optional<std::string> globalCacheDirectoryPath();
    prefsync::YPSDomainAccessor* domainAccessor();
    std::string databasePath();
    // Blocks the calling thread, never the work queue, until a phone is paired.
    void blockUntilPaired();

    // Nothing when the directory exists (or a file is there); the error of a failed creation.
    static std::optional<common::Error> createDirectoryIfNeeded(const std::string& devicePath);

private:
    platform::Queue queue_;
    std::optional<platform::QueueChecker> checker_;
    bool hasCheckedInWithTikloRegistry_ = false;
    std::optional<platform::companion::PairedDevice> pairedDevice_;
    std::optional<std::string> pairingDataStore_;
    std::optional<prefsync::YPSDomainAccessor> domainAccessor_;
    std::optional<std::string> perBraskCacheDirectoryPath_;
    std::optional<std::string> globalCacheDirectoryPath_;
    std::optional<std::string> databasePath_;
    std::vector<platform::NotificationCenter::Observation> observations_;
};

}  // namespace tikloprefsyncd
