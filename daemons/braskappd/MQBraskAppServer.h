#pragma once
// The daemon's central object: it builds the daemon's parts in order and owns the two client
// services (app processes on "com.tamsor.braskappd", entitled system components on
// "com.tamsor.braskappd.appmanager"), the registry of app connections and the data held for
// apps not yet connected, the phone protocol (dispatch of the phone's messages, launches,
// terminations, the first-unlock exchange, relay of app data, the send-error policy), the
// UI-state observers and the app that owns the active workout.
//
// State lives on the main queue unless a field says otherwise.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/value/Value.h"
#include "daemons/braskappd/MQBraskPlugInManager.h"
#include "daemons/braskappd/MQTransport.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ProxyConnection.h"
#include "platform/notify/Notify.h"
#include "platform/shell/ApplicationStateMonitor.h"

namespace braskappd {

class MQBraskAppServerProxy;

inline constexpr double kMQHoldSeconds = 600.0;
inline constexpr double kMQContinuousSendErrorSeconds = 5.0;
inline constexpr const char* kMQComplicationVendorsDidChangeNotification = "MQComplicationVendorsDidChangeNotification";
inline constexpr const char* kMQComplicationsUpdatedNotification = "com.tamsor.marionel.complications.updated";

// Settings of the holds for apps not yet connected, per local connection identifier.
struct MQHoldLimits {
    std::size_t maxCount = 64;
    std::size_t maxBytes = 4 * 1024 * 1024;
};

class MQBraskAppServer final : public MQTransportDelegate,
                               public MQPlugInManagerClient,
                               public std::enable_shared_from_this<MQBraskAppServer> {
public:
    // Builds the daemon's parts in order; on the main queue.
    static std::shared_ptr<MQBraskAppServer> create(MQTransport& transport);
    static std::shared_ptr<MQBraskAppServer> sharedAppServer();
    // Starts serving both listeners.
    void run();

    // MQTransportDelegate.
    bool unlockedSinceBoot() override;
    void incomingData(const common::Bytes& data) override;
    void incomingProtobuf(const platform::companion::Protobuf& protobuf) override;
    void didReceiveSecureData() override;
    void logDataSent(std::uint32_t size, const std::string& application) override;

    // Phone protocol.
    void handleIncomingPlist(const common::Dictionary& plist);
    void sendPlist(const common::Dictionary& plist, std::int32_t securityType);
    void requestFirstUnlockStatus();
    static std::optional<common::Bytes> marionelDataFromDictionary(const common::Dictionary& dictionary);
    static std::string appBundleIDFromPlist(const common::Dictionary& plist);

    // Local connections.
    static std::string localConnectionIdentifier(const std::string& serverIdentifier, const std::string& clientIdentifier);
    static std::string serverIdentifierForLocalConnectionIdentifier(const std::string& identifier);
    static std::string clientIdentifierForLocalConnectionIdentifier(const std::string& identifier);
    void sendData(const common::Bytes& data, const std::string& serverIdentifier, const std::vector<std::string>& clientIdentifiers);
    using ConnectionBlock = std::function<void(const platform::ipc::ProxyConnection&, const std::string&)>;
    // On the main queue, as the registrations: a client not connected has the block held.
    void performBlockForClientIdentifiers(std::vector<std::string> clientIdentifiers, const std::string& serverIdentifier,
                                          ConnectionBlock block, std::size_t bytes);
    // MQPlugInManagerClient: fan-outs over the app's connections, and the observers.
    void extensionGotUnknownInterfaceController(const std::string& serverIdentifier,
                                                const std::string& controllerIdentifier) override;
    void setExtensionWithServerIdentifier(const std::string& serverIdentifier, bool isDebugging) override;
    void setHoldLimits(MQHoldLimits limits) { holdLimits_ = limits; }

    // UI-state observers.
    void uiActiveStateDidChange(const std::string& bundleIdentifier, std::uint64_t stateType) override;
    void activeWorkoutStatusDidChange();
    void workoutOwnerAnswered(std::optional<std::string> owner);

    // App service events (proxy calls), on the connection's queue.
    void appServerCall(MQBraskAppServerProxy& proxy, const std::string& selector, const common::Array& arguments);

    // Whether the app-manager service takes a connection of `peer` (none: no one); logs a refusal.
    static bool applicationManagerAdmits(const std::optional<platform::ipc::Peer>& peer);

private:
    struct ObserverEntry {
        std::set<std::string> appBundleIDs;
        std::uint64_t interestedStateTypes = 0;
    };
    struct HeldDelivery {
        ConnectionBlock block;
        common::Date expirationDate;
        std::size_t bytes = 0;
    };

    explicit MQBraskAppServer(MQTransport& transport);
    void init();
    void setUpSignalHandlers();
    void dumpState();
    void setUpEventSources();
    void handleApplicationsChanged(const common::Value& event);

    // Connections.
    void acceptApplicationConnection(platform::ipc::Connection connection);
    void acceptApplicationManagerConnection(platform::ipc::Connection connection);
    bool serverIdentifierIsAttested(MQBraskAppServerProxy& proxy, const std::string& serverIdentifier, const char* what);
    void receiveServerIdentifier(MQBraskAppServerProxy& proxy, const std::string& serverIdentifier,
                                 const std::string& clientIdentifier, const common::Dictionary& results);
    void updateLocalConnections(const platform::ipc::ProxyConnection& connection, pid_t pid, const std::string& serverIdentifier,
                                const std::string& clientIdentifier, const common::Dictionary& results);
    void removeLocalConnection(const std::string& serverIdentifier, const std::string& clientIdentifier);
    void addPendingDataForDroppedConnection(ConnectionBlock block, const std::string& localConnectionIdentifier,
                                            std::size_t bytes);
    void purgeExpiredHolds();
    void startAppStateMonitor(const std::string& serverIdentifier, const std::string& monitoredIdentifier);

    // Phone protocol.
    void handleIncomingProtoPlist(const common::Bytes& objectData);
    void notifyFirstUnlockStatus(bool unlocked);
    void notifyComplicationFirstUnlockChanged(bool unlocked);
    void notifyClientsExtensionTerminated(const std::string& serverIdentifier);
    void launchApplication(const common::Dictionary& message);
    void terminateApplication(const std::string& identifier, const common::Value& transactionID);
    void getApplicationRunningStatus(const std::string& identifier, const common::Value& transactionID);
    void sendCompleted(const std::optional<std::string>& receiver, const std::optional<common::Error>& error);
    void clearDateOfFirstContinuousSendError();
    void terminateIfRunning(const std::string& identifier, const std::string& description);
    void saveReceiveTime(const std::string& serverIdentifier, const std::vector<std::string>& clientIdentifiers);
    void resetTimingInfo();
    void retreiveTimingInfo(std::int64_t index);

    // App-manager service.
    std::shared_ptr<const platform::ipc::ExportedObject> applicationManagerExportedObject();
    void setActiveComplications(const common::Array& complications);

    MQTransport& transport_;
    platform::ipc::Listener applicationListener_;
    platform::ipc::Listener applicationManagerListener_;
    std::vector<platform::Source> signalSources_;
    std::vector<platform::notify::Registration> registrations_;

    std::map<std::string, platform::ipc::ProxyConnection> localConnections_;
    std::map<std::string, std::vector<HeldDelivery>> pendingDatasForDroppedConnections_;
    MQHoldLimits holdLimits_;
    // Server identifier -> the exit watch of its native extension's process.
    std::map<std::string, std::shared_ptr<platform::shell::ApplicationStateMonitor>> appStateMonitors_;
    std::map<std::string, common::Date> lastExtensionTerminatedDates_;
    std::optional<std::string> currentWKWorkoutAppBundleID_;
    // On appServerProxiesQueue_.
    std::map<std::string, std::shared_ptr<MQBraskAppServerProxy>> appServerProxies_;
    const platform::Queue appServerProxiesQueue_ = platform::Queue::serial("com.tamsor.braskappd.appServerProxies");
    std::map<std::string, platform::ipc::ProxyConnection> applicationManagerConnections_;
    const platform::Queue queue_ = platform::Queue::serial("com.tamsor.braskappd.queue");
    // UI-state observers by notification name; written in barriers on observersQueue_.
    std::map<std::string, ObserverEntry> observers_;
    const platform::Queue observersQueue_ = platform::Queue::concurrent("com.tamsor.wristel.wkActiveUIStateObservers");

    // Read from the transport's send queue as well: kept on stateQueue_.
    const platform::Queue stateQueue_ = platform::Queue::serial("com.tamsor.braskappd.state");
    bool unlockedSinceBoot_ = false;
    bool companionAnswered_ = false;
    bool firstUnlockRequestedBySecureData_ = false;
    std::optional<common::Date> dateOfFirstContinuousSendError_;

    // On timingTestQueue_.
    const platform::Queue timingTestQueue_ = platform::Queue::serial("com.tamsor.wristel.timingTestQueue");
    double timingSendTime_ = 0, timingReceiveTime_ = 0;
    std::uint32_t timingSendSize_ = 0;
    std::string timingLastServerIdentifier_;
    std::vector<std::string> timingLastClientIdentifiers_;
};

}  // namespace braskappd
