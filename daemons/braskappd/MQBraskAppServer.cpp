#include "daemons/braskappd/MQBraskAppServer.h"

#include <csignal>

#include "common/prefs/Preferences.h"
#include "daemons/braskappd/MQBraskAppManager.h"
#include "daemons/braskappd/MQLog.h"
#include "daemons/braskappd/MQUtils.h"
#include "libs/braskapp/BraskAppProtocols.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/events/LaunchEvents.h"
#include "platform/health/ActiveWorkout.h"

namespace braskappd {

namespace {

constexpr const char* kSettingsChangedNotification = "YCSSettingsChangedNotification";
constexpr const char* kLanguageChangedNotification = "com.tamsor.language.changed";
constexpr const char* kApplicationRegistered = "com.tamsor.AppRegistry.applicationRegistered";
constexpr const char* kApplicationUnregistered = "com.tamsor.AppRegistry.applicationUnregistered";
constexpr const char* kComplicationStoreName = "NativeComplications";

std::weak_ptr<MQBraskAppServer>& sharedServer() {
    static auto* server = new std::weak_ptr<MQBraskAppServer>();
    return *server;
}

void postComplicationVendorsDidChange() { (void)platform::notify::post(kMQComplicationVendorsDidChangeNotification); }

}  // namespace

std::shared_ptr<MQBraskAppServer> MQBraskAppServer::create(MQTransport& transport) {
    std::shared_ptr<MQBraskAppServer> server(new MQBraskAppServer(transport));
    server->init();
    return server;
}

std::shared_ptr<MQBraskAppServer> MQBraskAppServer::sharedAppServer() { return sharedServer().lock(); }

MQBraskAppServer::MQBraskAppServer(MQTransport& transport) : transport_(transport) {}

void MQBraskAppServer::init() {
    MQ_LOG(kMQDefaultLog, "******* MQBraskAppServer, init started");
    MQBraskAppManager::removeAllStateFromDefaultsIfNeeded();
    if (auto prefs = common::prefs::Preferences::forDomain(kMQDaemonDomain)) {
        if (auto count = prefs->copyValue("PendingDataMaxCount"); count && count->asUInt64())
            holdLimits_.maxCount = static_cast<std::size_t>(*count->asUInt64());
        if (auto bytes = prefs->copyValue("PendingDataMaxBytes"); bytes && bytes->asUInt64())
            holdLimits_.maxBytes = static_cast<std::size_t>(*bytes->asUInt64());
    }
    setUpSignalHandlers();
    if (auto listener = platform::ipc::takeListener(braskapp::kAppServiceName))
        applicationListener_ = std::move(*listener);
    else
        MQ_LOG_ERROR(kMQDefaultLog, "cannot serve %{public}@: %@", std::string(braskapp::kAppServiceName), listener.error());
    if (auto listener = platform::ipc::takeListener(braskapp::kAppManagerServiceName))
        applicationManagerListener_ = std::move(*listener);
    else
        MQ_LOG_ERROR(kMQDefaultLog, "cannot serve %{public}@: %@", std::string(braskapp::kAppManagerServiceName), listener.error());
    transport_.setTransportDelegate(shared_from_this());
    MQBraskPlugInManager::sharedPlugInManager().setClient(this);
    setUpEventSources();
    stateQueue_.sync([&] { unlockedSinceBoot_ = true; });
    notifyFirstUnlockStatus(true);
    requestFirstUnlockStatus();
    if (mqUtils_isDemoProgram5())
        MQ_LOG_ERROR(kMQDefaultLog, "Running in F5 demo mode");
    else if (mqUtils_isDemoProgram201())
        MQ_LOG_ERROR(kMQDefaultLog, "Running in F201 demo mode");
    MQ_LOG(kMQDefaultLog, "MQBraskAppServer - init done");
    sharedServer() = shared_from_this();
}

void MQBraskAppServer::run() {
    std::weak_ptr<MQBraskAppServer> weak = weak_from_this();
    if (applicationListener_) {
        applicationListener_.setConnectionHandler(platform::Queue::main(), [weak](platform::ipc::Connection connection) {
            if (auto self = weak.lock()) self->acceptApplicationConnection(std::move(connection));
        });
        applicationListener_.activate();
    }
    if (applicationManagerListener_) {
        applicationManagerListener_.setConnectionHandler(platform::Queue::main(), [weak](platform::ipc::Connection connection) {
            if (auto self = weak.lock()) self->acceptApplicationManagerConnection(std::move(connection));
        });
        applicationManagerListener_.activate();
    }
}

void MQBraskAppServer::setUpSignalHandlers() {
    platform::Source source = platform::Source::signal(SIGUSR2, platform::Queue::main());
    if (!source) {
        MQ_LOG_ERROR(kMQDefaultLog, "*** Could not set up signal handler for %d.", SIGUSR2);
        return;
    }
    std::weak_ptr<MQBraskAppServer> weak = weak_from_this();
    source.setEventHandler([weak] {
        if (auto self = weak.lock()) self->dumpState();
    });
    source.activate();
    signalSources_.push_back(std::move(source));
}

void MQBraskAppServer::dumpState() {
    MQ_LOG(kMQDefaultLog, "======== Brask Daemon braskappd");
    MQ_LOG(kMQDefaultLog, "-------- Installed Applications");
    MQ_LOG(kMQDefaultLog, "%{public}@", common::Value(mqUtils_installedWristelApps()));
    MQ_LOG(kMQDefaultLog, "-------- XPC Connected Applications");
    // Each local connection identifier with the connection it names.
    common::Dictionary connected;
    for (const auto& [identifier, connection] : localConnections_) {
        const auto peer = connection.connection().peer();
        connected[identifier] = "<connection pid " + std::to_string(peer ? peer->pid() : 0) + ">";
    }
    MQ_LOG(kMQDefaultLog, "%{public}@", common::Value(connected));
    MQ_LOG(kMQDefaultLog, "--------");
}

void MQBraskAppServer::setUpEventSources() {
    std::weak_ptr<MQBraskAppServer> weak = weak_from_this();
    if (auto set = platform::events::setEventStreamHandler(platform::events::kNotificationMatchingStream, platform::Queue::main(),
                                                           [](const platform::events::LaunchEvent&) {});
        !set)
        MQ_LOG_ERROR(kMQDefaultLog, "cannot follow %{public}@: %@", std::string(platform::events::kNotificationMatchingStream), set.error());
    if (auto set = platform::events::setEventStreamHandler("com.tamsor.notebroadd.matching", platform::Queue::main(),
                                                           [weak](const platform::events::LaunchEvent& event) {
                                                               if (auto self = weak.lock()) self->handleApplicationsChanged(event.payload());
                                                           });
        !set)
        MQ_LOG_ERROR(kMQDefaultLog, "cannot follow the app registry's events: %@", set.error());

    auto observe = [this](const char* name, const char* why) {
        auto registered = platform::notify::registerHandler(name, platform::Queue::main(), [why] {
            postComplicationVendorsDidChange();
            MQ_LOG(kMQDefaultLog, "%{public}@ posted MQComplicationVendorsDidChangeNotification due to %{public}@", std::string(kComplicationStoreName),
                   std::string(why));
        });
        if (registered)
            registrations_.push_back(std::move(*registered));
        else
            MQ_LOG_ERROR(kMQDefaultLog, "cannot observe %{public}@: %@", std::string(name), registered.error());
    };
    observe(kSettingsChangedNotification, "settings change");
    observe(kLanguageChangedNotification, "language change");

    auto workout = platform::notify::registerHandler(platform::health::kActiveWorkoutServersDidChangeNotification, queue_, [weak] {
        if (auto self = weak.lock()) self->activeWorkoutStatusDidChange();
    });
    if (workout)
        registrations_.push_back(std::move(*workout));
    else
        MQ_LOG_ERROR(kMQDefaultLog, "cannot observe the active workout: %@", workout.error());
}

void MQBraskAppServer::handleApplicationsChanged(const common::Value& event) {
    const std::string* name = event.stringAt(platform::events::kEventNameKey);
    if (!name || (*name != kApplicationRegistered && *name != kApplicationUnregistered)) return;
    std::optional<common::Array> identifiers;
    bool isPlaceholder = false;
    const common::Value* userInfo = event.find("UserInfo");
    if (!userInfo) {
        MQ_LOG(kMQDefaultLog, "Didn't get any user info from applicationRegistered");
    } else if (!userInfo->isDictionary()) {
        MQ_LOG(kMQDefaultLog, "User info was not a dictionary for applicationRegistered");
    } else {
        if (const common::Array* ids = userInfo->arrayAt("bundleIDs")) identifiers = *ids;
        isPlaceholder = userInfo->flagAt("isPlaceholder").value_or(false);
    }
    if (!isPlaceholder) {
        if (*name == kApplicationRegistered)
            MQBraskAppManager::sharedInstance().applicationsWithBundlefIDsWereInstalled(identifiers);
        else
            MQBraskAppManager::sharedInstance().applicationsWithBundlefIDsWereUninstalled(identifiers);
    }
    postComplicationVendorsDidChange();
    MQ_LOG(kMQDefaultLog, "%{public}@ posted MQComplicationVendorsDidChangeNotification due to the set of installed applications changing",
           std::string(kComplicationStoreName));
}

void MQBraskAppServer::uiActiveStateDidChange(const std::string& bundleIdentifier, std::uint64_t stateType) {
    std::vector<std::string> names = observersQueue_.syncValue([&] {
        std::vector<std::string> matching;
        for (const auto& [name, entry] : observers_)
            if ((entry.interestedStateTypes & stateType) && entry.appBundleIDs.contains(bundleIdentifier)) matching.push_back(name);
        return matching;
    });
    common::Array posted(names.begin(), names.end());
    MQ_LOG(kMQExtensionLoadingLog, "%{public}@ changed. Posting notifs %{public}@", bundleIdentifier, common::Value(posted));
    for (const auto& name : names) (void)platform::notify::post(name);
}

void MQBraskAppServer::activeWorkoutStatusDidChange() {
    MQ_LOG(kMQDefaultLog, "active workout servers changed");
    auto owner = platform::health::activeWorkoutApplicationIdentifier();
    std::optional<std::string> identifier = owner ? *owner : std::nullopt;
    std::weak_ptr<MQBraskAppServer> weak = weak_from_this();
    platform::Queue::main().async([weak, identifier] {
        if (auto self = weak.lock()) self->workoutOwnerAnswered(identifier);
    });
}

void MQBraskAppServer::workoutOwnerAnswered(std::optional<std::string> owner) {
    MQ_LOG(kMQDefaultLog, "appIdentifier is %{public}@, _currentWKWorkoutAppBundleID is %{public}@", owner.value_or("(null)"),
           currentWKWorkoutAppBundleID_.value_or("(null)"));
    if (owner == currentWKWorkoutAppBundleID_) return;
    auto previous = std::exchange(currentWKWorkoutAppBundleID_, owner);
    auto& plugins = MQBraskPlugInManager::sharedPlugInManager();
    if (previous) {
        plugins.appActiveWorkoutStatusDidChange(*previous, false);
        uiActiveStateDidChange(*previous, kMQUIActiveStateTypeBackground);
    }
    if (owner) {
        plugins.appActiveWorkoutStatusDidChange(*owner, true);
        uiActiveStateDidChange(*owner, kMQUIActiveStateTypeBackground);
    }
}

}  // namespace braskappd
