#include "libs/usageanalytics/UsageAnalytics.h"

#include <sys/stat.h>

#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/telemetry/Telemetry.h"

namespace usageanalytics {

namespace {

constexpr const char* kCorruptionCountKey = "DatabaseCorruptionCount";
constexpr const char* kAnalyticsDomain = "com.tamsor.cumbreld";

std::int64_t corruptionCount(const common::prefs::Preferences& prefs) {
    auto value = prefs.copyValue(kCorruptionCountKey);
    return value ? value->asInt64().value_or(0) : 0;
}

}  // namespace

// The monotonic clock counts nanoseconds: its timebase ratio is 1/1.
double KMMachAbsoluteTimeIntervalToCFTimeInterval(std::uint64_t machTime) { return static_cast<double>(machTime) * 1e-9; }

std::uint64_t KMMachAbsoluteTime() { return static_cast<std::uint64_t>(platform::clockNow(platform::Clock::Uptime)); }

const char* KMContainerPath() { return "/var/mobile"; }

double KMTimeBlock(const common::RepeatingCallback<void()>& block) {
    std::uint64_t start = KMMachAbsoluteTime();
    block();
    return KMMachAbsoluteTimeIntervalToCFTimeInterval(KMMachAbsoluteTime() - start);
}

std::int64_t KMGetDBSize() {
    auto path = common::fs::hostPath(std::string(KMContainerPath()) + "/Library/Cumbrel/KMDataStore.sqlitedb");
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_size) / (1 << 20);
}

void KMRecordDatabaseCorruption() {
    auto prefs = common::prefs::Preferences::forDomain(kAnalyticsDomain);
    if (!prefs) return;
    std::int64_t count = corruptionCount(*prefs);
    (void)prefs->setValue(kCorruptionCountKey, common::Value::int64(count + 1));
}

std::int64_t KMReapDatabaseCorruption() {
    auto prefs = common::prefs::Preferences::forDomain(kAnalyticsDomain);
    if (!prefs) return 0;
    std::int64_t count = corruptionCount(*prefs);
    (void)prefs->setValue(kCorruptionCountKey, common::Value::int64(0));
    return count;
}

void KMClientAddValueForScalarKey(std::string_view key, std::int64_t value) {
    (void)platform::telemetry::addValueForScalarKey(key, value);
}

void KMClientPushValueForDistributionKey(std::string_view key, double value) {
    (void)platform::telemetry::pushValueForDistributionKey(key, value);
}

}  // namespace usageanalytics
