/*
 * Turns the app registry's reports into sync changes and keeps them in a change log for the
 * sessions to read. Each report refreshes the registry position, records its changes at that
 * position and then tells the observers whether the history continued or was replaced. A full sync
 * bypasses the log and lists every installed app. One lock guards the position and the observer
 * list, and it is released before the log or an observer is called.
 */
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARApplicationStore.h"

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/bundle/Bundle.h"
#include "platform/companionsync/SyncTypes.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARSYStoreSerializer.h"

namespace yar {

namespace appregistry = platform::appregistry;

const std::set<std::string>& YARSyncedInfoPlistKeys() {
    static const std::set<std::string> keys{"CFBundleIdentifier", "CFBundleName", "CFBundleVersion", "CFBundleDisplayName",
                                            "CFBundleURLTypes", "CFBundleShortVersionString"};
    return keys;
}

// Smaller than the set for the main Info.plist: identifier, build version and URL types are not
// taken from a strings table.
const std::set<std::string>& YARSyncedLocalizedInfoPlistKeys() {
    static const std::set<std::string> keys{"CFBundleName", "CFBundleDisplayName", "CFBundleShortVersionString"};
    return keys;
}

const std::set<std::string>& YARSyncedMelodraPlistKeys() {
    static const std::set<std::string> keys{YARVendorNameKey, YARItemNameKey};
    return keys;
}

// Built on first use, so it also works for code that runs while the bundle is still loading.
const common::Log& yar_workspace_log() {
    static const common::Log log{"TikloAppRegistry", "workspace"};
    return log;
}

const common::Log& yar_sync_log() {
    static const common::Log log{"TikloAppRegistry", "sync"};
    return log;
}

// Builds one app's record from its bundle on disk and from the registry's proxy. Returns null when
// the bundle has no URL, cannot be opened, lacks an identifier or cannot be written as a plist;
// the caller then leaves out that app alone.
std::shared_ptr<YARPBApplicationWrapper> YARPBApplicationWrapperForLSApplicationProxy(const appregistry::ApplicationProxy& app) {
    if (!app.bundleURL) return nullptr;
    // A fresh read of the bundle, released on every path when it goes out of scope.
    auto bundle = platform::bundle::Bundle::open(common::fs::hostPath(*app.bundleURL));
    if (!bundle) return nullptr;
    auto wrapper = std::make_shared<YARPBApplicationWrapper>();
    wrapper->setSyncId(app.bundleIdentifier);

    const common::Dictionary synced = bundle->filteredInfo(YARSyncedInfoPlistKeys());
    auto plist = common::plist::writeBinary(common::Value(synced));
    if (!plist) {
        yar_workspace_log().error("Error creating plist with application proxy dictionary: %@ %@", plist.error(), common::Value(synced));
        return nullptr;
    }
    if (!synced.contains("CFBundleIdentifier")) {
        yar_workspace_log().error("Could not validate Info.plist %@", common::Value(synced));
        return nullptr;
    }
    wrapper->setSparsePlistData(std::move(*plist));

    // Each of the bundle's own localizations, read as it is (no best-fit choice among them).
    for (const std::string& localization : bundle->localizations()) {
        auto table = bundle->stringsTable("InfoPlist", localization);
        if (!table) continue;
        // Created at the first usable key, so a table with none, such as one holding just "Other",
        // adds no empty entry to the record.
        std::shared_ptr<YARPBLocalizationInfo> info;
        for (const auto& [key, value] : *table) {
            // Values that are not strings are skipped together with their key, which keeps the two
            // lists below the same length.
            if (!YARSyncedLocalizedInfoPlistKeys().contains(key) || !value.string()) continue;
            if (!info) {
                info = std::make_shared<YARPBLocalizationInfo>();
                info->setLocalization(localization);
            }
            info->addKey(key);
            info->addLocalizedValue(*value.string());
        }
        if (info) wrapper->addInfoPlistLocalizations(std::move(info));
    }

    // Key and value are added together or not at all, since the receiver matches them by index.
    // With only an item name, that name is at index 0.
    if (app.vendorName) {
        wrapper->addMelodraPlistKeys(YARVendorNameKey);
        wrapper->addMelodraPlistValues(*app.vendorName);
    }
    if (app.itemName) {
        wrapper->addMelodraPlistKeys(YARItemNameKey);
        wrapper->addMelodraPlistValues(*app.itemName);
    }
    wrapper->setSupportsForegroundApplication(
        !app.objectsForInfoDictionaryKeys({kHeadlessApplicationKey}).boolForKey(kHeadlessApplicationKey));
    wrapper->setSequenceNumber(app.sequenceNumber);
    if (app.applicationType) wrapper->setDozuraDuvivivoBundleType(*app.applicationType);
    const appregistry::ApplicationState state = app.appState();
    auto stateWrapper = std::make_shared<YARPBApplicationStateWrapper>();
    stateWrapper->setIsRestricted(state.isRestricted);
    stateWrapper->setIsRemovedSystemApp(state.isRemovedSystemApp);
    wrapper->setAppState(std::move(stateWrapper));
    for (const std::string& tag : app.appTags) wrapper->addAppTags(tag);
    return wrapper;
}

// Never deleted, so the pointer handed to the registry as an observer stays valid until the
// process exits.
YARApplicationStore& YARApplicationStore::defaultWorkspaceObserver() {
    static YARApplicationStore* store = new YARApplicationStore();  // lives for the process
    return *store;
}

YARApplicationStore::YARApplicationStore() : workspace_(appregistry::ApplicationWorkspace::defaultWorkspace()) {
    if (auto position = workspace_.getKnowledgeUUID()) {
        lsUUID_ = position->uuid;
        lsSequenceNumber_ = position->sequenceNumber;
    }
    // The log starts at the current position and knows nothing earlier. A phone whose anchor is
    // older therefore needs a full reset.
    changeLog_ = std::make_unique<YARWorkspaceChangeLog>(YARWorkspaceChangeLogAnchor(lsUUID_, lsSequenceNumber_, 0));
    yar_workspace_log().info("Initializing YARApplicationStore - AppRegistry sequence number: %u UUID: %{public}@",
                             lsSequenceNumber_, lsUUID_);
}

YARApplicationStore::~YARApplicationStore() {
    if (observing_) workspace_.removeObserver(this);
}

void YARApplicationStore::startObserving() {
    yar_workspace_log().debug("Starting observing LSApplicationWorkspace");
    // Once: a second principal instance must not have every report recorded twice.
    if (observing_) return;
    // A failed registration leaves the flag unset, so a later call tries again.
    if (auto added = workspace_.addObserver(this); !added)
        yar_workspace_log().error("Cannot observe the app registry: %@", added.error());
    else observing_ = true;
}

// Holds the observer weakly and uses the chance to drop expired entries. An observer added twice
// is called twice, and one removeObserver call takes out both entries.
void YARApplicationStore::addObserver(const std::shared_ptr<YARApplicationStoreObserver>& observer) {
    lock_.with([&] {
        std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
        observers_.push_back(observer);
    });
}

void YARApplicationStore::removeObserver(const std::shared_ptr<YARApplicationStoreObserver>& observer) {
    lock_.with([&] {
        std::erase_if(observers_, [&](const auto& weak) {
            auto held = weak.lock();
            return !held || held == observer;
        });
    });
}

// An app with no type set differs from the internal type, so it is synced.
bool YARApplicationStore::canSyncApplicationProxy(const appregistry::ApplicationProxy& app) const {
    return app.applicationType != appregistry::kInternalApplicationType;
}

// Keeps the input order but may return fewer items: internal apps and apps whose record could not
// be built are skipped one by one.
Changes YARApplicationStore::wrappersForApplicationProxies(const appregistry::ApplicationProxies& apps) const {
    Changes wrappers;
    for (const appregistry::ApplicationProxy& app : apps) {
        if (!canSyncApplicationProxy(app)) {
            yar_workspace_log().debug("Excluding application %@ from syncing", app.bundleIdentifier);
            continue;
        }
        auto wrapper = YARPBApplicationWrapperForLSApplicationProxy(app);
        if (!wrapper) {
            yar_workspace_log().error("Got nil application wrapper for %@", app.bundleIdentifier);
            continue;
        }
        wrappers.push_back(std::make_shared<YARApplicationWrapperChange>(std::move(wrapper)));
    }
    return wrappers;
}

// Copies identifier and sequence number under one lock so they belong together. Callers must have
// refreshed the position first, or the changes would be filed under the previous one.
void YARApplicationStore::record(Changes changes) {
    const auto [uuid, sequence] = lock_.with([&] { return std::pair(lsUUID_, lsSequenceNumber_); });
    changeLog_->addChanges(std::move(changes), uuid, sequence);
}

void YARApplicationStore::updateApplications(const appregistry::ApplicationProxies& apps) {
    Changes wrappers = wrappersForApplicationProxies(apps);
    common::Array identifiers;
    for (const Change& change : wrappers) identifiers.emplace_back(change->objectIdentifier());
    yar_workspace_log().info("Syncing applications with identifiers: %@", common::Value(std::move(identifiers)));
    record(std::move(wrappers));
}

void YARApplicationStore::addUninstalledApplications(const appregistry::ApplicationProxies& apps) {
    Changes markers;
    for (const appregistry::ApplicationProxy& app : apps) {
        yar_workspace_log().log("Deleting application %@", app.bundleIdentifier);
        markers.push_back(std::make_shared<platform::companionsync::DeletedObject>(app.bundleIdentifier));
    }
    record(std::move(markers));
}

// If the registry gives no position, the last known one stays. Both fields change under one lock,
// so no reader sees a new identifier with an old number.
void YARApplicationStore::updateWorkspaceMetadata() {
    auto position = workspace_.getKnowledgeUUID();
    if (!position) return;
    lock_.with([&] {
        lsUUID_ = position->uuid;
        lsSequenceNumber_ = position->sequenceNumber;
    });
    yar_workspace_log().info("Updated knowledge UUID %{public}@ and sequenceNumber %u", position->uuid, position->sequenceNumber);
}

YARWorkspaceChangeLogResult YARApplicationStore::allItems() {
    // Read before the listing. An app installed in between is then in the list and sent again by a
    // later delta; the other order could put it behind the anchor without its ever being listed.
    updateWorkspaceMetadata();
    auto installed = workspace_.allInstalledApplications();
    Changes wrappers = wrappersForApplicationProxies(installed ? *installed : appregistry::ApplicationProxies{});
    common::Array identifiers;
    for (const Change& change : wrappers) identifiers.emplace_back(change->objectIdentifier());
    yar_workspace_log().log("Syncing all objects");
    yar_workspace_log().info("%@", common::Value(std::move(identifiers)));
    const auto [uuid, sequence] = lock_.with([&] { return std::pair(lsUUID_, lsSequenceNumber_); });
    return YARWorkspaceChangeLogResult{std::move(wrappers), YARWorkspaceChangeLogAnchor(uuid, sequence, 0), false};
}

// Fetches the current state of each reported app. One that has vanished since the report is
// dropped here; its removal comes as a report of its own.
appregistry::ApplicationProxies YARApplicationStore::lookUpAgain(
    const appregistry::ApplicationProxies& apps, const std::function<bool(const appregistry::ApplicationProxy&)>& keep) const {
    appregistry::ApplicationProxies found;
    for (const appregistry::ApplicationProxy& reported : apps)
        if (auto app = workspace_.applicationProxyForIdentifier(reported.bundleIdentifier); app && keep(*app))
            found.push_back(std::move(*app));
    return found;
}

void YARApplicationStore::applicationsDidInstall(const appregistry::ApplicationProxies& apps) {
    performWorkspaceUpdateWithBlock([&] { updateApplications(lookUpAgain(apps, [](const auto&) { return true; })); });
}

void YARApplicationStore::applicationStateDidChange(const appregistry::ApplicationProxies& apps) {
    performWorkspaceUpdateWithBlock(
        [&] { updateApplications(lookUpAgain(apps, [](const appregistry::ApplicationProxy& app) { return app.appState().isValid; })); });
}

void YARApplicationStore::applicationsDidUninstall(const appregistry::ApplicationProxies& apps) {
    // Uses the report as it is, since a removed app can no longer be looked up and its marker
    // needs only the identifier.
    performWorkspaceUpdateWithBlock([&] { addUninstalledApplications(apps); });
}

// The identifier is saved before the refresh and compared after the block. If it was A and still
// is A, observers hear of a change; if it became B, the old history is void and they hear of a
// reset. They are told last, so the changes are already in the log when they react.
void YARApplicationStore::performWorkspaceUpdateWithBlock(const std::function<void()>& block) {
    const common::Uuid before = lock_.with([&] { return lsUUID_; });
    updateWorkspaceMetadata();
    block();
    const bool sameHistory = before == lock_.with([&] { return lsUUID_; });
    enumerateObserversWithBlock([&](YARApplicationStoreObserver& observer) {
        if (sameHistory) observer.applicationStoreDidChange(*this);
        else observer.applicationStoreDidReset(*this);
    });
}

// Takes strong references under the lock and calls them after releasing it. An observer may thus
// add or remove observers from its callback without a deadlock, and it cannot be destroyed while
// being called.
void YARApplicationStore::enumerateObserversWithBlock(const std::function<void(YARApplicationStoreObserver&)>& block) {
    std::vector<std::shared_ptr<YARApplicationStoreObserver>> snapshot;
    lock_.with([&] {
        for (const auto& weak : observers_)
            if (auto observer = weak.lock()) snapshot.push_back(std::move(observer));
    });
    for (const auto& observer : snapshot) block(*observer);
}

}  // namespace yar
