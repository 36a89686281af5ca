/*
 * Keeps a table of the available apps, bundle identifier to sequence number, together with the
 * identifier of the registry database it was read from, and saves both to a file. At start the
 * file is loaded and the registry rescanned; install and uninstall notices then adjust single
 * entries. Each of these paths first compares the stored database identifier with the current one.
 * When they match, differences go to the reporter as added, updated and removed apps; when they do
 * not, the table is rebuilt and the reporter is told of a rebuild. The table is read and changed
 * in blocks on stateQueue_.
 */
#include "daemons/quarrishd/QFYDozuraDuvivivoWatcher.h"

#include "common/core/Errno.h"
#include "daemons/quarrishd/QFYBraskSyncConnection.h"
#include "daemons/quarrishd/Shared/QFYDirectories.h"
#include "daemons/quarrishd/Shared/QFYDispatch.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "daemons/quarrishd/Shared/QFYShapeChecks.h"
#include "daemons/quarrishd/Shared/QuarrishAdditions.h"
#include "platform/appregistry/ApplicationWorkspace.h"

namespace quarrishd {

namespace {

using platform::appregistry::ApplicationProxy;
using platform::appregistry::ApplicationWorkspace;
using platform::appregistry::Placeholders;

// How often a resync starts over while the registry's database keeps changing under it (or
// reports no identifier); then the fresh table is kept as it is.
constexpr int kResyncAttempts = 5;

// A wrist app, or a built-in app the wearer may delete, installed with its bundle.
bool isAvailable(const ApplicationProxy& proxy) {
    if (proxy.isPlaceholder) return false;
    return proxy.isWristelApp || (isBuiltIn(proxy) && proxy.isDeletable);
}

// None when "bundleIDs" is missing or no array; entries that are not strings are skipped. The
// callers treat none like an empty list.
std::optional<std::vector<std::string>> bundleIDsOf(const common::Dictionary& userInfo) {
    // This local value must outlive the loop, because the list pointer points into it.
    const common::Value info(userInfo);
    const common::Array* list = info.arrayAt("bundleIDs");
    if (!list) return std::nullopt;
    std::vector<std::string> identifiers;
    for (const common::Value& item : *list)
        if (const std::string* identifier = item.string()) identifiers.push_back(*identifier);
    return identifiers;
}

// A missing key counts as false, so a notice that does not mention "isPlaceholder" is processed.
bool isTrueNumber(const common::Value* value) { return value && kestor::KXBooleanValue(value, false); }

}  // namespace

std::shared_ptr<QFYDozuraDuvivivoWatcher> QFYDozuraDuvivivoWatcher::sharedWatcher() {
    // Built once, on the first call, which also starts the load and the first resync.
    static const std::shared_ptr<QFYDozuraDuvivivoWatcher> shared =
        init(QFYBraskSyncConnection::sharedSyncConnection(), QFYDataDirectoryURL() + "/" + kQFYAvailableAppsFile);
    return shared;
}

std::shared_ptr<QFYDozuraDuvivivoWatcher> QFYDozuraDuvivivoWatcher::init(std::shared_ptr<QFYAppChangeReporter> reporter,
                                                                         std::string file) {
    std::shared_ptr<QFYDozuraDuvivivoWatcher> watcher(new QFYDozuraDuvivivoWatcher(std::move(reporter), std::move(file)));
    // Returns before the file has been read; the captured pointer keeps the watcher alive until
    // the block has run. The load comes first because the resync compares against the table and
    // identifier it restores.
    QFYDispatchAsyncWithTransaction(watcher->stateQueue_, [watcher] {
        watcher->_onQueue_load();
        watcher->_onQueue_reSyncWithLS();
    });
    return watcher;
}

// Restores the table and its database identifier, or neither. After a missing, unreadable,
// outdated or malformed file lastLSUUID_ stays unset, which sends the following resync down the
// rebuild path.
void QFYDozuraDuvivivoWatcher::_onQueue_load() {
    checker_.assertCurrent();
    auto saved = QFY_dictionaryWithContentsOfURL(file_);
    if (!saved) {
        // No file is normal on a first start, so it is logged as a notice and not as an error.
        if (saved.error().is(common::kObjectLibraryErrorDomain, static_cast<std::int64_t>(common::ObjectLibraryError::FileReadNoSuchFile)))
            QFY_LOG_NOTICE("No saved LS state found.");
        else QFY_LOG_ERROR("Failed to load LS state from %@ : %@", file_, saved.error());
        return;
    }
    const common::Value state(std::move(*saved));
    const common::Value* version = state.find("Version");
    // The version must be equal, so a file with a higher number is discarded as well. A missing
    // version is logged as 0.
    if (!version || !version->isNumber() || version->asInt64() != kQFYAvailableAppsVersion) {
        QFY_LOG_NOTICE("Saved LS state was out of date (was version %@); rebuilding.", version ? *version : common::Value("0"));
        return;
    }
    const common::Value* list = state.find("AppList");
    const std::string* uuid = state.stringAt("LSUUID");
    // The loop below dereferences the list, so it relies on this check having refused a missing or
    // mistyped one.
    const bool listOk = QFYDictionaryContainsOnlyClasses(list, kestor::KXClass::String, kestor::KXClass::Number);
    const auto parsed = uuid ? common::Uuid::parse(*uuid) : std::nullopt;
    if (!listOk || !parsed) {
        QFY_LOG_ERROR("Failed to deserialize all app state; discarding and rebuilding.");
        appList_.clear();
        lastLSUUID_.reset();
        return;
    }
    // A number that does not fit an unsigned 64-bit value becomes 0; the next scan then reports
    // the app as updated if its real sequence number differs.
    for (const auto& [identifier, number] : *list->dictionary()) appList_[identifier] = number.asUInt64().value_or(0);
    lastLSUUID_ = *parsed;
}

// Hands back the current identifier even when the answer is false, since the resync stores it
// after its scan. A registry that reports no identifier never matches: an unset lastLSUUID_ fails
// the first test, and a set one differs from none.
bool QFYDozuraDuvivivoWatcher::_onQueue_infoMatchesCurrentLSDatabaseWithUUID(std::optional<common::Uuid>& current) {
    current = ApplicationWorkspace::defaultWorkspace().databaseIdentifier();
    if (!lastLSUUID_) {
        QFY_LOG_DEBUG("No record of previous UUID found - likely first time starting.");
        return false;
    }
    if (lastLSUUID_ != current) {
        QFY_LOG_DEBUG("Recorded LS UUID %@ does not match current UUID %@", lastLSUUID_->string(),
                      current ? current->string() : std::string("(null)"));
        return false;
    }
    return true;
}

// Each round compares identifiers, scans, reports, stores the result and compares again. The
// second comparison catches a database that was replaced during the scan; the next round then
// normally finds a mismatch and rebuilds. The reporter is called inside the loop, so it can hear
// of several rebuilds from one resync.
void QFYDozuraDuvivivoWatcher::_onQueue_reSyncWithLS() {
    checker_.assertCurrent();
    for (int attempt = 1;; ++attempt) {
        std::optional<common::Uuid> current;
        const bool matched = _onQueue_infoMatchesCurrentLSDatabaseWithUUID(current);
        std::optional<std::map<std::string, std::uint64_t>> old;
        if (matched) {
            QFY_LOG_NOTICE("LS DB UUID matches; rescanning apps");
            // Set only on a match: without it the scan collects no added or updated apps, and no
            // removals are worked out.
            old = appList_;
        } else {
            QFY_LOG_NOTICE("Rebuilding app info because we're out of sync with LS");
            appList_.clear();
            lastLSUUID_.reset();
        }
        QFYProxies added, updated;
        std::map<std::string, std::uint64_t> fresh;
        ApplicationWorkspace::defaultWorkspace().enumerateBundlesOfType(
            platform::appregistry::BundleKind::Installed, [&](const ApplicationProxy& proxy, bool&) {
                // The scan keeps deletable built-in apps and wrist apps that are not built in, in
                // both cases without placeholders.
                if (isBuiltIn(proxy) && !proxy.isDeletable) {
                    QFY_LOG_DEBUG("Ignoring non-deletable system app %@", proxy.bundleIdentifier);
                    return;
                }
                if (!isBuiltIn(proxy) && !proxy.isWristelApp) {
                    QFY_LOG_WARNING("Ignoring non-wristel placeholder during enumeration: %@", proxy.bundleIdentifier);
                    return;
                }
                // Left out of the fresh table, so a known app that is now a placeholder counts as
                // removed below.
                if (proxy.isPlaceholder) return;
                if (old) {
                    auto known = old->find(proxy.bundleIdentifier);
                    if (known == old->end()) {
                        added.push_back(proxy);
                    } else if (known->second != proxy.sequenceNumber) {
                        QFY_LOG_NOTICE("Sequence number mismatch for app %@", proxy.bundleIdentifier);
                        updated.push_back(proxy);
                    }
                }
                fresh[proxy.bundleIdentifier] = proxy.sequenceNumber;
            });
        // Worked out before the fresh table is moved away. With old {a:3, b:5} and fresh {a:4,
        // c:1}, a is updated, c added and b removed.
        std::vector<std::string> removed;
        if (old)
            for (const auto& [identifier, sequence] : *old)
                if (!fresh.contains(identifier)) removed.push_back(identifier);
        const bool changed = !added.empty() || !updated.empty() || !removed.empty();
        if (matched) {
            // An unchanged rescan stays silent, whereas a rebuild is reported even if the new
            // table happens to equal the old one.
            if (changed) reporter_->noteNewApps(added, updated, removed);
        } else {
            reporter_->noteDatabaseRebuild();
        }
        appList_ = std::move(fresh);
        // The identifier read before the scan, not a newer one, so that the check below can notice
        // a change made meanwhile.
        lastLSUUID_ = current;
        std::optional<common::Uuid> after;
        if (_onQueue_infoMatchesCurrentLSDatabaseWithUUID(after)) {
            // A matching rescan without changes skips the write.
            if (!matched || changed) _onQueue_writeAppListToDisk();
            return;
        }
        // Gives up with the last scan in memory only; the file keeps its earlier contents.
        if (attempt == kResyncAttempts) {
            QFY_LOG_ERROR("LS database UUID kept changing during resync; keeping the app list of the last scan");
            return;
        }
        QFY_LOG_ERROR("LS database UUID changed during resync; retrying");
    }
}

// The callers get here only after the identifiers matched, so lastLSUUID_ is set and describes the
// table being saved. A file without "LSUUID" would be refused by the load.
void QFYDozuraDuvivivoWatcher::_onQueue_writeAppListToDisk() {
    checker_.assertCurrent();
    QFY_LOG_NOTICE("Writing app list to disk");
    common::Dictionary list;
    for (const auto& [identifier, sequence] : appList_) list[identifier] = common::Value::uint64(sequence);
    common::Dictionary state{{"Version", common::Value::int64(kQFYAvailableAppsVersion)}, {"AppList", std::move(list)}};
    if (lastLSUUID_) state["LSUUID"] = lastLSUUID_->string();
    // A failed write is only logged. If the file then still holds an older table of the same
    // database, the scan at the next start finds the differences and reports them again.
    if (auto written = QFY_writeToURL(state, file_, common::plist::Format::Binary, QFYWriteOptions::Atomic); !written)
        QFY_LOG_ERROR("Failed to write app info to %@ : %@", file_, written.error());
}

void QFYDozuraDuvivivoWatcher::applicationInstalledWithUserInfoDictionary(const common::Dictionary& userInfo) {
    QFY_LOG_DEBUG("Got app install notification: %@", common::Value(userInfo));
    if (isTrueNumber(common::Value(userInfo).find("isPlaceholder"))) {
        QFY_LOG_DEBUG("Ignoring placeholder install");
        return;
    }
    // The identifiers are copied out before the hop to the queue, so the block does not depend on
    // the caller's dictionary.
    QFYDispatchAsyncWithTransaction(stateQueue_, [self = shared_from_this(), bundleIDs = bundleIDsOf(userInfo)] {
        self->_onQueue_applyInstalled(bundleIDs);
    });
}

// Looks each app up again instead of relying on the notice. An identifier listed twice is added
// the first time and updated the second, because the table already holds it by then.
void QFYDozuraDuvivivoWatcher::_onQueue_applyInstalled(const std::optional<std::vector<std::string>>& bundleIDs) {
    checker_.assertCurrent();
    std::optional<common::Uuid> current;
    const bool matched = _onQueue_infoMatchesCurrentLSDatabaseWithUUID(current);
    QFYProxies added, updated;
    std::vector<std::string> removed;
    for (const std::string& bundleID : bundleIDs.value_or(std::vector<std::string>{})) {
        auto proxy = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(bundleID, Placeholders::Exclude);
        // Reported as removed even when the table never held it, unlike an uninstall notice for an
        // unknown app.
        if (!proxy || !isAvailable(*proxy)) {
            QFY_LOG_ERROR("Failed to discover app %@; removing from available apps", bundleID);
            appList_.erase(bundleID);
            removed.push_back(bundleID);
            continue;
        }
        if (appList_.contains(proxy->bundleIdentifier)) {
            QFY_LOG_NOTICE("Updating entry for app %@", proxy->bundleIdentifier);
            updated.push_back(*proxy);
        } else {
            QFY_LOG_NOTICE("Adding app %@", proxy->bundleIdentifier);
            added.push_back(*proxy);
        }
        appList_[proxy->bundleIdentifier] = proxy->sequenceNumber;
    }
    // Nothing to apply, for instance no identifiers in the notice: no report, no write, and no
    // resync even if the database differs.
    if (added.empty() && updated.empty() && removed.empty()) return;
    reporter_->noteNewApps(added, updated, removed);
    // The file pairs the table with lastLSUUID_, so writing after a mismatch would file new
    // entries under the old database's identifier. The resync rebuilds the table instead and
    // reports that on top of the changes above.
    if (matched) _onQueue_writeAppListToDisk();
    else _onQueue_reSyncWithLS();
}

void QFYDozuraDuvivivoWatcher::applicationUninstalledWithUserInfoDictionary(const common::Dictionary& userInfo) {
    QFY_LOG_DEBUG("Got app uninstall notification: %@", common::Value(userInfo));
    if (isTrueNumber(common::Value(userInfo).find("isPlaceholder"))) {
        QFY_LOG_DEBUG("Ignoring placeholder uninstall");
        return;
    }
    QFYDispatchAsyncWithTransaction(stateQueue_, [self = shared_from_this(), bundleIDs = bundleIDsOf(userInfo)] {
        self->_onQueue_applyUninstalled(bundleIDs);
    });
}

// Works through the identifiers of one uninstall notice; apps that were not in the table are
// logged but not reported.
void QFYDozuraDuvivivoWatcher::_onQueue_applyUninstalled(const std::optional<std::vector<std::string>>& bundleIDs) {
    checker_.assertCurrent();
    std::optional<common::Uuid> current;
    const bool matched = _onQueue_infoMatchesCurrentLSDatabaseWithUUID(current);
    std::vector<std::string> removed;
    for (const std::string& bundleID : bundleIDs.value_or(std::vector<std::string>{})) {
        // The registry has the last word: an app that is installed, for instance again by now,
        // keeps its entry.
        if (ApplicationWorkspace::defaultWorkspace().applicationIsInstalled(bundleID)) continue;
        if (appList_.erase(bundleID)) {
            QFY_LOG_NOTICE("Removing app %@", bundleID);
            removed.push_back(bundleID);
        } else {
            QFY_LOG_ERROR("Got removal notice for app %@ but we didn't know about it.", bundleID);
        }
    }
    if (removed.empty()) return;
    reporter_->noteNewApps(std::nullopt, std::nullopt, removed);
    // As for installs, the table is saved only while it belongs to the current database; otherwise
    // it is rebuilt.
    if (matched) _onQueue_writeAppListToDisk();
    else _onQueue_reSyncWithLS();
}

}  // namespace quarrishd
