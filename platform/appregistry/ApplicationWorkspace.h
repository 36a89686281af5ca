#pragma once
// The app registry's workspace: the records of installed apps (RegistryRecord.h, shared by every
// process of the device root), their install progress objects, and observers told of
// install-lifecycle events, on the workspace's own serial queue. Apps are registered by the
// workspace's install calls (through kestord) and by AppRegistrySimulator.h, which also reports the events; the installed apps are those
// registered and not since unregistered.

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
#include "platform/appregistry/ApplicationProxy.h"
#include "platform/appregistry/InstallProgress.h"
#include "platform/dispatch/Queue.h"
#include "platform/simfeed/Feed.h"

namespace platform::appregistry {

using ApplicationProxies = std::vector<ApplicationProxy>;

enum class Placeholders { Include, Exclude };

// What enumerateBundlesOfType walks: every registered application, the applications installed
// with their bundle, the placeholders, or the VPN plug-ins (which no application class holds).
enum class BundleKind : int { All = 0, Installed = 1, Placeholder = 3, VPNPlugin = 5 };

// What enumerateApplicationsOfType walks: the user's apps or the built-in (system) ones, never
// placeholders.
enum class ApplicationKind : int { User = 0, System = 1 };

// A position in the registry's history: its database's identifier (a rebuild makes a new one)
// and a sequence number that grows with every change of its records.
struct KnowledgePosition {
    common::Uuid uuid;
    std::uint32_t sequenceNumber = 0;
};

// Why the registry's database was or was not built at the start of a boot
// (ApplicationWorkspace::buildDatabaseAtBoot).
enum class BootBuildReason {
    FirstBuild,    // it was never built
    BuildChanged,  // it was built for another build of the system
    BuildUnknown,  // the running build is unknown: built at every boot
    Current,       // it was built for the running build: left as it is
};
struct BootBuild {
    BootBuildReason reason = BootBuildReason::Current;
    std::optional<std::string> builtFor;  // the build it was built for before this boot
};

// The registry's observer role; every callback has a default that ignores the event.
class WorkspaceObserver {
public:
    virtual ~WorkspaceObserver() = default;
    virtual void applicationsDidInstall(const ApplicationProxies&) {}
    virtual void applicationsDidUninstall(const ApplicationProxies&) {}
    virtual void applicationInstallsDidStart(const ApplicationProxies&) {}
    virtual void applicationsDidFailToInstall(const ApplicationProxies&) {}
    virtual void applicationInstallsDidCancel(const ApplicationProxies&) {}
    // The registry's state of installed apps changed (restriction, validity, removal).
    virtual void applicationStateDidChange(const ApplicationProxies&) {}
};

// Each of kestord's progress reports of an install or uninstall ({"Status", "PercentComplete"}).
using WorkspaceStatusBlock = std::function<void(const common::Dictionary& progress)>;

class ApplicationWorkspace {
public:
    // The process's one workspace; lives for the process.
    static ApplicationWorkspace& defaultWorkspace();

    // The observer (not owned) must stay alive until removeObserver() has returned.
    common::Result<void> addObserver(WorkspaceObserver* observer);
    // Once this returns the observer is not called again (also when called from a callback).
    void removeObserver(WorkspaceObserver* observer);

    std::optional<ApplicationProxy> applicationProxyForIdentifier(std::string_view bundleIdentifier,
                                                                  Placeholders placeholders = Placeholders::Include) const;
    // Registered, placeholder or not.
    bool applicationIsInstalled(std::string_view bundleIdentifier) const;
    // Every installed app, in the order of their installs; an error when the registry cannot be read.
    common::Result<ApplicationProxies> allInstalledApplications() const;
    // The apps of `kind` in the order of their installs, until the block sets its stop flag;
    // nothing when the registry cannot be read.
    void enumerateBundlesOfType(BundleKind kind,
                                const std::function<void(const ApplicationProxy& proxy, bool& stop)>& block) const;
    // The apps of `kind` in the order of their installs, until the block sets its stop flag.
    void enumerateApplicationsOfType(ApplicationKind kind,
                                     const std::function<void(const ApplicationProxy& proxy, bool& stop)>& block) const;
    // The identifier of the registry's database; a rebuild makes a new one. None when the
    // registry cannot be read.
    std::optional<common::Uuid> databaseIdentifier() const;
    // The registry's current position (getKnowledgeUUID:andSequenceNumber:); none when the
    // registry cannot be read.
    std::optional<KnowledgePosition> getKnowledgeUUID() const;
    // The system's placeholder of a removable system app (one the wearer removed may come back).
    std::optional<ApplicationProxy> applicationProxyForSystemPlaceholder(std::string_view bundleIdentifier) const;

    // Installs the item at the device path `path` through kestord, which the calling process
    // must be entitled to (allowedSPI "InstallForAppRegistry"; with "VerifyForMigrator" or
    // "SkipBlacklist" also "InstallForPivrantor"). The registry's option keys become kestord's
    // ("LSPackageTypeKey" "PackageType" with "LSPackageTypeCustomer" "Customer", ...,
    // "LSInstallTypeKey" "LSInstallType", "LSMelodraMetadataKey" "MelodraMetadata"); others go as
    // they are. The receipt's apps (with their plug-ins) become the registry's records and are
    // announced ("com.tamsor.AppRegistry.applicationRegistered"); kestord's error is returned as
    // it came, after the status block heard it ({"Error", "ErrorDescription", "ErrorDetail"},
    // InstallOptions.h).
    common::Result<ApplicationProxies> installApplication(const std::string& path, const common::Dictionary& options,
                                                          const WorkspaceStatusBlock& status = {});
    // Uninstalls the app through kestord (allowedSPI "UninstallForAppRegistry";
    // "LSUninstallUserDataOnly" becomes "UserDataOnly"); the apps it removed leave the registry,
    // announced ("com.tamsor.AppRegistry.applicationUnregistered"). With only its user data or
    // its parallel placeholder removed, the app stays registered.
    common::Result<void> uninstallApplication(std::string_view bundleIdentifier, const common::Dictionary& options,
                                              const WorkspaceStatusBlock& status = {});

    // For apps kestord does not install (a developer disk image's): kestord's entry of an app
    // becomes its record, announced as registered; a plug-in's entry joins its app's record.
    common::Result<void> registerApplicationDictionary(const common::Dictionary& entry);
    // The app whose bundle is at the device path `bundlePath` leaves the registry, announced;
    // a plug-in there leaves its app's record. NotFound when nothing registered lies there.
    common::Result<void> unregisterApplication(const std::string& bundlePath);

    // Rebuilds the registry from kestord's inventory (allowedSPI
    // "EnumerateInstalledAppsForAppRegistry"): a new database, every app kestord enumerates
    // recorded with its plug-ins (system-app placeholders as the system's placeholders), every
    // other record dropped, all announced.
    common::Result<void> rebuildFromInstalledApps();
    // The database at the start of a boot: rebuilt from kestord's inventory as above, unless it
    // was built for `runningBuild` (the system's build; none when unknown) already. The build
    // is recorded only once the rebuild succeeded, so a failed one is done again at the next
    // boot. What was decided, or the rebuild's failure.
    common::Result<BootBuild> buildDatabaseAtBoot(const std::optional<std::string>& runningBuild);

    // The app's progress object for `phase` (the same object for every caller in the process);
    // none when the app is not registered.
    std::shared_ptr<InstallProgress> installProgressForApplication(const ApplicationProxy& proxy, std::int64_t phase);
    // Ends the progress object's phase; false when its app is no longer registered.
    bool installPhaseFinishedForProgress(InstallProgress& progress);

private:
    ApplicationWorkspace() = default;
    void deliver(const common::Value& record);

    Queue queue_ = Queue::serial("com.tamsor.appregistry.workspace");
    std::recursive_mutex mutex_;  // callbacks run under it, so a removal waits for a running one
    std::vector<WorkspaceObserver*> observers_;
    std::mutex progressMutex_;
    std::map<std::pair<std::string, std::int64_t>, std::weak_ptr<InstallProgress>> progress_;
    simfeed::FeedWatcher watcher_;
};

}  // namespace platform::appregistry
