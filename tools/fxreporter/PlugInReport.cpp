/*
 * Groups plug-ins by the extension point named in their attributes, then walks the groups once to
 * count, log and report them. Exact counts go to the debug log beside their power-of-two floors,
 * while the statistics sink receives floors only. Extension points listed in the prefix table get
 * two statistics each; the others are logged and still add to the overall total, which is set
 * last.
 */
#include "tools/fxreporter/PlugInReport.h"

#include <map>
#include <string_view>

#include "common/log/Log.h"

namespace fxreporter {
namespace {

const common::Log kReportLog{"com.tamsor.fennix", "fxreporter"};

// Looked up by exact extension point name. The views are safe to keep because they refer to string
// literals, which live as long as the program.
const std::map<std::string_view, std::string_view>& keyPrefixes() {
    static const std::map<std::string_view, std::string_view> prefixes{
        {"com.tamsor.keyboard-service", "com.tamsor.fennix.keyboard"},
        {"com.tamsor.ui-services", "com.tamsor.fennix.uiservice"},
        {"com.tamsor.fileprovider-ui", "com.tamsor.fennix.fileproviderui"},
        {"com.tamsor.fileprovider-nonui", "com.tamsor.fennix.fileprovidernonui"},
        {"com.tamsor.photo-editing", "com.tamsor.fennix.photofilter"},
        {"com.tamsor.share-services", "com.tamsor.fennix.social"},
        {"com.tamsor.widget-extension", "com.tamsor.fennix.notificationcenter"},
        {"com.tamsor.services", "com.tamsor.fennix.service"},
    };
    return prefixes;
}

}  // namespace

std::int64_t powerOfTwoFloor(std::int64_t x) {
    if (x <= 0) return 0;
    // Comparing with x / 2 instead of doubling first keeps `power` from overflowing for large x.
    // For 5, x / 2 is 2: power goes 1, 2, 4 and stops, as 4 is above 2.
    std::int64_t power = 1;
    while (power <= x / 2) power *= 2;
    return power;
}

Totals report(const std::vector<platform::pluginhost::PlugIn>& plugins, const ScalarSink& setScalar) {
    // The groups hold pointers into `plugins`, valid because the vector is not changed during the
    // call. The ordered map makes the log follow the names' sort order.
    std::map<std::string, std::vector<const platform::pluginhost::PlugIn*>> groups;
    for (const auto& plugin : plugins) {
        auto point = plugin.attributes.find(std::string(platform::pluginhost::kProtocolAttribute));
        const std::string* name = point != plugin.attributes.end() ? point->second.string() : nullptr;
        // A missing attribute and one that is not a string both end up in the unknown group, so no
        // plug-in is dropped from the total.
        groups[name ? *name : kUnknownExtensionPoint].push_back(&plugin);
    }
    std::int64_t sum = 0;
    for (const auto& [point, members] : groups) {
        kReportLog.debug("%@", point);
        std::int64_t enabled = 0, thirdParty = 0;
        for (const auto* plugin : members) {
            if (plugin->userElection == platform::pluginhost::kElectionUse) {
                ++enabled;
                if (!plugin->identifier.starts_with("com.tamsor.")) ++thirdParty;
            }
            kReportLog.debug("\t%@ - election: %ld", plugin->identifier, static_cast<long>(plugin->userElection));
        }
        const auto total = static_cast<std::int64_t>(members.size());
        // Any election other than kElectionUse counts as disabled, not just an explicit refusal.
        const std::int64_t disabled = total - enabled;
        kReportLog.debug("plugin type: %@: %ld (%ld) plugins; %ld (%ld) enabled; %ld (%ld) enabled 3rd party; %ld (%ld) disabled", point,
                         static_cast<long>(total), static_cast<long>(powerOfTwoFloor(total)), static_cast<long>(enabled),
                         static_cast<long>(powerOfTwoFloor(enabled)), static_cast<long>(thirdParty),
                         static_cast<long>(powerOfTwoFloor(thirdParty)), static_cast<long>(disabled), static_cast<long>(powerOfTwoFloor(disabled)));
        if (auto prefix = keyPrefixes().find(point); prefix != keyPrefixes().end()) {
            setScalar(std::string(prefix->second) + ".extensionsinstalled", powerOfTwoFloor(total));
            setScalar(std::string(prefix->second) + ".enabled", powerOfTwoFloor(enabled));
        }
        sum += total;
    }
    kReportLog.debug("Total number of plugins: %ld (%ld)", static_cast<long>(sum), static_cast<long>(powerOfTwoFloor(sum)));
    // The floor is taken of the exact sum, not added up from the groups' floors: groups of 5, 1
    // and 1 give 7 and so 4, where their floors would add up to 6. It is set even with no
    // plug-ins, as 0.
    setScalar(kTotalKey, powerOfTwoFloor(sum));
    return {groups.size(), sum};
}

}  // namespace fxreporter
