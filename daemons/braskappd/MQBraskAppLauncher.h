#pragma once
// Launches, terminates and probes wrist apps for the phone's developer tool: an "la" launch
// ends a running instance first and holds a dock-allow-launch assertion while it opens the app
// with debugging options; "lc" reloads complications and shows the clock; "lN" succeeds
// without opening anything; "lG" is refused; every other mode opens the app plainly. Opening
// failures of the scene services' codes 6 and 9 are retried 5 seconds later (code 9 while the
// app's registration keeps changing, at most 12 tries). The screen is kept on by a backlight
// assertion. Retries, termination results and the backlight time-out run on the main queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Error.h"
#include "common/value/Value.h"

namespace platform::shell {
class SystemAssertion;
}

namespace braskappd {

inline constexpr const char* kMQLaunchedByBrulioKey = "WK_APP_LAUNCHED_BY_BRULIO";
inline constexpr double kMQDefaultBacklightSeconds = 20.0;
inline constexpr double kMQLaunchRetrySeconds = 5.0;
inline constexpr int kMQMaxRegistrationRetries = 12;
inline constexpr std::int64_t kMQRunningStateMask = 0x3E;

// An app's registration as the registry has it now.
struct MQAppRegistration {
    std::uint32_t sequenceNumber = 0;
    std::optional<common::Uuid> cacheGUID;
};

class MQBraskAppLauncher {
public:
    // After an open failed with code 9: try again when the registration changed since the open
    // (or has no cache GUID), unless `retriesSoFar` reached kMQMaxRegistrationRetries.
    static bool shouldRetryAfterRegistrationFailure(std::uint32_t sequenceAtOpen, const std::optional<MQAppRegistration>& now,
                                                    int retriesSoFar);

    using Completion = std::function<void(bool success, std::optional<common::Error> error)>;
    using RunningCompletion = std::function<void(bool)>;

    static MQBraskAppLauncher& sharedInstance();

    void launchAppWithIdentifier(const std::string& identifier, const std::optional<std::string>& launchMode,
                                 const std::optional<double>& backlightTime, const common::Dictionary& launchEnv,
                                 const common::Array& launchArgs, Completion completion);
    void terminateAppWithIdentifier(const std::string& identifier, RunningCompletion completion);
    void getRunningStatusForAppWithIdentifier(const std::string& identifier, RunningCompletion completion);
    // 0 means the default 20 seconds.
    void turnOnBacklight(double seconds);
    // A native app runs while its extension is connected; any other while its process is in a
    // running state.
    bool isAppRunning(const std::string& identifier);

    std::optional<std::string> mostRecentLaunchedAppIdentifier() const { return mostRecentLaunchedAppIdentifier_; }
    std::optional<std::string> mostRecentLaunchedAppMode() const { return mostRecentLaunchedAppMode_; }

private:
    struct Launch;
    MQBraskAppLauncher() = default;
    void launch(std::shared_ptr<Launch> launch, Completion completion);
    void open(std::shared_ptr<Launch> launch, Completion completion);
    void remember(const Launch& launch);

    std::shared_ptr<platform::shell::SystemAssertion> backlightAssertion_;
    std::uint64_t backlightGeneration_ = 0;
    std::optional<std::string> mostRecentLaunchedAppIdentifier_;
    std::optional<std::string> mostRecentLaunchedAppMode_;
};

}  // namespace braskappd
