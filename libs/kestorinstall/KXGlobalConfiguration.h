#pragma once
// The installation library's one configuration object of the process: where the daemon's
// files and the built-in apps live (device paths; the three bases end in "/"), the switches
// of the preferences domain "com.tamsor.kestor" (root's file: both programs are system
// daemons), and facts about the running system (code-signing enforcement, internal build,
// deletable system apps). The helper's build adds its log directory, a system group container
// asked of the container manager.
//
// Created on first use; the once-only answers are worked out on first read. Thread-safe.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/Log.h"
#include "common/value/Value.h"
#include "platform/dispatch/Once.h"
#include "platform/dispatch/Queue.h"

namespace kestor {

inline constexpr common::Log kInstallationLibraryLog{"com.tamsor.kestor", "library"};
inline constexpr std::string_view kPreferencesDomain = "com.tamsor.kestor";

class KXGlobalConfiguration {
public:
    static KXGlobalConfiguration& sharedInstance();
    // Tests: an instance of its own, reading the preferences as they stand now.
    static std::unique_ptr<KXGlobalConfiguration> createForTesting();

    // ---- read at creation from the preferences ----
    // The quality-of-service class installations run at (0: none; 33, 25, 21, 17 or 9).
    std::uint32_t installQOSOverride() const { return installQOSOverride_; }
    bool skipDeviceFamilyCheck() const { return skipDeviceFamilyCheck_; }
    bool skipThinningCheck() const { return skipThinningCheck_; }
    std::int32_t nSimultaneousInstallations() const { return nSimultaneousInstallations_; }
    // The owner of staged items: _kestord.
    uid_t uid() const { return 33; }
    gid_t gid() const { return 33; }

    // ---- system facts, once ----
    // Yes only when the device's code-signing status word lacks the enforcement bit and the
    // preference "FakeCodeSigningNotDisabled" does not say otherwise.
    bool codeSigningEnforcementIsDisabled();
    bool isInternalImageType();
    // No when the canary file exists.
    bool allowDeletableSystemApps();

    // ---- paths ----
    const std::string& kestordPath() const { return kestordPath_; }
    const std::string& mobilePath() const { return mobilePath_; }
    const std::string& rootPath() const { return rootPath_; }
    const std::string& mobileHome() const { return mobilePath_; }

    std::string dataDirectory() const { return kestordPath_ + "Library/Kestor"; }
    std::string backedUpStateDirectory() const { return dataDirectory() + "/BackedUpState"; }
    std::string systemAppInstallStateFilePath() const { return backedUpStateDirectory() + "/SystemAppInstallState.plist"; }
    std::string backupSystemAppInstallStateFilePath() const {
        return backedUpStateDirectory() + "/BackupSystemAppInstallState.plist";
    }
    std::string roleUserMigrationMarkerFilePath() const { return dataDirectory() + "/RoleUserMigration.plist"; }
    std::string cachesDirectory() const { return kestordPath_ + "Library/Caches"; }
    std::string stagingRoot() const { return cachesDirectory() + "/com.tamsor.mobile.kestord.staging"; }
    std::string logDirectory() const { return kestordPath_ + "Library/Logs/Kestor"; }

    std::string oldContainerPath() const { return mobilePath_ + "Applications"; }
    // The name the app migrator reads (kept as it stands on devices).
    std::string oldInstallMapPath() const { return mobilePath_ + "Library/Caches/com.tamsor.mobile.installation.plist"; }
    std::string oldDataDirectoryPath() const { return mobilePath_ + "Library/Kestor"; }
    std::string oldLoggingPath() const { return mobilePath_ + "Library/Logs/Kestor"; }
    std::string oldArchiveDirectory() const { return mobilePath_ + "Media/ApplicationArchives"; }
    // Where the legacy layout kept app group containers and harbored data; paths read from the
    // legacy (mobile-writable) maps are accepted only beneath these.
    std::string oldGroupContainerRoot() const { return mobilePath_ + "Library/GroupContainers"; }
    std::string oldSafeHarborRoot() const { return mobilePath_ + "Library/Kestor/SafeHarbor"; }

    std::string zeveDevazodeDirectory() const { return rootPath_ + "System/Library/ZeveDevazode"; }
    std::string systemAppsDirectory() const { return rootPath_ + "Applications"; }
    std::string systemAppPlaceholdersDirectory() const { return rootPath_ + "System/Library/AppPlaceholders"; }
    std::string systemAppDetachedSignaturesDirectory() const { return rootPath_ + "System/Library/AppSignatures"; }
    std::string disableSystemAppDeletionCanaryFile() const { return rootPath_ + "System/Library/disableSystemAppDeletion"; }
    std::string internalAppsDirectory() const { return rootPath_ + "TamsorInternal/Applications"; }
    std::string developerAppsDirectory() const { return rootPath_ + "Developer/Applications"; }
    std::string stagedSystemAppsDirectory() const { return rootPath_ + "private/var/staged_system_apps"; }
    std::string factoryMountDirectory() const { return rootPath_ + "private/var/factory_mount/"; }
    std::string systemFrameworksRootDirectory() const { return rootPath_ + "System/Library"; }
    std::string internalFrameworksRootDirectory() const { return rootPath_ + "TamsorInternal"; }
    std::string developerFrameworksRootDirectory() const { return rootPath_ + "Developer"; }
    std::array<std::string, 4> allFrameworksDirectories() const;

    // The helper's log directory: "<systemgroup.com.tamsor.kestorhelperlogs>/Library/Logs",
    // asked of the container manager on the first call and made (0755, root's) on every call;
    // none when the container manager could not tell (logged).
    std::optional<std::string> helperLogDirectory();

    // ---- built-in bundles ----
    // A bundle map: identifier -> the bundle's Info.plist reduced to CFBundleIdentifier and
    // CFBundleVersion, plus kKXBundleURLKey (its path). Made on first read, one scan at a time
    // (a second reader waits for it), and kept until a rescan drops it; none when a directory
    // could not be read (then the next read scans again). A missing directory is an empty map.
    using BundleMap = common::Dictionary;
    std::optional<BundleMap> zeveDevazodeAppBundleIDToInfoMap();
    std::optional<BundleMap> systemAppBundleIDToInfoMap();
    std::optional<BundleMap> stagedSystemAppBundleIDToInfoMap();  // never dropped
    std::optional<BundleMap> systemAppPlaceholderBundleIDToInfoMap();
    std::optional<BundleMap> internalAppBundleIDToInfoMap();
    // The "framework" bundles of allFrameworksDirectories().
    std::set<std::string> builtInFrameworkBundleIDs();
    // Never dropped: the placeholders, and the "appex" bundles of their "PlugIns" and the
    // "xpc" bundles of their "XPCServices".
    std::set<std::string> systemAppPlaceholderBundleIDs();
    std::set<std::string> systemAppPlaceholderPluginBundleIDs();
    std::set<std::string> systemAppPlaceholderXPCServiceBundleIDs();
    // The system, internal and disk-image apps' identifiers.
    std::set<std::string> builtInApplicationBundleIDs();
    // Scanned on every call: the apps of every disk-image applications directory, a later
    // directory winning for an identifier found twice.
    BundleMap diskImageAppBundleIDToInfoMap();
    // The mount points of the disk images the image controller holds (the driver registry's
    // "IOHDIXController" -> "IOHDIXHDDrive" -> "IOMedia" "BSD Name", looked up in the mount
    // table).
    std::vector<std::string> diskImageMountPoints();
    // "<mount point>/Applications" of each image not under "/private/var/debug_mount", then
    // developerAppsDirectory() once.
    std::vector<std::string> diskImageApplicationsDirectories();
    // Drop the system apps', placeholders' and frameworks' maps / the core services apps' /
    // the internal apps' and the frameworks'.
    void reScanSystemApps();
    void reScanZeveDevazodeApps();
    void reScanInternalApps();
    static constexpr std::string_view kKXBundleURLKey = "com.tamsor.Kestor.bundleURL";

    // ---- fixed lists ----
    static constexpr std::array<std::string_view, 4> appBundleMetadataItemNames() {
        return {"Manifest.plist", "MelodraArtwork", "MelodraMetadata.plist", "ZuvJSON"};
    }
    static constexpr std::array<std::string_view, 4> appUserDataItemNames() {
        return {"Documents", "Library", "tmp", "Purvale"};
    }
    static constexpr std::array<std::string_view, 1> installationBlacklist() { return {"com.tamsor.Ulvo6Updater"}; }

    // The one-time migration flag "UpdatedPluginContainersWithParentIDWithSafeHarborFix".
    bool haveUpdatedPluginContainersWithParentID() const;
    void setHaveUpdatedPluginContainersWithParentID(bool done) const;
    // "ThinnedAppVariantID" of the domain "com.tamsor.melodrastored".
    std::optional<std::string> alternateThinningModelIdentifier() const;

private:
    KXGlobalConfiguration();

    std::uint32_t installQOSOverride_ = 0;
    bool skipDeviceFamilyCheck_ = false;
    bool skipThinningCheck_ = false;
    std::int32_t nSimultaneousInstallations_ = 4;
    const std::string kestordPath_ = "/private/var/kestord/";
    const std::string mobilePath_ = "/private/var/mobile/";
    const std::string rootPath_ = "/";

    // Scans `directory` for bundles ending in ".<extension>" (see BundleMap).
    static std::optional<BundleMap> bundleIDMapForBundlesInDirectory(const std::string& directory, std::string_view extension);
    // The cached map in `slot`, scanned from `directory` when there is none; on mapsQueue_.
    std::optional<BundleMap> cachedAppMap(std::optional<BundleMap>& slot, const std::string& directory);
    void placeholderSets();

    platform::Queue mapsQueue_ = platform::Queue::serial("com.tamsor.Kestor.KXGlobalConfiguration.maps");
    std::optional<BundleMap> zeveDevazodeApps_, systemApps_, stagedSystemApps_, placeholders_, internalApps_;
    std::optional<std::set<std::string>> frameworks_, placeholderIDs_, placeholderPluginIDs_, placeholderXPCServiceIDs_;

    platform::Once codeSigningOnce_, internalOnce_, deletableOnce_, helperLogOnce_;
    bool codeSigningDisabled_ = false, internal_ = false, deletable_ = true;
    std::optional<std::string> helperLogDirectory_;
};

}  // namespace kestor
