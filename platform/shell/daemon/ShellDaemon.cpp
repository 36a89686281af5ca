#include "platform/shell/daemon/ShellDaemon.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "platform/bundle/Bundle.h"
#include "platform/device/Device.h"
#include "platform/launch/Launch.h"
#include "platform/notify/Notify.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/shell/ApplicationStateMonitor.h"
#include "platform/shell/ShellProtocol.h"
#include "platform/shell/ShellSimulator.h"

namespace platform::shell {

namespace {

namespace p = protocol;
const common::Log kShellDaemonLog{"com.tamsor.platform.shell", "daemon"};

common::Dictionary event(std::string_view name) { return {{std::string(p::kEventKey), std::string(name)}}; }

bool isState(const std::string& state) {
    return state == p::kActive || state == p::kInactive || state == p::kBackground || state == p::kLocked ||
           state == p::kEventsOnly;
}

std::int64_t monitorState(const std::string& state) {
    if (state == p::kActive) return kStateForegroundRunning;
    if (state == p::kInactive || state == p::kLocked) return kStateForegroundRunningObscured;
    if (state == p::kBackground) return kStateBackgroundRunning;
    if (state == p::kEventsOnly) return kStateBackgroundTaskSuspended;
    return kStateTerminated;
}

std::filesystem::path dismissalPath(const std::string& bundle) {
    return common::fs::platformStateDir() / "shell" / ("dismissal-" + bundle + ".png");
}

}  // namespace

ShellDaemon::ShellDaemon(Queue queue) : queue_(queue), checker_(queue), scenes_(queue) {}

void ShellDaemon::serve(ipc::Listener listener) {
    checker_.assertCurrent();
    listener_ = std::move(listener);
    listener_.setConnectionHandler(queue_, [this](ipc::Connection connection) { accept(std::move(connection)); });
    listener_.activate();
    scenes_.start();
    launchSetupIfNeeded();
}

void ShellDaemon::launchSetupIfNeeded() {
    // A device not yet set up starts in the setup app (its bundle identifier is its domain).
    if (setupsupport::PSTikloSetupIsDone()) return;
    auto launched = launch(setupsupport::PSTikloWelkoIdentifier);
    if (!launched) kShellDaemonLog.log("the device is not set up, but the setup app cannot start: %@", launched.error());
}

void ShellDaemon::accept(ipc::Connection connection) {
    checker_.assertCurrent();
    const ConnectionNumber number = nextConnection_++;
    connection.setTargetQueue(queue_);
    connection.setEventHandler([this, number](common::Result<ipc::Message> message) {
        if (message) handle(number, *message);
        else disconnected(number);
    });
    connection.activate();
}

void ShellDaemon::handle(ConnectionNumber number, const ipc::Message& message) {
    checker_.assertCurrent();
    const std::string* request = message.body().stringAt(p::kRequestKey);
    common::Result<common::Value> result = common::fail(common::PlatformError::Malformed, "no request named");
    if (request && scenes_.actions().handles(*request)) {
        scenes_.actions().handle(*request, message);  // may answer later
        return;
    }
    if (request && *request == p::kListenForActions) return scenes_.listenForActions(number, message);
    if (request && *request == p::kCheckIn) {
        result = checkIn(number, message);
    } else if (request && *request == p::kStatus) {
        result = common::Value(common::Dictionary{{"Running", true}});
    } else if (request && scenes_.handles(*request)) {
        result = scenes_.handle(*request, message.body(), message.peer());
        if (*request == p::kOpenApplication && scenes_.holdsAnswer(message, result)) return;
    } else if (App* app = appForConnection(number); request && app) {
        result = appRequest(*app, *request, message);
    } else if (request && (*request == p::kSetIconState || *request == p::kLaunchApplication)) {
        result = appServices(*request, message);
    } else if (request) {
        const ipc::Peer& peer = message.peer();
        if (peer.uid() != 0 && !peer.hasEntitlement(p::kControlEntitlement)) {
            kShellDaemonLog.notice("refused %{public}s from pid %d", *request, peer.pid());
            result = common::fail(common::PlatformError::NotEntitled,
                                  "driving the shell needs root or " + std::string(p::kControlEntitlement));
        } else {
            result = control(*request, message);
        }
    }
    auto reply = message.createReply();
    if (!reply) return;
    reply->body() = result ? std::move(*result)
                           : common::Value(common::Dictionary{{std::string(p::kErrorKey), result.error().toValue()}});
    std::move(*reply).send();
}

ShellDaemon::App* ShellDaemon::appForConnection(ConnectionNumber number) {
    for (auto& [bundle, app] : apps_)
        if (app.connection == number) return &app;
    return nullptr;
}

ShellDaemon::App* ShellDaemon::appNamed(const std::string& bundle) {
    auto it = apps_.find(bundle);
    return it == apps_.end() ? nullptr : &it->second;
}

common::Result<common::Value> ShellDaemon::checkIn(ConnectionNumber number, const ipc::Message& message) {
    const std::string* bundle = message.body().stringAt("BundleIdentifier");
    App* app = bundle ? appNamed(*bundle) : nullptr;
    if (!app) return common::fail(common::PlatformError::NotFound, "the shell launched no such app");
    // The app is who the launcher says runs its job, not who the message claims to be.
    const pid_t pid = message.peer().pid();
    auto job = launch::managedJobOf(pid);
    if (!job || !*job || **job != app->label) {
        kShellDaemonLog.notice("refused a check-in as %{public}s from pid %d", *bundle, pid);
        return common::fail(common::PlatformError::NotEntitled, "the process does not run the app's job");
    }
    app->pid = pid;
    app->connection = number;
    app->link = message.connection();
    (void)ShellSimulator::setApplicationInfo(pid, app->bundle);
    kShellDaemonLog.log("%{public}s checked in (pid %d)", app->bundle, pid);
    TRY(setState(*app, std::string(app->suspended ? p::kBackground : p::kActive)));
    return common::Value(common::Dictionary{});
}

common::Result<common::Value> ShellDaemon::appServices(const std::string& request, const ipc::Message& message) {
    const std::string_view entitlement = request == p::kSetIconState ? p::kIconStateEntitlement : p::kLaunchApplicationsEntitlement;
    const ipc::Peer& peer = message.peer();
    if (peer.uid() != 0 && !peer.hasEntitlement(entitlement)) {
        kShellDaemonLog.notice("refused %{public}s from pid %d", request, peer.pid());
        return common::fail(common::PlatformError::NotEntitled, request + " needs " + std::string(entitlement));
    }
    const common::Value& body = message.body();
    if (request == p::kSetIconState) {
        const common::Value* layout = body.find("IconState");
        if (!layout || !layout->isData()) return common::fail(common::PlatformError::Malformed, "no icon state data");
        iconState_ = *layout->data();
        kShellDaemonLog.log("icon state set by pid %d (%zu bytes)", peer.pid(), iconState_->size());
        return common::Value(common::Dictionary{});
    }
    const std::string* bundle = body.stringAt("BundleIdentifier");
    if (!bundle) return common::fail(common::PlatformError::Malformed, "no bundle identifier");
    return launch(*bundle, body.boolAt("Suspended").value_or(false));
}

void ShellDaemon::disconnected(ConnectionNumber number) {
    checker_.assertCurrent();
    scenes_.disconnected(number);
    App* app = appForConnection(number);
    if (!app) return;
    kShellDaemonLog.log("%{public}s ended (pid %d)", app->bundle, app->pid);
    app->state = "terminated";
    reportState(*app);
    app->connection.reset();
    app->link = ipc::Connection();
    for (auto it = listeners_.begin(); it != listeners_.end();)
        it = it->second.bundle == app->bundle ? listeners_.erase(it) : std::next(it);
    for (auto it = assertions_.begin(); it != assertions_.end();)
        it = it->second.bundle == app->bundle ? assertions_.erase(it) : std::next(it);
    app->backgroundTasks.clear();
    if (app->relaunchOnExit) {
        app->relaunchOnExit = false;
        const std::string bundle = app->bundle;
        // The launcher drops the ended job a moment after its connection closes: try until it has.
        auto attempt = std::make_shared<std::function<void(int)>>();
        *attempt = [this, bundle, attempt](int left) {
            if (launch(bundle) || left == 0) return;
            queue_.after(std::chrono::milliseconds(50), [attempt, left] { (*attempt)(left - 1); });
        };
        (*attempt)(100);
    }
}

common::Result<common::Value> ShellDaemon::launch(const std::string& bundle, bool suspended) {
    checker_.assertCurrent();
    if (App* running = appNamed(bundle); running && running->state != "terminated")
        return common::Value(common::Dictionary{{"State", running->state}});
    std::optional<std::string> executable;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(common::fs::hostPath(p::kApplicationsFolder), error)) {
        if (entry.path().extension() != ".app") continue;
        auto opened = bundle::Bundle::open(entry.path());
        if (!opened || !opened->identifier() || *opened->identifier() != bundle) continue;
        const std::string* name = opened->string(bundle::kExecutableKey);
        if (!name || name->empty() || name->find('/') != std::string::npos) continue;
        executable = std::string(p::kApplicationsFolder) + "/" + entry.path().filename().string() + "/" + *name;
        break;
    }
    if (!executable) return common::fail(common::PlatformError::NotFound, "no app " + bundle + " in /Applications");
    App& app = apps_[bundle];
    app.bundle = bundle;
    app.executable = *executable;
    app.label = std::string(p::kAppJobPrefix) + bundle + "." + std::to_string(++launches_);
    app.state = "launching";
    app.suspended = suspended;
    launch::JobSubmission job;
    job.label = app.label;
    job.programArguments = {*executable};
    job.environment = {{p::kAppVariable, bundle}};
    job.userName = "mobile";
    job.serviceNames = {p::uiServiceName(bundle)};
    job.runAtLoad = true;
    if (auto submitted = launch::submitJob(job); !submitted) {
        app.state = "terminated";
        return common::Unexpected(submitted.error().context("launching " + bundle));
    }
    kShellDaemonLog.log("launched %{public}s as %{public}s", bundle, app.label);
    return common::Value(common::Dictionary{{"State", app.state}});
}

common::Result<void> ShellDaemon::setState(App& app, const std::string& state) {
    if (!isState(state)) return common::fail(common::PlatformError::Invalid, "no app state " + state);
    if (!app.link) return common::fail(common::PlatformError::Invalid, app.bundle + " is not running");
    app.state = state;
    common::Dictionary body = event(p::kStateEvent);
    body["State"] = state;
    app.link.send(common::Value(std::move(body)));
    reportState(app);
    return {};
}

void ShellDaemon::reportState(const App& app) {
    ApplicationStateChange change;
    change.pid = app.pid;
    change.displayId = app.bundle;
    change.state = monitorState(app.state);
    if (auto reported = ShellSimulator::reportApplicationState(change); !reported)
        kShellDaemonLog.error("cannot report the state of %{public}s: %@", app.bundle, reported.error());
}

common::Result<common::Value> ShellDaemon::press(std::int64_t button, std::int64_t gesture) {
    // The most recent listener of that button and gesture hears the press; without one it
    // reaches the system.
    const Listener* heard = nullptr;
    std::uint64_t token = 0;
    for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it)
        if (it->second.button == button && it->second.gesture == gesture) {
            heard = &it->second;
            token = it->first;
            break;
        }
    common::Dictionary record{{"Button", button}, {"Gesture", gesture}, {"ReachedSystem", heard == nullptr}};
    if (heard) {
        record["DeliveredTo"] = heard->bundle;
        if (App* app = appNamed(heard->bundle); app && app->link) {
            common::Dictionary body = event(p::kButtonEvent);
            body["Token"] = common::Value::uint64(token);
            app->link.send(common::Value(std::move(body)));
        }
    }
    presses_.push_back(common::Value(record));
    return common::Value(std::move(record));
}

common::Result<common::Value> ShellDaemon::takeAssertion(App& app, const common::Value& body) {
    const std::string* kind = body.stringAt("Kind");
    if (!kind || (*kind != p::kBacklight && *kind != p::kMinimumBrightness && *kind != p::kAlertSuppression))
        return common::fail(common::PlatformError::Invalid, "no such assertion kind");
    const std::uint64_t id = nextToken_++;
    HeldAssertion held{app.bundle, *body.dictionary(), Timer()};
    held.description.erase(std::string(p::kRequestKey));
    held.description["Owner"] = app.bundle;
    const double timeout = body.find("Timeout") ? body.find("Timeout")->asDouble().value_or(0) : 0;
    if (*kind == p::kBacklight && timeout > 0) {
        held.timeout = Timer::start(queue_, std::chrono::nanoseconds(static_cast<std::int64_t>(timeout * 1e9)), Repeat::Once,
                                    [this, id] {
                                        auto it = assertions_.find(id);
                                        if (it == assertions_.end()) return;
                                        const std::string owner = it->second.bundle;
                                        assertions_.erase(it);
                                        kShellDaemonLog.log("assertion %llu of %{public}s timed out", static_cast<unsigned long long>(id), owner);
                                        if (App* a = appNamed(owner); a && a->link) {
                                            common::Dictionary body = event(p::kAssertionTimedOutEvent);
                                            body["Assertion"] = common::Value::uint64(id);
                                            a->link.send(common::Value(std::move(body)));
                                        }
                                    });
    }
    assertions_.emplace(id, std::move(held));
    return common::Value(common::Dictionary{{"Assertion", common::Value::uint64(id)}});
}

common::Result<common::Value> ShellDaemon::appRequest(App& app, const std::string& request, const ipc::Message& message) {
    const common::Value& body = message.body();
    const common::Value empty{common::Dictionary{}};
    if (request == p::kListenForButton) {
        const std::int64_t button = body.int64At("Button").value_or(0), gesture = body.int64At("Gesture").value_or(-1);
        if ((button != 1 && button != 2) || (gesture != 0 && gesture != 2 && gesture != 3 && gesture != 6))
            return common::fail(common::PlatformError::Invalid, "no such button or gesture");
        const std::uint64_t token = nextToken_++;
        listeners_[token] = {app.bundle, button, gesture};
        return common::Value(common::Dictionary{{"Token", common::Value::uint64(token)}});
    }
    if (request == p::kStopListening) {
        auto it = listeners_.find(body.uint64At("Token").value_or(0));
        if (it != listeners_.end() && it->second.bundle == app.bundle) listeners_.erase(it);
        return empty;
    }
    if (request == p::kTakeAssertion) return takeAssertion(app, body);
    if (request == p::kReleaseAssertion) {
        auto it = assertions_.find(body.uint64At("Assertion").value_or(0));
        if (it != assertions_.end() && it->second.bundle == app.bundle) assertions_.erase(it);
        return empty;
    }
    if (request == p::kSetOrientation) {
        orientation_ = common::Dictionary{{"Inverted", body.boolAt("Inverted").value_or(false)},
                                          {"Animated", body.boolAt("Animated").value_or(false)}, {"Owner", app.bundle}};
        return empty;
    }
    if (request == p::kBackgroundTask) {
        const std::string task = std::to_string(body.uint64At("Task").value_or(0));
        if (body.boolAt("Ended").value_or(false)) app.backgroundTasks.erase(task);
        else app.backgroundTasks[task] = body.stringAt("Name") ? *body.stringAt("Name") : "";
        return empty;
    }
    if (request == p::kTestEvent) {
        tests_.push_back(common::Value(common::Dictionary{
            {"App", app.bundle}, {"Name", body.stringAt("Name") ? *body.stringAt("Name") : ""},
            {"Phase", body.stringAt("Phase") ? *body.stringAt("Phase") : ""}}));
        return empty;
    }
    if (request == p::kDismissWithImage) {
        const common::Bytes* png = body.find("ImageData") ? body.find("ImageData")->data() : nullptr;
        if (!png) return common::fail(common::PlatformError::Malformed, "no image data");
        const auto path = dismissalPath(app.bundle);
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        TRY(common::fs::writeFileAtomically(path, *png, 0644));
        dismissals_.push_back(common::Value(common::Dictionary{
            {"App", app.bundle}, {"Path", path.string()}, {"Bytes", static_cast<std::int64_t>(png->size())}}));
        TRY(setState(app, std::string(p::kBackground)));
        // The snapshot has been animated away.
        if (auto posted = notify::post(p::kSnapshotRemovedNotification); !posted)
            kShellDaemonLog.error("cannot post the snapshot's removal: %@", posted.error());
        return empty;
    }
    if (request == p::kRestartForLanguage) {
        restarts_.push_back(common::Value(app.bundle));
        app.relaunchOnExit = true;
        app.link.send(common::Value(event(p::kTerminateEvent)));
        return empty;
    }
    if (request == p::kShutDown) {
        shutdowns_.push_back(common::Value(app.bundle));
        TRY(device::Device::shared().requestPowerChange("Shutdown", "requested by " + app.bundle));
        return empty;
    }
    if (request == p::kTerminating) return empty;
    return common::fail(common::PlatformError::Unsupported, "unknown request " + request);
}

common::Result<common::Value> ShellDaemon::control(const std::string& request, const ipc::Message& message) {
    const common::Value& body = message.body();
    const std::string* bundle = body.stringAt("BundleIdentifier");
    if (request == p::kLaunch) {
        if (!bundle) return common::fail(common::PlatformError::Malformed, "no bundle identifier");
        return launch(*bundle);
    }
    if (request == p::kList) return list();
    if (request == p::kFailNextOpens) return scenes_.failNextOpens(body);
    if (request == p::kHoldNextOpen) return scenes_.holdNextOpen();
    if (request == p::kReleaseHeldOpen) return scenes_.releaseHeldOpen();
    if (request == p::kPress) return press(body.int64At("Button").value_or(0), body.int64At("Gesture").value_or(-1));
    App* app = bundle ? appNamed(*bundle) : nullptr;
    if (!app) return common::fail(common::PlatformError::NotFound, "no such app");
    if (request == p::kSetState) {
        const std::string* state = body.stringAt("State");
        if (!state) return common::fail(common::PlatformError::Malformed, "no state");
        TRY(setState(*app, *state));
        return common::Value(common::Dictionary{});
    }
    if (request == p::kRunTest) {
        if (!app->link) return common::fail(common::PlatformError::Invalid, app->bundle + " is not running");
        common::Dictionary e = event(p::kRunTestEvent);
        e["Name"] = body.stringAt("Name") ? *body.stringAt("Name") : "";
        e["Options"] = body.find("Options") ? *body.find("Options") : common::Value(common::Dictionary{});
        app->link.send(common::Value(std::move(e)));
        return common::Value(common::Dictionary{});
    }
    if (request == p::kTerminate) {
        if (app->link) app->link.send(common::Value(event(p::kTerminateEvent)));
        return common::Value(common::Dictionary{});
    }
    return common::fail(common::PlatformError::Unsupported, "unknown request " + request);
}

common::Value ShellDaemon::list() const {
    common::Array apps, listeners, assertions;
    for (const auto& [bundle, app] : apps_)
        apps.push_back(common::Value(common::Dictionary{{"BundleIdentifier", bundle},
                                                        {"State", app.state},
                                                        {"Pid", static_cast<std::int64_t>(app.pid)},
                                                        {"Job", app.label},
                                                        {"Suspended", app.suspended},
                                                        {"BackgroundTasks", app.backgroundTasks}}));
    for (const auto& [token, l] : listeners_)
        listeners.push_back(common::Value(common::Dictionary{
            {"Token", common::Value::uint64(token)}, {"App", l.bundle}, {"Button", l.button}, {"Gesture", l.gesture}}));
    for (const auto& [id, a] : assertions_) {
        common::Dictionary entry = a.description;
        entry["Assertion"] = common::Value::uint64(id);
        assertions.push_back(common::Value(std::move(entry)));
    }
    common::Dictionary state{{"Apps", std::move(apps)},      {"ButtonListeners", std::move(listeners)},
                             {"Assertions", std::move(assertions)}, {"Presses", presses_},
                             {"Tests", tests_},              {"Dismissals", dismissals_},
                             {"Restarts", restarts_},        {"Shutdowns", shutdowns_}};
    scenes_.addToList(state);
    if (orientation_) state["Orientation"] = common::Value(*orientation_);
    if (iconState_) state["IconState"] = common::Value(*iconState_);
    return common::Value(std::move(state));
}

}  // namespace platform::shell
