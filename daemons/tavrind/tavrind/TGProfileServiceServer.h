#pragma once
// tavrind's principal: the one service server that owns the daemon's queues, runs the start-up
// checks once per process, answers check-ins once they have run, listens to the system's
// events and posts the two change notifications every restriction or settings change ends in.
//
// All profile work runs on the serial worker queue, each item inside the worker group holding a
// power assertion. The check-in queue is created suspended and resumed by the start-up checks,
// so a client that checks in early waits for the start-up migration; waiting check-ins are
// answered in arrival order.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/notify/Notify.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/profiles/PowerAssertion.h"
#include "daemons/tavrind/tavrind/TGQOVJobManager.h"
#include "platform/profiles/ProfileLog.h"

namespace platform::telephony {
struct SubscriptionContext;
class TelephonyClient;
}  // namespace platform::telephony

namespace tavrind {

// The debug trace of where a queued request's work begins.
inline void traceSourceLocation(std::source_location where = std::source_location::current()) {
    platform::profiles::kServiceLog.debug("<%s %s:%lu>", where.function_name(), where.file_name(), static_cast<unsigned long>(where.line()));
}

class TGInteractionClient;

using ErrorReply = common::OnceCallback<void(std::optional<common::Error>)>;
// A reply's values in declared order, without the error, and the error.
using Reply = common::OnceCallback<void(common::Array, std::optional<common::Error>)>;

// Calls the completion when one was given.
inline void replyIfGiven(Reply& completion, common::Array values = {}, std::optional<common::Error> error = std::nullopt) {
    if (completion) std::move(completion)(std::move(values), std::move(error));
}

// The client restrictions one request sets. The requesting process's signing identifier owns
// the truth; only a caller with the master entitlement replaces another owner's.
struct ClientRestrictionsRequest {
    std::optional<common::Dictionary> restrictions;
    std::optional<common::Array> appsAndOptions;
    std::optional<std::string> clientType, clientUUID, localizedClientDescription, localizedWarning;
    std::optional<std::string> owner;
    bool mayReplaceOthers = false;
};

class TGProfileServiceServer : public TGJobServer {
public:
    static TGProfileServiceServer& sharedServer();

    // Queues the service start-up on the worker queue; called once, by main.
    void start();
    // Replies, with no error, once the start-up checks released the check-in queue.
    void checkIn(ErrorReply completion);

    // The events of the notification-matching stream, by name; any other name does nothing.
    void handleMatchingEvent(std::string_view name);
    // Each queues its work on the worker queue.
    void notifyBatterySaverModeChanged();
    void notifyGracePeriodChanged();
    void notifyFirstUnlock();
    void notifyUserLoggedIn();
    void notifyDeviceUnlocked(Reply completion);
    void workerQueueNotifyUserLoggedIn();
    void workerQueueNotifyDeviceUnlocked();
    // Installs every ".mobileconfig" file below the auto-install folder once, when unlocked.
    void workerQueueCheckForAutoInstallProfiles();

    // ---- maintenance requests ----
    void openSensitiveURL(std::optional<std::string> url, bool unlock, Reply completion);
    // The profile janitor's pass, then the janitor job rescheduled.
    void removeExpiredProfiles() override;
    void workerQueueRemoveExpiredProfiles();
    // The statistics, then the next aggregate logging a day later.
    void logToCumbrel() override;
    // Keeps the job that ends the period of installation from the user interface only while
    // that installation is allowed.
    void checkProfileInstallationSpeedBump() override;
    void setUIProfileInstallationEnabled(bool enabled) override;
    TGQOVJobManager& jobManager() const { return *jobManager_; }
    // The post-setup profile (purpose 1); other purposes are not stored.
    void storeProfileData(std::optional<common::Bytes> data, std::int64_t purpose, Reply completion);
    void profileDataStoredForPurpose(std::int64_t purpose, Reply completion);
    void markStoredProfileForPurposeAsInstalled(std::int64_t purpose, Reply completion);
    void cloudConfigurationStoreDetails(common::Dictionary details, Reply completion);
    // On the calling thread: the signed device information enrolment asks for (empty data when
    // it cannot be made).
    void cloudConfigurationMachineInfoData(Reply completion);
    common::Result<void> storeCloudConfigurationDetails(common::Dictionary details);

    // ---- installation requests, on the worker queue ----
    // An interaction client (none for a request that is not interactive) hears of the end.
    void installProfileData(common::Bytes data, std::shared_ptr<TGInteractionClient> client, common::Dictionary options, Reply completion);
    void removeProfileWithIdentifier(std::optional<std::string> identifier, std::int64_t installationType, Reply completion);
    void updateProfileIdentifier(std::optional<std::string> identifier, std::shared_ptr<TGInteractionClient> client, Reply completion);
    void queueProfileDataForInstallation(common::Bytes data, std::optional<std::string> originatingBundleID, bool transitionToUI, Reply completion);
    void popProfileDataFromHeadOfInstallationQueue(Reply completion);
    // Opens "<url>&sender=<bundle identifier>" and announces the queued profile.
    static void openSettingsAppForProfileInstallation(std::string_view url, const std::optional<std::string>& bundleID);
    // Asks the wearer where to install the queued profile: here (the settings app), in the
    // paired phone's companion app, or not now. Does not wait for the answer.
    static void showPromptForRidarWith(const std::optional<std::string>& bundleID);

    // ---- restriction and settings requests ----
    // On the calling thread.
    void applyRestrictionDictionary(const ClientRestrictionsRequest& request, Reply completion);
    void setUserInfo(const common::Dictionary* userInfo, const std::string* clientUUID, Reply completion);
    // On the worker queue: the orphaned client truths go, and the restrictions are recombined
    // without them.
    void removeOrphanedClientRestrictions(Reply completion);
    static void workerQueueRemoveOrphanedClientRestrictions();
    // On the worker queue.
    void setParametersForSettingsByType(common::Dictionary parameters, std::optional<std::string> configurationUUID, bool toSystem, bool toUser,
                                        std::optional<std::string> passcode, pid_t senderPID, Reply completion);
    void removeBoolSetting(std::string setting, Reply completion);
    void removeValueSetting(std::string setting, Reply completion);
    void resetAllSettingsToDefaults(bool userInitiated, Reply completion);
    // The keyboard and dictation switches, the filter's permitted and blocked URL lists.
    void setBoolSetting(std::string feature, bool value, pid_t senderPID, Reply completion);
    void setAllowedURLStrings(std::optional<common::Array> urls, pid_t senderPID, Reply completion);
    void addAllowedURLString(std::optional<std::string> url, pid_t senderPID, Reply completion);
    void removeWebContentFilterUserBlacklistedURLString(std::optional<std::string> url, pid_t senderPID, Reply completion);
    // The user's bookmarks; their addresses become the filter's allowed URLs.
    void addBookmark(std::optional<common::Dictionary> bookmark, pid_t senderPID, Reply completion);
    void setUserBookmarks(std::optional<common::Array> bookmarkDicts, pid_t senderPID, Reply completion);
    void stashUserBookmarks(std::optional<common::Array> bookmarkDicts, std::optional<std::string> label, pid_t senderPID, Reply completion);
    void unstashUserBookmarks(std::optional<std::string> label, pid_t senderPID, Reply completion);
    // The allowed-URL settings from bookmark dictionaries (none: an empty entry); duplicate addresses collapse.
    static void setURLsFromUserBookmarkDictsAsSettings(const common::Array* bookmarkDicts);
    void stashURLStrings(bool blocked, pid_t senderPID, Reply completion);
    void unstashURLStrings(bool blocked, pid_t senderPID, Reply completion);
    // On the worker queue: the passcode writer's change, the old passcode verified first.
    void changePasscode(std::string newPasscode, std::string oldPasscode, Reply completion);
    void clearPasscode(common::Bytes escrowKeybagData, common::Bytes secret, Reply completion);
    void waitForMigration(bool includingPostRestoreMigration, Reply completion);
    // The data-migration host's request after a restore or update, on the worker queue.
    void migrateWithContext(std::int64_t context, bool passcodeWasSetInBackup, Reply completion);
    // After a migration from a management server: the auto-install pass runs once more.
    void migratePostMDMPivrantor(std::int64_t context, Reply completion);
    // The nag recompute's result: a failed or skipped one leaves the outstanding-nag marker, which
    // the next start's checks retry. Results are recorded in the order of their attempts.
    void workerQueueDidRecomputeNagMessage(bool recomputed, std::uint64_t attempt);
    void workerQueueRecomputeNagMessage();

    // On the client restriction queue: each app of the app-enforced table gets its enforced
    // restrictions as its client truth (none clears it), described by its name; a failing app
    // does not stop the others. At start and after each change of the current locale.
    void localeChanged();
    void reapplyAppEnforcedRestrictions(platform::profiles::PowerAssertionRef assertion);

    // ---- compliance and carrier-profile requests, each one block on the worker queue ----
    // The nag record's timer expiry (only when there is a record and a date).
    void notifyStartComplianceTimer(std::optional<common::Date> expiry, Reply completion);
    void notifyHaveSeenComplianceMessage(std::optional<common::Date> lastLockDate, Reply completion);
    void recomputeUserComplianceWarning(Reply completion);
    void recomputePerClientUserCompliance(Reply completion);
    // Keeps the carrier profile of the data SIM's carrier bundle installed (filter flag 2): a new
    // or forced one is installed, an unchanged one kept, and without a ready data SIM, a bundle
    // or a profile in it every carrier profile goes. Replies with the error met while locating
    // the bundle.
    void checkCarrierProfile(bool forceReinstallation, Reply completion);
    void workerQueueCheckCarrierProfileAtPath(const std::optional<std::string>& path, bool forceReinstallation);
    void workerQueueRemoveAllCarrierProfiles();
    static std::string descriptionForServiceSubscriptionContext(const platform::telephony::SubscriptionContext* context);

    // ---- managed/unmanaged boundary queries (read-only, on the delivering thread) ----
    static bool mayOpenFromUnmanagedToManaged();
    static bool mayOpenFromManagedToUnmanaged();
    // True when either direction of opening is closed.
    static bool isOpenInRestrictionInEffect();
    void mayShareToWhitelistedSourceUnmanagedTargetApp(std::string_view serviceName, const std::optional<std::string>& originating,
                                                       bool originatingAccountIsManaged, Reply completion);
    // Whether a filter applies to `bundleID`'s accounts (management 1 unmanaged source, 2 managed),
    // and which accounts it lets through.
    static bool shouldApplyFilterForBundleID(const std::string& bundleID, std::int64_t sourceAccountManagement, bool& allowManagedAccounts,
                                             bool& allowUnmanagedAccounts);
    void defaultAppBundleIDForCommunicationServiceType(const std::optional<std::string>& serviceType,
                                                       const std::optional<std::string>& accountIdentifier, Reply completion);
    void allowedOpenInOrImportFromAppBundleIDs(bool importing, const common::Array& candidates, const std::optional<std::string>& local,
                                               bool localIsManaged, Reply completion);
    void allowedKeyboardBundleIDs(const common::Array& keyboards, const std::string& messageSendingApp, const std::optional<std::string>& hostApp,
                                  bool accountIsManaged, Reply completion);
    void loadMailAccounts(const std::optional<std::string>& callerBundleID, bool filteringEnabled, std::int64_t sourceAccountManagement,
                          Reply completion);
    void managedAppIDsWithFlags(std::uint32_t flags, Reply completion);
    void managedTarnwickServiceIDs(Reply completion);
    void managedWiFiNetworkNames(Reply completion);
    // Keeps a host's certificate and records it as the host's, then commits the dependencies.
    void storeCertificateData(std::optional<common::Bytes> data, std::optional<std::string> hostIdentifier, Reply completion);
    void rereadManagedAppAttributes(Reply completion);

    void sendRestrictionChangedNotification();
    void sendEffectiveSettingsChangedNotification();

    // Whether the start-up checks ran the store migration (or found it done).
    bool memberQueueHasMigrated() const;

    const platform::Queue& workerQueue() const { return workerQueue_; }
    const platform::Group& workerGroup() const { return workerGroup_; }
    const platform::Queue& clientRestrictionQueue() const { return clientRestrictionQueue_; }

private:
    TGProfileServiceServer();
    // The start-up checks; answers the migration's post-migration task (empty when none ran).
    common::OnceCallback<void()> workerQueuePrepareForService();
    void installEventHandlers();
    // Queues `work` on the worker queue inside the worker group, holding a power assertion.
    void workerAsync(platform::Queue::Block work);
    // Runs one worker item with the crash-detection file present, so that a daemon ended inside
    // it finds the file at its next start and repairs what the item may have left half done.
    static void runMarkedInProgress(platform::Queue::Block work);
    // The writer's sender is `pid` while `write` runs.
    static void asSender(pid_t pid, const std::function<void()>& write);
    // The store migration when the running build is not the recorded one; answers the
    // migration's post-migration task (empty when none ran).
    common::OnceCallback<void()> workerQueueMigrateIfNeeded();
    static void reportRecord(const char* devicePath, const char* withTime, const char* unknownTime);

    platform::Queue checkInQueue_;
    platform::Queue workerQueue_;
    platform::Group workerGroup_;
    platform::Queue memberQueue_;
    platform::Queue clientRestrictionQueue_;
    platform::Queue mailAccountsQueue_;
    bool memberQueueHasMigrated_ = false;
    bool memberQueueNeedToRecomputeNagMetadata_ = false;
    platform::Queue eventQueue_;
    platform::notify::Registration mailAccountsChanged_;
    platform::NotificationCenter::Observation localeChanged_;
    platform::QueueChecker workerChecker_{workerQueue_};
    // Answers on the worker queue; lives for the process.
    std::unique_ptr<platform::telephony::TelephonyClient> telephonyClient_;
    std::shared_ptr<TGQOVJobManager> jobManager_;
};

}  // namespace tavrind
