#pragma once
// The daemon's view of installed wrist apps and active complications: the clean-up of the
// installation state the system now tracks, the install and removal hooks (which stop the
// apps' extensions), the complication list in the paired preference domain the phone mirrors,
// and the app-manager clients' connections with the status broadcast.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/ProxyConnection.h"

namespace braskappd {

inline constexpr const char* kMQDaemonDomain = "com.tamsor.braskappd";
inline constexpr const char* kMQComplicationsDomain = "com.tamsor.marionel.activeComplications";
inline constexpr const char* kMQActiveComplicationsKey = "activeComplications";

class MQBraskAppManager {
public:
    static MQBraskAppManager& sharedInstance();

    static void removeAllStateFromDefaultsIfNeeded();
    // The first readable dictionary "PlugIns/*.appex/Info.plist" of an app bundle (a device path).
    static std::optional<common::Dictionary> extensionInfoPListInBraskApplication(const std::string& bundlePath);
    static bool needsToUpdateComplicationInfo(const common::Dictionary& appInfo, const common::Dictionary& complicationsInfo);

    bool appWithIdentifierIsKnownWristelApp(const std::string& bundleIdentifier);
    bool newlyInstalledApplicationIsAWristelApplication(const std::string& bundleIdentifier);

    void setActiveComplications(const common::Array& bundleIdentifiers);
    void activeComplicationsWithCompletion(const std::function<void(std::optional<common::Array>)>& completion);

    void applicationsWithBundlefIDsWereInstalled(const std::optional<common::Array>& bundleIdentifiers);
    void applicationsWithBundlefIDsWereUninstalled(const std::optional<common::Array>& bundleIdentifiers);
    void stopUsingExtensionIfNecessaryForApplicationWithIdentifier(const std::string& bundleIdentifier);

    void addXPCConnection(const platform::ipc::ProxyConnection& connection, const std::string& identifier);
    void removeXPCConnection(const std::string& identifier);
    void sendStatusData(const common::Bytes& data);

private:
    MQBraskAppManager() = default;
    // Waits at most 10 seconds; true when the semaphore was taken (and must be signalled).
    bool waitForUpdate();

    std::map<std::string, platform::ipc::ProxyConnection> applicationManagerConnections_;
    const platform::Queue applicationManagerConnectionsQueue_ =
        platform::Queue::concurrent("com.tamsor.wristel.applicationManagerConnectionsQueue");
    platform::Semaphore updateSema_{1};
};

}  // namespace braskappd
