#include "daemons/quarrishd/QFYBraskSyncConnection.h"

#include "daemons/quarrishd/QFYBraskApplicationInstaller.h"
#include "daemons/quarrishd/QFYSyncMessages.h"
#include "daemons/quarrishd/Shared/QFYAppMetadata.h"
#include "daemons/quarrishd/Shared/QFYDispatch.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "daemons/quarrishd/Shared/QuarrishAdditions.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/appregistry/InstallOptions.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/device/Device.h"
#include "platform/keybag/KeyBag.h"

namespace quarrishd {

namespace {

using platform::appregistry::ApplicationProxy;
using platform::appregistry::ApplicationWorkspace;
using platform::appregistry::BundleKind;

using platform::companion::kPriorityDefault;
using platform::companion::kPriorityUrgent;

}  // namespace

std::shared_ptr<QFYBraskSyncConnection> QFYBraskSyncConnection::sharedSyncConnection() {
    static const std::shared_ptr<QFYBraskSyncConnection> shared = init([](const std::string& bundleID) {
        return QFYBraskApplicationInstaller::sharedApplicationInstaller()->downloadAndInstallApplicationWithBundleID(bundleID);
    });
    return shared;
}

std::shared_ptr<QFYBraskSyncConnection> QFYBraskSyncConnection::init(SystemAppInstaller installer) {
    std::shared_ptr<QFYBraskSyncConnection> connection(new QFYBraskSyncConnection(std::move(installer)));
    connection->setUp();
    return connection;
}

void QFYBraskSyncConnection::setUp() {
    // Nothing queued runs before the messaging layer knows its delegate.
    internalQueue_.suspend();
    internalQueue_.async([self = shared_from_this()] { self->_registerForUnlockSinceBoot(); });
    messager_ = QFYWYNMessaging::messagerWithWYNServiceName(kQFYSyncChannel);
    if (messager_) messager_->setDelegate(weak_from_this());
    internalQueue_.resume();
}

bool QFYBraskSyncConnection::unlockedSinceBoot() const {
    auto lock = platform::device::Device::shared().lockState();
    return lock && lock->unlockedSinceBoot;
}

void QFYBraskSyncConnection::_registerForUnlockSinceBoot() {
    checker_.assertCurrent();
    auto registered = platform::notify::registerHandler(
        platform::keybag::kLockStatusNotification, internalQueue_, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->unlockNotifyToken_ || !self->unlockedSinceBoot()) return;
            self->unlockNotifyToken_.cancel();
            self->unlockNotifyToken_ = platform::notify::Registration();
            QFY_LOG_NOTICE("device just got first unlocked, performing a reunion sync");
            self->_sendReunionSyncRequest();
        });
    if (!registered) {
        QFY_LOG_ERROR("Failed to register for %@: %@", std::string(platform::keybag::kLockStatusNotification), registered.error());
        return;
    }
    unlockNotifyToken_ = std::move(*registered);
}

void QFYBraskSyncConnection::send(common::Dictionary message, std::int64_t priority, const char* description,
                                  std::optional<QFYReplyHandler> handleReply) {
    if (!messager_) {
        if (handleReply)
            std::move (*handleReply)(std::nullopt, QFYCreateError(__func__, __LINE__, QFYErrorDomain, kQFYErrorResource,
                                                                  "No messaging service for %@", std::string(kQFYSyncChannel)));
        return;
    }
    messager_->sendMessage(std::move(message), nullptr, priority, kQFYSyncTimeout, description, std::move(handleReply));
}

void QFYBraskSyncConnection::reply(common::Dictionary message, const QFYWYNMessage& to, std::int64_t priority,
                                   const char* description) {
    if (messager_) messager_->sendResponse(std::move(message), to, priority, kQFYSyncTimeout, description);
}

void QFYBraskSyncConnection::_sendReunionSyncRequest() {
    QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this()] {
        common::Dictionary message = self->_onQueue_buildReunionSyncResponseMessage();
        QFY_LOG_NOTICE("Sending reunion sync message");
        self->send(std::move(message), kPriorityDefault, "reunion sync response");
    });
}

void QFYBraskSyncConnection::noteDatabaseRebuild() { _sendReunionSyncRequest(); }

void QFYBraskSyncConnection::performPeriodicResync() {
    QFY_LOG_NOTICE("Performing periodic resync");
    _sendReunionSyncRequest();
}

common::Dictionary QFYBraskSyncConnection::_onQueue_buildReunionSyncResponseMessage() {
    checker_.assertCurrent();
    handleConditionallyHiddenApps();
    auto& workspace = ApplicationWorkspace::defaultWorkspace();
    common::Array installed;
    workspace.enumerateBundlesOfType(BundleKind::Installed, [&](const ApplicationProxy& proxy, bool&) {
        if (proxy.bundleIdentifier == kQFYRadioApp) {
            QFY_LOG_DEBUG("Ignoring radio");
            return;
        }
        if (isBuiltIn(proxy)) {
            if (!proxy.isDeletable) {
                QFY_LOG_DEBUG("Ignoring non-deletable system app during enumeration: %@", proxy.bundleIdentifier);
                return;
            }
        } else if (!proxy.isWristelApp) {
            QFY_LOG_WARNING("Ignoring non-wristel app during enumeration: %@", proxy.bundleIdentifier);
            return;
        }
        common::Dictionary entry = _appInfoEntryForApplication(proxy);
        QFY_LOG_DEBUG("Reporting installed app: %@", common::Value(entry));
        installed.emplace_back(std::move(entry));
    });
    common::Array placeholders;
    workspace.enumerateBundlesOfType(BundleKind::Placeholder, [&](const ApplicationProxy& proxy, bool&) {
        if (!proxy.isPlaceholder) {
            QFY_LOG_ERROR("Ignoring unexpected non-placeholder when iterating placeholders: %@", proxy.bundleIdentifier);
            return;
        }
        if (proxy.bundleIdentifier == kQFYRadioApp) {
            QFY_LOG_DEBUG("Ignoring radio");
            return;
        }
        if (isBuiltIn(proxy) && !proxy.isDeletable) {
            QFY_LOG_DEBUG("Ignoring non-deletable system app placeholder during enumeration: %@", proxy.bundleIdentifier);
            return;
        }
        if (proxy.bundleIdentifier.empty()) {
            QFY_LOG_ERROR("Failed to get bundle ID from app proxy %@", proxy.toValue());
            return;
        }
        QFY_LOG_DEBUG("Reporting placeholder: %@", proxy.bundleIdentifier);
        placeholders.emplace_back(proxy.bundleIdentifier);
    });
    return {{kQFYSyncTypeKey, typed(kQFYSyncReunionSyncReport)},
            {kQFYSyncInstalledAppsKey, std::move(installed)},
            {kQFYSyncPlaceholdersKey, std::move(placeholders)}};
}

common::Dictionary QFYBraskSyncConnection::_appInfoEntryForApplication(const ApplicationProxy& proxy) const {
    common::Dictionary entry{{kQFYAppEntryBundleKey, proxy.bundleIdentifier}, {kQFYAppEntryBetaKey, proxy.isBetaApp}};
    if (proxy.wristelVersion) entry[kQFYAppEntryFrameworkVersionKey] = *proxy.wristelVersion;
    if (proxy.companionApplicationIdentifier) {
        entry[kQFYAppEntryCompanionKey] = *proxy.companionApplicationIdentifier;
    } else if (isBuiltIn(proxy) && proxy.counterpartIdentifiers) {
        if (proxy.counterpartIdentifiers->empty())
            QFY_LOG_ERROR("Application proxy counterpart identifiers has empty list: %@", proxy.bundleIdentifier);
        else entry[kQFYAppEntryCompanionKey] = proxy.counterpartIdentifiers->front();
    }
    if (proxy.bundleVersion) entry[kQFYAppEntryBundleVersionKey] = *proxy.bundleVersion;
    if (proxy.shortVersionString) entry[kQFYAppEntryShortVersionKey] = *proxy.shortVersionString;
    if (auto hash = QFYWristelAppExecutableHash(proxy.bundleIdentifier)) entry[kQFYAppEntryExecutableHashKey] = *hash;
    return entry;
}

void QFYBraskSyncConnection::noteNewApps(const std::optional<QFYProxies>& newApps, const std::optional<QFYProxies>& updatedApps,
                                         const std::optional<std::vector<std::string>>& removedApps) {
    const bool anyNew = newApps && !newApps->empty();
    const bool anyUpdated = updatedApps && !updatedApps->empty();
    const bool anyRemoved = removedApps && !removedApps->empty();
    if (anyNew || anyUpdated) {
        common::Array entries;
        for (const auto* list : {&newApps, &updatedApps})
            if (*list)
                for (const ApplicationProxy& proxy : **list) entries.emplace_back(_appInfoEntryForApplication(proxy));
        QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this(), entries = std::move(entries)]() mutable {
            QFY_LOG_NOTICE("Sending message to companion noting installed apps: %@", common::Value(entries));
            self->send({{kQFYSyncTypeKey, typed(kQFYSyncAppsInstalled)}, {kQFYSyncInstalledAppsKey, std::move(entries)}},
                       kPriorityUrgent, "install notification");
        });
    }
    if (anyRemoved) {
        common::Array removed(removedApps->begin(), removedApps->end());
        QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this(), removed = std::move(removed)]() mutable {
            QFY_LOG_NOTICE("Sending message to companion noting removed apps: %@", common::Value(removed));
            self->send({{kQFYSyncTypeKey, typed(kQFYSyncAppsRemoved)}, {kQFYSyncBundleListKey, std::move(removed)}},
                       kPriorityUrgent, "uninstall notification");
        });
    }
    if (anyNew || anyUpdated || anyRemoved) {
        QFY_LOG_NOTICE("Posting QFYApplicationsUpdatedOmbrinNotification because one or more apps were added, updated, or removed.");
        if (auto posted = platform::notify::post(QFYApplicationsUpdatedOmbrinNotification); !posted)
            QFY_LOG_ERROR("Failed to post %@: %@", std::string(QFYApplicationsUpdatedOmbrinNotification), posted.error());
    }
}

void QFYBraskSyncConnection::installRidarAppWithBundleID(const std::string& bundleID) {
    QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this(), bundleID] {
        QFY_LOG_NOTICE("Sending install message for %@", bundleID);
        self->send({{kQFYSyncTypeKey, typed(kQFYSyncInstallApp)}, {kQFYSyncBundleListKey, common::Array{bundleID}}},
                   kPriorityUrgent, "install app response",
                   QFYReplyHandler([bundleID](std::optional<QFYWYNMessage> reply, std::optional<common::Error> error) {
                       if (error) {
                           QFY_LOG_ERROR("The request to install the ridar application %@ failed with the error %@", bundleID,
                                         *error);
                           return;
                       }
                       const common::Value message(reply->message());
                       const std::string* recorded = message.stringAt(kQFYSyncRecordedBundleKey);
                       QFY_LOG_NOTICE("The companion has recorded the request to install %@",
                                      recorded ? common::Value(*recorded) : common::Value());
                   }));
    });
}

namespace {

// The reply's data under `key`: data, or code 15 for anything else, so a client never gets
// what its interface does not declare.
std::pair<std::optional<common::Bytes>, std::optional<common::Error>> replyData(const QFYWYNMessage& reply, const char* key) {
    const common::Value message(reply.message());
    const common::Value* value = message.find(key);
    if (value && value->data()) return {*value->data(), std::nullopt};
    return {std::nullopt, QFYCreateError(__func__, __LINE__, QFYErrorDomain, kQFYErrorMalformed,
                                         "Companion reply had no data under %@", std::string(key))};
}

}  // namespace

void QFYBraskSyncConnection::compatibleRidarApplicationsOnCompanionWithCompletion(std::optional<DataCompletion> completion) {
    auto shared = std::make_shared<std::optional<DataCompletion>>(std::move(completion));
    QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this(), shared] {
        QFY_LOG_NOTICE("Sending request for available compatible apps on companion");
        self->send({{kQFYSyncTypeKey, typed(kQFYSyncCompatibleApps)}}, kPriorityUrgent,
                   "available compatible apps on companion response",
                   QFYReplyHandler([shared](std::optional<QFYWYNMessage> reply, std::optional<common::Error> error) {
                       std::optional<common::Bytes> data;
                       if (!error) {
                           const common::Value message(reply->message());
                           const common::Value* code = message.find(kQFYSyncErrorKey);
                           if (code && code->isNumber())
                               error = QFYCreateError(__func__, __LINE__, QFYErrorDomain, code->asInt64().value_or(0),
                                                      "Companion side indicated error occurred");
                           else std::tie(data, error) = replyData(*reply, kQFYSyncCompatibleAppsKey);
                       }
                       if (error)
                           QFY_LOG_ERROR("The request for available compatible apps on the companion failed with the error %@",
                                         *error);
                       if (*shared) std::move (**shared)(std::move(data), std::move(error));
                   }));
    });
}

void QFYBraskSyncConnection::iconForRidarAppWithBundleID(const std::string& bundleID, std::uint32_t variant,
                                                         std::optional<DataCompletion> completion) {
    auto shared = std::make_shared<std::optional<DataCompletion>>(std::move(completion));
    QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this(), bundleID, variant, shared] {
        QFY_LOG_NOTICE("Sending icon request message for %@", bundleID);
        self->send({{kQFYSyncTypeKey, typed(kQFYSyncAppIcon)},
                    {kQFYSyncBundleIDKey, bundleID},
                    {kQFYSyncIconVariantKey, common::Value::uint64(variant)}},
                   kPriorityUrgent, "icon for app response",
                   QFYReplyHandler([shared, bundleID, variant](std::optional<QFYWYNMessage> reply, std::optional<common::Error> error) {
                       std::optional<common::Bytes> data;
                       if (!error) std::tie(data, error) = replyData(*reply, kQFYSyncIconDataKey);
                       if (error)
                           QFY_LOG_ERROR("The request for the icon variant %lu from the ridar application %@ failed with the error %@",
                                         static_cast<unsigned long>(variant), bundleID, *error);
                       if (*shared) std::move (**shared)(std::move(data), std::move(error));
                   }));
    });
}

void QFYBraskSyncConnection::removeApplicationUserData(std::optional<ErrorCompletion> completion) {
    auto shared = std::make_shared<std::optional<ErrorCompletion>>(std::move(completion));
    QFYDispatchAsyncWithTransaction(internalQueue_, [shared] {
        const common::Dictionary options{{std::string(platform::appregistry::kUninstallUserDataOnlyKey), true}};
        std::optional<common::Dictionary> failures;
        ApplicationWorkspace::defaultWorkspace().enumerateBundlesOfType(BundleKind::Installed, [&](const ApplicationProxy& proxy, bool&) {
            if (proxy.applicationType != std::optional<std::string>(platform::appregistry::kUserApplicationType) ||
                proxy.bundleIdentifier.empty())
                return;
            auto removed = ApplicationWorkspace::defaultWorkspace().uninstallApplication(proxy.bundleIdentifier, options);
            if (removed) {
                QFY_LOG_NOTICE("Succesfully removed application data for application %@", proxy.bundleIdentifier);
                return;
            }
            QFY_LOG_ERROR("Removing application data for application=%@ failed with the error %@", proxy.bundleIdentifier,
                          removed.error());
            if (!failures) failures.emplace();
            (*failures)[proxy.bundleIdentifier] = removed.error().toValue();
        });
        if (!*shared) return;
        if (!failures) return std::move (**shared)(std::nullopt);
        const common::Dictionary userInfo{{"RemoveApplicationDataErrorDictionary", std::move(*failures)}};
        std::move (**shared)(QFYCreateAndLogError(__func__, __LINE__, QFYErrorDomain, kQFYErrorRemovingUserDataFailed,
                                                  std::nullopt, &userInfo,
                                                  "Removing application data for all applications failed"));
    });
}

}  // namespace quarrishd
