#include "daemons/pivrantor/FailureReport.h"

#include <cmath>
#include <ctime>

#include "common/core/Time.h"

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

std::string percentEncodeQueryValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xf];
        }
    }
    return encoded;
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
        url += std::string(query[i].first) + "=" + percentEncodeQueryValue(query[i].second);
    }
    return url;
}

}  // namespace pivrantor
