// The service server's passcode-compliance and carrier-profile requests. Each request's work is
// one block on the worker queue, in the worker group, holding a power assertion until it is done.
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileServiceServer.h"
#include "daemons/tavrind/writers/TGDictionaryUtilities.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "daemons/tavrind/writers/TGServerSideHacks.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/PowerAssertion.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/telephony/TelephonyClient.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace telephony = platform::telephony;
using common::Dictionary;
using common::Value;
using profiles::kGeneralLog;

constexpr std::string_view kCarrierProfileFileName = "profile.mobileconfig";

using DataSIMCompletion = common::OnceCallback<void(std::optional<telephony::SubscriptionContext>, std::optional<common::Error>)>;

// The first subscription that prefers data, when its SIM is ready.
void findDataSIMContext(const telephony::TelephonyClient& client, DataSIMCompletion completion) {
    client.getSubscriptionInfo([&client, completion = std::move(completion)](
                                   common::Result<std::vector<telephony::SubscriptionContext>> info) mutable {
        if (!info) {
            kGeneralLog.notice("Data SIM status: error: %@", info.error());
            return std::move(completion)(std::nullopt, info.error());
        }
        const auto preferred = std::find_if(info->begin(), info->end(), [](const auto& c) { return c.userDataPreferred.value_or(false); });
        if (preferred == info->end()) {
            kGeneralLog.notice("Data SIM status: not found");
            return std::move(completion)(std::nullopt, std::nullopt);
        }
        client.getSIMStatus(*preferred, [context = *preferred, completion = std::move(completion)](common::Result<std::string> status) mutable {
            if (status && *status == telephony::kCTSIMSupportSIMStatusReady) {
                kGeneralLog.notice("Data SIM status: ready: %@", TGProfileServiceServer::descriptionForServiceSubscriptionContext(&context));
                return std::move(completion)(context, std::nullopt);
            }
            kGeneralLog.notice("Data SIM status: not ready");
            std::move(completion)(std::nullopt, std::nullopt);
        });
    });
}

}  // namespace

std::string TGProfileServiceServer::descriptionForServiceSubscriptionContext(const telephony::SubscriptionContext* context) {
    if (!context) return "<nil>";
    const char* preferred = !context->userDataPreferred ? "UNSPECIFIED" : *context->userDataPreferred ? "YES" : "NO";
    const auto orNull = [](const std::string& s) { return s.empty() ? std::string("(null)") : s; };
    return "[" + orNull(context->label) + ", " + orNull(context->uuid) + ", " + std::to_string(context->slotId) + ", " +
           orNull(context->phoneNumber) + ", " + preferred + "]";
}

void TGProfileServiceServer::notifyStartComplianceTimer(std::optional<common::Date> expiry, Reply completion) {
    workerAsync([expiry, completion = std::move(completion)]() mutable {
        auto file = common::plist::readFile(common::fs::hostPath(profiles::kNagUIMetaFilePath));
        // A missing file is not made here: only a pending requirement has a timer.
        if (file && file->dictionary() && expiry) {
            kGeneralLog.debug("Starting password compliance by %@", Value(*expiry));
            Dictionary meta = *file->dictionary();
            meta[std::string(profiles::kNagMetaTimerExpiryDateKey)] = *expiry;
            writeToXmlFile(meta, profiles::kNagUIMetaFilePath);
        }
        replyIfGiven(completion);
    });
}

void TGProfileServiceServer::notifyHaveSeenComplianceMessage(std::optional<common::Date> lastLockDate, Reply completion) {
    workerAsync([lastLockDate, completion = std::move(completion)]() mutable {
        std::error_code ec;
        std::filesystem::remove(common::fs::hostPath(profiles::kBackupContainsPasscodeFilePath), ec);
        TGRestrictionManagerWriter::sharedManager().notifyHaveSeenComplianceMessage(lastLockDate);
        replyIfGiven(completion);
    });
}

void TGProfileServiceServer::recomputeUserComplianceWarning(Reply completion) {
    workerAsync([this, completion = std::move(completion)]() mutable {
        workerQueueRecomputeNagMessage();
        replyIfGiven(completion);
    });
}

void TGProfileServiceServer::recomputePerClientUserCompliance(Reply completion) {
    workerAsync([completion = std::move(completion)]() mutable {
        TGRestrictionManagerWriter::sharedManager().notifyClientsToRecomputeCompliance();
        replyIfGiven(completion);
    });
}

void TGProfileServiceServer::checkCarrierProfile(bool forceReinstallation, Reply completion) {
    kGeneralLog.notice("CheckCarrierProfile: checkCarrierProfileAndForceReinstallation:completion:");
    auto assertion = profiles::PowerAssertion::create();
    // Replies reach the worker queue (the telephony client's), outside the group; the check
    // itself goes into it.
    auto check = [this, forceReinstallation, assertion](std::optional<std::string> path, std::optional<common::Error> error, Reply completion) {
        workerAsync([this, path = std::move(path), error = std::move(error), forceReinstallation, completion = std::move(completion), assertion]() mutable {
            workerQueueCheckCarrierProfileAtPath(path, forceReinstallation);
            replyIfGiven(completion, {}, std::move(error));
            assertion->touch();
        });
    };
    findDataSIMContext(*telephonyClient_, [this, check, completion = std::move(completion)](std::optional<telephony::SubscriptionContext> context,
                                                                                            std::optional<common::Error> error) mutable {
        if (error) {
            kGeneralLog.error("CheckCarrierProfile: Could not find data SIM. Error: %@", *error);
            return check(std::nullopt, std::move(error), std::move(completion));
        }
        if (!context) {
            kGeneralLog.error("CheckCarrierProfile: Could not find data SIM.");
            return check(std::nullopt, std::nullopt, std::move(completion));
        }
        telephonyClient_->copyCarrierBundleLocation(*context, [check, completion = std::move(completion)](common::Result<std::string> location) mutable {
            if (!location) {
                kGeneralLog.error("CheckCarrierProfile: Could not find carrier bundle path. Error: %@", location.error());
                return check(std::nullopt, location.error(), std::move(completion));
            }
            const std::string path = *location + "/" + std::string(kCarrierProfileFileName);
            kGeneralLog.error("CheckCarrierProfile: Installing carrier bundle at: %{public}@", path);
            check(path, std::nullopt, std::move(completion));
        });
    });
}

void TGProfileServiceServer::workerQueueRemoveAllCarrierProfiles() {
    workerChecker_.assertCurrent();
    kGeneralLog.info("Removing all carrier profiles.");
    for (const std::string& identifier : profiles::Manifest::shared().identifiersOfProfilesWithFilterFlags(profiles::kManifestFlagCarrier))
        TGInstaller::sharedInstaller().removeProfileWithIdentifier(identifier, InstallationType::System);
}

void TGProfileServiceServer::workerQueueCheckCarrierProfileAtPath(const std::optional<std::string>& path, bool forceReinstallation) {
    workerChecker_.assertCurrent();
    kGeneralLog.notice("CheckCarrierProfile: Checking for new carrier profile at path: %{public}@", path.value_or("<nil>"));
    const auto carriers = [] { return profiles::Manifest::shared().identifiersOfProfilesWithFilterFlags(profiles::kManifestFlagCarrier); };
    // A removal announces the profile list itself; an installation is announced here.
    bool listChanged = false;
    [&] {
        if (!path) return workerQueueRemoveAllCarrierProfiles();
        const auto installedCarriers = carriers();
        auto installed = installedCarriers.empty()
                             ? std::nullopt
                             : TGInstaller::sharedInstaller().installedProfileWithIdentifier(installedCarriers.back(), InstallationType::System);
        const auto host = common::fs::hostPath(*path);
        std::error_code ec;
        if (!std::filesystem::exists(host, ec)) {
            kGeneralLog.notice("CheckCarrierProfile: No configuration profile found in carrier bundle.");
            if (!installed) return;
            kGeneralLog.notice("CheckCarrierProfile: Removing carrier configuration profile.");
            return workerQueueRemoveAllCarrierProfiles();
        }
        auto data = common::fs::readFile(host);
        if (!data) return kGeneralLog.error("CheckCarrierProfile: Could not load configuration profile in carrier bundle.");
        kGeneralLog.notice("CheckCarrierProfile: Installing carrier configuration profile...");
        auto parsed = profiles::Profile::profileWithData(*data);
        if (!parsed) {
            kGeneralLog.error("CheckCarrierProfile: Could not install carrier profile. Error: %@", parsed.error());
            return workerQueueRemoveAllCarrierProfiles();
        }
        if (installed && !forceReinstallation && parsed->identifier() == installed->identifier() && parsed->uuid() == installed->uuid())
            return kGeneralLog.notice("CheckCarrierProfile: Carrier profile has already been installed.");
        workerQueueRemoveAllCarrierProfiles();
        auto result = TGInstaller::sharedInstaller().installProfileData(
            *data, {{std::string(profiles::kInstallProfileOptionFilterFlag), Value::int64(profiles::kManifestFlagCarrier)}});
        if (!result) {
            kGeneralLog.error("CheckCarrierProfile: Could not install carrier profile. Error: %@", result.error());
            return workerQueueRemoveAllCarrierProfiles();
        }
        listChanged = true;
        TGServerSideHacks::sharedHacks().checkCarrierBundleRelatedSettings();
        kGeneralLog.notice("CheckCarrierProfile: Successfully installed carrier configuration profile.");
    }();
    // A carrier profile's removal date is the janitor's too.
    jobManager_->rescheduleProfileJanitorJob();
    if (listChanged) sendNotification(profiles::kProfileListChangedNotification);
}

}  // namespace tavrind
