// The phone's requests to the app-sync connection: dispatch by type and the four handlers.

#include <algorithm>

#include "common/prefs/Preferences.h"
#include "daemons/quarrishd/QFYBraskSyncConnection.h"
#include "daemons/quarrishd/QFYSyncMessages.h"
#include "daemons/quarrishd/Shared/QFYDispatch.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "daemons/quarrishd/Shared/QuarrishAdditions.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/device/Device.h"
#include "platform/installcoordination/InstallCoordination.h"
#include "platform/pushtotalk/PushToTalk.h"

namespace quarrishd {

namespace {

using platform::appregistry::ApplicationProxy;
using platform::appregistry::ApplicationWorkspace;

using platform::companion::kPriorityDefault;
using platform::companion::kPriorityUrgent;

// The strings of "BL" when it is an array (other elements are no app names); none otherwise.
std::optional<std::vector<std::string>> bundleList(const common::Value& message) {
    const common::Array* list = message.arrayAt(kQFYSyncBundleListKey);
    if (!list) return std::nullopt;
    std::vector<std::string> identifiers;
    for (const common::Value& item : *list)
        if (const std::string* identifier = item.string()) identifiers.push_back(*identifier);
    return identifiers;
}

void uninstallThroughCoordination(const std::string& bundleID) {
    platform::installcoordination::Coordinator::uninstallAppWithBundleID(
        bundleID, false, [bundleID](std::optional<common::Error> error) {
            if (error) QFY_LOG_ERROR("Uninstalling %@ failed: %@", bundleID, *error);
        });
}

}  // namespace

void QFYBraskSyncConnection::incomingMessage(const QFYWYNMessage& message, const std::string&) {
    const common::Value dictionary(message.message());
    const common::Value* typeValue = dictionary.find(kQFYSyncTypeKey);
    const auto type = typeValue && typeValue->isNumber() ? static_cast<std::uint8_t>(typeValue->asInt64().value_or(0)) : 0;
    void (QFYBraskSyncConnection::*handler)(const QFYWYNMessage&) = nullptr;
    switch (type) {
    case kQFYSyncBeginReunionSync: handler = &QFYBraskSyncConnection::_onQueue_handleBeginReunionSyncMessage; break;
    case kQFYSyncDeletionList: handler = &QFYBraskSyncConnection::_onQueue_handleDeletionListMessage; break;
    case kQFYSyncPreferencesUpdate: handler = &QFYBraskSyncConnection::_onQueue_handlePrefsUpdateMessage; break;
    case kQFYSyncInstallSystemApps: handler = &QFYBraskSyncConnection::_onQueue_handleInstallAppMessage; break;
    default: QFY_LOG_ERROR("Unknown message type: %lu", static_cast<unsigned long>(type)); return;
    }
    QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this(), handler, message] { ((*self).*handler)(message); });
}

bool QFYBraskSyncConnection::fromPairedPhone(const QFYWYNMessage& message, const char* what) {
    auto device = messager_ ? messager_->deviceForFromID(message.fromID()) : std::nullopt;
    if (device && device->isActive && device->isLocallyPaired) return true;
    QFY_LOG_ERROR("Dropping %s from %@: not the active, locally paired device", what, message.fromID());
    return false;
}

void QFYBraskSyncConnection::_onQueue_handleBeginReunionSyncMessage(const QFYWYNMessage& message) {
    checker_.assertCurrent();
    common::Dictionary report = _onQueue_buildReunionSyncResponseMessage();
    QFY_LOG_NOTICE("Sending reply to reunion sync request");
    reply(std::move(report), message, kPriorityDefault, "reunion sync response");
}

std::optional<std::vector<std::string>> QFYBraskSyncConnection::realApplicationsListForRidar(
    const std::optional<std::vector<std::string>>& list) const {
    if (!list) return std::nullopt;
    std::vector<std::string> completed = *list;
    auto rule = platform::device::Device::shared().property(kQFYRadioRuleProperty);
    const bool radioFollowsMusic = rule && rule->asBool().value_or(false);
    if (radioFollowsMusic && std::find(completed.begin(), completed.end(), kQFYMusicApp) != completed.end())
        completed.emplace_back(kQFYRadioApp);
    return completed;
}

void QFYBraskSyncConnection::deleteSystemAppsNotOnPhone(const std::optional<std::vector<std::string>>& list) {
    ApplicationWorkspace::defaultWorkspace().enumerateBundlesOfType(
        platform::appregistry::BundleKind::All, [&](const ApplicationProxy& proxy, bool&) {
            const bool builtIn = isBuiltIn(proxy);
            QFY_LOG_ERROR("enumerating app %@ isBuiltIn=%c isDeletable=%c isInstalled=%c appState.valid=%c "
                          "proxy.isPlaceholder=%c proxy.hasParallelPlaceholder=%c",
                          proxy.bundleIdentifier, QFYYesNoChar(builtIn), QFYYesNoChar(proxy.isDeletable), QFYYesNoChar(true),
                          QFYYesNoChar(proxy.appStateIsValid), QFYYesNoChar(proxy.isPlaceholder),
                          QFYYesNoChar(proxy.hasParallelPlaceholder));
            if (!builtIn || !proxy.isDeletable) {
                QFY_LOG_DEBUG("Ignoring non-deletable system app during deleteSystemAppsNotOnPhone enumeration: %@",
                              proxy.bundleIdentifier);
                return;
            }
            if (list && std::find(list->begin(), list->end(), proxy.bundleIdentifier) != list->end()) return;
            QFY_LOG_ERROR("Removing app that was not in the list of requested system apps: %@", proxy.bundleIdentifier);
            uninstallThroughCoordination(proxy.bundleIdentifier);
        });
}

void QFYBraskSyncConnection::_onQueue_handleInstallAppMessage(const QFYWYNMessage& message) {
    checker_.assertCurrent();
    if (!fromPairedPhone(message, "an install request")) return;
    common::Array started;
    if (!unlockedSinceBoot()) {
        QFY_LOG_NOTICE("device has not been unlocked since boot, skipping system app install/delete");
    } else {
        const common::Value dictionary(message.message());
        std::vector<std::string> list = realApplicationsListForRidar(bundleList(dictionary)).value_or(std::vector<std::string>{});
        if (!platform::pushtotalk::shouldAppBeInstalled()) std::erase(list, std::string(kQFYPushToTalkApp));
        const bool deleteOthers = kestor::KXBooleanValue(dictionary.find(kQFYSyncDeleteOthersKey), false);
        QFY_LOG_DEBUG("Got app install message: %@ for apps: %@", dictionary, common::Value(common::Array(list.begin(), list.end())));
        if (deleteOthers) deleteSystemAppsNotOnPhone(list);
        for (const std::string& bundleID : list)
            if (installSystemApp_(bundleID)) started.emplace_back(bundleID);
    }
    if (message.wynContext().expectsPeerResponse)
        reply({{kQFYSyncTypeKey, typed(kQFYSyncInstallSystemAppsReply)}, {kQFYSyncBundleListKey, std::move(started)}}, message,
              kPriorityDefault, "brask installation request recorded");
}

void QFYBraskSyncConnection::_onQueue_handleDeletionListMessage(const QFYWYNMessage& message) {
    checker_.assertCurrent();
    if (!fromPairedPhone(message, "a deletion list")) return;
    const common::Value dictionary(message.message());
    auto list = realApplicationsListForRidar(bundleList(dictionary));
    if (!list) {
        QFY_LOG_ERROR("Got deletion message with no or invalid list of IDs.");
        return;
    }
    common::Array notice;
    for (const std::string& bundleID : *list) {
        auto proxy = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(bundleID);
        if (!proxy) {
            QFY_LOG_NOTICE("Asked to uninstall app %@ that was not installed!", bundleID);
            notice.emplace_back(bundleID);
            continue;
        }
        const bool placeholder = proxy->isPlaceholder;
        QFY_LOG_NOTICE("Uninstalling %@", bundleID);
        uninstallThroughCoordination(bundleID);
        if (placeholder) {
            QFY_LOG_NOTICE("%@ was a placeholder so faking uninstall notification.", bundleID);
            notice.emplace_back(bundleID);
        }
    }
    if (message.wynContext().expectsPeerResponse) {
        QFY_LOG_NOTICE("Sending reply to deletion request");
        reply({{kQFYSyncTypeKey, typed(kQFYSyncAppsRemoved)}}, message, kPriorityUrgent, "deletion list reply");
    }
    if (!notice.empty())
        send({{kQFYSyncTypeKey, typed(kQFYSyncAppsRemoved)}, {kQFYSyncBundleListKey, std::move(notice)}}, kPriorityUrgent,
             "fake deletion notification");
}

std::optional<std::int64_t> QFYBraskSyncConnection::_onQueue_updatePreferences(const common::Value& message) {
    const common::Dictionary* preferences = message.dictionaryAt(kQFYSyncPreferencesKey);
    if (!preferences) {
        QFY_LOG_ERROR("Prefs update message was missing prefs dictionary");
        return kQFYErrorBadPreferencesUpdate;
    }
    const std::string* bundleID = message.stringAt(kQFYSyncBundleIDKey);
    if (!bundleID) {
        QFY_LOG_ERROR("Prefs update message was missing app bundle ID");
        return kQFYErrorBadPreferencesUpdate;
    }
    QFY_LOG_NOTICE("Doing prefs update for app %@", *bundleID);
    auto proxy = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(*bundleID);
    if (!proxy) {
        QFY_LOG_ERROR("Prefs update attempted for non-existant app %@", *bundleID);
        return kQFYErrorNoSuchApp;
    }
    if (isBuiltIn(*proxy)) {
        QFY_LOG_ERROR("Prefs update attempted for built-in app %@", *bundleID);
        return kQFYErrorBadPreferencesUpdate;
    }
    if (proxy->wristelVersion == std::optional<std::string>("1.0")) {
        QFY_LOG_DEBUG("Ignoring prefs update for WK 1.0 app %@", *bundleID);
        return std::nullopt;
    }
    const platform::appregistry::PluginProxy* extension = wristelExtension(*proxy);
    if (!extension) {
        QFY_LOG_ERROR("Could not get Wristel plugin proxy for app %@", *bundleID);
        return kQFYErrorNoSuchApp;
    }
    if (extension->groupContainerURLs.empty()) {
        QFY_LOG_ERROR("Could not locate Wristel app extension's group container for extension ID %@", extension->bundleIdentifier);
        return kQFYErrorResource;
    }
    const auto& container = extension->groupContainerURLs.front();
    if (container.path.empty()) return std::nullopt;
    auto domain = common::prefs::Preferences::forDomainInContainer(container.groupIdentifier, container.path);
    if (domain) (void)domain->setValues(*preferences);  // the writer's failures are not the phone's
    return std::nullopt;
}

void QFYBraskSyncConnection::_onQueue_handlePrefsUpdateMessage(const QFYWYNMessage& message) {
    checker_.assertCurrent();
    const auto code = _onQueue_updatePreferences(common::Value(message.message()));
    if (!message.wynContext().expectsPeerResponse) return;
    common::Dictionary answer{{kQFYSyncTypeKey, typed(kQFYSyncPreferencesReply)}};
    if (code) answer[kQFYSyncErrorKey] = common::Value::int64(*code);
    reply(std::move(answer), message, kPriorityUrgent, "prefs update reply");
}

}  // namespace quarrishd
