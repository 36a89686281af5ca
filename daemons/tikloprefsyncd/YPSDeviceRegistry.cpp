/*
 * Caches what the paired-device registry reports about the active phone and derives the daemon's
 * cache folders and database path. Lookups that rely on the cached phone first check in, which
 * asks the registry once and raises a flag; a pairing or unpairing notice queues a forced check-in
 * that lowers the flag and asks again. The per-pairing cache path is dropped with every new
 * answer, while the global and database paths stay for the life of the object. The cached fields
 * have no lock, so calls belong on the queue handed over when monitoring starts.
 */
#include "daemons/tikloprefsyncd/YPSDeviceRegistry.h"

#include <cstdlib>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "daemons/tikloprefsyncd/YPSLog.h"
#include "daemons/tikloprefsyncd/YPSSettings.h"
#include "platform/companion/RegistryConstants.h"

namespace tikloprefsyncd {

namespace {
// The daemon user's (mobile's) Library directory.
constexpr std::string_view kUserLibrary = "/var/mobile/Library";
constexpr std::string_view kDaemonFolder = "TikloPreferencesSync";
}  // namespace

void YPSDeviceRegistry::startMonitoringPairingEventsWithQueue(platform::Queue queue) {
    if (!queue) std::abort();  // a programming error
    queue_ = queue;
    checker_.emplace(queue_);
    auto& registry = platform::companion::PairedDeviceRegistry::shared();
    registry.startObservingNotices();
    for (const char* name : {platform::companion::YEPairedDeviceRegistryDeviceDidPairNotification,
                             platform::companion::YEPairedDeviceRegistryDeviceDidUnpairNotification}) {
        // The callback captures this, so the handles are kept in observations_ beside the state it
        // touches.
        observations_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, std::nullopt, [this](const platform::Notification& notification) {
                // _registryChanged: on the poster's thread; the fields change on the queue only.
                kYPSLog.log("Received notification: (%{public}s)", notification.name);
                queue_.async([this] { forceCheckInWithTikloRegistry(); });
            }));
    }
}

void YPSDeviceRegistry::checkInWithTikloRegistryIfNeeded() {
    if (hasCheckedInWithTikloRegistry_) return;
    auto device = platform::companion::PairedDeviceRegistry::shared().activePairedDevice();
    // A failed query and an answer without a phone both end up as no phone, and either stands
    // until the next forced check-in.
    pairedDevice_ = device ? *device : std::nullopt;
    // Cleared first, so a phone whose store path is missing or not a string cannot inherit the
    // previous phone's path.
    pairingDataStore_.reset();
    if (pairedDevice_)
        if (const common::Value* store = pairedDevice_->property(platform::companion::kPairedDevicePropertyLocalPairingDataStorePath))
            if (store->string()) pairingDataStore_ = *store->string();
    kYPSLog.log("TikloRegistry returned paired device: (%{public}s)",
                pairedDevice_ ? pairedDevice_->pairingId.string() : std::string("(null)"));
    // Built from the store path, so it has to be worked out again for the phone just read.
    perBraskCacheDirectoryPath_.reset();
    hasCheckedInWithTikloRegistry_ = true;
}

void YPSDeviceRegistry::forceCheckInWithTikloRegistry() {
    hasCheckedInWithTikloRegistry_ = false;
    checkInWithTikloRegistryIfNeeded();
}

bool YPSDeviceRegistry::isPaired() {
    checkInWithTikloRegistryIfNeeded();
    // A phone without a data store path counts as unpaired. Callers rely on this when they
    // dereference pairingDataStore_ after a true answer.
    return pairedDevice_ && pairingDataStore_;
}

const std::optional<platform::companion::PairedDevice>& YPSDeviceRegistry::pairingDevice() {
    checkInWithTikloRegistryIfNeeded();
    return pairedDevice_;
}

std::optional<common::Value> YPSDeviceRegistry::pairedDeviceProperty(std::string_view key) {
    auto device = platform::companion::PairedDeviceRegistry::shared().activePairedDevice();
    if (!device || !*device) return std::nullopt;
    return (*device)->valueForProperty(key);
}

std::optional<std::string> YPSDeviceRegistry::perBraskCacheDirectoryPath() {
    checkInWithTikloRegistryIfNeeded();
    // Built on first use after a check-in. The final slash is added after standardizing, so a file
    // name can be appended directly. A failed creation is only logged, and the path is returned
    // all the same.
    if (!perBraskCacheDirectoryPath_ && isPaired()) {
        std::string path = standardizedPath(*pairingDataStore_ + "/" + std::string(kDaemonFolder) + "/Cache/") + "/";
        (void)createDirectoryIfNeeded(path);
        perBraskCacheDirectoryPath_ = path;
    }
    return isPaired() ? perBraskCacheDirectoryPath_ : std::nullopt;
}

std::optional<std::string> YPSDeviceRegistry::globalCacheDirectoryPath() {
    if (!globalCacheDirectoryPath_) {
        std::string path = standardizedPath(std::string(kUserLibrary) + "/" + std::string(kDaemonFolder) + "/Cache/") + "/";
        (void)createDirectoryIfNeeded(path);
        globalCacheDirectoryPath_ = path;
    }
    return globalCacheDirectoryPath_;
}

prefsync::YPSDomainAccessor* YPSDeviceRegistry::domainAccessor() {
    checkInWithTikloRegistryIfNeeded();
    // Made on first use while paired; if opening the domain fails the member stays empty and the
    // next call tries again. The returned pointer refers to storage owned by this object.
    if (!domainAccessor_ && isPaired()) {
        auto accessor = prefsync::YPSDomainAccessor::initWithDomain(prefsync::kTikloPreferencesSyncDomain);
        if (accessor) domainAccessor_.emplace(std::move(*accessor));
    }
    return domainAccessor_ ? &*domainAccessor_ : nullptr;
}

std::string YPSDeviceRegistry::databasePath() {
    // Depends on no phone, so the database can be opened before any pairing.
    if (!databasePath_) {
        const std::string folder = std::string(kUserLibrary) + "/" + std::string(kDaemonFolder);
        (void)createDirectoryIfNeeded(folder);
        databasePath_ = folder + "/database.db";
    }
    return *databasePath_;
}

void YPSDeviceRegistry::blockUntilPaired() { (void)platform::companion::PairedDeviceRegistry::shared().waitForActivePairedDevice(); }

std::optional<common::Error> YPSDeviceRegistry::createDirectoryIfNeeded(const std::string& devicePath) {
    const auto host = common::fs::hostPath(devicePath);
    std::error_code ec;
    if (std::filesystem::exists(host, ec)) return std::nullopt;
    std::vector<std::filesystem::path> made;
    // Notes the missing folders, deepest first, before creation makes them indistinguishable from
    // older ones. If Library exists but TikloPreferencesSync/Cache does not, the list is Cache,
    // then TikloPreferencesSync.
    for (auto at = host; !at.empty() && !std::filesystem::exists(at, ec); at = at.parent_path()) made.push_back(at);
    auto created = common::fs::makeDirectories(host, 0755);
    // Only new folders get class None; existing parents keep theirs. The first failure stops the
    // loop and is the error returned.
    for (const auto& folder : made)
        if (created) created = common::fs::setProtectionClass(folder, common::fs::ProtectionClass::None);
    if (created) return std::nullopt;
    kYPSLog.log("Failed to create directory (%{public}s) with error: (%@)", devicePath, created.error());
    return created.error();
}

}  // namespace tikloprefsyncd
