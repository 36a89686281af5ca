#include "daemons/tavrind/tavrind/TGProfileJanitor.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Transaction.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/telemetry/Telemetry.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using profiles::kGeneralLog;

// Every installed profile with the store it is in.
std::vector<std::pair<profiles::Profile, InstallationType>> installedProfiles() {
    std::vector<std::pair<profiles::Profile, InstallationType>> out;
    const auto users = profiles::Manifest::shared().allInstalledUserProfileIdentifiers();
    std::vector<std::string> seen;
    for (const std::string& identifier : profiles::Manifest::shared().allInstalledProfileIdentifiers()) {
        if (std::find(seen.begin(), seen.end(), identifier) != seen.end()) continue;
        seen.push_back(identifier);
        for (const InstallationType type : {InstallationType::System, InstallationType::User})
            if (auto profile = TGInstaller::sharedInstaller().installedProfileWithIdentifier(identifier, type))
                out.emplace_back(std::move(*profile), type);
    }
    return out;
}

// The daemon's statistics: a name and its value.
std::vector<std::pair<std::string, std::int64_t>> aggregateLogKeys() {
    return {{"com.tamsor.tavrin.profiles.installed", static_cast<std::int64_t>(profiles::Manifest::shared().allInstalledProfileIdentifiers().size())}};
}

}  // namespace

bool TGProfileJanitor::removeExpiredProfiles() {
    kGeneralLog.info("Checking for configuration profiles to remove due to expired removal date.");
    const double now = common::now().seconds;
    std::vector<std::pair<std::string, InstallationType>> expired;
    for (const auto& [profile, type] : installedProfiles()) {
        auto removal = profile.removalDate();
        if (!removal || removal->seconds > now) continue;
        kGeneralLog.notice("Profile “%{public}@” has expired and will be removed.", profile.identifier());
        expired.emplace_back(profile.identifier(), type);
    }
    if (!expired.empty()) {
        kGeneralLog.notice("Removing %d configuration profiles.", static_cast<int>(expired.size()));
        for (const auto& [identifier, type] : expired) TGInstaller::sharedInstaller().removeProfileWithIdentifier(identifier, type);
    }
    kGeneralLog.info("Finished checking for profiles to remove.");
    return !expired.empty();
}

std::optional<common::Date> TGProfileJanitor::earliestExpiryDate() {
    std::optional<common::Date> earliest;
    for (const auto& [profile, type] : installedProfiles()) {
        auto removal = profile.removalDate();
        if (removal && (!earliest || removal->seconds < earliest->seconds)) earliest = removal;
    }
    kGeneralLog.info("Checking profiles for expiry. Earliest expiry date: %@", earliest ? std::to_string(earliest->seconds) : std::string("(null)"));
    return earliest;
}

void TGAggregateLogJanitor::logToCumbrel() {
    // The caller's transaction ends before this runs: it holds its own.
    auto transaction = std::make_shared<platform::ipc::ScopedTransaction>();
    platform::Queue::global(platform::QualityOfService::Background).async([keys = aggregateLogKeys(), transaction] {
        for (const auto& [name, value] : keys)
            if (!name.empty()) (void)platform::telemetry::setValueForScalarKey(name, value);
    });
}

}  // namespace tavrind
