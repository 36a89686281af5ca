#pragma once
// The app migrator: turns the legacy layout (one folder per app under the old container
// directory, holding the bundle and the app's data side by side) into installed apps with their
// data in the containers the installation service made, and re-registers the legacy safe
// harbors. It works only from what is on disk; a container that fails stays, with its marker,
// for the next run.
//
// Runs on the wrapper's thread; only migrationProgress may be read from another thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/migration/DataClassMigrator.h"

class KXAppMigrator final : public platform::migration::DataClassMigrator {
public:
    // None when the old container directory exists but cannot be listed.
    static std::shared_ptr<KXAppMigrator> create();

    std::string dataClassName() const override { return "KXAppMigrator"; }
    bool performMigration() override;
    float estimatedDuration() const override;
    float migrationProgress() const override;

    const std::optional<std::vector<std::string>>& itemsToMigrate() const { return itemsToMigrate_; }
    const std::optional<common::Dictionary>& harborMap() const { return harborMap_; }
    const std::optional<common::Dictionary>& groupContainerMap() const { return groupContainerMap_; }
    std::uint64_t countItemsMigrated() const { return countItemsMigrated_.load(); }

    // Where placeholders are built: the process's temporary folder.
    static constexpr const char* kTemporaryDirectory = "/private/var/root/tmp";

private:
    bool init();

    std::optional<common::Value> introspectContainer(const std::string& container, bool& orderResultEarly);
    std::optional<common::Value> loadAndValidateMigrationMarker(const std::string& marker, const std::string& container);
    bool migrateContainerWithInfo(const common::Value& info);
    bool stageAndInstallPlaceholder(const std::string& bundle, const std::string& identifier,
                                    const std::string& container);
    bool writeIconForBundle(const std::string& bundle, const common::Value& bundleInfo, const std::string& icon);
    bool migrateDataContainer(const std::string& identifier, const std::string& from, const std::string& to);
    bool stageAndInstallBundle(const std::string& bundle, const std::string& identifier,
                               const std::optional<std::string>& vpnPlugin, const std::string& container);
    bool migrateGroupContainers(const std::string& identifier);
    bool moveAllItemsInGroupContainer(const std::string& from, const std::string& to);
    bool containerHasMissedItems(const std::string& container, const std::string& identifier);
    bool migrateSafeHarbors();

    std::optional<std::vector<std::string>> itemsToMigrate_;
    std::optional<common::Dictionary> harborMap_;
    std::optional<common::Dictionary> groupContainerMap_;
    std::atomic<std::uint64_t> countItemsMigrated_{0};
};
