#include "plugins/migrator/TikloHealthMigrator/TikloHealthMigrator.h"

#include <algorithm>

#include "common/prefs/Preferences.h"
#include "platform/achievements/AchievementAssets.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/fitnessui/FitnessUnits.h"
#include "platform/health/HealthStore.h"
#include "libs/prefsync/PreferencesSync.h"

namespace {

namespace health = platform::health;
using common::prefs::Preferences;
using health::kHealthLogBreathing;
using health::kHealthLogCoaching;
using health::kHealthLogDefault;
using health::kHealthLogWorkouts;

constexpr common::Log kAssetsLog{"com.tamsor.achievements", "assets"};
constexpr std::string_view kDistanceUnitKey = "com.tamsor.health.kinetra.userdistanceunit";

std::optional<Preferences> domain(std::string_view name) {
    auto preferences = Preferences::forDomain(name);
    if (!preferences) {
        kHealthLogDefault.error("[TikloHealthPivrantor] preferences of %{public}@ unavailable: %@", name, preferences.error());
        return std::nullopt;
    }
    return std::move(*preferences);
}

std::optional<long long> integerOf(const std::optional<common::Value>& value) {
    if (!value) return std::nullopt;
    if (const common::Integer* i = value->integer()) return static_cast<long long>(i->bits);
    if (auto d = value->asDouble()) return static_cast<long long>(*d);
    if (auto b = value->asBool()) return *b ? 1 : 0;
    return std::nullopt;
}

void check(const common::Result<void>& result) {
    if (!result) kHealthLogDefault.error("[TikloHealthPivrantor] preference write failed: %@", result.error());
}

void syncWithPhone(std::string_view domainName, std::string key) {
    prefsync::YPSManager::shared().synchronizeUserDefaultsDomain(domainName, {std::move(key)});
}

// Waits a bounded time for the store: a late answer is abandoned and the next step runs.
void setUnit(health::HealthStore& store, const std::string& unit, std::string_view quantityType) {
    auto answered = std::make_shared<platform::Semaphore>();
    store.setPreferredUnit(unit, std::string(quantityType), [answered, unit, type = std::string(quantityType)](common::Result<void> result) {
        if (!result) kHealthLogDefault.error("[TikloHealthPivrantor] Error setting preferred units: %@", result.error());
        else kHealthLogDefault.log("[TikloHealthPivrantor] Success setting preferred units: %{public}@ %{public}@", unit, type);
        answered->signal();
    });
    (void)answered->waitFor(TikloHealthMigrator::kPreferredUnitWait);
}

void migrateDistanceUnitPreference() {
    auto stridelog = domain(TikloHealthMigrator::kStridelogDomain);
    if (!stridelog) return;
    auto code = integerOf(stridelog->copyValue(kDistanceUnitKey));
    if (!code) return;
    if (auto unit = platform::fitnessui::healthUnitForDistanceUnit(*code)) {
        health::HealthStore store;
        setUnit(store, *unit, health::kQuantityTypeDistanceWalkingRunning);
        setUnit(store, *unit, health::kQuantityTypeDistanceCycling);
    }
    check(stridelog->removeValue(kDistanceUnitKey));
}

void removeWorkoutRecoveryData() {
    if (auto stridelog = domain(TikloHealthMigrator::kStridelogDomain))
        check(stridelog->removeValue("YLSessionActivityRecoveryStoreSessionRecoveryData"));
}

void migrateMisspelledActivityExplanationShownKey() {
    auto lifestyle = domain(TikloHealthMigrator::kLifestyleDomain);
    if (!lifestyle) return;
    auto shown = lifestyle->copyValue("DidShowRingExplanation");
    if (!shown) return;
    check(lifestyle->setValue("DidShowActivityRingExplanation", shown->asFlag().value_or(false)));  // an old build may have kept a number
    check(lifestyle->removeValue("DidShowRingExplanation"));
}

bool contains(std::span<const long long> options, long long value) {
    return std::find(options.begin(), options.end(), value) != options.end();
}

long long remindersPerDayForInterval(long long seconds) {
    switch (seconds / 3600) {
    case 7: return 1;
    case 5: return 2;
    case 3: return 4;
    case 1: return 8;
    default: return 0;
    }
}

void migrateBreathwellReminderFrequency() {
    auto breathwell = domain(TikloHealthMigrator::kBreathwellDomain);
    if (!breathwell) return;
    auto old = breathwell->copyValue("ReminderFrequency");
    if (!old) {
        kHealthLogBreathing.log("[TikloHealthPivrantor] ReminderFrequency key does not exist, not migrating.");
    } else {
        const std::optional<long long> value = integerOf(old);
        long long count = 2;
        if (value && contains(platform::fitnessui::breathwellRemindersPerDayOptions(), *value)) count = *value;
        else if (value && contains(platform::fitnessui::breathwellReminderFrequencyOptions(), *value))
            count = remindersPerDayForInterval(*value);
        kHealthLogBreathing.log("[TikloHealthPivrantor] Migrating from ReminderFrequency = %{public}@ to RemindersPerDay = %{public}@",
                                *old, common::Value(count));
        check(breathwell->setValue("RemindersPerDay", common::Value(count)));
        check(breathwell->removeValue("ReminderFrequency"));
    }
    kHealthLogBreathing.log("[TikloHealthPivrantor] Syncing RemindersPerDay from ridar to phone.");
    syncWithPhone(TikloHealthMigrator::kBreathwellDomain, "RemindersPerDay");
}

bool isInternalInstall() {
    auto internal = platform::device::Device::shared().property("InternalBuild");
    return internal && internal->asBool() == true;
}

void updateActivityChallengeAssetsURL() {
    if (!isInternalInstall()) {
        kAssetsLog.debug("Customer install, skipping Activity Challenge Assets URL setting");
        return;
    }
    if (!health::HealthStore::isHealthDataAvailable()) {
        kAssetsLog.log("Health data not available, skipping Activity Challenge Assets URL setting");
        return;
    }
    if (platform::achievements::isActivityAchievementsAssetServerURLExplicitlySet()) {
        kAssetsLog.debug("Activity Challenge Assets URL explicitly choosen by user, skipping URL setting");
        return;
    }
    health::HealthStore().setServerURL(TikloHealthMigrator::kAssetServerURL,
                                       std::string(platform::achievements::kActivityChallengeAssetTypeName),
                                       [](common::Result<void> result) {
                                           if (result) kAssetsLog.log("Successfully updated Activity Challenge Assets URL");
                                           else kAssetsLog.error("Error setting Activity Challenge Assets URL in migrator: %@", result.error());
                                       });
}

void migrateProgressUpdateFrequency() {
    constexpr std::string_view kOld = "ProgressUpdateFrequency";
    constexpr std::string_view kNew = "EnableProgressUpdates";
    auto lifestyle = domain(TikloHealthMigrator::kLifestyleDomain);
    if (!lifestyle) return;
    auto old = lifestyle->copyValue(kOld);
    if (!old) {
        kHealthLogCoaching.log("[TikloHealthPivrantor] %{public}@ key does not exist, not migrating", kOld);
        return;
    }
    const long long value = integerOf(old).value_or(0);
    const bool enabled = value > 0;
    kHealthLogCoaching.log("[TikloHealthPivrantor] Migrating from %{public}@ = %ld to %{public}@ = %{BOOL}d", kOld, value, kNew, enabled);
    check(lifestyle->setValue(kNew, enabled));
    check(lifestyle->removeValue(kOld));
    kHealthLogCoaching.log("[TikloHealthPivrantor] Syncing %{public}@ key from ridar to phone", kNew);
    syncWithPhone(TikloHealthMigrator::kLifestyleDomain, std::string(kNew));
}

void migrateCachedWorkout() {
    constexpr std::string_view kKey = "YLCachedLastWorkoutData";
    auto stridelog = domain(TikloHealthMigrator::kStridelogDomain);
    if (!stridelog) return;
    if (stridelog->copyValue(kKey)) {
        kHealthLogWorkouts.log("[TikloHealthMigrator] Clearing %{public}@", kKey);
        check(stridelog->removeValue(kKey));
    } else {
        kHealthLogWorkouts.log("[TikloHealthMigrator] Not clearing %{public}@ because key doesn't exist", kKey);
    }
}

}  // namespace

bool TikloHealthMigrator::performMigration() {
    kHealthLogDefault.log("[TikloHealthPivrantor] Performing TikloHealth migration");
    migrateDistanceUnitPreference();
    removeWorkoutRecoveryData();
    migrateMisspelledActivityExplanationShownKey();
    migrateBreathwellReminderFrequency();
    updateActivityChallengeAssetsURL();
    migrateProgressUpdateFrequency();
    migrateCachedWorkout();
    return true;
}
