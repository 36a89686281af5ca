// The service server's installation requests: each runs on the worker queue under a power
// assertion, and every change of the installed profiles ends in the profile-list notification.
#include "common/core/ReverseDns.h"
#include "daemons/tavrind/Connection/TGInteractionClient.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileServiceServer.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "platform/device/Device.h"
#include "platform/profiles/OpenInRules.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/systemapps/Workspace.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Value;

TGInstaller& installer() { return TGInstaller::sharedInstaller(); }

constexpr std::string_view kHomeScreenBundleID = "com.tamsor.homlet";

}  // namespace

void TGProfileServiceServer::installProfileData(common::Bytes data, std::shared_ptr<TGInteractionClient> client, common::Dictionary options,
                                                Reply completion) {
    workerAsync([this, data = std::move(data), client = std::move(client), options = std::move(options), completion = std::move(completion)]() mutable {
        installer().cleanUp();
        auto installed = installer().installProfileData(data, std::move(options), client);
        if (installed) sendNotification(profiles::kProfileListChangedNotification);
        const std::optional<std::string> identifier = installed ? std::optional(*installed) : std::nullopt;
        std::optional<common::Error> error = installed ? std::nullopt : std::optional(installed.error());
        if (client) client->didFinishInstallationWithIdentifier(identifier, error);
        jobManager_->rescheduleProfileJanitorJob();
        if (!completion) return;
        platform::Queue::global().async([identifier, error = std::move(error), completion = std::move(completion)]() mutable {
            std::move(completion)({identifier ? Value(*identifier) : Value()}, std::move(error));
        });
    });
}

void TGProfileServiceServer::removeProfileWithIdentifier(std::optional<std::string> identifier, std::int64_t installationType, Reply completion) {
    workerAsync([this, identifier = std::move(identifier), installationType, completion = std::move(completion)]() mutable {
        if (identifier) installer().removeProfileWithIdentifier(*identifier, installationTypeFromNumber(installationType));
        jobManager_->rescheduleProfileJanitorJob();
        // Announced even for an identifier nothing was installed under.
        sendNotification(profiles::kProfileListChangedNotification);
        if (completion) std::move(completion)({}, std::nullopt);
    });
}

void TGProfileServiceServer::queueProfileDataForInstallation(common::Bytes data, std::optional<std::string> originatingBundleID, bool transitionToUI,
                                                             Reply completion) {
    workerAsync([data = std::move(data), originatingBundleID, transitionToUI, completion = std::move(completion)]() mutable {
        const auto answer = [&](std::string identifier, std::optional<common::Error> error) {
            if (completion) std::move(completion)({Value(std::move(identifier))}, std::move(error));
        };
        std::optional<std::string> originating = originatingBundleID;
        if (originating == profiles::kSettingsAppBundleID) originating.reset();
        if (transitionToUI) {
            auto lock = platform::device::Device::shared().lockState();
            if (lock && lock->locked && lock->passcodeSet)
                return answer("", profiles::errorWithDomain(profiles::kInstallationErrorDomain, 4009, "ERROR_DEVICE_LOCKED"));
        }
        auto queued = installer().queueProfileDataForInstallation(data);
        if (!queued) return answer("", queued.error());
        if (transitionToUI) openSettingsAppForProfileInstallation(profiles::kSettingsURLProfilesInstallation, originating);
        answer(*queued, std::nullopt);
    });
}

void TGProfileServiceServer::openSettingsAppForProfileInstallation(std::string_view url, const std::optional<std::string>& bundleID) {
    // The sender is a reverse-DNS name (nothing in it needs escaping); anything else is the home screen's.
    const std::string sender = bundleID && common::isValidReverseDns(*bundleID) ? *bundleID : std::string(kHomeScreenBundleID);
    if (auto opened = platform::systemapps::openURL(std::string(url) + "&sender=" + sender); !opened)
        profiles::kServiceLog.error("Could not open the settings app: %@", opened.error());
    sendNotification(profiles::kProfileWasQueuedNotification);
}

void TGProfileServiceServer::popProfileDataFromHeadOfInstallationQueue(Reply completion) {
    workerAsync([completion = std::move(completion)]() mutable {
        auto data = installer().popProfileDataAtHeadOfInstallationQueue();
        if (completion) std::move(completion)({data ? Value(std::move(*data)) : Value()}, std::nullopt);
    });
}

void TGProfileServiceServer::updateProfileIdentifier(std::optional<std::string> identifier, std::shared_ptr<TGInteractionClient> client,
                                                     Reply completion) {
    workerAsync([identifier = std::move(identifier), client = std::move(client), completion = std::move(completion)]() mutable {
        profiles::kServiceLog.debug("<%s %s:%lu>", __func__, __FILE__, static_cast<unsigned long>(__LINE__));
        auto updated = TGInstaller::sharedInstaller().updateProfileWithIdentifier(identifier.value_or(""), client);
        const std::optional<std::string> result = updated ? std::optional(*updated) : std::nullopt;
        const std::optional<common::Error> error = updated ? std::nullopt : std::optional(updated.error());
        if (client) client->didFinishInstallationWithIdentifier(result, error);
        replyIfGiven(completion, {result ? Value(*result) : Value()}, error);
    });
}

}  // namespace tavrind
