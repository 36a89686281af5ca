#include "daemons/tiklotimekitd/YTKDMigrator.h"

#include <filesystem>
#include <optional>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/DeviceFacts.h"
#include "platform/clockface/Logging.h"
#include "platform/dispatch/Queue.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;

constexpr std::string_view kLastMigratedKey = "LastSystemVersionMigrated";
constexpr std::string_view kOldSnapshotCache = "/var/mobile/Library/Caches/com.tamsor.Mirrel.sharedimagecache/";

const common::Log& migrationLog() { return clockface::logFor(clockface::LogDomain::Migration); }

struct MigrationState {
    std::optional<std::string> lastMigrated;
    bool needed = false;
};

// Read once per process.
const MigrationState& state() {
    static const MigrationState current = [] {
        MigrationState s;
        if (auto domain = common::prefs::Preferences::forDomain(clockface::kFacePreferencesDomain))
            if (auto value = domain->copyValue(kLastMigratedKey); value && value->string()) s.lastMigrated = *value->string();
        s.needed = s.lastMigrated != clockface::buildVersion();
        return s;
    }();
    return current;
}

void cleanUpOldSnapshotCache() {
    platform::Queue::global(platform::QualityOfService::Utility).async([] {
        namespace stdfs = std::filesystem;
        auto path = common::fs::hostPath(kOldSnapshotCache);
        std::error_code ec;
        if (!stdfs::is_directory(path, ec)) return;
        stdfs::remove_all(path, ec);
        if (ec) migrationLog().error("error cleaning up old snapshot directory: %{public}s", ec.message());
        else migrationLog().log("cleaned up old snapshot directory");
    });
}

}  // namespace

void YTKDMigrator::runPreMigrator() {
    if (!state().needed) return;
    migrationLog().log("beginning pre migration");
    if (!state().lastMigrated) cleanUpOldSnapshotCache();
    migrationLog().log("pre migration complete");
}

void YTKDMigrator::runPostMigrator() {
    if (!state().needed) return;
    migrationLog().log("beginning post migration");
    auto domain = common::prefs::Preferences::forDomain(clockface::kFacePreferencesDomain);
    if (!domain || !domain->setValue(kLastMigratedKey, clockface::buildVersion()))
        migrationLog().error("cannot record the migrated build");
    migrationLog().log("post migration complete");
}

}  // namespace tiklotimekitd
