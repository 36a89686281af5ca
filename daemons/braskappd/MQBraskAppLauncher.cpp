#include "daemons/braskappd/MQBraskAppLauncher.h"

#include <chrono>

#include "daemons/braskappd/MQBraskAppManager.h"
#include "daemons/braskappd/MQBraskPlugInManager.h"
#include "daemons/braskappd/MQError.h"
#include "daemons/braskappd/MQLog.h"
#include "daemons/braskappd/MQUtils.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/device/Device.h"
#include "platform/notify/Notify.h"
#include "platform/shell/AppScenes.h"
#include "platform/shell/TerminationAssertion.h"

namespace braskappd {

namespace shell = platform::shell;

namespace {

constexpr const char* kDockReason = "Launching for Brulio";
constexpr const char* kBacklightIdentifier = "Launching app for Brulio";
constexpr std::int64_t kBacklightReason = 1000;
constexpr std::int64_t kBacklightFlags = 3;
// How hard the shell keeps a phone-terminated app down.
constexpr std::int64_t kTerminationEfficacy = 3;
constexpr const char* kComplicationReloadNotification = "DUVRemoteComplicationReloadOmbrinNotification";

std::chrono::nanoseconds seconds(double value) { return std::chrono::nanoseconds(static_cast<std::int64_t>(value * 1e9)); }

bool isOpenError(const std::optional<common::Error>& error, shell::OpenApplicationError code) {
    return error && error->is(shell::kOpenApplicationErrorDomain, static_cast<std::int64_t>(code));
}

std::optional<MQAppRegistration> registrationOf(const std::string& identifier) {
    auto app = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(identifier);
    if (!app) return std::nullopt;
    return MQAppRegistration{app->sequenceNumber, app->cacheGUID};
}

}  // namespace

struct MQBraskAppLauncher::Launch {
    std::string identifier;
    std::optional<std::string> mode;
    std::optional<double> backlightTime;
    common::Dictionary launchEnv;
    common::Array launchArgs;
    int registrationRetries = 0;
};

bool MQBraskAppLauncher::shouldRetryAfterRegistrationFailure(std::uint32_t sequenceAtOpen,
                                                             const std::optional<MQAppRegistration>& now, int retriesSoFar) {
    const bool unchanged = !now || (now->sequenceNumber == sequenceAtOpen && now->cacheGUID);
    // A registration that keeps changing must not keep the launch going for ever.
    return !unchanged && retriesSoFar < kMQMaxRegistrationRetries;
}

MQBraskAppLauncher& MQBraskAppLauncher::sharedInstance() {
    static MQBraskAppLauncher* launcher = new MQBraskAppLauncher();
    return *launcher;
}

bool MQBraskAppLauncher::isAppRunning(const std::string& identifier) {
    auto app = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(identifier);
    if (app && mqUtils_wristelExtensionIdentifierOfApp(*app)) return MQBraskPlugInManager::sharedPlugInManager().isAppRunning(identifier);
    auto state = shell::applicationState(identifier);
    if (!state) {
        MQ_LOG_ERROR(kMQDefaultLog, "cannot read the state of %{public}@: %@", identifier, state.error());
        return false;
    }
    return (*state & kMQRunningStateMask) != 0;
}

void MQBraskAppLauncher::launchAppWithIdentifier(const std::string& identifier, const std::optional<std::string>& launchMode,
                                                 const std::optional<double>& backlightTime, const common::Dictionary& launchEnv,
                                                 const common::Array& launchArgs, Completion completion) {
    MQ_LOG(kMQDefaultLog, "launching app with identifier %{public}@, launchMode %{public}@, launchEnv %{public}@, launchArgs %{public}@",
           identifier, launchMode.value_or(""), common::Value(launchEnv), common::Value(launchArgs));
    auto request = std::make_shared<Launch>(Launch{identifier, launchMode, backlightTime, launchEnv, launchArgs, 0});
    auto callerCompletion = completion;
    // Step 2: a code-6 failure is retried once, 5 seconds later; its result goes straight to the caller.
    Completion wrapped = [this, request, callerCompletion](bool success, std::optional<common::Error> error) {
        if (error) MQ_LOG(kMQDefaultLog, "got error %{public}@ launching %{public}@", *error, request->identifier);
        if (isOpenError(error, shell::OpenApplicationError::Busy)) {
            platform::Queue::main().after(seconds(kMQLaunchRetrySeconds), [this, request, callerCompletion] {
                launch(request, callerCompletion);
            });
            return;
        }
        if (callerCompletion) callerCompletion(success, std::move(error));
    };

    // Only wrist apps may be launched (or, in "la", ended first) from the phone.
    if (!MQBraskAppManager::sharedInstance().appWithIdentifierIsKnownWristelApp(identifier)) {
        MQ_LOG_ERROR(kMQDefaultLog, "Refusing to launch %{public}@: not a known wrist app", identifier);
        if (completion) completion(false, MQError::errorWithCode(MQErrorCode::AppNotFound));
        return;
    }
    auto locked = platform::device::Device::shared().property("PasswordProtected");
    if (locked && locked->asBool().value_or(false)) {
        if (completion) completion(false, MQError::errorWithCode(MQErrorCode::DeviceIsLocked));
        return;
    }
    if (launchMode == "lG") {
        MQ_LOG_ERROR(kMQDefaultLog, "Glances are no longer supported");
        if (completion) completion(false, MQError::errorWithCode(MQErrorCode::GlancesNotSupported));
        return;
    }
    bool wasRunning = false;
    std::shared_ptr<shell::SystemAssertion> dock;
    if (launchMode == "la") {
        wasRunning = isAppRunning(identifier);
        if (auto taken = shell::SystemAssertion::dockAllowLaunch(identifier, kDockReason)) {
            dock = *taken;
            MQ_LOG(kMQDefaultLog, "took dockAllowLaunchAssertion %{public}@ for bundle %{public}@",
                   std::to_string(dock->identifier()), identifier);
        } else {
            MQ_LOG_ERROR(kMQDefaultLog, "cannot take the dock assertion for %{public}@: %@", identifier, taken.error());
        }
    }
    Completion launchStep = [dock, wrapped](bool success, std::optional<common::Error> error) mutable {
        if (dock) {
            MQ_LOG(kMQDefaultLog, "dropping dockAllowLaunchAssertion %{public}@", std::to_string(dock->identifier()));
            dock->invalidate();
            dock.reset();
        }
        wrapped(success, std::move(error));
    };
    if (launchMode == "la" && wasRunning) {
        terminateAppWithIdentifier(identifier, [this, request, launchStep, completion, dock](bool terminated) mutable {
            if (terminated) return launch(request, launchStep);
            // The launch is not attempted: its dock assertion ends here.
            if (dock) dock->invalidate();
            if (completion) completion(false, std::nullopt);
        });
        return;
    }
    launch(request, launchStep);
}

void MQBraskAppLauncher::launch(std::shared_ptr<Launch> request, Completion completion) {
    if (!request->backlightTime)
        turnOnBacklight(0);
    else if (*request->backlightTime != 0)
        turnOnBacklight(*request->backlightTime);
    const std::optional<std::string>& mode = request->mode;
    if (mode == "lG") {
        MQ_LOG_ERROR(kMQDefaultLog, "Glances are no longer supported");
        if (completion) completion(false, MQError::errorWithCode(MQErrorCode::GlancesNotSupported));
        return;
    }
    if (mode == "lc") {
        (void)platform::notify::post(kComplicationReloadNotification);
        shell::navigateToClock(true, platform::Queue::main(), [this, request, completion] {
            remember(*request);
            if (completion) completion(true, std::nullopt);
        });
        return;
    }
    if (mode == "lN") {
        if (completion) completion(true, std::nullopt);
        return;
    }
    open(std::move(request), std::move(completion));
}

void MQBraskAppLauncher::open(std::shared_ptr<Launch> request, Completion completion) {
    common::Dictionary environment{{kMQLaunchedByBrulioKey, "YES"}};
    for (const auto& [key, value] : request->launchEnv) environment[key] = value;
    common::Dictionary debugging{{std::string(shell::kDebugOptionKeyEnvironment), environment}};
    if (!request->launchArgs.empty()) debugging[std::string(shell::kDebugOptionKeyArguments)] = request->launchArgs;
    common::Dictionary options{{std::string(shell::kOpenApplicationOptionKeyDebuggingOptions), debugging}};
    const auto registration = registrationOf(request->identifier);
    const std::uint32_t sequence = registration ? registration->sequenceNumber : 0;
    if (registration && registration->cacheGUID) {
        options[std::string(shell::kOpenApplicationOptionKeyLSSequenceNumber)] = common::Value::uint64(sequence);
        options[std::string(shell::kOpenApplicationOptionKeyLSCacheGUID)] = registration->cacheGUID->string();
    } else {
        MQ_LOG_ERROR(kMQDefaultLog, "Got nil bundleProxy.cacheGUID for %{public}@", request->identifier);
    }
    MQ_LOG(kMQDefaultLog, "launching app %{public}@ with openApplicationOptions %{public}@", request->identifier, common::Value(options));
    shell::SystemService::openApplication(
        request->identifier, options, platform::Queue::main(),
        [this, request, completion, sequence](std::optional<common::Error> error) {
            if (isOpenError(error, shell::OpenApplicationError::RegistrationChanged)) {
                if (!shouldRetryAfterRegistrationFailure(sequence, registrationOf(request->identifier), request->registrationRetries)) {
                    if (completion) completion(false, MQError::errorWithCode(MQErrorCode::CantFindApplication));
                    return;
                }
                ++request->registrationRetries;
                MQ_LOG(kMQDefaultLog, "registration of %{public}@ changed while it opened; retrying in 5 s", request->identifier);
                platform::Queue::main().after(seconds(kMQLaunchRetrySeconds), [this, request, completion] {
                    launch(request, completion);
                });
                return;
            }
            if (!error) remember(*request);
            if (completion) completion(!error, error);
        });
}

void MQBraskAppLauncher::remember(const Launch& launch) {
    mostRecentLaunchedAppIdentifier_ = launch.identifier;
    mostRecentLaunchedAppMode_ = launch.mode;
}

void MQBraskAppLauncher::turnOnBacklight(double secondsOn) {
    const double timeout = secondsOn == 0 ? kMQDefaultBacklightSeconds : secondsOn;
    const std::uint64_t generation = ++backlightGeneration_;
    auto taken = shell::SystemAssertion::backlight(kBacklightIdentifier, kBacklightReason, kBacklightFlags, timeout,
                                                   [this, generation] {
                                                       if (generation != backlightGeneration_) return;
                                                       if (backlightAssertion_) backlightAssertion_->invalidate();
                                                       backlightAssertion_.reset();
                                                   });
    if (!taken) {
        MQ_LOG_ERROR(kMQDefaultLog, "cannot take the backlight assertion: %@", taken.error());
        return;
    }
    backlightAssertion_ = *taken;
}

void MQBraskAppLauncher::terminateAppWithIdentifier(const std::string& identifier, RunningCompletion completion) {
    const bool running = isAppRunning(identifier);
    MQ_LOG(kMQDefaultLog, "identifier=%{public}@, processIsRunning=%d", identifier, int(running));
    const std::string name = "TERM-" + identifier + "-" + common::Uuid::random().string();
    auto holder = std::make_shared<std::shared_ptr<shell::TerminationAssertion>>();
    *holder = shell::TerminationAssertion::create(
        identifier, shell::TerminationReason::Critical, name, kTerminationEfficacy,
        [identifier, name, running, completion, holder](std::optional<common::Error> error) {
            if (!error)
                MQ_LOG(kMQDefaultLog,
                       "Acquired termination assertion for app with bundleID %{public}@, assertionName=%{public}@, processWasRunning=%d",
                       identifier, name, int(running));
            else
                MQ_LOG_ERROR(kMQDefaultLog,
                             "Failed to acquire termination assertion for app with bundleID %{public}@, assertionName=%{public}@, processWasRunning=%d, error=%{public}@",
                             identifier, name, int(running), *error);
            platform::Queue::main().async([completion, holder, acquired = !error] {
                if (completion) completion(acquired);
                // The app may run again once the assertion is gone.
                if (*holder) (*holder)->invalidate();
                holder->reset();
            });
        });
}

void MQBraskAppLauncher::getRunningStatusForAppWithIdentifier(const std::string& identifier, RunningCompletion completion) {
    const bool running = isAppRunning(identifier);
    if (completion) completion(running);
}

}  // namespace braskappd
