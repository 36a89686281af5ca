#pragma once
// Which preferences the daemon may touch, as the settings bundles in
// "/System/Library/PreferencesSyncBundles" declare them: the sync lists, the whitelists, the
// backup lists and the files and directories that may be backed up. Loaded once at start-up
// on the work queue, read only afterwards.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/value/Value.h"
#include "daemons/tikloprefsyncd/UserDefaultsModel.h"

namespace tikloprefsyncd {

inline constexpr std::string_view kSettingsBundleDirectory = "/System/Library/PreferencesSyncBundles";

class YPSSettings {
public:
    // Rebuilds every list from the bundle directory; nothing in a bundle stops the load.
    void loadSettingsBundles();

    const std::map<std::string, std::shared_ptr<UserDefaultsDomain>>& syncedUserDefaults() const { return synced_; }
    const std::map<std::string, std::shared_ptr<WhitelistedUserDefaultsDomain>>& whitelisedUserDefaults() const {
        return whitelisted_;
    }
    const std::map<std::string, std::shared_ptr<BackupableUserDefaultsContainer>>& backupableUserDefaultContainers() const {
        return backupContainers_;
    }
    const std::set<std::string>& backupableFiles() const { return backupableFiles_; }
    const std::set<std::string>& backupableDirectories() const { return backupableDirectories_; }

    std::shared_ptr<BackupableUserDefaultsDomain> backupableUserDefaultDomainForContainer(
        const std::optional<std::string>& container, const std::optional<std::string>& domain) const;
    std::shared_ptr<BackupableUserDefaultsKey> backupableUserDefaultKeyForContainer(const std::optional<std::string>& container,
                                                                                     const std::optional<std::string>& domain,
                                                                                     const std::optional<std::string>& key) const;

private:
    struct Entry;
    void loadBundle(const std::string& name, const common::Value& info);
    void loadDomainEntry(const std::string& bundle, const common::Value& element);
    void loadFileBackups(const std::string& bundle, const common::Value* fileBackup);
    void addSyncedKey(const Entry& entry, const std::string& text, bool prefix);
    void addWhitelistedKey(const Entry& entry, const std::string& text, bool prefix);
    void mergeWhitelisted(const Entry& entry, WhitelistedUserDefaultsDomain& domain, const std::string& text, bool prefix,
                          bool twoWay);
    void addBackupKeys(const Entry& entry);

    std::map<std::string, std::shared_ptr<UserDefaultsDomain>> synced_;
    std::map<std::string, std::shared_ptr<WhitelistedUserDefaultsDomain>> whitelisted_;
    std::map<std::string, std::shared_ptr<BackupableUserDefaultsContainer>> backupContainers_;
    std::set<std::string> backupableFiles_;
    std::set<std::string> backupableDirectories_;
};

// A device path with "." and ".." folded and separators collapsed, as paths are compared.
std::string standardizedPath(std::string_view path);

}  // namespace tikloprefsyncd
