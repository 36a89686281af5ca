// The managed/unmanaged boundary questions: open-in, import, sharing, keyboards, mail accounts
// and default apps. Read-only; they run on the delivering thread and take no queue of the server.

#include <algorithm>
#include <map>
#include <set>

#include "daemons/tavrind/tavrind/TGProfileServiceServer.h"
#include "platform/accounts/MailAccounts.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/profiles/AccountUtilities.h"
#include "platform/dispatch/Queue.h"
#include "platform/profiles/CommunicationServiceRules.h"
#include "platform/profiles/ManagedApps.h"
#include "platform/profiles/OpenInRules.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Value;
using profiles::kGeneralLog;
using profiles::kServiceLog;

bool directionAllowed(std::string_view feature) {
    return profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(feature) != profiles::RestrictionManager::kNo;
}

std::set<std::string> managedAppIDs() {
    const auto ids = profiles::ManagedAppManagerReader::shared().managedAppIDs();
    return {ids.begin(), ids.end()};
}

// Each installed app extension's containing app.
std::map<std::string, std::string> containers() {
    std::map<std::string, std::string> map;
    auto apps = platform::appregistry::ApplicationWorkspace::defaultWorkspace().allInstalledApplications();
    if (!apps) return map;
    for (const auto& app : *apps)
        for (const auto& plugin : app.fennixPlugins) map.emplace(plugin.bundleIdentifier, app.bundleIdentifier);
    return map;
}

std::string containing(const std::map<std::string, std::string>& map, const std::string& bundleID) {
    auto it = map.find(bundleID);
    return it == map.end() ? bundleID : it->second;
}

std::vector<std::string> strings(const Array& values) {
    std::vector<std::string> out;
    for (const Value& v : values)
        if (const std::string* s = v.string()) out.push_back(*s);
    return out;
}

Array toArray(const std::vector<std::string>& values) {
    Array out;
    for (const std::string& s : values) out.emplace_back(s);
    return out;
}

// The candidates whose containers are allowed, under their own identifiers, in their order.
Array keepAllowed(const std::vector<std::string>& candidates, const std::map<std::string, std::string>& map,
                  const std::vector<std::string>& allowedContainers) {
    const std::set<std::string> allowed(allowedContainers.begin(), allowedContainers.end());
    Array out;
    for (const std::string& candidate : candidates)
        if (allowed.count(containing(map, candidate))) out.emplace_back(candidate);
    return out;
}

std::vector<std::string> containersOf(const std::vector<std::string>& ids, const std::map<std::string, std::string>& map) {
    std::vector<std::string> out;
    for (const std::string& id : ids) out.push_back(containing(map, id));
    return out;
}

// Hands the answer to the completion on the global queue, holding the assertion until then.
void answerOnGlobalQueue(Reply completion, Array values, profiles::PowerAssertionRef assertion) {
    platform::Queue::global().async([completion = std::move(completion), values = std::move(values), assertion]() mutable {
        replyIfGiven(completion, std::move(values));
        assertion->touch();
    });
}

}  // namespace

bool TGProfileServiceServer::mayOpenFromUnmanagedToManaged() { return directionAllowed(profiles::kFeatureOpenFromUnmanagedToManagedAllowed); }
bool TGProfileServiceServer::mayOpenFromManagedToUnmanaged() { return directionAllowed(profiles::kFeatureOpenFromManagedToUnmanagedAllowed); }
bool TGProfileServiceServer::isOpenInRestrictionInEffect() { return !(mayOpenFromUnmanagedToManaged() && mayOpenFromManagedToUnmanaged()); }

void TGProfileServiceServer::mayShareToWhitelistedSourceUnmanagedTargetApp(std::string_view serviceName, const std::optional<std::string>& originating,
                                                                           bool originatingAccountIsManaged, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    const std::string app = originating.value_or("");
    kGeneralLog.debug("Checking if app is allowed to share to %@. App bundle ID: %@, account is managed: %d.", std::string(serviceName), app,
                      originatingAccountIsManaged ? 1 : 0);
    bool allowed = true;
    if (isOpenInRestrictionInEffect() && !profiles::isAppExemptFromOpenInSourceRestrictions(app)) {
        const bool managed = profiles::isAppAccountBasedSourceForOpenIn(app) ? originatingAccountIsManaged : managedAppIDs().count(app) > 0;
        allowed = !managed || mayOpenFromManagedToUnmanaged();
    }
    kGeneralLog.debug("Result: %d", allowed ? 1 : 0);
    replyIfGiven(completion, {Value(allowed)});
    assertion->touch();
}

bool TGProfileServiceServer::shouldApplyFilterForBundleID(const std::string& bundleID, std::int64_t sourceAccountManagement, bool& allowManagedAccounts,
                                                          bool& allowUnmanagedAccounts) {
    allowManagedAccounts = allowUnmanagedAccounts = true;
    if (!isOpenInRestrictionInEffect() || profiles::isAppExemptFromOpenInSourceRestrictions(bundleID)) return false;
    std::int64_t management = sourceAccountManagement;
    if (!profiles::isAppAccountBasedSourceForOpenIn(bundleID)) management = managedAppIDs().count(bundleID) ? 2 : 1;
    if (management == 1) {
        allowManagedAccounts = mayOpenFromUnmanagedToManaged();
        return true;
    }
    if (management == 2) {
        allowUnmanagedAccounts = mayOpenFromManagedToUnmanaged();
        return true;
    }
    return false;
}

void TGProfileServiceServer::defaultAppBundleIDForCommunicationServiceType(const std::optional<std::string>& serviceType,
                                                                           const std::optional<std::string>& accountIdentifier, Reply completion) {
    if (!completion) return;
    auto assertion = profiles::PowerAssertion::create();
    auto app = serviceType && accountIdentifier ? profiles::defaultAppBundleIDForCommunicationServiceType(*serviceType, *accountIdentifier)
                                                : std::nullopt;
    std::move(completion)({app ? Value(*app) : Value()}, std::nullopt);
    assertion->touch();
}

void TGProfileServiceServer::allowedOpenInOrImportFromAppBundleIDs(bool importing, const Array& candidates, const std::optional<std::string>& local,
                                                                   bool localIsManaged, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    const auto map = containers();
    const std::vector<std::string> ids = strings(candidates);
    profiles::OpenInQuery query;
    query.localAppBundleID = containing(map, local.value_or(""));
    kGeneralLog.debug(importing ? "Checking for app bundle IDs allowed for Import From. Originating Bundle: %@, account is managed: %d. Original list: %@"
                                : "Checking for app bundle IDs allowed for Open In. Originating Bundle: %@, account is managed: %d. Original list: %@",
                      query.localAppBundleID, localIsManaged ? 1 : 0, Value(candidates));
    query.originals = containersOf(ids, map);
    kGeneralLog.debug("Resolved app extension containers to: %@", Value(toArray(query.originals)));
    query.managedAppBundleIDs = managedAppIDs();
    query.localAccountIsManaged = localIsManaged;
    query.mayOpenFromUnmanagedToManaged = mayOpenFromUnmanagedToManaged();
    query.mayOpenFromManagedToUnmanaged = mayOpenFromManagedToUnmanaged();
    query.isExempt = importing ? profiles::isAppExemptFromImportFromTargetRestrictions : profiles::isAppExemptFromOpenInSourceRestrictions;
    query.isAccountBased = importing ? profiles::isAppAccountBasedTargetForOpenIn : profiles::isAppAccountBasedSourceForOpenIn;
    const auto allowed = importing ? profiles::allowedImportFromAppBundleIDs(query) : profiles::allowedOpenInAppBundleIDs(query);
    Array result = keepAllowed(ids, map, allowed);
    kGeneralLog.debug("Result: %@", Value(result));
    answerOnGlobalQueue(std::move(completion), {Value(std::move(result))}, assertion);
}

void TGProfileServiceServer::allowedKeyboardBundleIDs(const Array& keyboards, const std::string& messageSendingApp,
                                                      const std::optional<std::string>& hostApp, bool accountIsManaged, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    const auto map = containers();
    const std::string host = containing(map, hostApp.value_or(""));
    const std::string sender = containing(map, messageSendingApp);
    kGeneralLog.debug("Checking for 3rd party keyboards allowed for Bundle ID %@, account is managed: %d. Original list: %@", host,
                      accountIsManaged ? 1 : 0, Value(keyboards));
    const auto managed = managedAppIDs();
    bool hostIsManaged = accountIsManaged;
    if (profiles::isAppBasicallyCorsal(host)) {
        hostIsManaged = !profiles::RestrictionManager::shared().effectiveUnionValuesForSetting(profiles::kFeatureManagedWebDomains).empty();
    } else if (auto dataclasses = profiles::accountDataclassesForBundleID(host)) {
        hostIsManaged = profiles::hasManagedAccountOfDataclasses(*dataclasses);
    } else if (!profiles::isAppAccountBasedSourceForOpenIn(sender)) {
        hostIsManaged = managed.count(sender) > 0;
    }
    const std::vector<std::string> ids = strings(keyboards);
    const auto keyboardContainers = containersOf(ids, map);
    kGeneralLog.debug("Resolved keyboard extension containers to: %@", Value(toArray(keyboardContainers)));
    const auto allowed = profiles::allowedKeyboardBundleIDs(keyboardContainers, managed, hostIsManaged, mayOpenFromUnmanagedToManaged(),
                                                            mayOpenFromManagedToUnmanaged());
    Array result = keepAllowed(ids, map, allowed);
    kGeneralLog.debug("Result: %@", Value(result));
    answerOnGlobalQueue(std::move(completion), {Value(std::move(result))}, assertion);
}

void TGProfileServiceServer::loadMailAccounts(const std::optional<std::string>& callerBundleID, bool filteringEnabled,
                                              std::int64_t sourceAccountManagement, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    if (!callerBundleID) {
        kGeneralLog.error("Could not retrieve the bundle ID of the calling process for filtered mail sheets.");
        platform::Queue::global().async([completion = std::move(completion), assertion]() mutable {
            replyIfGiven(completion, {Value()},
                         profiles::errorWithDomain(profiles::kXPCErrorDomain, profiles::kXPCErrorNoBundleIdentifier,
                                                   "XPC_ERROR_LACKS_BUNDLE_IDENTIFIER_CODE"));
            assertion->touch();
        });
        return;
    }
    bool allowManaged = true, allowUnmanaged = true;
    const bool filter = filteringEnabled && shouldApplyFilterForBundleID(*callerBundleID, sourceAccountManagement, allowManaged, allowUnmanaged);
    Array identifiers;
    for (const auto& account : platform::accounts::MailAccount::activeAccounts()) {
        if (account.isLocal || account.restrictedFromSendingExternally) continue;
        if (filter && !(account.sourceIsManaged ? allowManaged : allowUnmanaged)) continue;
        identifiers.emplace_back(account.identifier);
    }
    answerOnGlobalQueue(std::move(completion), {Value(std::move(identifiers))}, assertion);
}

void TGProfileServiceServer::managedAppIDsWithFlags(std::uint32_t flags, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    traceSourceLocation();
    replyIfGiven(completion, {Value(toArray(profiles::ManagedAppManagerReader::shared().managedAppIDsWithFlags(flags)))});
    assertion->touch();
}

}  // namespace tavrind
