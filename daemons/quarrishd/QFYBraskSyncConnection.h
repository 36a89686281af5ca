#pragma once
// The wrist's side of the app-sync conversation with the phone (QFYSyncMessages.h): reports
// which apps the wrist has (the whole set after the first unlock, a registry rebuild, the daily
// run or the phone's request; a notice per install and removal), forwards the wrist's clients'
// requests (install an app, list the phone's compatible apps, an app's icon), removes the user
// data of the wrist's apps, and serves the phone's requests (reunion sync, system-app installs,
// deletions, preferences; QFYBraskSyncConnectionRequests.cpp).
//
// Its work runs on its internal queue; work from other queues arrives there holding a
// transaction. Reply handlers run on the messaging layer's queue and only read, log and call
// the caller's completion.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "common/value/Value.h"
#include "daemons/quarrishd/QFYAppChangeReporter.h"
#include "daemons/quarrishd/QFYWYNMessaging.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/notify/Notify.h"

namespace quarrishd {

class QFYBraskSyncConnection : public QFYWYNMessagingDelegate,
                               public QFYAppChangeReporter,
                               public std::enable_shared_from_this<QFYBraskSyncConnection> {
public:
    // Takes the app installer's downloadAndInstallApplicationWithBundleID.
    using SystemAppInstaller = std::function<bool(const std::string& bundleID)>;
    using ErrorCompletion = common::OnceCallback<void(std::optional<common::Error>)>;
    using DataCompletion = common::OnceCallback<void(std::optional<common::Bytes>, std::optional<common::Error>)>;

    static std::shared_ptr<QFYBraskSyncConnection> sharedSyncConnection();
    // On the app-sync channel, registered for the first unlock.
    static std::shared_ptr<QFYBraskSyncConnection> init(SystemAppInstaller installer);

    // QFYAppChangeReporter: notices to the phone and the applications-updated notification.
    void noteNewApps(const std::optional<QFYProxies>& newApps, const std::optional<QFYProxies>& updatedApps,
                     const std::optional<std::vector<std::string>>& removedApps) override;
    void noteDatabaseRebuild() override;
    void performPeriodicResync();

    // The wrist's clients' requests.
    void installRidarAppWithBundleID(const std::string& bundleID);
    void removeApplicationUserData(std::optional<ErrorCompletion> completion);
    void compatibleRidarApplicationsOnCompanionWithCompletion(std::optional<DataCompletion> completion);
    void iconForRidarAppWithBundleID(const std::string& bundleID, std::uint32_t variant,
                                     std::optional<DataCompletion> completion);

    // Nothing to do: no app is hidden on some devices only.
    void handleConditionallyHiddenApps() {}
    bool unlockedSinceBoot() const;
    common::Dictionary _appInfoEntryForApplication(const platform::appregistry::ApplicationProxy& proxy) const;

    // QFYWYNMessagingDelegate, on the messaging layer's queue: hands each request to its handler.
    void incomingMessage(const QFYWYNMessage& message, const std::string& fromDevice) override;

    const platform::Queue& internalQueue() const { return internalQueue_; }

private:
    explicit QFYBraskSyncConnection(SystemAppInstaller installer) : installSystemApp_(std::move(installer)) {}
    void setUp();
    void _registerForUnlockSinceBoot();
    void _sendReunionSyncRequest();
    common::Dictionary _onQueue_buildReunionSyncResponseMessage();
    void send(common::Dictionary message, std::int64_t priority, const char* description,
              std::optional<QFYReplyHandler> handleReply = std::nullopt);
    void reply(common::Dictionary message, const QFYWYNMessage& to, std::int64_t priority, const char* description);

    // The phone's requests (QFYBraskSyncConnectionRequests.cpp), on the internal queue.
    void _onQueue_handleBeginReunionSyncMessage(const QFYWYNMessage& message);
    void _onQueue_handleDeletionListMessage(const QFYWYNMessage& message);
    void _onQueue_handlePrefsUpdateMessage(const QFYWYNMessage& message);
    void _onQueue_handleInstallAppMessage(const QFYWYNMessage& message);
    std::optional<std::int64_t> _onQueue_updatePreferences(const common::Value& message);
    // Requests that change the wrist's apps come only from the active, locally paired phone.
    bool fromPairedPhone(const QFYWYNMessage& message, const char* what);
    std::optional<std::vector<std::string>> realApplicationsListForRidar(const std::optional<std::vector<std::string>>& list) const;
    void deleteSystemAppsNotOnPhone(const std::optional<std::vector<std::string>>& list);

    const SystemAppInstaller installSystemApp_;
    std::shared_ptr<QFYWYNMessaging> messager_;
    const platform::Queue internalQueue_ = platform::Queue::serial("com.tamsor.quarrishd.BraskSyncConnection");
    const platform::QueueChecker checker_{internalQueue_};
    // On the internal queue only: the first-unlock registration, until its one report.
    platform::notify::Registration unlockNotifyToken_;
};

}  // namespace quarrishd
