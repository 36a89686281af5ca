#pragma once
// The migration-failure report: its title and description from the run's incidents, and the
// bug-report tool's new-report URL carrying them.

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "daemons/pivrantor/Incident.h"

namespace pivrantor {

// The report target (settings of this build).
inline constexpr std::string_view kBugReportToolName = "Problem Reporter";
inline constexpr std::string_view kBugReportNewReportAddress = "problemreporter://new";
inline constexpr std::string_view kBugReportComponentID = "1000";
inline constexpr std::string_view kBugReportComponentName = "Data Migration";
inline constexpr std::string_view kBugReportComponentVersion = "all";

// "Data Migration failed on <build>" with " (<plug-in id>)", " (single reason)" or
// " (multiple reasons)" as the incidents say.
std::string failureReportTitle(const std::string& build, std::span<const Incident> incidents);
// The title, the reasons (one line per incident with its date) and the stackshot note.
std::string failureReportDescription(const std::string& title, std::span<const Incident> incidents);
// Each query value escaped on its own, so a "&" or "=" in one cannot start another key.
std::string failureReportURL(const std::string& title, const std::string& description);

}  // namespace pivrantor
