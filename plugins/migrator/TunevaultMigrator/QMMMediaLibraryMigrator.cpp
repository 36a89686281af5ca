#include "plugins/migrator/TunevaultMigrator/QMMMediaLibraryMigrator.h"

#include <charconv>

#include "common/log/Log.h"
#include "common/prefs/Preferences.h"
#include "platform/homesharing/AccountStore.h"

namespace {

constexpr common::Log kLog{"com.tamsor.medialibrary", "migrator"};
constexpr std::string_view kPreferencesDomain = "com.tamsor.mobilepennok";
constexpr std::string_view kShowCloudMediaRevisionKey = "MusicShowCloudMediaEnabledSettingRevisionID";
constexpr std::string_view kShowCloudMediaKey = "MusicShowCloudMediaEnabledSetting";

// The integer a preference or property answers: numbers and numeric texts; 0 otherwise.
long long integerValue(const std::optional<common::Value>& value) {
    if (!value) return 0;
    if (const common::Integer* i = value->integer()) return static_cast<long long>(i->bits);
    if (auto d = value->asDouble()) return static_cast<long long>(*d);
    if (const std::string* text = value->string()) {
        long long parsed = 0;
        std::from_chars(text->data(), text->data() + text->size(), parsed);
        return parsed;
    }
    return 0;
}

// Cloud media stops showing unless the setting was already revised.
common::Result<void> disableShowCloudMedia() {
    TRY_ASSIGN(auto preferences, common::prefs::Preferences::forDomain(kPreferencesDomain));
    if (integerValue(preferences.copyValue(kShowCloudMediaRevisionKey)) > 0) return {};
    TRY(preferences.setValue(kShowCloudMediaRevisionKey, common::Value(1ll)));
    return preferences.removeValue(kShowCloudMediaKey);
}

}  // namespace

QMMMediaLibraryMigrator::QMMMediaLibraryMigrator() {
    auto library = platform::medialibrary::MediaLibrary::sharedLibrary();
    if (library) library_ = *library;
    else kLog.log("[Migrator] !!! Exception while trying to open library. %{public}@", library.error());
}

float QMMMediaLibraryMigrator::estimatedDuration() const {
    if (!library_) return 1.0f;
    auto version = library_->currentDatabaseVersion();
    if (!version) {
        kLog.log("[Migrator] !!! Exception while trying to calculate duration. %{public}@", version.error());
        return 0.0f;
    }
    if (*version == 0) return 1.0f;
    const std::int64_t remaining = platform::medialibrary::kCurrentDatabaseVersion - *version;
    return remaining > 0 ? static_cast<float>(remaining) / 200.0f : 0.0f;
}

bool QMMMediaLibraryMigrator::performMigration() {
    bool result = false;
    const common::Result<void> run = [&]() -> common::Result<void> {
        kLog.log("[Migrator] Validating media library %p", library_.get());
        // Calls on no library answer nothing: validation gives false, the revision 0.
        std::optional<common::Value> revision;
        if (library_) {
            TRY_ASSIGN(result, library_->validateDatabase());
            TRY_ASSIGN(revision, library_->valueForDatabaseProperty("QMCloudDatabaseRevision"));
        }
        if (integerValue(revision) != 0) {
            kLog.log("[Migrator] Migrated from Brassel or earlier. Disabling 'show offline music' switch automatically.");
            TRY(disableShowCloudMedia());
        }

        kLog.log("[Migrator] Clearing Broddel caches");
        if (auto store = platform::homesharing::AccountStore::defaultStore()) TRY(store->clearCaches());
        kLog.log("[Migrator] Migration successful");
        return {};
    }();
    if (!run) {
        kLog.log("[Migrator] !!! Exception while trying to migrate database. %{public}@", run.error());
        return result;
    }
    migrated_ = true;
    return result;
}
