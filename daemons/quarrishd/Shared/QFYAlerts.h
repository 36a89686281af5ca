#pragma once
// Alerts before the wearer: six failure notices about an app, each a title and a message
// looked up by key in the daemon's framework bundle in the system's preferred language, and a
// prompt that offers to file a problem report. All return at once; the notices and the prompt
// are shown from the alert queue (the main queue unless a test sets another).

#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"

namespace quarrishd {

// The bundle the alert texts live in ("<lang>.lproj/Localizable.strings").
inline constexpr const char* kQFYFrameworkBundlePath = "/System/Library/PrivateFrameworks/Quarrish.framework";
inline constexpr const char* kQFYStringsTable = "Localizable";
// Settings of the internal problem reporter: its URL scheme and the daemon's component there.
inline constexpr const char* kQFYProblemReporterScheme = "problemreport";
inline constexpr const char* kQFYProblemReporterComponentID = "1142300";

// The key's text in the system's preferred language, else the bundle's own lookup, else the key.
std::string _LocalizedStringForSystemLanguage(const std::string& key);

void QFYShowCannotDownloadAlert(const std::string& name);
void QFYShowInstallationUnavailableAlert();
void QFYShowApplicationNotCompatibleAlert(const std::string& name);
void QFYShowApplicationBlacklistedAlert(const std::string& name);
void QFYShowApplicationRuntimeNotSupportedAlert(const std::string& name);
void QFYShowArchitectureNotSupportedAlert(const std::string& name);

// A notice with a title and a message and the default button, without time-out.
void QFYDisplayNotice(const std::string& title, const std::string& message);
// Asks whether to file a problem report ("File A Bug" / "No Thanks"); on consent opens the
// problem reporter's new-report URL with the title and description when given.
void QFYPromptToFileProblem(const std::string& alertTitle, const std::string& alertMessage,
                            const std::optional<std::string>& problemTitle,
                            const std::optional<std::string>& problemDescription);
// The new-report URL; every query value is percent-encoded.
std::string QFYProblemReportURL(const std::optional<std::string>& problemTitle,
                                const std::optional<std::string>& problemDescription);

void QFYSetAlertQueueForTesting(std::optional<platform::Queue> queue);

}  // namespace quarrishd
