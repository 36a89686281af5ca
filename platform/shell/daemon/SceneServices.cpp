#include "platform/shell/daemon/SceneServices.h"

#include <chrono>
#include <sstream>

#include "common/log/Log.h"
#include "common/plist/Base64.h"
#include "common/plist/PropertyList.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/bundle/Bundle.h"
#include "common/fs/DeviceRoot.h"
#include "platform/launch/Launch.h"
#include "platform/shell/AppScenes.h"
#include "platform/shell/ApplicationStateMonitor.h"
#include "platform/shell/ShellProtocol.h"
#include "platform/shell/ShellSimulator.h"

namespace platform::shell {

namespace {

namespace p = protocol;
const common::Log kSceneLog{"com.tamsor.platform.shell", "scenes"};
constexpr std::string_view kSceneJobPrefix = "com.tamsor.platform.shell.scene.";
constexpr std::string_view kTerminationAssertionsFeed = "shell-termination-assertions";

common::Error openError(OpenApplicationError code, std::string description) {
    return common::Error(std::string(kOpenApplicationErrorDomain), static_cast<std::int64_t>(code), std::move(description));
}

// The launcher's pid of a job, from its control listing; none while it has none.
std::optional<pid_t> jobPid(const std::string& label) {
    auto listed = launch::runControlCommand("list", {});
    if (!listed || listed->status != 0) return std::nullopt;
    std::istringstream lines(listed->output);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos || !line.ends_with("\t" + label)) continue;
        try {
            return static_cast<pid_t>(std::stol(line.substr(0, tab)));
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The executable of a registered app: "<bundle>/<CFBundleExecutable>", one path component.
common::Result<std::string> executableOf(const std::string& bundle) {
    auto app = appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(
        bundle, appregistry::Placeholders::Exclude);
    if (!app || !app->bundleURL) return common::Unexpected(openError(OpenApplicationError::NotFound, "no registered app " + bundle));
    auto opened = bundle::Bundle::open(common::fs::hostPath(*app->bundleURL));
    const std::string* name = opened ? opened->string(bundle::kExecutableKey) : nullptr;
    if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..")
        return common::Unexpected(openError(OpenApplicationError::NotFound, bundle + " names no executable"));
    return *app->bundleURL + "/" + *name;
}

// The actions of an open's options and their answer tokens ("" for one expecting none).
std::vector<std::pair<common::Dictionary, std::string>> actionsOf(const common::Value& options) {
    std::vector<std::pair<common::Dictionary, std::string>> out;
    const common::Array* settings = options.arrayAt(kOpenApplicationOptionKeyActions);
    if (!settings) return out;
    const common::Array* tokens = options.arrayAt(p::kOpenActionTokensOption);
    for (std::size_t i = 0; i < settings->size(); ++i) {
        const common::Dictionary* action = (*settings)[i].dictionary();
        const std::string* token = tokens && i < tokens->size() ? (*tokens)[i].string() : nullptr;
        out.emplace_back(action ? *action : common::Dictionary{}, token ? *token : std::string());
    }
    return out;
}

common::Value answerOf(const common::Result<common::Value>& result) {
    return result ? *result : common::Value(common::Dictionary{{std::string(p::kErrorKey), result.error().toValue()}});
}

void replyTo(const ipc::Message& message, const common::Result<common::Value>& result) {
    auto reply = message.createReply();
    if (!reply) return;
    reply->body() = answerOf(result);
    std::move(*reply).send();
}

}  // namespace

SceneServices::SceneServices(Queue queue) : queue_(queue), checker_(std::move(queue)) {}

void SceneServices::start() {
    // Only assertions taken from now on end apps this shell opens; those still held keep their
    // apps from opening.
    if (auto earlier = simfeed::records(kTerminationAssertionsFeed))
        for (const auto& record : *earlier) {
            const std::string* id = record.stringAt("Id");
            if (!id) continue;
            if (record.stringAt("Event") && *record.stringAt("Event") == "acquired" && record.stringAt("Bundle"))
                heldTerminations_.emplace(*id, *record.stringAt("Bundle"));
            else
                heldTerminations_.erase(*id);
            seenTerminationAssertions_.insert(*id);
        }
    auto watched = simfeed::FeedWatcher::watch(kTerminationAssertionsFeed, queue_,
                                               [this](const common::Value& record) { terminationAssertionRecorded(record); });
    if (watched)
        terminationAssertions_ = std::move(*watched);
    else
        kSceneLog.error("cannot follow the termination assertions: %@", watched.error());
}

bool SceneServices::handles(const std::string& request) const {
    return request == p::kOpenApplication || request == p::kTerminateApplication || request == p::kApplicationState ||
           request == p::kAcquireTerminationAssertion ||
           request == p::kTakeSystemAssertion || request == p::kReleaseSystemAssertion || request == p::kNavigateToClock;
}

common::Result<common::Value> SceneServices::handle(const std::string& request, const common::Value& body,
                                                    const ipc::Peer& peer) {
    checker_.assertCurrent();
    if (peer.uid() != 0 && !peer.hasEntitlement(kSceneServicesEntitlement)) {
        kSceneLog.notice("refused %{public}s from pid %d", request, peer.pid());
        return common::fail(common::PlatformError::NotEntitled, request + " needs " + std::string(kSceneServicesEntitlement));
    }
    // Assertions taken just before this request count before it is answered.
    catchUpTerminationAssertions();
    if (request == p::kAcquireTerminationAssertion) return common::Value(common::Dictionary{});
    const std::string* bundle = body.stringAt("BundleIdentifier");
    if (request == p::kOpenApplication || request == p::kTerminateApplication || request == p::kApplicationState)
        if (!bundle) return common::fail(common::PlatformError::Malformed, "no bundle identifier");
    if (request == p::kOpenApplication) {
        const common::Dictionary* options = body.dictionaryAt("Options");
        return open(*bundle, options ? *options : common::Dictionary{});
    }
    if (request == p::kTerminateApplication) return terminate(*bundle, body);
    if (request == p::kApplicationState) {
        auto found = apps_.find(*bundle);
        const bool running = found != apps_.end() && found->second.running;
        const std::int64_t state = !running ? kStateTerminated
                                   : found->second.suspended ? kStateBackgroundRunning
                                                             : kStateForegroundRunning;
        return common::Value(common::Dictionary{{"State", state}});
    }
    if (request == p::kTakeSystemAssertion) {
        const std::uint64_t id = nextAssertion_++;
        common::Dictionary entry = body.dictionary() ? *body.dictionary() : common::Dictionary{};
        entry.erase(std::string(p::kRequestKey));
        entry["Assertion"] = common::Value::uint64(id);
        entry["Held"] = true;
        entry["Pid"] = static_cast<std::int64_t>(peer.pid());
        assertions_[id] = std::move(entry);
        kSceneLog.log("assertion %llu taken by pid %d", static_cast<unsigned long long>(id), peer.pid());
        return common::Value(common::Dictionary{{"Assertion", common::Value::uint64(id)}});
    }
    if (request == p::kReleaseSystemAssertion) {
        if (auto found = assertions_.find(body.uint64At("Assertion").value_or(0)); found != assertions_.end())
            found->second["Held"] = false;
        return common::Value(common::Dictionary{});
    }
    // NavigateToClock.
    clockNavigations_.push_back(common::Value(common::Dictionary{{"Animated", body.boolAt("Animated").value_or(false)},
                                                                 {"Pid", static_cast<std::int64_t>(peer.pid())}}));
    return common::Value(common::Dictionary{});
}

common::Result<common::Value> SceneServices::failNextOpens(const common::Value& body) {
    failCode_ = body.int64At("Code");
    failCount_ = body.int64At("Count").value_or(1);
    return common::Value(common::Dictionary{});
}

common::Result<common::Value> SceneServices::holdNextOpen() {
    holdNextOpen_ = true;
    return common::Value(common::Dictionary{});
}

common::Result<common::Value> SceneServices::releaseHeldOpen() {
    holdNextOpen_ = false;
    if (!heldOpen_) return common::fail(common::PlatformError::NotFound, "no open answer is held");
    kSceneLog.log("answering the held open of %{public}s", heldOpen_->bundle);
    std::move(heldOpen_->reply).send();
    heldOpen_.reset();
    return common::Value(common::Dictionary{});
}

bool SceneServices::holdsAnswer(const ipc::Message& message, const common::Result<common::Value>& result) {
    checker_.assertCurrent();
    if (!holdNextOpen_ || heldOpen_) return false;
    auto reply = message.createReply();
    if (!reply) return false;
    holdNextOpen_ = false;
    reply->body() = answerOf(result);
    const std::string* bundle = message.body().stringAt("BundleIdentifier");
    heldOpen_.emplace(HeldOpen{bundle ? *bundle : std::string(), std::move(*reply)});
    kSceneLog.log("holding the answer to the open of %{public}s", heldOpen_->bundle);
    return true;
}

common::Result<common::Value> SceneServices::open(const std::string& bundle, const common::Dictionary& options) {
    common::Dictionary record{{"BundleIdentifier", bundle}, {"Options", options}};
    if (failCode_ && failCount_ > 0) {
        --failCount_;
        record["Error"] = *failCode_;
        opened_.push_back(common::Value(std::move(record)));
        return common::Unexpected(openError(static_cast<OpenApplicationError>(*failCode_), "scripted failure"));
    }
    for (const auto& [id, held] : heldTerminations_)
        if (held == bundle) {
            record["Error"] = static_cast<std::int64_t>(OpenApplicationError::Busy);
            opened_.push_back(common::Value(std::move(record)));
            return common::Unexpected(openError(OpenApplicationError::Busy, bundle + " is held terminated"));
        }
    TRY_ASSIGN(std::string executable, executableOf(bundle));
    const common::Value optionsValue(options);
    const common::Value* debugging = optionsValue.find(kOpenApplicationOptionKeyDebuggingOptions);
    const bool suspended = optionsValue.boolAt(kOpenApplicationOptionKeyActivateSuspended).value_or(false);
    SceneApp& app = apps_[bundle];
    if (app.running) {
        // The running app gets the actions on its listening connection, or once it listens.
        auto actions = actionsOf(optionsValue);
        std::vector<std::string> tokens;
        for (auto& action : actions) {
            tokens.push_back(action.second);
            app.waitingActions.push_back(std::move(action));
        }
        actions_.opened(app.label, tokens);
        deliverActions(app);
        record["AlreadyRunning"] = true;
        record["ActionsSent"] = static_cast<std::int64_t>(tokens.size());
        opened_.push_back(common::Value(std::move(record)));
        return common::Value(common::Dictionary{});
    }
    launch::JobSubmission job;
    job.label = std::string(kSceneJobPrefix) + bundle + "." + std::to_string(++launches_);
    job.programArguments = {executable};
    if (debugging)
        if (const common::Array* arguments = debugging->arrayAt(kDebugOptionKeyArguments))
            for (const auto& argument : *arguments)
                if (argument.string()) job.programArguments.push_back(*argument.string());
    if (debugging)
        if (const common::Dictionary* environment = debugging->dictionaryAt(kDebugOptionKeyEnvironment))
            for (const auto& [key, value] : *environment)
                if (value.string()) job.environment[key] = *value.string();
    job.environment[p::kAppVariable] = bundle;
    if (const common::Value* actions = optionsValue.find(kOpenApplicationOptionKeyActions))
        if (auto encoded = common::plist::writeBinary(*actions))
            job.environment[kOpenActionsVariable] = common::plist::base64Encode(*encoded);
    std::vector<std::string> tokens;
    if (const common::Array* listed = optionsValue.arrayAt(p::kOpenActionTokensOption))
        for (const auto& token : *listed) tokens.push_back(token.string() ? *token.string() : std::string());
    if (!tokens.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < tokens.size(); ++i) joined += (i ? "," : "") + tokens[i];
        job.environment[kOpenActionTokensVariable] = joined;
    }
    job.userName = "mobile";
    job.runAtLoad = true;
    if (auto submitted = launch::submitJob(job); !submitted) {
        record["Error"] = submitted.error().toValue();
        opened_.push_back(common::Value(std::move(record)));
        return common::Unexpected(submitted.error().context("opening " + bundle));
    }
    actions_.opened(job.label, tokens);
    app.label = job.label;
    app.running = true;
    app.suspended = suspended;
    app.pid = 0;
    app.listenerNumber.reset();
    app.listener = ipc::Connection();
    app.waitingActions.clear();
    record["Job"] = job.label;
    record["Executable"] = executable;
    opened_.push_back(common::Value(std::move(record)));
    kSceneLog.log("opened %{public}s as %{public}s", bundle, job.label);
    findPid(bundle, job.label, 200);
    return common::Value(common::Dictionary{});
}

void SceneServices::findPid(const std::string& bundle, const std::string& label, int triesLeft) {
    auto found = apps_.find(bundle);
    if (found == apps_.end() || found->second.label != label || !found->second.running) return;
    auto pid = jobPid(label);
    if (!pid || *pid <= 0) {
        // The launcher starts the job a moment after taking it.
        if (triesLeft > 0)
            queue_.after(std::chrono::milliseconds(10), [this, bundle, label, triesLeft] { findPid(bundle, label, triesLeft - 1); });
        else
            ended(bundle, label);
        return;
    }
    SceneApp& app = found->second;
    app.pid = *pid;
    app.exit = Source::processExit(*pid, queue_);
    app.exit.setEventHandler([this, bundle, label] { ended(bundle, label); });
    app.exit.activate();
    (void)ShellSimulator::setApplicationInfo(*pid, bundle);
    report(bundle, app, app.suspended ? kStateBackgroundRunning : kStateForegroundRunning);
}

void SceneServices::ended(const std::string& bundle, const std::string& label) {
    auto found = apps_.find(bundle);
    if (found == apps_.end() || found->second.label != label || !found->second.running) return;
    SceneApp& app = found->second;
    app.running = false;
    if (app.exit) app.exit.cancel();
    app.listenerNumber.reset();
    app.listener = ipc::Connection();
    app.waitingActions.clear();  // their waits fail below
    actions_.ended(label);
    kSceneLog.log("%{public}s ended (pid %d)", bundle, app.pid);
    report(bundle, app, kStateTerminated);
}

void SceneServices::listenForActions(std::uint64_t number, const ipc::Message& message) {
    checker_.assertCurrent();
    // The listener is who the launcher says runs the opened app's job.
    const pid_t pid = message.peer().pid();
    auto job = launch::managedJobOf(pid);
    SceneApp* listening = nullptr;
    if (job && *job)
        for (auto& [bundle, app] : apps_)
            if (app.running && app.label == **job) listening = &app;
    if (!listening) {
        kSceneLog.notice("refused an action listener from pid %d", pid);
        return replyTo(message, common::fail(common::PlatformError::NotEntitled, "the process runs no app the shell opened"));
    }
    listening->listenerNumber = number;
    listening->listener = message.connection();
    replyTo(message, common::Value(common::Dictionary{}));
    deliverActions(*listening);
}

void SceneServices::disconnected(std::uint64_t number) {
    checker_.assertCurrent();
    for (auto& [bundle, app] : apps_)
        if (app.listenerNumber == number) {
            app.listenerNumber.reset();
            app.listener = ipc::Connection();
        }
}

void SceneServices::deliverActions(SceneApp& app) {
    if (!app.listener) return;
    for (auto& [settings, token] : app.waitingActions)
        app.listener.send(common::Value(common::Dictionary{{std::string(p::kEventKey), std::string(p::kActionEvent)},
                                                           {"Settings", std::move(settings)},
                                                           {"Token", token}}));
    app.waitingActions.clear();
}

void SceneServices::report(const std::string& bundle, const SceneApp& app, std::int64_t state) {
    ApplicationStateChange change;
    change.pid = app.pid;
    change.displayId = bundle;
    change.state = state;
    if (auto reported = ShellSimulator::reportApplicationState(change); !reported)
        kSceneLog.error("cannot report the state of %{public}s: %@", bundle, reported.error());
}

common::Result<common::Value> SceneServices::terminate(const std::string& bundle, const common::Value& body) {
    common::Dictionary record{{"BundleIdentifier", bundle},
                              {"Reason", body.int64At("Reason").value_or(0)},
                              {"Report", body.boolAt("Report").value_or(false)},
                              {"Description", body.stringAt("Description") ? *body.stringAt("Description") : std::string()}};
    auto found = apps_.find(bundle);
    const bool running = found != apps_.end() && found->second.running;
    record["WasRunning"] = running;
    terminated_.push_back(common::Value(std::move(record)));
    if (running) end(bundle);
    return common::Value(common::Dictionary{});
}

void SceneServices::end(const std::string& bundle) {
    auto found = apps_.find(bundle);
    if (found == apps_.end() || !found->second.running) return;
    auto killed = launch::runControlCommand("kill", {found->second.label, "15"});
    if (!killed || killed->status != 0) kSceneLog.error("cannot end %{public}s", bundle);
    // Counted as ended now, so that an open right after starts a new process.
    ended(bundle, found->second.label);
}

void SceneServices::catchUpTerminationAssertions() {
    auto records = simfeed::records(kTerminationAssertionsFeed);
    if (!records) return;
    for (const auto& record : *records) terminationAssertionRecorded(record);
}

void SceneServices::terminationAssertionRecorded(const common::Value& record) {
    const std::string* event = record.stringAt("Event");
    const std::string* id = record.stringAt("Id");
    const std::string* bundle = record.stringAt("Bundle");
    if (!event || !id || !bundle) return;
    if (*event != "acquired") {
        if (*event != "refused") heldTerminations_.erase(*id);
        return;
    }
    if (!seenTerminationAssertions_.insert(*id).second) return;
    heldTerminations_.emplace(*id, *bundle);
    auto found = apps_.find(*bundle);
    if (found == apps_.end() || !found->second.running) return;
    kSceneLog.log("ending %{public}s under a termination assertion", *bundle);
    end(*bundle);
}

void SceneServices::addToList(common::Dictionary& state) const {
    common::Array apps, assertions;
    for (const auto& [bundle, app] : apps_)
        apps.push_back(common::Value(common::Dictionary{{"BundleIdentifier", bundle},
                                                        {"Running", app.running},
                                                        {"Pid", static_cast<std::int64_t>(app.pid)},
                                                        {"Job", app.label}}));
    for (const auto& [id, entry] : assertions_) assertions.push_back(common::Value(entry));
    state["SceneApps"] = std::move(apps);
    state["Opened"] = opened_;
    state["Terminated"] = terminated_;
    state["SystemAssertions"] = std::move(assertions);
    state["ClockNavigations"] = clockNavigations_;
    if (heldOpen_) state["HeldOpen"] = heldOpen_->bundle;
}

}  // namespace platform::shell
