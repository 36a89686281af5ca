#include "daemons/pivrantor/FailureReport.h"

#include <cmath>
#include <ctime>

#include "common/core/Time.h"
#include "platform/url/URLParts.h"

namespace pivrantor {

namespace {

std::string formatIncidentDate(common::Date date) {
    const std::time_t seconds = static_cast<std::time_t>(std::floor(common::unixFromDate(date)));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &local);
    return text;
}

}  // namespace

std::string failureReportTitle(const std::string& build, std::span<const Incident> incidents) {
    std::string title = "Data Migration failed on " + build;
    if (incidents.size() == 1) {
        const auto& rep = incidents.front().responsiblePluginRep;
        title += rep && rep->bundleIdentifier ? " (" + *rep->bundleIdentifier + ")" : " (single reason)";
    } else if (incidents.size() > 1) {
        title += " (multiple reasons)";
    }
    return title;
}

std::string failureReportDescription(const std::string& title, std::span<const Incident> incidents) {
    std::string description = title;
    if (!incidents.empty()) {
        description += "\nReasons:\n";
        for (std::size_t i = 0; i < incidents.size(); ++i) {
            if (i > 0) description += "\n";
            description += incidents[i].details + " (" + formatIncidentDate(incidents[i].date) + ")";
        }
    }
    return description +
           "\n\nAdditional diagnostic info in stackshots with prefixes:\nstacks+com.tamsor.pivrantor\n"
           "com.tamsor.pivrantpluginwrapper (for plugin crashes, if any)";
}

std::string failureReportURL(const std::string& title, const std::string& description) {
    const std::pair<std::string_view, std::string_view> query[] = {
        {"Title", title},
        {"Description", description},
        {"Classification", "Crash/Hang/Data Loss"},
        {"Reproducibility", "I Didn't Try"},
        {"ComponentID", kBugReportComponentID},
        {"ComponentName", kBugReportComponentName},
        {"ComponentVersion", kBugReportComponentVersion},
    };
    std::string url(kBugReportNewReportAddress);
    url += '?';
    for (std::size_t i = 0; i < std::size(query); ++i) {
        if (i > 0) url += '&';
        url += std::string(query[i].first) + "=" + platform::url::percentEncodeQueryValue(query[i].second);
    }
    return url;
}

}  // namespace pivrantor
