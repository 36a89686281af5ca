#include "daemons/kestord/KestordDaemon.h"

#include "daemons/kestord/KXClientConnection.h"
#include "daemons/kestord/KXHelperServiceClient.h"
#include "daemons/kestord/KXInstallerOperations.h"
#include "daemons/kestord/KXKeychainAccessGroupTracker.h"
#include "daemons/kestord/KXDeveloperDiskImageTracker.h"
#include "daemons/kestord/KXFilesystemScanner.h"
#include "daemons/kestord/KXUninstalledAppList.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXUtilities.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/device/Device.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/events/LaunchEvents.h"
#include "platform/install/KestorInstallerProtocol.h"
#include "platform/ipc/Transaction.h"
#include "platform/launch/Launch.h"
#include "platform/launch/NamedSemaphore.h"
#include "platform/servicelog/ServiceLog.h"

namespace kestor {

namespace {

constexpr std::string_view kFirstBootSemaphore = "kestord.firstboot_check";
constexpr std::string_view kDiskImageStream = "com.tamsor.notebroadd.matching";
constexpr std::string_view kDiskImageMounted = "com.tamsor.mobile.disk_image_mounted";
constexpr const char* kBuildVersionKey = "ProductBuildVersion";
constexpr const char* kReleaseTypeKey = "ReleaseType";

KXGlobalConfiguration& configuration() { return KXGlobalConfiguration::sharedInstance(); }
std::string lastBuildInfoPath() { return configuration().dataDirectory() + "/LastBuildInfo.plist"; }

// The machine time of the device counts nanoseconds.
KXTimebase gTimebase{1, 1};

void make_directory(const std::string& path) {
    if (auto made = KXFileManager::defaultManager().createDirectoryAtURL(path, true, 0755, 4); !made)
        KX_LOG(kKXLogError, "Failed to create directory at \"%@\": %@", path, made.error());
}

// The running system version dictionary, none when the device cannot tell.
std::optional<common::Dictionary> currentSystemVersion() {
    auto version = platform::device::Device::shared().property("SystemVersion");
    if (!version || !version->dictionary()) return std::nullopt;
    return *version->dictionary();
}

std::optional<std::string> stringIn(const common::Dictionary& dictionary, const char* key) {
    auto it = dictionary.find(key);
    return it != dictionary.end() && it->second.string() ? std::optional<std::string>(*it->second.string()) : std::nullopt;
}
// A value for a log line: the string, or "(null)".
std::string shown(const std::optional<std::string>& value) { return value.value_or("(null)"); }

void record_current_build_info() {
    const std::string path = lastBuildInfoPath();
    auto version = currentSystemVersion();
    if (version && KX_writeToURL(*version, path)) {
        KX_LOG(kKXLogNotice, "Recorded current system version as %@ (%@)", shown(stringIn(*version, kBuildVersionKey)),
               shown(stringIn(*version, kReleaseTypeKey)));
        return;
    }
    KX_LOG(kKXLogError, "Failed to write current build info to %@", path);
}

void set_first_boot_work_completed() {
    if (auto created = platform::launch::createNamedSemaphore(kFirstBootSemaphore, 0400, 0); !created)
        KX_LOG(kKXLogError, "Failed to create semaphore %s: %s", kFirstBootSemaphore, created.error().description());
}

}  // namespace

const KXTimebase& KXMachineTimebase() { return gTimebase; }

KestordDaemon& KestordDaemon::shared() {
    static KestordDaemon* const daemon = new KestordDaemon();  // the process's principal
    return *daemon;
}

bool KestordDaemon::is_build_upgrade() {
    const auto write = [](int level, const char* format, auto&&... args) { KXWriteLog(level, "is_build_upgrade", format, args...); };
    auto last = KX_dictionaryWithContentsOfURL(lastBuildInfoPath());
    if (!last) {
        write(kKXLogNotice, "Did not find last build info; we must be upgrading from pre-8.0 or this is an erase install.");
        return true;
    }
    const auto lastBuild = stringIn(*last, kBuildVersionKey);
    if (!lastBuild) {
        write(kKXLogError, "Could not get build version from last build info dictionary; assuming this is an upgrade");
        return true;
    }
    const auto current = currentSystemVersion();
    if (!current) {
        write(kKXLogError, "Could not get current build info; assuming this is an upgrade");
        return true;
    }
    const auto currentBuild = stringIn(*current, kBuildVersionKey);
    if (!currentBuild) {
        write(kKXLogError, "Could not get current build string; assuming this is an upgrade");
        return true;
    }
    const std::string lastType = shown(stringIn(*last, kReleaseTypeKey)), currentType = shown(stringIn(*current, kReleaseTypeKey));
    if (*currentBuild == *lastBuild) {
        write(kKXLogNotice, "Current build version (%@ / %@) equal to last version recorded (%@ / %@); skipping upgrade", *currentBuild,
              currentType, *lastBuild, lastType);
        return false;
    }
    write(kKXLogNotice, "Detected upgrade from %@ (%@) to %@ (%@)", *lastBuild, lastType, *currentBuild, currentType);
    return true;
}

void KestordDaemon::prepareDirectories() {
    KXGlobalConfiguration& config = configuration();
    for (const std::string& path : {config.logDirectory(), config.dataDirectory(), config.backedUpStateDirectory(), config.cachesDirectory()})
        make_directory(path);
}

bool KestordDaemon::firstLaunchSinceBoot() {
    if (platform::launch::namedSemaphoreExists(kFirstBootSemaphore)) return false;
    if (KXFileManager::defaultManager().itemDoesNotExistAtURL(configuration().roleUserMigrationMarkerFilePath())) {
        KX_LOG(kKXLogNotice, "Upgrade to the new home directory structure, but still some old data to move");
        if (auto migrated = KXHelperServiceClient().migrateMobileContent(); !migrated)
            KX_LOG(kKXLogError, "Error migrating the library directory for kestord: %@", migrated.error());
    }
    return true;
}

void KestordDaemon::openLog() {
    const std::string path = configuration().logDirectory() + "/kestor.log";
    auto handle = platform::servicelog::MOLogOpen(platform::install::kServiceName, kKXLogNotice);
    if (!handle) KX_LOG(kKXLogError, "Failed to set up rotating logs at path %s", path);
    platform::servicelog::MOLogEnableDiskLogging(handle, path, configuration().isInternalImageType() ? 4 : 1, 262144);
    KXSetLogHandle(std::move(handle));
}

void KestordDaemon::wipeStaging() {
    if (auto wiped = KXHelperServiceClient().wipeStagingRoot(); !wiped)
        KX_LOG(kKXLogError, "Failed to remove staging directory at %@ : %@", configuration().stagingRoot(), wiped.error());
    make_directory(configuration().stagingRoot());
}

void KestordDaemon::upgradeWork() {
    std::uint64_t error = 1;
    if (!platform::containermanager::container_invalidate_code_signing_cache(&error))
        KX_LOG(kKXLogError, "Error clearing holletd's cache: %llu", error);
    if (auto* tracker = KXKeychainAccessGroupTracker::sharedTracker()) tracker->reconcile();
    (void)KXFileManager::defaultManager().removeItemAtURL(configuration().dataDirectory() + "/ArchivedApplications.plist");
    if (auto migrated = KXHelperServiceClient().migrateSystemAppData(); !migrated)
        KX_LOG(kKXLogError, "Failed migrating old system app containers in the helper service: %@", migrated.error());
    if (auto cleaned = KXObsoleteUpgradeCleaner().cleanUpgradesWithError(); !cleaned) KX_LOG(kKXLogError, "Failed to clean up obsolete upgrades: %@", cleaned.error());
    record_current_build_info();
}

void KestordDaemon::bootWork() {
    KX_LOG(kKXLogNotice, "Reboot detected");
    if (is_build_upgrade()) upgradeWork();
    KXUninstalledAppList::sharedList().preflightUninstalledMap();
    KXDeveloperDiskImageTracker::sharedTracker().checkDeveloperMount();
    set_first_boot_work_completed();
}

void KestordDaemon::handleEvent(const common::Value& event) {
    KX_LOG(kKXLogNotice, "event: %@", event);
    if (!event.dictionary()) {
        KX_LOG(kKXLogError, "event is not a dictionary");
        return;
    }
    const common::Value* name = event.find(platform::events::kEventNameKey);
    if (!name || !name->string()) {
        KX_LOG(kKXLogError, "event has no name");
        return;
    }
    if (*name->string() != kDiskImageMounted) return;
    KX_LOG(kKXLogNotice, "Got developer image mounted notification.");
    const common::Value* userInfo = event.find("UserInfo");
    if (!userInfo || !userInfo->dictionary()) {
        KX_LOG(kKXLogError, "userInfo is not a dictionary");
        return;
    }
    const common::Value* path = userInfo->find("DiskImageMountPath");
    KXDeveloperDiskImageTracker::sharedTracker().imageMounted(path && path->string() ? std::optional<std::string>(*path->string()) : std::nullopt);
}

void KestordDaemon::accept(platform::ipc::Connection connection) {
    connection.setTargetQueue(platform::Queue::serial("com.tamsor.kestord.client"));
    platform::ipc::ProxyConnection proxy(connection);
    auto client = std::make_shared<KXClientConnection>(proxy, connection.peer());
    proxy.setExportedObject(makeInstallerObject(client));
    proxy.setRemoteInterface(platform::install::installerDelegateInterface());
    proxy.setInterruptionHandler([] {});
    const std::uint64_t key = nextConnection_++;
    proxy.setInvalidationHandler([this, key, client] {
        client->setXpcConnection(std::nullopt);
        listenerQueue_.async([this, key] { connections_.erase(key); });
    });
    connections_.emplace(key, proxy);
    proxy.activate();
}

bool KestordDaemon::start() {
    platform::ipc::ScopedTransaction starting;
    prepareDirectories();
    const bool firstLaunch = firstLaunchSinceBoot();
    openLog();
    wipeStaging();
    if (firstLaunch) bootWork();
    // Images unmounted while the daemon was not running (it ends when idle) are noticed at its
    // next start, not only at the next boot's: the unmount sends no notification.
    else KXDeveloperDiskImageTracker::sharedTracker().checkDeveloperMount();

    eventQueue_ = platform::Queue::serial("com.tamsor.kestord.xpcEventQueue");
    if (auto handled = platform::events::setEventStreamHandler(kDiskImageStream, eventQueue_,
                                                               [](const platform::events::LaunchEvent& e) { handleEvent(e.payload()); });
        !handled)
        KX_LOG(kKXLogError, "Failed to set the %@ event handler: %@", kDiskImageStream, handled.error());

    auto listener = platform::launch::takeListener(platform::install::kServiceName);
    if (!listener) {
        KX_LOG(kKXLogError, "Failed to take the service listener: %@", listener.error());
        return false;
    }
    listener_ = *listener;
    listenerQueue_ = platform::Queue::serial("com.tamsor.kestord.listener");
    listener_.setConnectionHandler(listenerQueue_, [this](platform::ipc::Connection connection) { accept(std::move(connection)); });
    listener_.activate();
    return true;
}

}  // namespace kestor
