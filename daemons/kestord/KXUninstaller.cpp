#include "daemons/kestord/KXUninstaller.h"

#include <algorithm>

#include "common/core/Exception.h"
#include "daemons/kestord/KXApplicationTerminationAssertion.h"
#include "daemons/kestord/KXClientConnection.h"
#include "daemons/kestord/KXInstallationLocks.h"
#include "daemons/kestord/KXKeychainAccessGroupTracker.h"
#include "daemons/kestord/KXSystemAppState.h"
#include "daemons/kestord/KXTransactionLog.h"
#include "daemons/kestord/KXUninstalledAppList.h"
#include "daemons/kestord/KXVPNPlugins.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/install/KestorInstallerProtocol.h"
#include "platform/notify/Notify.h"
#include "platform/telemetry/Telemetry.h"

namespace kestor {

namespace {

using common::Value;

constexpr const char* kDeletionCompleteNotification = "com.tamsor.mobile.application_deletion_complete";

bool contains(const std::vector<std::string>& list, const std::string& value) { return std::find(list.begin(), list.end(), value) != list.end(); }

Value removedEntry(const std::string& identifier) { return Value(common::Dictionary{{"CFBundleIdentifier", Value(identifier)}}); }

// RAII for the pass: the identifiers unlocked and the assertions let go whatever happens.
struct PassGuard {
    const Value& identifiers;
    std::function<void()> release;
    ~PassGuard() {
        unlock_identifier(identifiers);
        release();
    }
};

}  // namespace

KXUninstaller::KXUninstaller(std::vector<std::string> identifiers, common::Dictionary options, std::shared_ptr<KXClientConnection> client)
    : identifiers_(std::move(identifiers)), options_(std::move(options)), client_(std::move(client)) {}

KXUninstaller::~KXUninstaller() { _releaseOutstandingTerminationAssertions(); }

bool KXUninstaller::option(std::string_view key) const {
    const auto it = options_.find(key);
    return it != options_.end() && (it->second.isBool() ? it->second.asBool().value_or(false) : it->second.asInt64() == 1);
}

void KXUninstaller::_fireCallbackWithStatus(const std::string& status, std::uint32_t percent) {
    percentComplete_ = std::max(percentComplete_, percent);
    if (client_)
        client_->sendProgressWithDictionary({{std::string(platform::install::kProgressStatusKey), Value(status)},
                                             {std::string(platform::install::kCallbackPercentCompleteKey), Value::int64(percentComplete_)}});
}

void KXUninstaller::_acquireTerminationAssertionsForIdentifiers(bool uninstallUserDataOnly, const std::vector<std::string>& builtIn) {
    for (const std::string& identifier : identifiers_) {
        if (!uninstallUserDataOnly && contains(builtIn, identifier)) continue;
        if (auto assertion = KXApplicationTerminationAssertion::create(identifier, kKXTerminationReasonCritical))
            outstandingTerminationAssertions_.push_back(std::move(assertion));
    }
}

void KXUninstaller::_releaseOutstandingTerminationAssertions() {
    for (auto& assertion : outstandingTerminationAssertions_) assertion->invalidate();
    outstandingTerminationAssertions_.clear();
}

common::Result<void> KXUninstaller::performUninstallationWithError() {
    const bool userDataOnly = option("UserDataOnly");
    if (userDataOnly && (option("Placeholder") || option("ParallelPlaceholderOnlyIfExists") || option("UninstallParallelPlaceholder") ||
                         option("UninstallPlaceholdersOnly")))
        return KX_FAIL(25, nullptr, nullptr,
                       "Illegal option combination passed to KestorUninstall. Can't uninstall user stuff only and uninstall placeholders.");
    const auto builtInSet = KXGlobalConfiguration::sharedInstance().builtInApplicationBundleIDs();
    const std::vector<std::string> builtIn(builtInSet.begin(), builtInSet.end());
    _acquireTerminationAssertionsForIdentifiers(userDataOnly, builtIn);
    const Value locked(common::Array(identifiers_.begin(), identifiers_.end()));
    lock_identifier_for_writing(locked);
    PassGuard guard{locked, [this] { _releaseOutstandingTerminationAssertions(); }};
    try {
        _fireCallbackWithStatus("RemovingApplication", 50);
        common::Array removed;
        for (const std::string& identifier : identifiers_) uninstallOne(identifier, builtIn, removed);
        _fireCallbackWithStatus("GeneratingApplicationMap", 90);
        receipt_ = {{"UninstalledAppInfoArray", Value(std::move(removed))}};
    } catch (const std::exception& e) {
        KX_LOG(kKXLogDebug, "Got an exception: %@ : %@", e.what(), common::callStackDescriptionOf(e));
        throw;
    }
    return {};
}

void KXUninstaller::uninstallOne(const std::string& identifier, const std::vector<std::string>& builtIn, common::Array& removed) {
    const bool userDataOnly = option("UserDataOnly"), placeholderOnly = option("Placeholder"),
               parallelIfExists = option("ParallelPlaceholderOnlyIfExists"), parallelOnly = option("UninstallParallelPlaceholder"),
               placeholdersOnly = option("UninstallPlaceholdersOnly");
    std::uint32_t type = 0;
    bool isPlaceholder = false, handled = false, markedRemoved = false;
    if (!placeholderOnly && !parallelIfExists && !parallelOnly && !placeholdersOnly) {
        type = userDataOnly ? KXTransactionUninstallUserDataOnly : KXTransactionUninstallApplication;
        KXLogTransactionStep(type, KXTransactionStart, true, identifier);
    } else if (auto container = KXBundleContainer::appBundleContainerWithIdentifier(identifier, false, nullptr); !container) {
        const common::Error& e = container.error();
        if (!(e.domain() == platform::containermanager::kErrorDomain &&
              e.code() == static_cast<std::int64_t>(platform::containermanager::kContainerNotFoundError)))
            KX_LOG(kKXLogError, "Failed to look up container for %@:error %@", identifier, e);
    } else if (placeholderOnly) {
        type = KXTransactionUninstallPlaceholder;
        KXLogTransactionStep(type, KXTransactionStart, true, identifier);
        isPlaceholder = (*container)->bundle() && (*container)->bundle()->isPlaceholder();
    } else {
        type = KXTransactionUninstallParallelPlaceholder;
        KXLogTransactionStep(type, KXTransactionStart, true, identifier);
        const auto& bundle = (*container)->bundle();
        isPlaceholder = bundle && bundle->isPlaceholder();
        if (contains(builtIn, identifier) && isPlaceholder) {
            KX_LOG(kKXLogNotice, "Uninstalling parallel placeholder for %@ at %@", identifier, (*container)->containerURL());
            auto destroyed = std::make_shared<platform::Semaphore>(0);
            auto succeeded = std::make_shared<bool>(false);
            (*container)->container().destroyContainer([identifier, destroyed, succeeded](common::Result<void> done) {
                if (!done) KX_LOG(kKXLogError, "Failed to destroy placeholder bundle container for %@ : %@", identifier, done.error());
                *succeeded = static_cast<bool>(done);
                destroyed->signal();
            });
            destroyed->wait();
            markedRemoved = *succeeded;
            handled = true;
        } else if ((*container)->containerURL().empty()) {
            KX_LOG(kKXLogError, "Failed to construct parallel placeholder URL");
        } else if (const std::string parallel = (*container)->containerURL() + "/com.tamsor.kestor.placeholder";
                   KXFileManager::defaultManager().itemExistsAtURL(parallel)) {
            KX_LOG(kKXLogNotice, "Uninstalling parallel placeholder for %@", identifier);
            if (auto gone = KXFileManager::defaultManager().removeItemAtURL(parallel)) markedRemoved = true;
            else KX_LOG(kKXLogError, "Couldn't remove parallel placeholder at %@ : %@", parallel, gone.error());
            handled = true;
        }
        if (markedRemoved) removed.push_back(removedEntry(identifier));
    }

    const auto end = [&](bool success) { KXLogTransactionStep(type, KXTransactionEnd, success, identifier); };
    if (parallelOnly) return end(true);
    if (parallelIfExists && handled) return end(true);
    if (placeholderOnly && !isPlaceholder) return end(true);
    if (placeholdersOnly && (!isPlaceholder || handled)) return end(markedRemoved);
    if (!userDataOnly) {
        if (contains(builtIn, identifier)) {
            KX_LOG(kKXLogError, "%@ is a built in app and cannot be uninstalled.", identifier);
            return end(false);
        }
        auto result = _uninstallBundleWithIdentifier(identifier, option("WaitForStorageDeletion"));
        end(static_cast<bool>(result));
        if (!result) return;
        for (Value& entry : *result) removed.push_back(std::move(entry));
        (void)platform::telemetry::addValueForScalarKey("UninstallCount." + identifier, 1);
        return;
    }
    (void)_uninstallUserStuffForIdentifier(identifier);
    end(true);
}

common::Result<common::Array> KXUninstaller::_uninstallBundleWithIdentifier(const std::string& identifier, bool waitForDeletion) {
    TRY_ASSIGN(auto containers, KXContainer::allContainersForIdentifier(identifier, KXContainerLookupBundleContainers |
                                                                                        KXContainerLookupDataContainers |
                                                                                        KXContainerLookupRequireBundleContainer));
    KX_LOG(kKXLogNotice, "Uninstalling identifier %@", identifier);
    common::Array result;
    for (const auto& container : containers) {
        const auto* bundleContainer = dynamic_cast<const KXBundleContainer*>(container.get());
        if (!bundleContainer) continue;
        const auto& bundle = bundleContainer->bundle();
        const auto bundleID = bundle ? bundle->identifier() : std::nullopt;
        if (!bundleID) {
            KX_LOG(kKXLogError, "Failed to get bundle identifier for bundle in bundle container %@", container->description());
            continue;
        }
        if (bundle->bundleType() == 6) KXUnloadVPNPlugin(bundleID);
        if (auto* tracker = KXKeychainAccessGroupTracker::sharedTracker()) {
            std::optional<common::Error> error;
            if (!tracker->removeReferencesForBundle(*bundle, &error)) {
                KX_LOG(kKXLogError, "Failed to remove keychain access group references for %@ (%@); invalidating group reference cache.", *bundleID,
                       error ? Value(error->description()) : Value());
                tracker->invalidateCache();
            }
        }
        result.push_back(removedEntry(*bundleID));
        KXUninstalledAppList::sharedList().addIdentifier(*bundleID);
        if (bundle->bundleType() == 1) KXSystemAppState::sharedList().addIdentifier(*bundleID, 2);
    }
    auto deleted = std::make_shared<platform::Semaphore>(0);
    KXUninstallNotifier(containers).performRemovalWithCompletionBlock([deleted, waitForDeletion](std::optional<common::Error> error) {
        if (error) KX_LOG(kKXLogError, "Failed to destroy containers with error %@", *error);
        KX_LOG(kKXLogDebug, "Posting the notification %@", kDeletionCompleteNotification);
        (void)platform::notify::post(kDeletionCompleteNotification);
        if (waitForDeletion) deleted->signal();
    });
    if (waitForDeletion) deleted->wait();
    return result;
}

common::Result<void> KXUninstaller::_uninstallUserStuffForIdentifier(const std::string& identifier) {
    auto containers = KXContainer::allContainersForIdentifier(identifier, KXContainerLookupDataContainers);
    if (!containers) return KX_FAIL(26, &containers.error(), nullptr, "Could not get containers with identifier %@", identifier);
    KX_LOG(kKXLogNotice, "Uninstalling user stuff for identifier %@", identifier);
    for (const auto& container : *containers) TRY(container->purgeContentWithError());
    return {};
}

}  // namespace kestor
