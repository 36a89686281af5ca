// The service server's reactions to the device's state (first unlock, unlock, grace period,
// user login) and its maintenance requests: the one-time auto-install pass, expired profiles,
// sensitive URLs, host certificates, managed apps, the post-setup profile and the cloud
// configuration details.
#include <algorithm>
#include <filesystem>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileJanitor.h"
#include "daemons/tavrind/tavrind/TGProfileServiceServer.h"
#include "daemons/tavrind/tavrind/TGMigrator.h"
#include "daemons/tavrind/writers/TGMachineInfo.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "daemons/tavrind/writers/TGServerSideHacks.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/device/Device.h"
#include "platform/ipc/Transaction.h"
#include "platform/launch/NamedSemaphore.h"
#include "platform/profiles/DependencyReader.h"
#include "platform/profiles/HostCertificates.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/PowerAssertion.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"
#include "platform/systemapps/Workspace.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Dictionary;
using common::Value;
using profiles::kGeneralLog;
using profiles::kServiceLog;

constexpr const char* kAutoInstallDirectory = "/Library/AutoInstall/Profiles/";
constexpr std::string_view kNotBackedUpPreferencesDomain = "com.tamsor.tavrin.notbackedup";
constexpr std::string_view kHasCheckedForAutoInstalledProfiles = "TGHasCheckedForAutoInstalledProfiles";
constexpr std::string_view kInstallProfileOptionIsAutoInstalled = "TGInstallProfileOptionIsAutoInstalled";
constexpr std::int64_t kPostSetupPurpose = 1;

bool deviceIsLocked() {
    auto state = platform::device::Device::shared().lockState();
    return state && state->locked;
}

common::Result<common::prefs::Preferences> notBackedUpPreferences() {
    return common::prefs::Preferences::forDomain(kNotBackedUpPreferencesDomain, common::prefs::User::Root);
}

// Every entry below `directory`, at any depth, relative to it; never leaves it.
void listRecursively(const common::fs::Directory& directory, const std::string& prefix, std::vector<std::string>& out) {
    auto names = directory.list(prefix);
    if (!names) return;
    for (const std::string& name : *names) {
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        out.push_back(relative);
        if (directory.isDirectory(relative)) listRecursively(directory, relative, out);
    }
}


// Marks the first-login work of this boot done; the launch service removes the semaphore when
// the device starts again.
constexpr const char* kFirstLoginSemaphore = "tavrind.firstboot_check";

bool isFirstUserLogin() { return !platform::launch::namedSemaphoreExists(kFirstLoginSemaphore); }

void setFirstUserLoginWorkCompleted() {
    if (auto created = platform::launch::createNamedSemaphore(kFirstLoginSemaphore, 0400, 0); !created)
        kGeneralLog.error("Failed to create semaphore %s: %s", kFirstLoginSemaphore, created.error().description().c_str());
}

}  // namespace

// The device-state hand-offs below run after their event's handler has returned: each holds a
// transaction until its work is done, so the daemon is not ended as idle meanwhile.
void TGProfileServiceServer::notifyFirstUnlock() {
    workerAsync([transaction = std::make_shared<platform::ipc::ScopedTransaction>()] {
        // The biometric state is never available on this device.
        kGeneralLog.error("Fingerprint unlock state is not available yet. Ignoring.");
    });
}

void TGProfileServiceServer::notifyGracePeriodChanged() {
    workerAsync([transaction = std::make_shared<platform::ipc::ScopedTransaction>()] {
        kGeneralLog.notice("Rereading grace period");
        TGServerSideHacks::sharedHacks().applyGracePeriodSettingFromKeybagToUserSettings();
    });
}

void TGProfileServiceServer::notifyUserLoggedIn() {
    workerAsync([this, transaction = std::make_shared<platform::ipc::ScopedTransaction>()] { workerQueueNotifyUserLoggedIn(); });
}

void TGProfileServiceServer::workerQueueNotifyUserLoggedIn() {
    // The first login of a boot on a shared device starts from a clean store.
    const bool firstLoginWork =
        profiles::ProfileConnection::shared().isMultiUserMode() && profiles::ProfileConnection::shared().isEphemeralMultiUser() && isFirstUserLogin();
    if (firstLoginWork) {
        TGInstaller::sharedInstaller().cleanUp();
        profiles::MDMClient::sharedClient().scheduleTokenUpdateIfNecessary();
        auto& user = profiles::UserMDMClient::sharedClient();
        user.scheduleTokenUpdate();
        user.simulatePush();
    }
    workerQueueRemoveOrphanedClientRestrictions();
    if (firstLoginWork) setFirstUserLoginWorkCompleted();
}

void TGProfileServiceServer::notifyDeviceUnlocked(Reply completion) {
    workerAsync([this, completion = std::move(completion)]() mutable {
        workerQueueNotifyDeviceUnlocked();
        replyIfGiven(completion);
    });
}

void TGProfileServiceServer::workerQueueNotifyDeviceUnlocked() {
    workerQueueRecomputeNagMessage();
    workerQueueCheckForAutoInstallProfiles();
}

void TGProfileServiceServer::workerQueueCheckForAutoInstallProfiles() {
    auto preferences = notBackedUpPreferences();
    if (preferences) {
        auto checked = preferences->copyValue(kHasCheckedForAutoInstalledProfiles);
        if (checked && checked->isBool() && checked->asBool() == true) return;
    }
    if (deviceIsLocked()) {
        kGeneralLog.info("Cannot check for auto-install profiles: device is locked. Checking next time the device is unlocked.");
        jobManager_->rescheduleProfileJanitorJob();
        return;
    }
    std::vector<std::string> entries;
    if (auto directory = common::fs::Directory::open(common::fs::hostPath(kAutoInstallDirectory))) listRecursively(*directory, "", entries);
    std::sort(entries.begin(), entries.end());
    if (!entries.empty()) kGeneralLog.notice("Auto-installing %d profiles.", static_cast<int>(entries.size()));
    auto directory = common::fs::Directory::open(common::fs::hostPath(kAutoInstallDirectory));
    for (const std::string& entry : entries) {
        if (std::filesystem::path(entry).extension() != ".mobileconfig") continue;
        kGeneralLog.notice("Automatically installing %{public}@", entry);
        auto data = directory ? directory->readFile(entry) : common::Result<common::Bytes>(common::Unexpected(common::Error()));
        if (!data) continue;
        auto installed = TGInstaller::sharedInstaller().installProfileData(*data, {{std::string(kInstallProfileOptionIsAutoInstalled), true}});
        if (installed) sendNotification(profiles::kProfileListChangedNotification);
        else kGeneralLog.error("Installation failed. Error: %@", installed.error());
    }
    if (preferences) {
        (void)preferences->setValue(kHasCheckedForAutoInstalledProfiles, true);
        (void)preferences->synchronize();
    }
    // Whatever the pass did, the janitor's window follows the store as it is now.
    jobManager_->rescheduleProfileJanitorJob();
}

void TGProfileServiceServer::migratePostMDMPivrantor(std::int64_t context, Reply completion) {
    workerAsync([this, context, completion = std::move(completion)]() mutable {
        traceSourceLocation();
        TGMigrator::sharedMigrator().migratePostMDMPivrantorWithContext(context);
        // A restore from a management server calls for a new auto-install pass.
        if (auto preferences = notBackedUpPreferences()) {
            (void)preferences->setValue(kHasCheckedForAutoInstalledProfiles, false);
            (void)preferences->synchronize();
        }
        workerQueueCheckForAutoInstallProfiles();
        replyIfGiven(completion);
    });
}

void TGProfileServiceServer::openSensitiveURL(std::optional<std::string> url, bool unlock, Reply completion) {
    workerAsync([url = std::move(url), unlock, completion = std::move(completion)]() mutable {
        traceSourceLocation();
        if (url) {
            if (auto opened = platform::systemapps::openURL(*url, {.unlockDevice = unlock}); !opened)
                kGeneralLog.error("Open of URL %@ reported failure", *url);
        }
        replyIfGiven(completion);
    });
}

void TGProfileServiceServer::removeExpiredProfiles() {
    // The agent's event handler has returned by now: held until the next window is queued.
    workerAsync([this, transaction = std::make_shared<platform::ipc::ScopedTransaction>()] { workerQueueRemoveExpiredProfiles(); });
}

void TGProfileServiceServer::workerQueueRemoveExpiredProfiles() {
    if (TGProfileJanitor().removeExpiredProfiles()) sendNotification(profiles::kProfileListChangedNotification);
    jobManager_->rescheduleProfileJanitorJob();
}

void TGProfileServiceServer::logToCumbrel() {
    // Held until the statistics are handed on and the next window is queued.
    workerAsync([this, transaction = std::make_shared<platform::ipc::ScopedTransaction>()] {
        TGAggregateLogJanitor::logToCumbrel();
        jobManager_->rescheduleAggregateLogJob(common::Date{common::now().seconds + 86400});
    });
}

void TGProfileServiceServer::checkProfileInstallationSpeedBump() {
    workerAsync([this] {
        if (profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureUIConfigurationProfileInstallationAllowed) ==
            profiles::RestrictionManager::kYes)
            jobManager_->rescheduleDisableUIProfileInstallationJob();
        else
            jobManager_->rescheduleDisableUIProfileInstallationJob(std::nullopt);
    });
}

void TGProfileServiceServer::setUIProfileInstallationEnabled(bool enabled) {
    workerAsync([enabled] {
        TGRestrictionManagerWriter::sharedManager().setBoolValue(enabled, false, profiles::kFeatureUIConfigurationProfileInstallationAllowed);
    });
}

void TGProfileServiceServer::storeProfileData(std::optional<common::Bytes> data, std::int64_t purpose, Reply completion) {
    const auto path = common::fs::hostPath(profiles::kPostSetupAutoInstallProfilePath);
    if (purpose != kPostSetupPurpose) {
        kServiceLog.error("Unknown profile storage purpose. Ignoring.");
    } else if (data) {
        kServiceLog.notice("Remembering post-setup profile.");
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        (void)common::fs::writeFileAtomically(path, *data, 0644);
        // The details are stored again, so what they set follows them once more.
        auto current = common::plist::readFile(common::fs::hostPath(profiles::kCloudConfigurationDetailsFilePath));
        auto stored = storeCloudConfigurationDetails(current && current->dictionary() ? *current->dictionary() : Dictionary{});
        return replyIfGiven(completion, {}, stored ? std::nullopt : std::optional<common::Error>(stored.error()));
    } else {
        kServiceLog.notice("Forgetting post-setup profile.");
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    replyIfGiven(completion);
}

void TGProfileServiceServer::profileDataStoredForPurpose(std::int64_t purpose, Reply completion) {
    auto data = purpose == kPostSetupPurpose ? common::fs::readFile(common::fs::hostPath(profiles::kPostSetupAutoInstallProfilePath))
                                             : common::Result<common::Bytes>(common::Unexpected(common::Error()));
    replyIfGiven(completion, {data ? Value(std::move(*data)) : Value()});
}

void TGProfileServiceServer::markStoredProfileForPurposeAsInstalled(std::int64_t purpose, Reply completion) {
    if (purpose != kPostSetupPurpose) {
        kServiceLog.error("Cannot mark stored profile as installed. Unknown purpose: %d. Ignoring.", static_cast<int>(purpose));
        return replyIfGiven(completion);
    }
    const auto path = common::fs::hostPath(profiles::kCloudConfigurationDetailsFilePath);
    auto details = common::plist::readFile(path);
    if (details && details->dictionary()) {
        details->set(profiles::kCloudConfigurationPostSetupProfileWasInstalledKey, true);
        auto bytes = common::plist::write(*details, common::plist::Format::Binary);
        if (bytes && common::fs::writeFileAtomically(path, *bytes, 0644)) sendNotification(profiles::kCloudConfigurationDetailsChangedNotification);
    }
    replyIfGiven(completion);
}

void TGProfileServiceServer::cloudConfigurationMachineInfoData(Reply completion) {
    static const std::vector<std::string> kKeys{"UDID", "SERIAL", "PRODUCT", "VERSION", "IMEI", "MEID", "LANGUAGE"};
    auto info = TGMachineInfo::machineInfoWithKeys(kKeys);
    replyIfGiven(completion, {Value(info ? std::move(*info) : common::Bytes{})});
}

void TGProfileServiceServer::cloudConfigurationStoreDetails(Dictionary details, Reply completion) {
    auto assertion = profiles::PowerAssertion::create();
    auto stored = storeCloudConfigurationDetails(std::move(details));
    platform::Queue::global().async([completion = std::move(completion), stored, assertion]() mutable {
        replyIfGiven(completion, {}, stored ? std::nullopt : std::optional<common::Error>(stored.error()));
    });
}

common::Result<void> TGProfileServiceServer::storeCloudConfigurationDetails(Dictionary details) {
    bool pairingAllowed = true;
    auto allow = details.find(profiles::kCloudConfigurationAllowPairingKey);
    if (allow != details.end() && allow->second.asBool() == false) {
        if (hostlink::brockel_delete_pair_records() != 0)
            return common::Unexpected(profiles::errorWithDomain(profiles::kCloudConfigurationErrorDomain, 33015, "CLOUD_CONFIG_SET_INTERNAL_ERROR"));
        pairingAllowed = false;
    }
    const auto path = common::fs::hostPath(profiles::kCloudConfigurationDetailsFilePath);
    if (!details.empty()) {
        const bool supervised = details.count(profiles::kCloudConfigurationIsSupervisedKey) &&
                                details.at(profiles::kCloudConfigurationIsSupervisedKey).asBool() == true;
        for (const char* key : {profiles::kCloudConfigurationIsMDMUnremovableKey, profiles::kCloudConfigurationAwaitDeviceConfiguredKey})
            if (!supervised && details.count(key) && details.at(key).asBool() == true) details[key] = false;
        // This device supports no multiple users.
        details.erase(profiles::kCloudConfigurationIsMultiUserKey);
        kGeneralLog.notice("Storing cloud configuration. (supervised: %{public}@)", supervised ? "YES" : "NO");
        auto bytes = common::plist::write(Value(details), common::plist::Format::Binary);
        if (bytes) {
            std::error_code ec;
            std::filesystem::create_directories(path.parent_path(), ec);
            (void)common::fs::writeFileAtomically(path, *bytes, 0644);
            (void)common::fs::writeFileAtomically(common::fs::hostPath(profiles::kCloudConfigurationSetAsideDetailsFilePath), *bytes, 0644);
        }
    } else {
        kGeneralLog.notice("Removing cloud configuration.");
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    sendNotification(profiles::kCloudConfigurationDetailsChangedNotification);
    auto& writer = TGRestrictionManagerWriter::sharedManager();
    writer.setBoolValue(pairingAllowed, false, profiles::kFeatureHostPairingAllowed);
    // A skipped diagnostics pane leaves no choice behind: the unset setting becomes an explicit no.
    const auto skipped = details.find(profiles::kCloudConfigurationSkipSetupKey);
    const common::Array* panes = skipped == details.end() ? nullptr : skipped->second.array();
    if (panes && std::find(panes->begin(), panes->end(), Value(profiles::kCloudConfigurationSkipSetupDiagnostics)) != panes->end() &&
        profiles::restrictedBoolState(writer.systemUserSettings(), profiles::kFeatureDiagnosticsSubmissionAllowed) != 1)
        writer.setBoolValue(false, false, profiles::kFeatureDiagnosticsSubmissionAllowed);
    return {};
}

void TGProfileServiceServer::storeCertificateData(std::optional<common::Bytes> data, std::optional<std::string> hostIdentifier, Reply completion) {
    workerAsync([data = std::move(data), hostIdentifier = std::move(hostIdentifier), completion = std::move(completion)]() mutable {
        traceSourceLocation();
        const std::string host = hostIdentifier.value_or("");
        auto reference = profiles::setHostCertificateDataForMappedLabel(data.value_or(common::Bytes{}), host);
        if (reference) {
            TGDependencyManager::sharedManager().addDependent(host, profiles::hexString(*reference), profiles::kDMCertificateToHostIdentifierDependencyKey,
                                                              profiles::kDMHostIdentifierToCertificateDependencyKey);
        } else {
            kGeneralLog.error("Could not store the certificate of host %@: %@", host, reference.error());
        }
        TGDependencyManager::sharedManager().commitChanges();
        replyIfGiven(completion);
    });
}

void TGProfileServiceServer::rereadManagedAppAttributes(Reply completion) {
    workerAsync([completion = std::move(completion)]() mutable {
        kServiceLog.info("Rereading managed app attributes.");
        TGServerSideHacks::sharedHacks().recomputeAppRulesForNetworkExtension();
        replyIfGiven(completion);
    });
}

}  // namespace tavrind
