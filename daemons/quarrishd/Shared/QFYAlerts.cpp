/*
 * Builds the daemon's user-facing alerts and puts them on screen through one dispatch queue. The
 * alert functions look up title and message texts in the framework bundle, fill in the app's name
 * where there is one, and hand the result to a common notice routine that returns before anything
 * is shown. A separate prompt offers to report a problem and, if accepted, opens a URL carrying
 * the details. Failures to show an alert or open the URL are logged, not returned to the caller.
 */
#include "daemons/quarrishd/Shared/QFYAlerts.h"

#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/log/Format.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/alerts/AlertRequest.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localization.h"
#include "platform/systemapps/Workspace.h"
#include "platform/url/URLParts.h"

namespace quarrishd {

namespace {

std::optional<platform::Queue>& alertQueueOverride() {
    static std::optional<platform::Queue> queue;  // set by tests before any alert
    return queue;
}

// The override is read again at each call, so a queued block that calls this while running gets
// the queue set at that moment, not the one it was submitted to.
platform::Queue alertQueue() { return alertQueueOverride().value_or(platform::Queue::main()); }

// The looked-up texts are formats of the daemon's own bundle, given the app's name.
std::string formatted(const std::string& format, const std::string& name) {
    std::string text;
    // The packed arguments are handed over as a span, which owns nothing, so the formatting is
    // done inside the callback and only the finished string leaves it.
    common::log::withArguments(
        [&](std::span<const common::log::Argument> packed) {
            text = common::log::formatMessage(format, packed, {common::log::Privacy::Reveal, 0});
        },
        name);
    return text;
}

void showAlert(const char* titleKey, const char* messageKey, const std::string& name) {
    QFYDisplayNotice(formatted(_LocalizedStringForSystemLanguage(titleKey), name),
                     formatted(_LocalizedStringForSystemLanguage(messageKey), name));
}

}  // namespace

// Tries the user's first preferred language by reading its strings table directly, then falls back
// to the bundle's own lookup. The result may be used as a format, so the caller does any
// substitution.
std::string _LocalizedStringForSystemLanguage(const std::string& key) {
    const auto host = common::fs::hostPath(kQFYFrameworkBundlePath);
    auto bundle = platform::bundle::Bundle::open(host);
    if (!bundle) {
        // The error_code overload keeps a failed existence check from throwing while the log line
        // is being built.
        std::error_code ec;
        QFY_LOG_ERROR("Failed to localize key \"%@\" in bundle at %@. bundleExists=%d", key,
                      std::string(kQFYFrameworkBundlePath), std::filesystem::exists(host, ec) ? 1 : 0);
        // Returning the key leaves the alert with some text when the bundle can't be opened.
        return key;
    }
    const auto languages = platform::bundle::preferredLanguages();
    if (!key.empty() && !languages.empty()) {
        // Only the top preference is passed on. With preferences fr, de, the de entry plays no
        // part in this match.
        const auto chosen = platform::bundle::localizationsForPreferences(bundle->localizations(), {languages.front()});
        if (!chosen.empty())
            if (auto table = bundle->stringsTable(kQFYStringsTable, chosen.front()))
                if (auto found = table->find(key); found != table->end() && found->second.string())
                    return *found->second.string();
    }
    // Reached for an empty key, no preferred language, no match, no table, or an entry that is
    // missing or not a string.
    return bundle->localizedString(key, "", kQFYStringsTable);
}

void QFYShowCannotDownloadAlert(const std::string& name) {
    showAlert("QFYErrorCannotDownloadTitle", "QFYErrorCannotDownloadMessage", name);
}

// Takes no name, so the texts skip the formatting step and are shown exactly as looked up.
void QFYShowInstallationUnavailableAlert() {
    QFYDisplayNotice(_LocalizedStringForSystemLanguage("QFYErrorInstallationUnavailableTitle"),
                     _LocalizedStringForSystemLanguage("QFYErrorInstallationUnavailableMessage"));
}

void QFYShowApplicationNotCompatibleAlert(const std::string& name) {
    showAlert("QFYErrorApplicationNotCompatibleTitle", "QFYErrorApplicationNotCompatibleMessage", name);
}

void QFYShowApplicationBlacklistedAlert(const std::string& name) {
    showAlert("QFYErrorApplicationBlacklistedTitle", "QFYErrorApplicationBlacklistedMessage", name);
}

void QFYShowApplicationRuntimeNotSupportedAlert(const std::string& name) {
    showAlert("QFYErrorApplicationRuntimeNotSupportedTitle", "QFYErrorApplicationRuntimeNotSupportedMessage", name);
}

void QFYShowArchitectureNotSupportedAlert(const std::string& name) {
    showAlert("QFYErrorArchitectureNotSupportedTitle", "QFYErrorArchitectureNotSupportedMessage", name);
}

void QFYDisplayNotice(const std::string& title, const std::string& message) {
    // Title and message are captured by value because the block can run after the caller's strings
    // are gone.
    alertQueue().async([title, message] {
        platform::alerts::Alert notice;
        notice.header = title;
        notice.message = message;
        notice.level = platform::alerts::AlertLevel::Caution;
        if (auto shown = platform::alerts::show(notice, alertQueue(), [](common::Result<platform::alerts::AlertResponse>) {});
            !shown)
            QFY_LOG_ERROR("Failed to display notice %@: %@", title, shown.error());
    });
}

void QFYPromptToFileProblem(const std::string& alertTitle, const std::string& alertMessage,
                            const std::optional<std::string>& problemTitle,
                            const std::optional<std::string>& problemDescription) {
    alertQueue().async([alertTitle, alertMessage, problemTitle, problemDescription] {
        platform::alerts::Alert prompt;
        prompt.header = alertTitle;
        prompt.message = alertMessage;
        prompt.defaultButton = "File A Bug";
        prompt.alternateButton = "No Thanks";
        prompt.level = platform::alerts::AlertLevel::Caution;
        // Holds its own copies of the problem texts, since the answer may arrive after the
        // enclosing block has finished.
        auto answered = [problemTitle, problemDescription](common::Result<platform::alerts::AlertResponse> response) {
            // An error or any button other than the default, here "File A Bug", ends the prompt
            // without opening anything.
            if (!response || response->button != platform::alerts::AlertButton::Default) return;
            const std::string url = QFYProblemReportURL(problemTitle, problemDescription);
            if (auto opened = platform::systemapps::openURL(url); !opened)
                QFY_LOG_ERROR("Failed to open %@: %@", url, opened.error());
        };
        if (auto shown = platform::alerts::show(prompt, alertQueue(), std::move(answered)); !shown)
            QFY_LOG_ERROR("Failed to display problem prompt %@: %@", alertTitle, shown.error());
    });
}

std::string QFYProblemReportURL(const std::optional<std::string>& problemTitle,
                                const std::optional<std::string>& problemDescription) {
    std::vector<std::pair<std::string, std::string>> items{
        {"ComponentName", "Quarrish"},        {"ComponentVersion", "all"},
        {"ComponentID", kQFYProblemReporterComponentID}, {"Classification", "Serious Bug"},
        {"Reproducibility", "I Didn't Try"}, {"AutoDiagnostics", "phone,ridar"},
    };
    // A missing and an empty text are treated alike: the parameter is left out rather than sent
    // blank.
    if (problemTitle && !problemTitle->empty()) items.emplace_back("Title", *problemTitle);
    if (problemDescription && !problemDescription->empty()) items.emplace_back("Description", *problemDescription);
    std::string url = std::string(kQFYProblemReporterScheme) + "://new";
    char separator = '?';
    for (const auto& [name, value] : items) {
        // Names and values are both encoded, so an & or = inside a title can't split the query.
        // The first item follows ? and later ones &, giving
        // "://new?ComponentName=Quarrish&ComponentVersion=all" and so on after the scheme.
        url += separator + platform::url::percentEncodeQueryValue(name) + "=" + platform::url::percentEncodeQueryValue(value);
        separator = '&';
    }
    return url;
}

// Passing nullopt removes the override and sends later alerts back to the main queue.
void QFYSetAlertQueueForTesting(std::optional<platform::Queue> queue) { alertQueueOverride() = std::move(queue); }

}  // namespace quarrishd
