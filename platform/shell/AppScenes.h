#pragma once
// The app-scene and assertion services system daemons ask of the shell: opening an app (its
// registry record's executable, run in the device root as mobile, with debugging options,
// the registration it was opened for, actions and their settings), terminating it with a
// reason, the state of its process, dock-allow-launch and backlight assertions, and showing
// the clock face. wrist-shelld carries them out and lists what it was asked (ShellControl::list:
// "Opened", "Terminated", "SystemAssertions", "ClockNavigations"). Callers need root or
// kSceneServicesEntitlement. Thread-safe; results run on the queue given.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Error.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::shell {

class SceneAction;

inline constexpr std::string_view kSceneServicesEntitlement = "com.tamsor.platform.shell.scenes";

inline constexpr std::string_view kOpenApplicationErrorDomain = "ZMSOpenApplicationErrorDomain";
inline constexpr std::string_view kOpenApplicationOptionKeyDebuggingOptions = "ZMSOpenApplicationOptionKeyDebuggingOptions";
inline constexpr std::string_view kOpenApplicationOptionKeyLSSequenceNumber = "ZMSOpenApplicationOptionKeyLSSequenceNumber";
inline constexpr std::string_view kOpenApplicationOptionKeyLSCacheGUID = "ZMSOpenApplicationOptionKeyLSCacheGUID";
inline constexpr std::string_view kOpenApplicationOptionKeyActivateSuspended = "ZMSOpenApplicationOptionKeyActivateSuspended";
// An array of actions, each a dictionary of its settings (unsigned keys as decimal text).
inline constexpr std::string_view kOpenApplicationOptionKeyActions = "ZMSOpenApplicationOptionKeyActions";
inline constexpr std::string_view kDebugOptionKeyEnvironment = "ZMSDebugOptionKeyEnvironment";
inline constexpr std::string_view kDebugOptionKeyArguments = "ZMSDebugOptionKeyArguments";
// Set in an opened app's environment: the actions it was opened with, a binary property list
// in Base64.
inline constexpr const char* kOpenActionsVariable = "WRIST_SHELL_OPEN_ACTIONS";
// Beside it: the actions' answer tokens, comma-separated in the same order.
inline constexpr const char* kOpenActionTokensVariable = "WRIST_SHELL_OPEN_ACTION_TOKENS";

// Codes of kOpenApplicationErrorDomain callers act on.
enum class OpenApplicationError : std::int64_t {
    NotFound = 1,
    Busy = 6,                 // the shell cannot open it now; try again
    RegistrationChanged = 9,  // the registration named in the options is not the current one
};

class SystemService {
public:
    using OpenResult = std::function<void(std::optional<common::Error>)>;
    // Opens (or, when running, brings forward) the app; `result` runs once on `queue`.
    static void openApplication(const std::string& bundleIdentifier, const common::Dictionary& options, Queue queue,
                                OpenResult result);
    // The same with actions the app may answer: their settings follow those already under
    // kOpenApplicationOptionKeyActions; once the open succeeded each waits for its answer.
    static void openApplication(const std::string& bundleIdentifier, common::Dictionary options,
                                std::vector<std::shared_ptr<SceneAction>> actions, Queue queue, OpenResult result);
    // Ends the app's process; waits until the shell took the request.
    static common::Result<void> terminateApplication(const std::string& bundleIdentifier, std::int64_t reason, bool report,
                                                     const std::string& description);
};

// The state bits (ApplicationState) of the app's process: kStateTerminated when it runs none.
common::Result<std::int64_t> applicationState(const std::string& bundleIdentifier);

// An assertion the shell holds for a system daemon until released (or the daemon goes).
class SystemAssertion {
public:
    ~SystemAssertion();
    SystemAssertion(const SystemAssertion&) = delete;
    SystemAssertion& operator=(const SystemAssertion&) = delete;

    static common::Result<std::shared_ptr<SystemAssertion>> dockAllowLaunch(const std::string& bundleIdentifier,
                                                                           const std::string& reason);
    // Keeps the screen on; after `timeoutSeconds` the shell drops it and `timeout` runs on the
    // main queue.
    static common::Result<std::shared_ptr<SystemAssertion>> backlight(const std::string& identifier, std::int64_t reason,
                                                                     std::int64_t flags, double timeoutSeconds,
                                                                     std::function<void()> timeout);
    // A second call does nothing.
    void invalidate();
    std::uint64_t identifier() const { return id_; }

    explicit SystemAssertion(std::uint64_t id) : id_(id) {}

private:
    std::uint64_t id_;
    bool valid_ = true;
};

// Shows the clock face; `completion` runs on `queue` once it is on screen.
void navigateToClock(bool animated, Queue queue, std::function<void()> completion);

}  // namespace platform::shell
