// The app service's connections: admission, the per-connection proxy, registration of the app
// connections, delivery to them and the holds for apps not yet connected, fan-outs, and the
// app processes' calls (each server identifier checked against the caller's bundle).

#include <chrono>

#include "daemons/braskappd/MQBraskAppManager.h"
#include "daemons/braskappd/MQBraskAppServer.h"
#include "daemons/braskappd/MQBraskAppServerProxy.h"
#include "daemons/braskappd/MQDaemonManager.h"
#include "daemons/braskappd/MQExtension.h"
#include "daemons/braskappd/MQLog.h"
#include "daemons/braskappd/MQUtils.h"
#include "libs/braskapp/BraskAppProtocols.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/pass/PassLibrary.h"

namespace braskappd {

namespace {

// The process states a native app's monitor hears; bit 0: the process ended.
constexpr std::int64_t kMQNativeAppStateMask = 0x29;

// An index past the end gives an empty string, as does, through stringOr, a value that holds no
// string. Callers can therefore read an app's arguments by position without first checking how
// many were sent.
std::string text(const common::Array& arguments, std::size_t index) {
    return index < arguments.size() ? std::string(arguments[index].stringOr("")) : std::string();
}

// Two conditions must hold: the registry lookup has to give a result, and that result has to
// contain a device. A lookup that fails therefore counts as not paired, and the connection is
// refused.
bool isPaired() {
    auto device = platform::companion::PairedDeviceRegistry::shared().activePairedDevice();
    return device && device->has_value();
}

}  // namespace

// Builds the key shared by localConnections_ and pendingDatasForDroppedConnections_: server "app"
// and client "c1" give "app:c1". Registration, removal, delivery and holds must all build it here,
// or a hold would not be found when its client connects.
std::string MQBraskAppServer::localConnectionIdentifier(const std::string& serverIdentifier, const std::string& clientIdentifier) {
    return serverIdentifier + ":" + clientIdentifier;
}

// Cuts at the first colon. Without a colon, find gives npos and substr returns the whole string,
// so a bare server identifier maps to itself.
std::string MQBraskAppServer::serverIdentifierForLocalConnectionIdentifier(const std::string& identifier) {
    return identifier.substr(0, identifier.find(':'));
}

// Cuts at the last colon and gives an empty string when there is none. Together with the
// first-colon cut above, a key splits back into its two parts as long as neither contains a colon:
// "app:c1" gives "app" and "c1", but "a:b:c" gives "a" and "c".
std::string MQBraskAppServer::clientIdentifierForLocalConnectionIdentifier(const std::string& identifier) {
    const auto colon = identifier.rfind(':');
    return colon == std::string::npos ? std::string() : identifier.substr(colon + 1);
}

// Prepares a new app connection but does not yet register it for delivery. The connection is filed
// under a random uuid in appServerProxies_ and enters localConnections_ later, once the process
// has named its server identifier through receiveServerIdentifier.
void MQBraskAppServer::acceptApplicationConnection(platform::ipc::Connection connection) {
    // A connection without a peer goes on with a default Peer, so the bundle lookup and the log
    // lines need no separate case.
    const platform::ipc::Peer peer = connection.peer().value_or(platform::ipc::Peer());
    auto bundle = platform::shell::bundleForPeer(peer);
    MQ_LOG_DEBUG(kMQDefaultLog, "connection from pid %d, executable %{public}@, bundle %{public}@", peer.pid(),
                 peer.executable().value_or("(none)"), bundle ? bundle->bundleIdentifier : std::string("(none)"));
    // Demo mode skips the pairing test. Otherwise the connection is cancelled before a proxy or
    // handler exists, so there is nothing to undo on this path.
    if (!mqUtils_isDemoModeEnabled() && !isPaired()) {
        MQ_LOG_ERROR(kMQDefaultLog, "Got connection request on applicationListener from %{public}@ with pid %d before we were paired. Refusing",
                     bundle ? bundle->bundleIdentifier : std::string("(unknown)"), peer.pid());
        connection.cancel();
        return;
    }
    // A serial queue of its own keeps one app's calls in order while different apps run side by
    // side. That is why appServerCall may not touch main-queue state directly and why
    // appServerProxies_ has its own queue.
    connection.setTargetQueue(platform::Queue::serial("com.tamsor.braskappd.appConnection"));
    platform::ipc::ProxyConnection proxyConnection(connection);
    // The bundle is moved into the proxy here and must not be read from the local variable
    // afterwards. The proxy keeps peer and bundle together because later calls are checked against
    // them.
    auto proxy = std::make_shared<MQBraskAppServerProxy>(proxyConnection, peer, common::Uuid::random().string(), std::move(bundle));
    proxyConnection.setRemoteInterface(braskapp::applicationProtocol());
    auto exported = std::make_shared<platform::ipc::ExportedObject>(braskapp::appServerProtocol());
    // The handlers take weak references because the connection holds the exported object and the
    // proxy holds the connection: a strong reference to the proxy would keep it alive through its
    // own handlers. A call that comes in after either object is gone is dropped.
    std::weak_ptr<MQBraskAppServer> weakServer = weak_from_this();
    std::weak_ptr<MQBraskAppServerProxy> weakProxy = proxy;
    // The selectors listed here share one handler that forwards to appServerCall. A new method of
    // the app service needs an entry in this list as well as a branch there; with one of the two
    // it has no effect. The completion is left unnamed because these calls send no answer.
    for (const auto& method : {braskapp::kAppDidFinishLaunchingSelector, braskapp::kAppWillEnterForegroundSelector,
                               braskapp::kAppDidEnterBackgroundSelector, braskapp::kAppDidBeginBackgroundBARTaskSelector,
                               braskapp::kAppDidEndBackgroundBARTaskSelector, braskapp::kNotificationUIDidBecomeActiveSelector,
                               braskapp::kNotificationUIWillResignActiveSelector, braskapp::kDidActivateDataConnectionSelector,
                               braskapp::kWillDeactivateDataConnectionSelector, braskapp::kResetTimingInfoSelector,
                               braskapp::kRetreiveTimingInfoSelector, braskapp::kAddPassesDataSelector,
                               braskapp::kExtensionDidBeginNotificationUICreationSelector,
                               braskapp::kExtensionDidEndNotificationUICreationSelector,
                               braskapp::kExtensionHandlesBGTasksDidChangeSelector, braskapp::kReceiveServerIdentifierSelector}) {
        // The lambda needs its own string, since it outlives the loop variable.
        const std::string selector(method);
        exported->on(selector, [weakServer, weakProxy, selector](const platform::ipc::ProxyCall&, common::Array arguments,
                                                                 common::Completion<common::Value>) {
            auto server = weakServer.lock();
            auto self = weakProxy.lock();
            if (server && self) server->appServerCall(*self, selector, arguments);
        });
    }
    proxyConnection.setExportedObject(exported);
    // The map holds the strong reference that keeps the proxy alive after this function returns.
    // It is filed before activate() so that the first incoming call can lock its weak reference.
    // Capturing by reference is sound because sync waits for the block.
    appServerProxiesQueue_.sync([&] { appServerProxies_[proxy->uuid()] = proxy; });
    const std::string uuid = proxy->uuid();
    // Covers the time until the process names itself. Nothing but the proxy entry exists then, so
    // dropping it is the whole clean-up; receiveServerIdentifier later replaces both handlers with
    // fuller ones. Running it twice does no harm, as the second erase finds nothing.
    auto early = [weakServer, uuid] {
        MQ_LOG(kMQDefaultLog, "connection interrupted/invalidated early");
        if (auto server = weakServer.lock()) server->appServerProxiesQueue_.sync([&] { server->appServerProxies_.erase(uuid); });
    };
    proxyConnection.setInterruptionHandler(early);
    proxyConnection.setInvalidationHandler(early);
    // Comes last, so that the interface, the exported object and both handlers are in place before
    // messages can arrive.
    proxyConnection.activate();
}

// Admission is by entitlement alone, and each doubtful case ends in refusal: no peer, entitlements
// that cannot be read, an absent entitlement, or one whose value is not a true flag.
bool MQBraskAppServer::applicationManagerAdmits(const std::optional<platform::ipc::Peer>& peer) {
    const pid_t pid = peer ? peer->pid() : 0;
    const std::string name = peer && peer->executable() ? *peer->executable() : std::string("(unknown)");
    // Read again now, as a security task of the peer would: a process gone since it connected
    // has nothing that vouches for it.
    auto entitlements = peer ? peer->readEntitlements() : common::Result<platform::ipc::Entitlements>(platform::ipc::Entitlements());
    // A connection without a peer was given an empty entitlement set above, so it logs no read
    // error here and is refused by the test below instead.
    if (!entitlements)
        MQ_LOG_ERROR(kMQDefaultLog, "Got error %{public}@ while checking entitlement for process %{public}@ with pid %d", entitlements.error(),
                     name, pid);
    // A failed read leaves this pointer null, which the next test treats the same as an absent
    // entitlement.
    const common::Value* allowed = entitlements ? entitlements->value(braskapp::kAppManagerEntitlement) : nullptr;
    if (!peer || !allowed || !allowed->asFlag().value_or(false)) {
        MQ_LOG_ERROR(kMQDefaultLog, "process %{public}@ with pid %d is not entitled. Rejecting connection", name, pid);
        return false;
    }
    return true;
}

// Gives an admitted system component the app-manager interface and hands its connection to
// MQBraskAppManager. Unlike app connections, it has no proxy object and no second registration
// step.
void MQBraskAppServer::acceptApplicationManagerConnection(platform::ipc::Connection connection) {
    auto peer = connection.peer();
    if (!applicationManagerAdmits(peer)) {
        connection.cancel();
        return;
    }
    // The peer can be dereferenced without a test here because applicationManagerAdmits refuses an
    // empty one.
    const pid_t pid = peer->pid();
    const std::string name = peer->executable() ? *peer->executable() : std::string("(unknown)");
    MQ_LOG(kMQDefaultLog, "Accepting connection on applicationManagerListener from %{public}@ with PID %d", name, pid);
    connection.setTargetQueue(platform::Queue::serial("com.tamsor.braskappd.appManagerConnection"));
    platform::ipc::ProxyConnection proxyConnection(connection);
    proxyConnection.setRemoteInterface(braskapp::applicationManagerProtocol());
    proxyConnection.setExportedObject(applicationManagerExportedObject());
    // This random key ties the connection to its entry in MQBraskAppManager: both handlers remove
    // by it, so they need not capture the connection itself.
    const std::string identifier = common::Uuid::random().string();
    proxyConnection.setInterruptionHandler([identifier] {
        MQ_LOG(kMQDefaultLog, "applicationManagerListener connection interrupted");
        MQBraskAppManager::sharedInstance().removeXPCConnection(identifier);
    });
    proxyConnection.setInvalidationHandler([identifier] {
        MQ_LOG(kMQDefaultLog, "applicationManagerListener connection invalidated");
        MQBraskAppManager::sharedInstance().removeXPCConnection(identifier);
    });
    proxyConnection.activate();
    MQBraskAppManager::sharedInstance().addXPCConnection(proxyConnection, identifier);
}

// Keeps one app's process from acting under another app's server identifier. The decision is the
// proxy's; `what` merely names the call in the log. On false the caller must return without acting
// on the arguments.
bool MQBraskAppServer::serverIdentifierIsAttested(MQBraskAppServerProxy& proxy, const std::string& serverIdentifier,
                                                  const char* what) {
    if (proxy.mayUseServerIdentifier(serverIdentifier)) return true;
    MQ_LOG_ERROR(kMQDefaultLog, "Refusing %{public}s from %{public}@ (pid %d): server identifier %{public}@ is not its own", what,
                 proxy.bundleIdentifier(), proxy.peer().pid(), serverIdentifier);
    return false;
}

// Dispatches an app's call on that connection's queue. The order matters: timing calls name no app
// and come first, the passes call has its server identifier in second place, and the remaining
// calls have it in first place and share one check. A selector that matches no branch is ignored.
void MQBraskAppServer::appServerCall(MQBraskAppServerProxy& proxy, const std::string& selector, const common::Array& arguments) {
    namespace b = braskapp;
    auto& plugins = MQBraskPlugInManager::sharedPlugInManager();
    if (selector == b::kResetTimingInfoSelector) return resetTimingInfo();
    // Without an argument, or with one that is not an integer, the index falls back to 0.
    if (selector == b::kRetreiveTimingInfoSelector)
        return retreiveTimingInfo(arguments.empty() ? 0 : arguments[0].asInt64().value_or(0));
    if (selector == b::kAddPassesDataSelector) {
        // The passes fill argument 0, so the identifier is read from index 1. It is checked before
        // the passes are looked at.
        if (!serverIdentifierIsAttested(proxy, text(arguments, 1), "addPassesData")) return;
        // Entries that hold no data are skipped rather than failing the call, so two good passes
        // and one malformed entry still add the two.
        std::vector<common::Bytes> passes;
        if (!arguments.empty())
            if (const common::Array* items = arguments[0].array())
                for (const auto& item : *items)
                    if (item.data()) passes.push_back(*item.data());
        platform::pass::PassLibrary::addPassesWithData(passes, [](std::int64_t status) {
            if (status != 0) MQ_LOG_ERROR(kMQDefaultLog, "ERROR: failed to add passes with status (%{public}d)", static_cast<int>(status));
        });
        return;
    }
    const std::string server = text(arguments, 0);
    // The branches below rely on this check and use `server` without testing it again. A new
    // branch that acts for an app belongs after this line.
    if (!serverIdentifierIsAttested(proxy, server, selector.c_str())) return;
    // The two background task calls carry server, task and client in that order, so their client
    // is at index 2. The other calls have no task in between and keep it at index 1.
    const std::string client = text(arguments, selector == b::kAppDidBeginBackgroundBARTaskSelector ||
                                                       selector == b::kAppDidEndBackgroundBARTaskSelector
                                                   ? 2
                                                   : 1);
    // Results that are absent or not a dictionary become an empty one, so the connection is still
    // registered, but no exit monitor is started for it.
    if (selector == b::kReceiveServerIdentifierSelector) {
        const common::Dictionary* results = arguments.size() > 2 ? arguments[2].dictionary() : nullptr;
        return receiveServerIdentifier(proxy, server, client, results ? *results : common::Dictionary{});
    }
    if (selector == b::kAppDidFinishLaunchingSelector) {
        // A launch into the suspended state is logged but not reported as entering the foreground.
        // Without the flag the launch counts as a normal one.
        const bool suspended = arguments.size() > 2 && arguments[2].asBool().value_or(false);
        MQ_LOG(kMQDefaultLog, "BrkD:<-BrkF serverIdentifier=%{public}@ clientIdentifier=%{public}@ didLaunchSuspended=%d", server,
               client, int(suspended));
        if (!suspended) plugins.appWillEnterForeground(server);
    } else if (selector == b::kAppWillEnterForegroundSelector) {
        plugins.appWillEnterForeground(server);
    } else if (selector == b::kAppDidEnterBackgroundSelector) {
        plugins.appDidEnterBackground(server);
    } else if (selector == b::kAppDidBeginBackgroundBARTaskSelector || selector == b::kAppDidEndBackgroundBARTaskSelector) {
        const std::string task = arguments.size() > 1 ? common::Value(arguments[1]).stringOr("") .data() : "";
        MQ_LOG(kMQDefaultLog, "BrkD:<-BrkF serverIdentifier=%{public}@ clientIdentifier=%{public}@, barTaskUUID=%{public}@", server,
               client, task);
        if (selector == b::kAppDidBeginBackgroundBARTaskSelector)
            plugins.appDidBeginBackgroundBARTask(server, task, client);
        else
            plugins.appDidEndBackgroundBARTask(server, task, client);
    } else if (selector == b::kNotificationUIDidBecomeActiveSelector) {
        MQ_LOG(kMQDefaultLog, "BrkD:<-BrkF serverIdentifier=%{public}@ clientIdentifier=%{public}@", server, client);
        // The transaction opens before the plug-in manager hears of the activation and closes
        // after it hears of the resignation, so it spans the whole time the interface is active.
        // If the connection is invalidated in between, the handler set in receiveServerIdentifier
        // does the closing.
        MQDaemonManager::sharedInstance().beginTransaction();
        plugins.notificationUIDidBecomeActive(server, client);
    } else if (selector == b::kNotificationUIWillResignActiveSelector) {
        MQ_LOG(kMQDefaultLog, "BrkD:<-BrkF serverIdentifier=%{public}@ clientIdentifier=%{public}@", server, client);
        plugins.notificationUIWillResignActive(server, client);
        MQDaemonManager::sharedInstance().endTransaction();
    } else if (selector == b::kDidActivateDataConnectionSelector || selector == b::kWillDeactivateDataConnectionSelector) {
        MQ_LOG(kMQDefaultLog, "BrkD:<-BrkF serverIdentifier=%{public}@ clientIdentifier=%{public}@", server, client);
        const bool activate = selector == b::kDidActivateDataConnectionSelector;
        std::weak_ptr<MQBraskAppServer> weak = weak_from_this();
        // The phone protocol works on the main queue while this call runs on the connection's,
        // hence the hop. The identifiers are captured by value because this function has returned
        // by the time the block runs.
        platform::Queue::main().async([weak, activate, server, client] {
            if (auto self = weak.lock())
                self->sendPlist({{"c", activate ? "ac" : "dc"}, {"i", server}, {"ci", client}}, kMQSecureWhenUnlocked);
        });
    } else if (selector == b::kExtensionDidBeginNotificationUICreationSelector) {
        plugins.extensionDidBeginNotificationUICreation(server);
    } else if (selector == b::kExtensionDidEndNotificationUICreationSelector) {
        plugins.extensionDidEndNotificationUICreation(server);
    } else if (selector == b::kExtensionHandlesBGTasksDidChangeSelector) {
        // An absent or non-boolean flag is passed on as false.
        plugins.extensionHandlesBGTasksDidChange(server, arguments.size() > 1 && arguments[1].asBool().value_or(false));
    }
}

// Turns a connection known by its uuid into one registered under server and client identifier. It
// queues the registration on the main queue, then replaces the early handlers with ones that undo
// it. appServerCall has already checked the server identifier against the caller.
void MQBraskAppServer::receiveServerIdentifier(MQBraskAppServerProxy& proxy, const std::string& serverIdentifier,
                                               const std::string& clientIdentifier, const common::Dictionary& results) {
    MQ_LOG(kMQDefaultLog,
           "Got connection on applicationListener from %{public}@ with PID %d for %{public}@ with clientIdentifier %{public}@, extensionDidBeginUsingResults %{public}@",
           proxy.bundleIdentifier(), proxy.peer().pid(), serverIdentifier, clientIdentifier, common::Value(results));
    // Connection and pid are copied out because the main-queue block may run after the proxy is
    // gone.
    const platform::ipc::ProxyConnection connection = proxy.connection();
    const pid_t pid = proxy.peer().pid();
    std::weak_ptr<MQBraskAppServer> weak = weak_from_this();
    // Queued before the handlers below are set. The main queue runs blocks in order, so a removal
    // queued by those handlers comes after this registration and cannot be overtaken by it.
    platform::Queue::main().async([weak, connection, pid, serverIdentifier, clientIdentifier, results] {
        if (auto self = weak.lock()) self->updateLocalConnections(connection, pid, serverIdentifier, clientIdentifier, results);
    });
    const std::string local = localConnectionIdentifier(serverIdentifier, clientIdentifier);
    const std::string uuid = proxy.uuid();
    // Undoes both registrations, each on its own queue: the proxy entry at once, the local
    // connection in a later turn of the main queue. It may run for an interruption and again for
    // an invalidation; the map erasures then simply find nothing.
    auto forget = [weak, uuid, serverIdentifier, clientIdentifier] {
        auto self = weak.lock();
        if (!self) return;
        self->appServerProxiesQueue_.sync([&] { self->appServerProxies_.erase(uuid); });
        platform::Queue::main().async([weak, serverIdentifier, clientIdentifier] {
            if (auto server = weak.lock()) server->removeLocalConnection(serverIdentifier, clientIdentifier);
        });
    };
    // The extension's record owns an application connection and hears of its end too.
    auto record = [serverIdentifier, clientIdentifier]() -> std::shared_ptr<MQExtension> {
        // Clients that are not applications, such as notification interfaces, yield null here,
        // which is why both handlers test the result before using it.
        if (!mqUtils_clientIdentifierIsApplication(clientIdentifier)) return nullptr;
        return MQExtension::extensionWithAppIdentifier(serverIdentifier, false);
    };
    // The handlers hold the plain connection: the proxy's state owns them.
    connection.setInterruptionHandler([local, forget, record, link = connection.connection()] {
        MQ_LOG(kMQDefaultLog, "connection interrupted - %{public}@", local);
        // The record is told first, while the connection is still registered; forget() then takes
        // the entries away.
        if (auto extension = record()) extension->clientConnectionInterrupted(link);
        forget();
    });
    // Does more than the interruption handler: it also closes an active notification interface and
    // tells the plug-in manager that the app's remote side has ended, before the entries are
    // dropped.
    connection.setInvalidationHandler([local, forget, record, link = connection.connection(), serverIdentifier, clientIdentifier] {
        MQ_LOG(kMQDefaultLog, "connection invalidated - %{public}@", local);
        if (auto extension = record()) extension->clientConnectionInvalidated(link);
        auto& plugins = MQBraskPlugInManager::sharedPlugInManager();
        if (mqUtils_clientIdentifierIsNotification(clientIdentifier)) {
            // An active notification interface ends its transaction with its connection.
            if (auto record = MQExtension::extensionWithAppIdentifier(serverIdentifier, false);
                record && record->notificationUIActive()) {
                plugins.notificationUIWillResignActive(serverIdentifier, clientIdentifier);
                MQDaemonManager::sharedInstance().endTransaction();
            }
        }
        plugins.appRemoteTerminateWithIdentifier(serverIdentifier);
        forget();
    });
}

// Runs on the main queue and completes a registration: map entry, plug-in manager, exit monitor
// where asked for, then the held deliveries. Those come last so that the plug-in manager already
// knows the connection when its data starts to flow.
void MQBraskAppServer::updateLocalConnections(const platform::ipc::ProxyConnection& connection, pid_t pid,
                                              const std::string& serverIdentifier, const std::string& clientIdentifier,
                                              const common::Dictionary& results) {
    const std::string local = localConnectionIdentifier(serverIdentifier, clientIdentifier);
    MQ_LOG(kMQDefaultLog, "registering connection - %{public}@", local);
    // A client that registers again under the same key replaces its former connection, so later
    // deliveries go to the new one.
    localConnections_.insert_or_assign(local, connection);
    MQBraskPlugInManager::sharedPlugInManager().updateLocalConnectionsWithConnection(connection, pid, serverIdentifier,
                                                                                     clientIdentifier, results);
    // The exit monitor is started just for registrations whose results carry this flag as true;
    // other connections rely on their interruption and invalidation handlers.
    if (auto found = results.find("ExtDidBeginUsing"); found != results.end() && found->second.asFlag().value_or(false)) {
        auto app = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(serverIdentifier);
        // What is watched is the app's extension if the workspace knows one, otherwise the server
        // identifier itself. The monitor is filed under the server identifier in both cases.
        std::optional<std::string> extension = app ? mqUtils_wristelExtensionIdentifierOfApp(*app) : std::nullopt;
        startAppStateMonitor(serverIdentifier, extension.value_or(serverIdentifier));
    }
    auto held = pendingDatasForDroppedConnections_.find(local);
    if (held == pendingDatasForDroppedConnections_.end()) return;
    // The deliveries are moved out and the entry erased before a block runs. A block that leads to
    // a new hold for the same client then starts a fresh entry instead of changing the vector
    // being walked.
    std::vector<HeldDelivery> deliveries = std::move(held->second);
    pendingDatasForDroppedConnections_.erase(held);
    for (const auto& delivery : deliveries) {
        if (!delivery.block) continue;
        MQ_LOG(kMQDefaultLog, "delayed block for %{public}@", local);
        // Holds were appended as they arrived, so the oldest is delivered first and the app sees
        // its data in the order sent.
        delivery.block(connection, local);
    }
}

// Keeps one monitor per server identifier and drops it when the watched process ends. It must run
// on the main queue, where appStateMonitors_ lives. Starting again for the same app replaces the
// earlier monitor, whose handler is cleared first so that it reports nothing more.
void MQBraskAppServer::startAppStateMonitor(const std::string& serverIdentifier, const std::string& monitoredIdentifier) {
    if (auto old = appStateMonitors_.find(serverIdentifier); old != appStateMonitors_.end()) {
        (void)old->second->setHandler(nullptr);
        appStateMonitors_.erase(old);
    }
    auto monitor = std::make_shared<platform::shell::ApplicationStateMonitor>(std::set<std::string>{monitoredIdentifier},
                                                                              kMQNativeAppStateMask);
    std::weak_ptr<MQBraskAppServer> weak = weak_from_this();
    // The monitor keeps the handler, so a strong reference inside the handler would be a cycle and
    // the monitor would outlive its map entry.
    std::weak_ptr<platform::shell::ApplicationStateMonitor> weakMonitor = monitor;
    auto set = monitor->setHandler([weak, weakMonitor, serverIdentifier, monitoredIdentifier](const common::Value& update) {
        // An update without a state reads as 0, which has no bit set and therefore does not count
        // as an end.
        const std::int64_t state = update.int64At(platform::shell::kStateKey).value_or(0);
        MQ_LOG(kMQDefaultLog, "Got appStateMonitor update for %{public}@ with state %x: %{public}@", monitoredIdentifier,
               static_cast<unsigned>(state), update);
        // The mask lets other states through too; they are logged above and otherwise ignored.
        if ((state & platform::shell::kStateTerminated) == 0) return;
        // The update may come in on another queue, so the map is touched only after this hop. A
        // new registration can replace the monitor in the meantime, which is why the block
        // compares monitors before it erases.
        platform::Queue::main().async([weak, weakMonitor, serverIdentifier, monitoredIdentifier] {
            auto self = weak.lock();
            if (!self) return;
            // Only the monitor that saw the end goes: a later registration's stays.
            auto found = self->appStateMonitors_.find(serverIdentifier);
            // If the monitor has already been destroyed, lock() gives null, which matches no
            // stored entry, and the block ends here.
            if (found == self->appStateMonitors_.end() || found->second != weakMonitor.lock()) return;
            (void)found->second->setHandler(nullptr);
            self->appStateMonitors_.erase(found);
            MQ_LOG(kMQDefaultLog, "app with bundle ID %{public}@ was terminated.", monitoredIdentifier);
            (void)platform::notify::post(kMQRunningAppsDidChangeNotification);
        });
    });
    if (!set) MQ_LOG_ERROR(kMQDefaultLog, "cannot monitor %{public}@: %@", monitoredIdentifier, set.error());
    appStateMonitors_[serverIdentifier] = std::move(monitor);
    MQ_LOG(kMQDefaultLog, "started RJSApplicationStateMonitor for native WK app %{public}@", monitoredIdentifier);
    (void)platform::notify::post(kMQRunningAppsDidChangeNotification);
}

// Belongs on the main queue, as localConnections_ does. Holds are left alone: data held under this
// key stays until the client returns or it expires.
void MQBraskAppServer::removeLocalConnection(const std::string& serverIdentifier, const std::string& clientIdentifier) {
    localConnections_.erase(localConnectionIdentifier(serverIdentifier, clientIdentifier));
    MQBraskPlugInManager::sharedPlugInManager().removeLocalConnectionWithIdentifier(serverIdentifier, clientIdentifier);
}

// Delivers data to the named clients of one app, or holds it for those not connected. Capturing by
// reference is sound as long as the helper at the end finishes the lambda before it returns.
void MQBraskAppServer::sendData(const common::Bytes& data, const std::string& serverIdentifier,
                                const std::vector<std::string>& clientIdentifiers) {
    auto deliver = [&] {
        std::string joined;
        // The list of clients is joined just when debug logging is on, to spare the work on the
        // ordinary path.
        if (kMQDefaultLog.enabled(common::log::Level::Debug))
            for (const auto& client : clientIdentifiers) joined += (joined.empty() ? "" : ", ") + client;
        MQ_LOG(kMQDefaultLog, "BrkD:->BrkF application=%{public}@ clientIdentifiers=%{public}@ data=%{private}@", serverIdentifier,
               joined, std::string());
        performBlockForClientIdentifiers(
            clientIdentifiers, serverIdentifier,
            [data](const platform::ipc::ProxyConnection& connection, const std::string&) {
                // The block carries its own copy of the data, since it may be held for up to
                // kMQHoldSeconds, long after the caller's buffer has gone. The size passed beside
                // it counts towards the byte limit of the holds.
                connection.remoteProxy().call(std::string(braskapp::kReceiveDataSelector), {common::Value(data)}, {}, {});
            },
            data.size());
    };
    mqUtils_runOnMainQueueSync(deliver);
}

// Runs the block at once for connected clients and holds a copy for the others, so one call can do
// both: with "c1" connected and "c2" not, "c1" gets the data now and "c2" when it registers.
void MQBraskAppServer::performBlockForClientIdentifiers(std::vector<std::string> clientIdentifiers,
                                                        const std::string& serverIdentifier, ConnectionBlock block,
                                                        std::size_t bytes) {
    // An empty list means one connected client of the app, not all of them: with "app:a" and
    // "app:b" registered, the map's key order picks "a" and the loop stops. If none is connected
    // the list stays empty, and nothing is sent or held, as there is no client to key a hold by.
    if (clientIdentifiers.empty()) {
        for (const auto& [local, connection] : localConnections_) {
            const std::string client = clientIdentifierForLocalConnectionIdentifier(local);
            if (serverIdentifierForLocalConnectionIdentifier(local) == serverIdentifier && !client.empty()) {
                clientIdentifiers.push_back(client);
                break;
            }
        }
    }
    for (const auto& client : clientIdentifiers) {
        const std::string local = localConnectionIdentifier(serverIdentifier, client);
        if (!block) {
            MQ_LOG_ERROR(kMQDefaultLog, "We shouldn't be passed a NULL block here");
            continue;
        }
        if (auto found = localConnections_.find(local); found != localConnections_.end()) {
            // The block receives a reference into localConnections_, so it must not remove that
            // entry while still using it.
            block(found->second, local);
            continue;
        }
        // Held at once, in the same turn of the main queue as the look-up: a registration queued
        // meanwhile then finds the hold and delivers it, rather than running first and leaving
        // the data held beside a live connection. Held before the line says so, too.
        addPendingDataForDroppedConnection(block, local, bytes);
        MQ_LOG(kMQDefaultLog, "no local connection for %{public}@. will hold data for %1.0f secs to try for delivery when connection comes up",
               local, kMQHoldSeconds);
    }
}

// Appends a hold and then trims the client's list to the limits. The limits apply per local
// connection identifier, so a busy client cannot push out what is held for another.
void MQBraskAppServer::addPendingDataForDroppedConnection(ConnectionBlock block, const std::string& local, std::size_t bytes) {
    auto& held = pendingDatasForDroppedConnections_[local];
    held.push_back({std::move(block), common::Date{mqUtils_now().seconds + kMQHoldSeconds}, bytes});
    // Holds are capped per connection: the oldest go first.
    auto heldBytes = [&] {
        std::size_t total = 0;
        for (const auto& delivery : held) total += delivery.bytes;
        return total;
    };
    // The newest hold survives even if it exceeds the byte limit alone, because the loop stops at
    // one entry. With the default 4 MiB limit, three holds of 2 MiB make 6 MiB, so the oldest
    // goes; the remaining 4 MiB is not above the limit and stays.
    while (held.size() > 1 && (held.size() > holdLimits_.maxCount || heldBytes() > holdLimits_.maxBytes)) {
        MQ_LOG_ERROR(kMQDefaultLog, "dropping the oldest data held for %{public}@ (%zu held, limits %zu and %zu bytes)", local,
                     held.size(), holdLimits_.maxCount, holdLimits_.maxBytes);
        held.erase(held.begin());
    }
    std::weak_ptr<MQBraskAppServer> weak = weak_from_this();
    // Each hold sets its own timer, but the timer sweeps the holds of every client rather than
    // looking for its own. If that hold was delivered or trimmed meanwhile, the sweep has nothing
    // to do for it.
    platform::Queue::main().after(std::chrono::seconds(static_cast<int>(kMQHoldSeconds)), [weak] {
        if (auto self = weak.lock()) self->purgeExpiredHolds();
    });
}

// Removes outdated holds on the main queue. The comparison includes equality, so a sweep that runs
// exactly at a hold's expiry time still takes it.
void MQBraskAppServer::purgeExpiredHolds() {
    const double now = mqUtils_now().seconds;
    for (auto it = pendingDatasForDroppedConnections_.begin(); it != pendingDatasForDroppedConnections_.end();) {
        if (const auto expired = std::erase_if(it->second, [&](const HeldDelivery& delivery) { return delivery.expirationDate.seconds <= now; }))
            MQ_LOG(kMQDefaultLog, "dropping %zu expired data held for %{public}@", static_cast<std::size_t>(expired), it->first);
        // Clients left without holds lose their map entry. erase returns the next iterator, which
        // is why the loop header does not advance by itself.
        it = it->second.empty() ? pendingDatasForDroppedConnections_.erase(it) : std::next(it);
    }
}

// Tells each connected client of the app, whatever its client identifier. Unlike
// performBlockForClientIdentifiers, it holds nothing for clients that connect later.
void MQBraskAppServer::extensionGotUnknownInterfaceController(const std::string& serverIdentifier,
                                                              const std::string& controllerIdentifier) {
    auto fanOut = [&] {
        for (const auto& [local, connection] : localConnections_)
            if (serverIdentifierForLocalConnectionIdentifier(local) == serverIdentifier)
                connection.remoteProxy().call(std::string(braskapp::kExtensionGotUnknownControllerIDSelector),
                                              {controllerIdentifier}, {}, {});
    };
    mqUtils_runOnMainQueueSync(fanOut);
}

// Sends the debugging flag to the app's current connections in the same way. The flag is not
// stored here, so a client that registers afterwards does not learn it from this call.
void MQBraskAppServer::setExtensionWithServerIdentifier(const std::string& serverIdentifier, bool isDebugging) {
    auto fanOut = [&] {
        for (const auto& [local, connection] : localConnections_)
            if (serverIdentifierForLocalConnectionIdentifier(local) == serverIdentifier)
                connection.remoteProxy().call(std::string(braskapp::kSetExtensionIsDebuggingSelector), {isDebugging}, {}, {});
    };
    mqUtils_runOnMainQueueSync(fanOut);
}

}  // namespace braskappd
