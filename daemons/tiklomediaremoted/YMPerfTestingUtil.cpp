/*
 * Turns performance testing into files on disk, gated by one preference. writeResultsToDisk()
 * checks the switch before any other work, builds the file name from the local time and the
 * cleaned test name, then encodes the dictionary as an XML property list and writes it. The
 * functions share no state, so they need no order between them, and failures come back as an empty
 * result.
 */
#include "daemons/tiklomediaremoted/YMPerfTestingUtil.h"

#include <cctype>
#include <cmath>
#include <ctime>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklomediaremoted/YMRDLog.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/mediaremote/MediaRemoteConstants.h"

namespace tiklomediaremoted {

bool YMPerfTestingUtil::perfTestingEnabled() {
    auto preferences = common::prefs::Preferences::forDomain(platform::mediaremote::kPreferencesDomain);
    if (!preferences) return false;
    auto value = preferences->copyValue("PerformanceTestingEnabled");
    // An absent value stops at the first test, so asBool() is not called on it.
    return value && value->asBool() == true;
}

double YMPerfTestingUtil::machAbsoluteTimeGetCurrent() {
    static const double factor = 1e-9;  // the tick counter counts nanoseconds
    // For example, 2,500,000,000 ticks give 2.5 seconds.
    return static_cast<double>(platform::clockNow(platform::Clock::Uptime)) * factor;
}

std::string YMPerfTestingUtil::sanitizedTestName(std::string_view name) {
    std::string safe(name);
    // The length stays the same: "a/b c" becomes "a_b_c" and ".." becomes "__". The cast matters
    // because isalnum() is undefined for negative char values.
    for (char& c : safe)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
    // A name of dots alone would still read as the folder or its parent inside the file name's text.
    if (safe.find_first_not_of('.') == std::string::npos) safe.assign(safe.size(), '_');
    return safe;
}

std::optional<std::string> YMPerfTestingUtil::writeResultsToDisk(const common::Dictionary& results, std::string_view testName) {
    if (!perfTestingEnabled()) return std::nullopt;
    const double now = common::nowUnix();
    const auto whole = static_cast<std::time_t>(std::floor(now));
    // Truncated, so a time ending in .25 gives 250 and the value fits the three digits of %03d.
    const int millis = static_cast<int>((now - std::floor(now)) * 1000);
    std::tm local{};
    localtime_r(&whole, &local);
    char date[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d-%02d%02d%02d%03d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, millis);
    const std::string name = "TikloMusic-" + sanitizedTestName(testName) + "-PPT-Results_" + date + ".plist";
    auto bytes = common::plist::writeXml(common::Value(results));
    auto folder = common::fs::Directory::open(common::fs::hostPath("/tmp"));
    if (!bytes || !folder) return std::nullopt;
    if (auto written = folder->writeFileAtomically(name, *bytes, 0644); !written) {
        kYMRDLog.error("[YMRD] Cannot write performance results %{public}@: %@", name, written.error());
        return std::nullopt;
    }
    return "/tmp/" + name;
}

}  // namespace tiklomediaremoted
