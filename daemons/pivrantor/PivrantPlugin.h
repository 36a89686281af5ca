#pragma once
// One whitelist row as a run sees it: the installed bundle (when present and selected), its
// estimate and time-out, and the run of the bundle in a wrapper process of its own — a time-out
// kill, up to three attempts when the wrapper dies, and the incident each failure makes.
//
// performMigrationWithContext blocks its caller (the runner's background thread) for the run.

#include <optional>
#include <string>

#include "common/value/Value.h"
#include "daemons/pivrantor/Incident.h"
#include "platform/migration/PluginFileSystemRep.h"

namespace pivrantor {

class PivrantPlugin {
public:
    PivrantPlugin(std::string identifier, std::optional<platform::migration::PluginFileSystemRep> rep, bool isUserAgnostic)
        : identifier_(std::move(identifier)), rep_(std::move(rep)), isUserAgnostic_(isUserAgnostic) {}

    void setTimeEstimate(float seconds) { timeEstimate_ = seconds; }
    // 0: never killed.
    void setTimeout(double seconds) { timeout_ = seconds; }

    const std::string& identifier() const { return identifier_; }
    const std::optional<platform::migration::PluginFileSystemRep>& rep() const { return rep_; }
    bool isUserAgnostic() const { return isUserAgnostic_; }
    float timeEstimate() const { return timeEstimate_; }
    double timeout() const { return timeout_; }
    bool existsAndShouldRun() const { return rep_.has_value(); }
    // The item's file name, or "<absent plugin>".
    std::string additionalDescription() const;
    // "<identifier> (<file name>, user-agnostic)", parts present as they apply.
    std::string description() const;

    // The run's incident, none on success. `context` holds the six context flags.
    std::optional<Incident> performMigrationWithContext(const common::Value& context) const;

    static constexpr int kMaximumAttempts = 3;

private:
    // One wrapper process; sets `needsRetry` when it ended without a result.
    std::optional<Incident> performOneMigrationWithContext(const common::Value& context, bool& needsRetry) const;
    // The "VPWatchdogPluginsAfterTimeout" preference, read once per process.
    static bool shouldWatchdogPluginsAfterTimeout();

    std::string identifier_;
    std::optional<platform::migration::PluginFileSystemRep> rep_;
    bool isUserAgnostic_ = false;
    float timeEstimate_ = 0;
    double timeout_ = 0;
};

}  // namespace pivrantor
