#pragma once
// The one manager of native wrist-app extensions: turns what their processes report (through
// the app server) into changes of the MQExtension records, reports interface-state changes to
// the app server's observers, posts the running-apps and interface-state notifications, and
// answers the app server's queries about app state, interface state and capabilities.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/ipc/ProxyConnection.h"

namespace braskappd {

enum MQUIActiveStateType : std::uint64_t {
    kMQUIActiveStateTypeAppUI = 1,
    kMQUIActiveStateTypeNotificationUI = 2,
    kMQUIActiveStateTypeNotificationUICreation = 4,
    kMQUIActiveStateTypeBackground = 8,
};

// Where the manager reports: the app server, or a recorder in tests.
class MQPlugInManagerClient {
public:
    virtual ~MQPlugInManagerClient() = default;
    virtual void setExtensionWithServerIdentifier(const std::string& serverIdentifier, bool isDebugging) = 0;
    virtual void uiActiveStateDidChange(const std::string& bundleIdentifier, std::uint64_t stateType) = 0;
    virtual void extensionGotUnknownInterfaceController(const std::string& serverIdentifier,
                                                         const std::string& controllerIdentifier) = 0;
};

struct MQExtensionUIActiveState {
    bool uiIsActive = false;
    bool uiActiveInBackground = false;
    bool doingNotificationControllerCreation = false;
};

class MQBraskPlugInManager {
public:
    static MQBraskPlugInManager& sharedPlugInManager();
    void setClient(MQPlugInManagerClient* client) { client_ = client; }

    void appRemoteLaunchWithIdentifier(const std::string& app, const common::Dictionary& launchEnv, const common::Array& launchArgs);
    void appRemoteTerminateWithIdentifier(const std::string& app);
    void updateLocalConnectionsWithConnection(const platform::ipc::ProxyConnection& connection, pid_t pid, const std::string& app,
                                              const std::string& clientIdentifier, const common::Dictionary& results);
    void removeLocalConnectionWithIdentifier(const std::string& app, const std::string& clientIdentifier);
    void appActiveWorkoutStatusDidChange(const std::string& app, bool active);
    bool isAppRunning(const std::string& app);

    void appWillEnterForeground(const std::string& app);
    void appDidEnterBackground(const std::string& app);
    void appDidBeginBackgroundBARTask(const std::string& app, const std::string& taskUUID, const std::string& clientIdentifier);
    void appDidEndBackgroundBARTask(const std::string& app, const std::string& taskUUID, const std::string& clientIdentifier);
    void notificationUIDidBecomeActive(const std::string& app, const std::string& clientIdentifier);
    void notificationUIWillResignActive(const std::string& app, const std::string& clientIdentifier);
    void extensionDidBeginNotificationUICreation(const std::string& app);
    void extensionDidEndNotificationUICreation(const std::string& app);
    void extensionHandlesBGTasksDidChange(const std::string& app, bool handles);

    MQExtensionUIActiveState fetchExtensionUIActiveStateForBundleID(const std::string& app);
    std::int32_t fetchExtensionCapabilitiesForAppBundleID(const std::string& app);
    common::Dictionary appStateInfosForAppBundleIDs(const std::vector<std::string>& apps);
    common::Dictionary activeUIStateInfosForAppBundleIDs(const std::vector<std::string>& apps, std::uint64_t interestedStateTypes);
    // Sends the content size category and the layout direction to an extension's connection.
    void sendInterfaceInfo(const platform::ipc::ProxyConnection& connection, const std::string& app);
    // The layout direction of an app: 1 right-to-left, 0 left-to-right; none when it cannot be told.
    static std::optional<std::int32_t> layoutDirectionForApp(const std::string& app, const common::Array& launchArgs);

private:
    MQBraskPlugInManager() = default;
    MQPlugInManagerClient* client_ = nullptr;
};

}  // namespace braskappd
