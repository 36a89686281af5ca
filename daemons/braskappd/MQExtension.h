#pragma once
// What the daemon knows of each wrist app whose extension runs on this device: its live app
// connection and pid, interface flags (foreground, notification interfaces shown or being
// made, background work), whether the extension handles background tasks (cached in a marker
// file that outlives the daemon) and the environment and arguments of a debugging launch.
// Records are made on demand by app identifier and kept for the life of the process.
// Thread-safe: the connection state and the notification identifiers are guarded here.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/value/Value.h"
#include "platform/appregistry/ApplicationProxy.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/ProxyConnection.h"

namespace braskappd {

inline constexpr const char* kMQUnitTestsAppIdentifier = "com.tamsor.internal.WKUnitTestsApp";

class MQExtension {
public:
    // The record of an app: found, or (with `create`) made when the app has a native extension.
    static std::shared_ptr<MQExtension> extensionWithAppIdentifier(const std::string& appIdentifier, bool create);
    // The marker folder; none when caching is off.
    static std::optional<std::string> handlesBackgroundTasksCacheDirectory();
    // Tests: forgets every record.
    static void resetForTesting();

    MQExtension(const platform::appregistry::ApplicationProxy& app, const platform::appregistry::PluginProxy& extension);
    ~MQExtension();
    MQExtension(const MQExtension&) = delete;
    MQExtension& operator=(const MQExtension&) = delete;

    const std::string& serverIdentifier() const { return serverIdentifier_; }
    const std::string& extensionIdentifier() const { return extensionIdentifier_; }
    const std::optional<std::string>& pluginURL() const { return pluginURL_; }
    bool hasBGWorkoutProcessingInfoPlistEntry() const { return hasBGWorkoutProcessingInfoPlistEntry_; }

    void setHasActiveAppConnectionWithPid(pid_t pid);
    void setDoesNotHaveActiveAppConnection();
    bool hasActiveAppConnection();
    void setLastKnownPID(pid_t pid);
    pid_t lastKnownPID();

    // The extension process's connection; none clears the connection state. The connection's
    // own handlers belong to the app server, which passes its interruption and invalidation on.
    void setClientConnection(std::optional<platform::ipc::ProxyConnection> connection);
    std::optional<platform::ipc::ProxyConnection> clientConnection();
    void clientConnectionInterrupted(const platform::ipc::Connection& connection);
    // Clears the connection state when `connection` is still the record's.
    void clientConnectionInvalidated(const platform::ipc::Connection& connection);

    // -1 undetermined, 0 no, 1 yes; a change is written through to the markers.
    std::int32_t handlesBackgroundTasks();
    void setHandlesBackgroundTasks(std::int32_t value);

    void addActiveNotificationClientIdentifier(const std::string& identifier);
    void removeActiveNotificationClientIdentifier(const std::string& identifier);
    void removeAllActiveClientIdientifiers();
    bool notificationUIActive();

    // Plain flags, written by the plug-in manager.
    bool applicationDebugging = false;
    bool backgroundUpdating = false;
    bool applicationRunningInBackground = false;
    bool creatingNotificationUI = false;
    bool applicationUIIsActive = false;

    common::Dictionary launchEnv();
    common::Array launchArgs();
    void setLaunch(common::Dictionary environment, common::Array arguments);

private:
    void setLastKnownPIDOnQueue(pid_t pid);
    void setDoesNotHaveActiveAppConnectionOnQueue();
    bool isClientConnection(const platform::ipc::Connection& connection);
    void cacheHandlesBackgroundTasks(std::int32_t value);

    std::string serverIdentifier_;
    std::string extensionIdentifier_;
    std::optional<std::string> pluginURL_;
    bool hasBGWorkoutProcessingInfoPlistEntry_ = false;

    // Writes are barriers; reads plain synchronous blocks.
    platform::Queue extensionQueue_;
    bool hasActiveAppConnection_ = false;
    pid_t lastKnownPID_ = -1;
    std::optional<platform::ipc::ProxyConnection> clientConnection_;
    std::int32_t handlesBackgroundTasks_ = -1;
    std::set<std::string> activeNotificationClientIdentifiers_;
    common::Dictionary launchEnv_;
    common::Array launchArgs_;
};

}  // namespace braskappd
