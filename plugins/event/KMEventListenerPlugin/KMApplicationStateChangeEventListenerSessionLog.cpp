// The session log of the app-usage listener: a report, in the crash-report folder, of the beta
// app versions' recorded events with their store metadata; of the sessions in memory or of
// those a previous run left in the two session logs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "KMApplicationStateChangeEventListener.h"
#include "KMEventListenerLog.h"
#include "KMSessionPersistenceManager.h"
#include "common/core/Fd.h"
#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"

namespace kmevents {

namespace {

constexpr const char* kReportDirectory = "/var/mobile/Library/Logs/CrashReporter/";
// Private to the mobile user and on the report's file system, so the report appears whole by a rename.
constexpr const char* kTemporaryDirectory = "/var/mobile/tmp";

bool isWritten(const KMBundleSession& session) { return session.is_beta() && session.eventCount() > 0; }

std::optional<common::Value> globalPreference(const char* key) {
    auto prefs = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    if (!prefs) return std::nullopt;
    return prefs->copyValue(key);
}

std::string regionFormat() {
    auto locale = globalPreference("TamsorLocale");
    if (!locale || !locale->string() || locale->string()->empty()) return "<unknown>";
    const std::string& name = *locale->string();
    auto separator = name.find_first_of("_-");
    if (separator == std::string::npos || separator + 1 >= name.size()) return "<none>";
    return name.substr(separator + 1, name.find_first_of("@.", separator) - separator - 1);
}

std::string language() {
    auto languages = globalPreference("TamsorLanguages");
    if (!languages || !languages->array() || languages->array()->empty() || !languages->array()->front().string()) return "<unknown>";
    return *languages->array()->front().string();
}

std::string reportTime(std::int64_t unixSeconds) {
    std::time_t when = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &local);
    return text;
}

bool writeAll(int fd, const std::string& text) { return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()); }

// Four integers in a row, blanks and line breaks between them skipped.
std::optional<std::array<std::uint32_t, 4>> eventFields(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::array<std::uint32_t, 4> fields{};
    for (std::uint32_t& field : fields) {
        long long value = 0;
        if (!(in >> value) || value < 0 || value > 0xFFFFFFFFLL) return std::nullopt;
        field = static_cast<std::uint32_t>(value);
    }
    return fields;
}

std::string withoutLineBreak(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return std::string(line);
}

}  // namespace

void KMApplicationStateChangeEventListener::writeSessionLog() {
    checker_.assertCurrent();
    writeSessionLogUsingBundles({&activeBundles_, &versedBundles_}, false);
}

void KMApplicationStateChangeEventListener::writePreviousSessionLog() {
    checker_.assertCurrent();
    Sessions stored;
    KMSessionPersistenceManager::readBundleEntries([&](std::string_view line, bool& stop) {
        auto record = common::plist::readJson(line);
        if (!record) {
            gKMEventListenerLogObject.log("Unable to serialize %s", withoutLineBreak(line));
            stop = true;
            return;
        }
        auto session = KMBundleSession::fromRecordArray(*record);
        if (!session) {
            gKMEventListenerLogObject.log("Unable to create bundle from %s", withoutLineBreak(line));
            stop = true;
            return;
        }
        stored[std::to_string(session->key())] = std::move(session);
    });
    KMSessionPersistenceManager::readEventEntries([&](std::string_view line, bool& stop) {
        auto fields = eventFields(line);
        if (!fields) {
            gKMEventListenerLogObject.log("Unable to serialize %s", withoutLineBreak(line));
            stop = true;
            return;
        }
        auto [key, code, duration, end] = *fields;
        auto session = stored.find(std::to_string(key));
        if (session == stored.end()) {
            gKMEventListenerLogObject.log("Couldn't find bundle corresponding to key %u", key);
            return;
        }
        session->second->appendEvent({code, duration, end});
    });
    gKMEventListenerLogObject.log("writing previous session log");
    writeSessionLogUsingBundles({&stored}, true);
}

void KMApplicationStateChangeEventListener::writeSessionLogUsingBundles(std::vector<Sessions*> list, bool previousRun) {
    gKMEventListenerLogObject.log("Filtering only beta sessions");
    int count = 0;
    for (Sessions* sessions : list)
        for (const auto& [key, session] : *sessions) count += isWritten(*session) ? 1 : 0;
    if (count == 0) {
        gKMEventListenerLogObject.log("Session log: no events recorded");
        KMSessionPersistenceManager::truncateEventLogWithBundleLog(previousRun);
        return;
    }
    const auto now = static_cast<std::int64_t>(common::nowUnix());

    std::error_code ec;
    const auto temporaryDirectory = common::fs::hostPath(kTemporaryDirectory);
    std::filesystem::create_directories(temporaryDirectory, ec);
    std::string temporary = (temporaryDirectory / "session.XXXXXX").string();
    common::UniqueFd fd(temporary.size() < 1024 ? ::mkstemp(temporary.data()) : -1);
    if (!fd.valid()) {
        gKMEventListenerLogObject.log("Unable to create tmp session log");
        return;
    }

    common::Array entries;
    for (Sessions* sessions : list)
        for (auto& [key, session] : *sessions)
            if (isWritten(*session)) entries.push_back(session->getInfo());
    auto header = common::plist::writeJson(common::Value(common::Dictionary{
        {"bug_type", "179"}, {"os_version", osVersion_}, {"share_with_app_devs", false}}));
    auto body = common::plist::writeJson(common::Value(common::Dictionary{
                                             {"log_version", 2},
                                             {"log_timestamp", formatSessionDate(now)},
                                             {"region_format", regionFormat()},
                                             {"language", language()},
                                             {"os_version", osVersion_},
                                             {"machine_config", model_},
                                             {"sessions_data", std::move(entries)},
                                             {"scheduled", !previousRun},
                                         }),
                                         {.pretty = true});
    if (!header || !body || !writeAll(fd.get(), *header + "\n" + *body + "\n"))
        gKMEventListenerLogObject.log("Couldn't write the session log at %{public}s", temporary);
    if (::fchmod(fd.get(), 0644) != 0)
        gKMEventListenerLogObject.log("Couldn't change the permissions of tempSession log at %{public}s. Error: %{public}@", temporary,
                                      common::Error::posix(errno));
    fd = common::UniqueFd();

    const std::string reportPath = std::string(kReportDirectory) + "log-sessions-" + reportTime(now) + ".session";
    const auto reportHost = common::fs::hostPath(reportPath);
    std::filesystem::create_directories(reportHost.parent_path(), ec);
    if (::rename(temporary.c_str(), reportHost.c_str()) != 0) {
        gKMEventListenerLogObject.log("Couldn't move tempSession from %{public}s to %{public}@. Error: %{public}@", temporary, reportPath,
                                      common::Error::posix(errno));
        // The logs keep the events the report could not deliver.
        return;
    }
    gKMEventListenerLogObject.log("Session log: %d bundles written to %@", count, reportPath);
    KMSessionPersistenceManager::truncateEventLogWithBundleLog(previousRun);
}

}  // namespace kmevents
