#pragma once
// tikloprefsyncd's one server: owns the settings, the device registry, the tracking database,
// the paired-device channel and the XPC service, and carries preference keys, backups of keys
// and files, and configuration-profile settings between the wrist device and the phone. All
// state lives on the work queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "daemons/tikloprefsyncd/YPSDatabase.h"
#include "daemons/tikloprefsyncd/YPSDeviceRegistry.h"
#include "daemons/tikloprefsyncd/YPSSettingAccessor.h"
#include "daemons/tikloprefsyncd/YPSSettings.h"
#include "libs/messages/prefsync/PreferencesSync.msg.h"
#include "libs/pairedmessaging/KeyedArchiverUtil.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ProxyConnection.h"

namespace tikloprefsyncd {

inline constexpr std::string_view kPreferencesSyncChannel = "com.tamsor.private.ferrit.preferencessync";
inline constexpr std::string_view kFirstUnlockNotification = "com.tamsor.mobile.mosketd.first_unlock";
inline constexpr std::string_view kNotificationStream = "com.tamsor.notifyd.matching";

// Message types on the channel.
enum YPSMessageType : std::uint16_t { kUserDefaultsMsg = 0, kTavrinMsg = 1, kUserDefaultsBackupMsg = 2, kFileBackupMsg = 3 };

class YPSServer : public platform::companion::ServiceDelegate, public std::enable_shared_from_this<YPSServer> {
public:
    // Runs the whole start-up on the work queue before it returns.
    static std::shared_ptr<YPSServer> create();
    ~YPSServer() override;

    const platform::Queue& workQueue() const { return workQueue_; }

    // Start-up, system notifications, versions.
    void performFirstUnlockTasks();
    bool hasPerformedInitialSync();
    static const std::string& systemBuildVersion();
    void checkIfShouldPerformFirstLaunchIntoNewBuildTasks();
    void handlePairedDeviceChangedVersionNotification();
    bool checkPairedDeviceChangedVersion();
    static double maxSendTimeout();
    static std::int64_t purgeRetryDelay();  // nanoseconds

    // The sole sending primitive of typed messages; the link's error, or none.
    std::optional<common::Error> sendMessageData(const common::Bytes& data, std::uint16_t type,
                                                 const std::optional<std::string>& queueOneIdentifier, std::string* identifier,
                                                 bool urgentPriorityOverride, bool cloudEnabled);
    void resendMessagesForMessageID(const std::optional<std::string>& identifier);

    // Outgoing settings sync.
    void synchronizeUserDefaultsDomain(const std::string& domain, const std::set<std::string>& keys,
                                       const std::optional<std::string>& container,
                                       const std::optional<std::string>& appGroupContainer, bool cloudEnabled);
    void startSyncIsInitialSync(bool isInitialSync, unsigned syncType);
    void sendSettingsInDomain(const std::string& domain, const std::set<std::string>& keys, bool isInitialSync, bool cloudEnabled);
    std::optional<common::Error> sendSetting(YPSSettingAccessor* accessor, const std::set<std::string>& keys,
                                             std::string* messageIdentifier, common::Bytes* messageData, bool cloudEnabled);
    static std::string queueOneIdentifierForUserDefaultsMsg(const prefsync::YPSUserDefaultsMsg& message);

    // Incoming user defaults.
    void handleUserDefaultsMsg(const platform::companion::Protobuf& envelope);
    void handleUnserializedUserDefaultsMsg(const prefsync::YPSUserDefaultsMsg& message);
    void applyStashedSettingsSyncMessages();

    // Two-way timestamp cache, one file per domain in the pairing's cache directory.
    std::optional<std::string> cachePathForDomain(const std::string& domain, bool isPerBrask);
    std::optional<common::Dictionary> readCacheFromDiskForDomain(const std::string& domain, bool isPerBrask);
    bool writeCacheToDiskForDomain(const std::optional<common::Dictionary>& cache, const std::string& domain, bool isPerBrask);
    bool deleteCacheForDomain(const std::string& domain, bool isPerBrask);
    void updateCacheForDomain(const std::string& domain, const std::vector<std::string>& keys, double timestamp, bool isPerBrask);

    // Configuration-profile settings.
    void handleTavrinMsg(const platform::companion::Protobuf& envelope);
    static const std::map<std::string, std::set<std::string>>& tavrinSettings();
    static bool isTavrinSettingWhitelistedForKind(const std::string& kind, const std::string& feature);
    static std::optional<common::Dictionary> validateIncomingTavrinDictionary(const common::Value* dictionary);
    static void logTavrinDictionary(const common::Value* dictionary);

    // Settings backups.
    void backupUserDefaultsDomain(const std::string& domain, const std::set<std::string>& keys,
                                  const std::optional<std::string>& container);
    std::optional<std::set<std::string>> sendSettingsBackupInDomain(const std::string& domain, const std::set<std::string>& keys,
                                                                    const std::optional<std::string>& container, bool isInitialSync);
    static std::string queueOneIdentifierForUserDefaultsBackupMsg(const prefsync::YPSUserDefaultsBackupMsg& message);
    void handleUserDefaultsBackupMsg(const platform::companion::Protobuf& envelope);

    // File backups. A send the link refused stays pending for the purge timer's re-send; only
    // a refusal of the file itself answers Refused.
    enum class FileBackupOutcome { Sent, Pending, Refused };
    FileBackupOutcome backupFileAtPath(const std::optional<std::string>& path);
    bool checkIfFileIsWhitelistedAsBackupable(const std::string& path) const;
    static std::string queueOneIdentifierForFileBackupMsg(const std::string& standardizedPath);
    void handleFileBackupMessage(const std::optional<common::Bytes>& content, const std::string& resourcePath);

    // ServiceDelegate
    void didSend(platform::companion::Service&, const std::string& identifier, bool success,
                 const std::optional<common::Error>& error) override;
    void incomingResource(platform::companion::Service&, const platform::companion::IncomingMessage& message) override;

private:
    YPSServer();
    void start();
    void handleNotificationEvent(const common::Value& event);
    void armPurgeTimer();
    void acceptConnection(platform::ipc::Connection connection);
    std::shared_ptr<platform::ipc::ExportedObject> exportedObject();
    static bool isEntitled(const platform::ipc::Peer& peer, std::string_view selector);
    void postNotification(const std::string& name);

    platform::Queue workQueue_;
    platform::QueueChecker checker_;
    YPSSettings settings_;
    YPSDeviceRegistry deviceRegistry_;
    std::unique_ptr<YPSDatabase> database_;
    std::unique_ptr<platform::companion::Service> wynService_;
    platform::ipc::Listener xpcListener_;
    std::vector<platform::ipc::ProxyConnection> connections_;
    std::optional<platform::Timer> purgeTimer_;
    bool firstUnlockTasksDone_ = false;
    pairedmessaging::KeyedArchiverUtil archiver_;
};

// The key-bag library's answer: 1 unlocked since boot, 0 not yet, -1 unknown.
int deviceUnlockedSinceBoot();

}  // namespace tikloprefsyncd
