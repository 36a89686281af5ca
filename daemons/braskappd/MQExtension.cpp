/*
 * Keeps one shared record per app identifier, made on first request. State is split over three
 * kinds of queue: a process-wide serial one for the registry, a second serial one for the
 * notification client identifiers of all records, and a concurrent one per record for its
 * connection, pid, background-task value and launch settings. Losing the connection also resets
 * the pid, and a pid change posts a notification from the main queue. The background-task value is
 * loaded from marker files when a record is made and written back when it changes.
 */
#include "daemons/braskappd/MQExtension.h"

#include <map>

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "daemons/braskappd/MQLog.h"
#include "daemons/braskappd/MQUtils.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/notify/Notify.h"

namespace braskappd {

namespace {

// Allocated once and never freed, so it stays usable while static objects are destroyed at exit.
const platform::Queue& extensionsQueue() {
    static const auto* queue = new platform::Queue(platform::Queue::serial("com.tamsor.wristel.extension.extensionsQueue"));
    return *queue;
}

// On extensionsQueue().
std::map<std::string, std::shared_ptr<MQExtension>>& registry() {
    static auto* records = new std::map<std::string, std::shared_ptr<MQExtension>>();
    return *records;
}

// One queue serves every record although each has its own identifier set, so these calls wait for
// each other across apps.
const platform::Queue& notificationClientQueue() {
    static const auto* queue =
        new platform::Queue(platform::Queue::serial("com.tamsor.wristel.extension.activeClientIdentifiersQueue"));
    return *queue;
}

// A marker is named after the app: one path component, nothing that leaves the folder.
bool isMarkerName(const std::string& identifier) {
    // "com.example.app" passes; "a/b" is refused because the slash would add a path component, and
    // an embedded NUL because system calls would end the path there.
    return !identifier.empty() && identifier != "." && identifier != ".." && identifier.find('/') == std::string::npos &&
           identifier.find('\0') == std::string::npos;
}

// The suffix carries the answer: "com.example.app" with ".y" names the file "com.example.app.y".
std::filesystem::path markerPath(const std::string& folder, const std::string& identifier, const char* suffix) {
    return common::fs::hostPath(folder + "/" + identifier + suffix);
}

}  // namespace

std::optional<std::string> MQExtension::handlesBackgroundTasksCacheDirectory() {
    // Worked out once per process. A missing user or a folder that cannot be made is remembered
    // too, so caching then stays off until the daemon restarts.
    static const std::optional<std::string> folder = []() -> std::optional<std::string> {
        auto user = common::fs::currentUser();
        if (!user) return std::nullopt;
        const std::string path = common::fs::temporaryDirectoryOf(*user) + "/com.tamsor.wristel.handlesbgtcache";
        if (auto made = common::fs::makePath(path, 0700); !made) {
            MQ_LOG_ERROR(kMQDefaultLog, "failed to create directory at %{public}@, error: %{public}@", path, made.error());
            return std::nullopt;
        }
        return path;
    }();
    return folder;
}

// Records still held by callers live on, but the next lookup makes a new one.
void MQExtension::resetForTesting() {
    extensionsQueue().sync([] { registry().clear(); });
}

std::shared_ptr<MQExtension> MQExtension::extensionWithAppIdentifier(const std::string& appIdentifier, bool create) {
    // Search and creation share one block on the serial queue, so two simultaneous callers cannot
    // make two records for the same app.
    return extensionsQueue().syncValue([&]() -> std::shared_ptr<MQExtension> {
        if (auto found = registry().find(appIdentifier); found != registry().end()) return found->second;
        if (!create) return nullptr;
        auto app = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(appIdentifier);
        std::optional<platform::appregistry::PluginProxy> extension;
        if (app) {
            if (const auto* plugin = mqUtils_wristelExtensionOfApp(*app)) extension = *plugin;
            // The unit-test app may lack an extension; it then serves as its own, with the app's
            // identifier and bundle URL.
            if (!extension && appIdentifier == kMQUnitTestsAppIdentifier)
                extension = platform::appregistry::PluginProxy{app->bundleIdentifier, std::string(kMQWristelPluginProtocol),
                                                               app->bundleURL, {}};
        }
        // Nothing is stored on failure, so a later call looks the app up again.
        if (!app || !extension || extension->bundleIdentifier.empty()) {
            MQ_LOG_ERROR(kMQDefaultLog, "Failed to find extension %{public}@ with app %{public}@",
                         extension ? extension->bundleIdentifier : std::string(), appIdentifier);
            return nullptr;
        }
        // The constructor runs inside the registry's block. It must not look up a record itself,
        // since a nested sync on this queue would deadlock.
        auto record = std::make_shared<MQExtension>(*app, *extension);
        registry()[appIdentifier] = record;
        return record;
    });
}

// Members are set without the queue because no other thread can hold the record yet.
MQExtension::MQExtension(const platform::appregistry::ApplicationProxy& app, const platform::appregistry::PluginProxy& extension)
    : serverIdentifier_(app.bundleIdentifier), extensionIdentifier_(extension.bundleIdentifier),
      pluginURL_(extension.bundleURL),
      extensionQueue_(platform::Queue::concurrent("com.tamsor.wristel.extension." + extension.bundleIdentifier)) {
    MQ_LOG(kMQDefaultLog, "Initializing for %{public}@ / %{public}@", serverIdentifier_, extensionIdentifier_);
    if (auto folder = handlesBackgroundTasksCacheDirectory(); folder && isMarkerName(serverIdentifier_)) {
        std::error_code error;
        // The error-code overload does not throw; a failed check counts as a missing marker. With
        // neither marker the value stays -1, and ".y" wins if both exist.
        if (std::filesystem::exists(markerPath(*folder, serverIdentifier_, ".y"), error))
            handlesBackgroundTasks_ = 1;
        else if (std::filesystem::exists(markerPath(*folder, serverIdentifier_, ".n"), error))
            handlesBackgroundTasks_ = 0;
    }
    if (pluginURL_) {
        // An unreadable Info.plist or a missing list leaves the flag false, and an entry that is
        // not a string compares as empty text.
        auto info = common::plist::readFile(common::fs::hostPath(*pluginURL_ + "/Info.plist"));
        if (info)
            if (const common::Array* modes = info->arrayAt("WKBackgroundModes"))
                for (const auto& mode : *modes)
                    if (mode.stringOr("") == "workout-processing") hasBGWorkoutProcessingInfoPlistEntry_ = true;
    }
}

void MQExtension::setHasActiveAppConnectionWithPid(pid_t pid) {
    // The barrier keeps readers out until both the flag and the pid are set.
    extensionQueue_.barrierSync([&] {
        MQ_LOG(kMQExtensionLoadingLog, "setting _hasActiveAppConnection = YES with pid %d for %{public}@", pid, extensionIdentifier_);
        hasActiveAppConnection_ = true;
        setLastKnownPIDOnQueue(pid);
    });
}

void MQExtension::setDoesNotHaveActiveAppConnection() {
    extensionQueue_.barrierSync([&] { setDoesNotHaveActiveAppConnectionOnQueue(); });
}

// Must run inside a barrier on extensionQueue_. It takes none itself, because callers already hold
// one and a nested barrierSync would deadlock.
void MQExtension::setDoesNotHaveActiveAppConnectionOnQueue() {
    MQ_LOG(kMQExtensionLoadingLog, "setting _hasActiveAppConnection = NO for %{public}@", extensionIdentifier_);
    hasActiveAppConnection_ = false;
    setLastKnownPIDOnQueue(-1);
}

MQExtension::~MQExtension() {
    if (clientConnection_) clientConnection_->invalidate();
}

// A live earlier connection causes only a log line; the replacement goes ahead. A new connection
// does not touch the active flag or pid, which setHasActiveAppConnectionWithPid sets.
void MQExtension::setClientConnection(std::optional<platform::ipc::ProxyConnection> connection) {
    extensionQueue_.barrierSync([&] {
        if (connection && clientConnection_) {
            const auto peer = clientConnection_->connection().peer();
            if (peer && peer->pid() > 0)
                MQ_LOG_ERROR(kMQDefaultLog, "moving from a presently valid connection for %{public}@? this shouldn't happen",
                             serverIdentifier_);
        }
        clientConnection_ = std::move(connection);
        if (!clientConnection_) setDoesNotHaveActiveAppConnectionOnQueue();
    });
}

std::optional<platform::ipc::ProxyConnection> MQExtension::clientConnection() {
    return extensionQueue_.syncValue([&] { return clientConnection_; });
}

bool MQExtension::isClientConnection(const platform::ipc::Connection& connection) {
    return extensionQueue_.syncValue([&] { return clientConnection_ && clientConnection_->connection() == connection; });
}

// An interruption is only logged: connection, flag and pid stay as they are until invalidation.
void MQExtension::clientConnectionInterrupted(const platform::ipc::Connection& connection) {
    if (isClientConnection(connection)) MQ_LOG(kMQExtensionLoadingLog, "INTERRUPTED %{public}@", extensionIdentifier_);
}

void MQExtension::clientConnectionInvalidated(const platform::ipc::Connection& connection) {
    // A connection already replaced by a newer one leaves the newer one's state alone.
    if (!isClientConnection(connection)) return;
    MQ_LOG(kMQExtensionLoadingLog, "connection between braskappd and %{public}@ invalidated", extensionIdentifier_);
    extensionQueue_.barrierSync([&] {
        // Tested again under the barrier, since another thread may have set a newer connection
        // after the first test.
        if (!clientConnection_ || !(clientConnection_->connection() == connection)) return;
        clientConnection_.reset();
        setDoesNotHaveActiveAppConnectionOnQueue();
    });
}

bool MQExtension::hasActiveAppConnection() {
    return extensionQueue_.syncValue([&] { return hasActiveAppConnection_; });
}

void MQExtension::setLastKnownPID(pid_t pid) {
    extensionQueue_.barrierSync([&] { setLastKnownPIDOnQueue(pid); });
}

void MQExtension::setLastKnownPIDOnQueue(pid_t pid) {
    // Repeating the same pid posts nothing. A fresh record holds -1, so clearing it again is
    // silent as well.
    if (pid == lastKnownPID_) return;
    lastKnownPID_ = pid;
    // Queued on the main queue so that the barrier does not wait for the post.
    platform::Queue::main().async([] { (void)platform::notify::post(kMQRunningAppsDidChangeNotification); });
}

pid_t MQExtension::lastKnownPID() {
    return extensionQueue_.syncValue([&] { return lastKnownPID_; });
}

std::int32_t MQExtension::handlesBackgroundTasks() {
    return extensionQueue_.syncValue([&] { return handlesBackgroundTasks_; });
}

void MQExtension::setHandlesBackgroundTasks(std::int32_t value) {
    const std::int32_t old = extensionQueue_.syncValue([&] { return handlesBackgroundTasks_; });
    extensionQueue_.barrierSync([&] { handlesBackgroundTasks_ = value; });
    // Marker files are written after the barrier has ended, so readers of the record do not wait
    // for the disk; an unchanged value touches no file.
    if (old == value) return;
    MQ_LOG(kMQExtensionLoadingLog, "handlesBackgroundTasks for %{public}@ changed, caching...", serverIdentifier_);
    cacheHandlesBackgroundTasks(value);
}

void MQExtension::cacheHandlesBackgroundTasks(std::int32_t value) {
    auto folder = handlesBackgroundTasksCacheDirectory();
    // Only 0 and 1 have a marker; for -1 the files on disk are left as they are.
    if (!folder || (value != 0 && value != 1)) return;
    if (!isMarkerName(serverIdentifier_)) {
        MQ_LOG_ERROR(kMQExtensionLoadingLog, "not caching for %{public}@: not a file name", serverIdentifier_);
        return;
    }
    // For 1 the ".y" file is written and ".n" removed, for 0 the reverse. The files are empty,
    // since the constructor tests only whether they exist.
    const auto keep = markerPath(*folder, serverIdentifier_, value == 1 ? ".y" : ".n");
    const auto drop = markerPath(*folder, serverIdentifier_, value == 1 ? ".n" : ".y");
    (void)common::fs::writeFileAtomically(keep, common::Bytes{}, 0600);
    std::error_code error;
    // With the error code passed in, a marker that was never there is no failure and nothing is
    // thrown.
    std::filesystem::remove(drop, error);
}

void MQExtension::addActiveNotificationClientIdentifier(const std::string& identifier) {
    notificationClientQueue().sync([&] {
        // A set, not a count: adding an identifier twice still takes a single removal to clear it.
        activeNotificationClientIdentifiers_.insert(identifier);
        MQ_LOG(kMQDefaultLog, "serverIdentifier: %{public}@ clientIdentifier: %{public}@, _activeNotificationClientIdentifiers:%{public}@",
               serverIdentifier_, identifier, common::Value(common::Array(activeNotificationClientIdentifiers_.begin(), activeNotificationClientIdentifiers_.end())));
    });
}

void MQExtension::removeActiveNotificationClientIdentifier(const std::string& identifier) {
    notificationClientQueue().sync([&] {
        activeNotificationClientIdentifiers_.erase(identifier);
        MQ_LOG(kMQDefaultLog, "serverIdentifier: %{public}@ clientIdentifier: %{public}@, _activeNotificationClientIdentifiers:%{public}@",
               serverIdentifier_, identifier, common::Value(common::Array(activeNotificationClientIdentifiers_.begin(), activeNotificationClientIdentifiers_.end())));
    });
}

void MQExtension::removeAllActiveClientIdientifiers() {
    notificationClientQueue().sync([&] {
        activeNotificationClientIdentifiers_.clear();
        MQ_LOG(kMQDefaultLog, "serverIdentifier: %{public}@", serverIdentifier_);
    });
}

bool MQExtension::notificationUIActive() {
    return notificationClientQueue().syncValue([&] { return !activeNotificationClientIdentifiers_.empty(); });
}

// Returns a copy taken on the queue, so later changes do not reach the caller's dictionary.
common::Dictionary MQExtension::launchEnv() {
    return extensionQueue_.syncValue([&] { return launchEnv_; });
}

common::Array MQExtension::launchArgs() {
    return extensionQueue_.syncValue([&] { return launchArgs_; });
}

void MQExtension::setLaunch(common::Dictionary environment, common::Array arguments) {
    // One barrier covers both assignments, so no read runs while only one of them is new.
    extensionQueue_.barrierSync([&] {
        launchEnv_ = std::move(environment);
        launchArgs_ = std::move(arguments);
    });
}

}  // namespace braskappd
