// The service server's restriction and settings requests: each prepares the new values and
// hands them to the restriction writer, which stores them, recomputes and announces the change.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tavrind/tavrind/TGProfileServiceServer.h"
#include "daemons/tavrind/tavrind/TGMigrator.h"
#include "daemons/tavrind/writers/TGAppEnforcedRestrictions.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/ipc/Transaction.h"
#include "platform/profiles/AppEnforcedRestrictions.h"
#include "platform/profiles/BatterySaverMode.h"
#include "daemons/tavrind/writers/TGDictionaryUtilities.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "daemons/tavrind/writers/TGPasscodeManagerWriter.h"
#include "daemons/tavrind/writers/TGServerSideHacks.h"
#include "platform/profiles/Bookmarks.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "platform/profiles/StorePaths.h"
#include "platform/profiles/PowerAssertion.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/Restrictions.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Dictionary;
using common::Value;
using profiles::kServiceLog;

constexpr const char* kStashedBlacklistPath =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/StashedUserBlacklistURLStrings.plist";
constexpr const char* kStashedAutoPermittedPath =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/StashedAutoPermittedURLStrings.plist";
constexpr std::string_view kAutoPermittedURLs = "TGFeatureWebContentFilterAutoPermittedURLs";

TGRestrictionManagerWriter& writer() { return TGRestrictionManagerWriter::sharedManager(); }

const std::string* optionalString(const std::optional<std::string>& s) { return s ? &*s : nullptr; }

// The settings parameters that set one intersection or union feature's values (none: an empty entry).
Dictionary valuesParameters(profiles::Category category, std::string_view feature, const Array* values) {
    Dictionary entry;
    if (values) entry[std::string(profiles::kSettingParameterValuesKey)] = *values;
    return {{std::string(profiles::categoryKey(category)), Value(Dictionary{{std::string(feature), Value(std::move(entry))}})}};
}

// The system user settings' values of a URL list, as the writer holds them: its file may lag
// behind a write it still retries.
Array currentList(profiles::Category category, std::string_view feature) {
    return profiles::featureValues(writer().systemUserSettings(), category, feature).value_or(Array{});
}

void setList(profiles::Category category, std::string_view feature, const Array* values) {
    writer().setParametersForSettingsByType(valuesParameters(category, feature, values), nullptr, true, false, nullptr);
}


}  // namespace

void TGProfileServiceServer::workerAsync(platform::Queue::Block work) {
    auto assertion = profiles::PowerAssertion::create();
    workerGroup_.async(workerQueue_, [work = std::move(work), assertion]() mutable {
        runMarkedInProgress(std::move(work));
        assertion->touch();
    });
}

void TGProfileServiceServer::asSender(pid_t pid, const std::function<void()>& write) {
    writer().setSenderPID(pid);
    write();
    writer().setSenderPID(::getpid());
}

void TGProfileServiceServer::applyRestrictionDictionary(const ClientRestrictionsRequest& request, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    ClientTruth truth;
    truth.restrictions = request.restrictions ? &*request.restrictions : nullptr;
    truth.appsAndOptions = request.appsAndOptions ? &*request.appsAndOptions : nullptr;
    truth.clientType = optionalString(request.clientType);
    truth.clientUUID = optionalString(request.clientUUID);
    truth.localizedClientDescription = optionalString(request.localizedClientDescription);
    truth.localizedWarning = optionalString(request.localizedWarning);
    truth.owner = request.owner;
    truth.mayReplaceOthers = request.mayReplaceOthers;
    auto outcome = writer().setClientRestrictions(truth);
    workerQueueDidRecomputeNagMessage(outcome.changes.recomputedNag, outcome.changes.nagAttempt);
    if (outcome.changes.restrictionsChanged) sendRestrictionChangedNotification();
    if (outcome.changes.effectiveSettingsChanged) sendEffectiveSettingsChangedNotification();
    if (completion)
        std::move(completion)({Value(outcome.changes.restrictionsChanged), Value(outcome.changes.effectiveSettingsChanged)}, outcome.error);
    assertion->touch();
}

void TGProfileServiceServer::notifyBatterySaverModeChanged() {
    // Also a launch event's hand-off: held until the truth is set, so the daemon is not ended as idle first.
    clientRestrictionQueue_.async([assertion = profiles::PowerAssertion::create(), transaction = std::make_shared<platform::ipc::ScopedTransaction>()] {
        const auto restrictions = profiles::currentBatterySaverRestrictions();
        profiles::kGeneralLog.notice("%{public}@ battery saver mode restrictions", std::string(restrictions ? "Setting" : "Removing"));
        const std::string client(profiles::kBatterySaverClientType);
        const std::string description = profiles::localizedString("BATTERY_SAVER_CLIENT_TYPE");
        ClientTruth truth;
        truth.restrictions = restrictions ? &*restrictions : nullptr;
        truth.clientType = &client;
        truth.clientUUID = &client;
        truth.localizedClientDescription = &description;
        if (auto outcome = writer().setClientRestrictions(truth); outcome.error)
            kServiceLog.error("Failed to set battery saver restrictions with error %@", *outcome.error);
        assertion->touch();
    });
}

void TGProfileServiceServer::localeChanged() { reapplyAppEnforcedRestrictions(profiles::PowerAssertion::create()); }

void TGProfileServiceServer::reapplyAppEnforcedRestrictions(profiles::PowerAssertionRef assertion) {
    clientRestrictionQueue_.async([assertion = std::move(assertion)] {
        const std::string type(profiles::kAppEnforcedRestrictionsClientType);
        for (const auto& [bundleID, folder] : TGAppEnforcedRestrictions::restrictionEnforcingApps()) {
            const auto restrictions = TGAppEnforcedRestrictions::enforcedRestrictionsForBundleID(bundleID);
            const auto app = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(bundleID);
            const std::string name = app && app->localizedName && !app->localizedName->empty() ? *app->localizedName : bundleID;
            const std::string uuid = profiles::clientUUIDForBundleID(bundleID);
            ClientTruth truth;
            truth.restrictions = restrictions ? &*restrictions : nullptr;
            truth.clientType = &type;
            truth.clientUUID = &uuid;
            truth.localizedClientDescription = &name;
            auto outcome = writer().setClientRestrictions(truth);
            if (outcome.error)
                kServiceLog.error("Failed to set enforced restrictions for app “%@” with error %@", bundleID, *outcome.error);
        }
        assertion->touch();
    });
}

void TGProfileServiceServer::setUserInfo(const Dictionary* userInfo, const std::string* clientUUID, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    writer().setUserInfo(userInfo, clientUUID);
    replyIfGiven(completion);
}

void TGProfileServiceServer::setParametersForSettingsByType(Dictionary parameters, std::optional<std::string> configurationUUID, bool toSystem,
                                                            bool toUser, std::optional<std::string> passcode, pid_t senderPID, Reply completion) {
    workerAsync([=, parameters = std::move(parameters), completion = std::move(completion)]() mutable {
        traceSourceLocation();
        asSender(senderPID, [&] {
            writer().setParametersForSettingsByType(parameters, optionalString(configurationUUID), toSystem, toUser, optionalString(passcode));
        });
        replyIfGiven(completion);
    });
}

void TGProfileServiceServer::removeBoolSetting(std::string setting, Reply completion) {
    workerAsync([setting = std::move(setting), completion = std::move(completion)]() mutable {
        traceSourceLocation();
        writer().removeBoolSetting(setting);
        replyIfGiven(completion);
    });
}

void TGProfileServiceServer::removeValueSetting(std::string setting, Reply completion) {
    workerAsync([setting = std::move(setting), completion = std::move(completion)]() mutable {
        traceSourceLocation();
        writer().removeValueSetting(setting);
        replyIfGiven(completion);
    });
}

void TGProfileServiceServer::resetAllSettingsToDefaults(bool userInitiated, Reply completion) {
    workerAsync([userInitiated, completion = std::move(completion)]() mutable {
        traceSourceLocation();
        writer().resetAllSettingsToDefaults();
        // The user's reset also turns the diagnostics and analytics sharing off.
        if (userInitiated) TGServerSideHacks::sharedHacks().resetSettings();
        replyIfGiven(completion);
    });
}

void TGProfileServiceServer::setBoolSetting(std::string feature, bool value, pid_t senderPID, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    asSender(senderPID, [&] { writer().setBoolValue(value, false, feature); });
    replyIfGiven(completion);
}

void TGProfileServiceServer::setAllowedURLStrings(std::optional<Array> urls, pid_t senderPID, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    asSender(senderPID, [&] { setList(profiles::Category::Intersection, kAutoPermittedURLs, urls ? &*urls : nullptr); });
    replyIfGiven(completion);
}

void TGProfileServiceServer::addAllowedURLString(std::optional<std::string> url, pid_t senderPID, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    if (url) {
        Array list = currentList(profiles::Category::Intersection, kAutoPermittedURLs);
        list.emplace_back(*url);
        asSender(senderPID, [&] { setList(profiles::Category::Intersection, kAutoPermittedURLs, &list); });
    }
    replyIfGiven(completion);
}

void TGProfileServiceServer::removeWebContentFilterUserBlacklistedURLString(std::optional<std::string> url, pid_t senderPID, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    Array list = currentList(profiles::Category::Union, profiles::kFeatureWebContentFilterBlacklistedURLs);
    auto at = url ? std::find(list.begin(), list.end(), Value(*url)) : list.end();
    if (at != list.end()) {
        list.erase(at);
        asSender(senderPID, [&] { setList(profiles::Category::Union, profiles::kFeatureWebContentFilterBlacklistedURLs, &list); });
    }
    replyIfGiven(completion);
}

void TGProfileServiceServer::stashURLStrings(bool blocked, pid_t senderPID, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    const auto category = blocked ? profiles::Category::Union : profiles::Category::Intersection;
    const std::string_view feature = blocked ? profiles::kFeatureWebContentFilterBlacklistedURLs : kAutoPermittedURLs;
    const Array list = currentList(category, feature);
    auto bytes = common::plist::write(Value(list), common::plist::Format::Binary);
    auto written = bytes ? common::fs::writeFileAtomically(common::fs::hostPath(blocked ? kStashedBlacklistPath : kStashedAutoPermittedPath), *bytes, 0644)
                         : common::Result<void>(common::Unexpected(bytes.error()));
    // The list is cleared only once its stash is safely on disk, so a failed write loses nothing.
    if (!written) {
        kServiceLog.error("Could not stash the URL strings: %@", written.error());
        replyIfGiven(completion, {}, written.error());
        return;
    }
    asSender(senderPID, [&] { setList(category, feature, nullptr); });
    replyIfGiven(completion);
}

void TGProfileServiceServer::unstashURLStrings(bool blocked, pid_t senderPID, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    const auto category = blocked ? profiles::Category::Union : profiles::Category::Intersection;
    const std::string_view feature = blocked ? profiles::kFeatureWebContentFilterBlacklistedURLs : kAutoPermittedURLs;
    const auto host = common::fs::hostPath(blocked ? kStashedBlacklistPath : kStashedAutoPermittedPath);
    auto stashed = common::plist::readFile(host);
    const Array* list = stashed ? stashed->array() : nullptr;
    asSender(senderPID, [&] { setList(category, feature, list); });
    std::error_code ec;
    std::filesystem::remove(host, ec);
    replyIfGiven(completion);
}

void TGProfileServiceServer::setURLsFromUserBookmarkDictsAsSettings(const Array* bookmarkDicts) {
    Dictionary parameters;
    if (bookmarkDicts) {
        std::set<std::string> addresses;
        for (const Value& d : *bookmarkDicts)
            if (const std::string* address = d.stringAt(profiles::kWCFAddressKey)) addresses.insert(*address);
        parameters[std::string(profiles::kSettingParameterValuesKey)] = Array(addresses.begin(), addresses.end());
    }
    writer().setParametersForSettingsByType(
        {{std::string(profiles::kIntersectionKey), Dictionary{{std::string(profiles::kFeatureWebContentFilterWhitelistedURLs), parameters}}}},
        nullptr, true, false, nullptr);
}

void TGProfileServiceServer::addBookmark(std::optional<Dictionary> bookmark, pid_t senderPID, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    auto added = bookmark ? profiles::Bookmark::fromSerializableDictionary(Value(*bookmark)) : std::nullopt;
    if (added) {
        auto& manager = profiles::BookmarkManager::shared();
        std::set<profiles::Bookmark> bookmarks;
        for (auto& b : manager.userBookmarks()) bookmarks.insert(std::move(b));
        bookmarks.insert(*added);
        const std::vector<profiles::Bookmark> stored(bookmarks.begin(), bookmarks.end());
        if (auto written = manager.setUserBookmarks(stored); !written) kServiceLog.error("Could not store the bookmarks: %@", written.error());
        const Array dicts = profiles::dictionariesFromBookmarks(stored);
        asSender(senderPID, [&] {
            setURLsFromUserBookmarkDictsAsSettings(&dicts);
            bool effectiveChanged = false, mechanismChanged = false;
            TGServerSideHacks::sharedHacks().recomputeWebContentFilterEffectiveUserSettings(writer().effectiveUserSettings(), &effectiveChanged,
                                                                                            &mechanismChanged);
            if (mechanismChanged) sendNotification(kWebContentFilterTypeChangedNotification);
            if (effectiveChanged) sendNotification(kWebContentFilterChangedNotification);
        });
    }
    replyIfGiven(completion);
}

void TGProfileServiceServer::setUserBookmarks(std::optional<Array> bookmarkDicts, pid_t senderPID, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    const auto bookmarks = profiles::bookmarksFromDictionaries(bookmarkDicts.value_or(Array{}));
    if (auto written = profiles::BookmarkManager::shared().setUserBookmarks(bookmarks); !written)
        kServiceLog.error("Could not store the bookmarks: %@", written.error());
    asSender(senderPID, [&] { setURLsFromUserBookmarkDictsAsSettings(bookmarkDicts ? &*bookmarkDicts : nullptr); });
    replyIfGiven(completion);
}

void TGProfileServiceServer::stashUserBookmarks(std::optional<Array> bookmarkDicts, std::optional<std::string> label, pid_t senderPID,
                                                Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    auto& manager = profiles::BookmarkManager::shared();
    const auto bookmarks = profiles::bookmarksFromDictionaries(bookmarkDicts.value_or(Array{}));
    if (auto stashed = manager.stashUserBookmarksWithLabel(label.value_or(""), bookmarks); !stashed)
        kServiceLog.error("Could not stash the bookmarks: %@", stashed.error());
    const Array current = profiles::dictionariesFromBookmarks(manager.userBookmarks());
    asSender(senderPID, [&] { setURLsFromUserBookmarkDictsAsSettings(&current); });
    replyIfGiven(completion);
}

void TGProfileServiceServer::unstashUserBookmarks(std::optional<std::string> label, pid_t senderPID, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    auto& manager = profiles::BookmarkManager::shared();
    if (auto unstashed = manager.unstashUserBookmarksFromLabel(label.value_or("")); !unstashed)
        kServiceLog.error("Could not unstash the bookmarks: %@", unstashed.error());
    const Array current = profiles::dictionariesFromBookmarks(manager.userBookmarks());
    asSender(senderPID, [&] { setURLsFromUserBookmarkDictsAsSettings(&current); });
    replyIfGiven(completion);
}

void TGProfileServiceServer::waitForMigration(bool includingPostRestoreMigration, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    const bool migrated = memberQueueHasMigrated();
    if (includingPostRestoreMigration || !migrated) {
        if (!migrated) kServiceLog.info("Waiting for migration.");
        workerAsync([completion = std::move(completion)]() mutable {
            traceSourceLocation();
            kServiceLog.info("Now allowing client to proceed.");
            replyIfGiven(completion);
        });
        return;
    }
    kServiceLog.info("Allowing client to proceed.");
    platform::Queue::global().async([completion = std::move(completion), assertion]() mutable { replyIfGiven(completion); });
}

void TGProfileServiceServer::removeOrphanedClientRestrictions(Reply completion) {
    workerAsync([completion = std::move(completion)]() mutable {
        traceSourceLocation();
        workerQueueRemoveOrphanedClientRestrictions();
        replyIfGiven(completion);
    });
}

void TGProfileServiceServer::workerQueueRemoveOrphanedClientRestrictions() {
    writer().removeOrphanedClientRestrictions();
    // A dropped truth must not stay in effect.
    writer().recomputeUserRestrictionsAndEffectiveUserSettings();
}

void TGProfileServiceServer::changePasscode(std::string newPasscode, std::string oldPasscode, Reply completion) {
    workerAsync([newPasscode = std::move(newPasscode), oldPasscode = std::move(oldPasscode), completion = std::move(completion)]() mutable {
        traceSourceLocation();
        auto changed = TGPasscodeManagerWriter::sharedManager().changePasscode(oldPasscode, newPasscode);
        replyIfGiven(completion, {Value(changed.has_value())}, changed ? std::nullopt : std::optional(changed.error()));
    });
}

void TGProfileServiceServer::clearPasscode(common::Bytes escrowKeybagData, common::Bytes secret, Reply completion) {
    workerAsync([this, escrowKeybagData = std::move(escrowKeybagData), secret = std::move(secret), completion = std::move(completion)]() mutable {
        traceSourceLocation();
        auto cleared = TGPasscodeManagerWriter::sharedManager().clearPasscodeWithEscrowKeybagData(escrowKeybagData, secret);
        std::fill(secret.begin(), secret.end(), 0);
        workerQueueRecomputeNagMessage();
        replyIfGiven(completion, {}, cleared ? std::nullopt : std::optional(cleared.error()));
    });
}

void TGProfileServiceServer::migrateWithContext(std::int64_t context, bool passcodeWasSetInBackup, Reply completion) {
    workerAsync([context, passcodeWasSetInBackup, completion = std::move(completion)]() mutable {
        traceSourceLocation();
        TGMigrator::sharedMigrator().migratePostPivrantorWithContext(context, passcodeWasSetInBackup);
        replyIfGiven(completion);
    });
}

}  // namespace tavrind
