// The service server's installation requests: each runs on the worker queue under a power
// assertion, and every change of the installed profiles ends in the profile-list notification.
#include "common/core/ReverseDns.h"
#include "daemons/tavrind/Connection/TGInteractionClient.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileServiceServer.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/device/Device.h"
#include "platform/profiles/OpenInRules.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/UserNotifications.h"
#include "platform/systemapps/Workspace.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Value;

TGInstaller& installer() { return TGInstaller::sharedInstaller(); }

constexpr std::string_view kHomeScreenBundleID = "com.tamsor.homlet";
constexpr std::string_view kPairedInstallPromptIdentifier = "com.tamsor.tavrind.paired-install";
// The default button cancels and needs no constant: its answer matches neither comparison in
// showPromptForRidarWith.
constexpr std::int64_t kPromptAlternateButton = 1;
constexpr std::int64_t kPromptOtherButton = 2;

// A phone is paired: the link's registry names one (a registry out of reach names none).
bool hasPairedDevice() {
    auto paired = platform::companion::PairedDeviceRegistry::shared().activePairedDevice();
    // The outer value says whether the registry answered, the inner one whether it named a device;
    // both are needed.
    return paired && paired->has_value();
}

}  // namespace

void TGProfileServiceServer::installProfileData(common::Bytes data, std::shared_ptr<TGInteractionClient> client, common::Dictionary options,
                                                Reply completion) {
    workerAsync([this, data = std::move(data), client = std::move(client), options = std::move(options), completion = std::move(completion)]() mutable {
        // Files and profiles left by a management profile that is gone are cleared first, so the
        // new profile is not judged against them.
        installer().cleanUp();
        auto installed = installer().installProfileData(data, std::move(options), client);
        // The installer's installProfileData does not announce its result, unlike its removal and
        // update methods, which post this notification themselves.
        if (installed) sendNotification(profiles::kProfileListChangedNotification);
        const std::optional<std::string> identifier = installed ? std::optional(*installed) : std::nullopt;
        std::optional<common::Error> error = installed ? std::nullopt : std::optional(installed.error());
        // The client hears the outcome before the completion is scheduled. Exactly one of
        // identifier and error is set.
        if (client) client->didFinishInstallationWithIdentifier(identifier, error);
        jobManager_->rescheduleProfileJanitorJob();
        if (!completion) return;
        // The reply is sent from the global queue, so the caller's work in it does not occupy the
        // worker queue.
        platform::Queue::global().async([identifier, error = std::move(error), completion = std::move(completion)]() mutable {
            std::move(completion)({identifier ? Value(*identifier) : Value()}, std::move(error));
        });
    });
}

void TGProfileServiceServer::removeProfileWithIdentifier(std::optional<std::string> identifier, std::int64_t installationType, Reply completion) {
    workerAsync([this, identifier = std::move(identifier), installationType, completion = std::move(completion)]() mutable {
        // A number other than 2 means the system store. The installer returns no result, so the
        // reply is the same empty one whether the profile went, was not installed or no identifier
        // was given.
        if (identifier) installer().removeProfileWithIdentifier(*identifier, installationTypeFromNumber(installationType));
        jobManager_->rescheduleProfileJanitorJob();
        if (completion) std::move(completion)({}, std::nullopt);
    });
}

void TGProfileServiceServer::queueProfileDataForInstallation(common::Bytes data, std::optional<std::string> originatingBundleID, bool transitionToUI,
                                                             Reply completion) {
    workerAsync([data = std::move(data), originatingBundleID, transitionToUI, completion = std::move(completion)]() mutable {
        // Moves the completion out, so a path may answer once at most; this is why the refusals
        // below return at once.
        const auto answer = [&](std::string identifier, std::optional<common::Error> error) {
            if (completion) std::move(completion)({Value(std::move(identifier))}, std::move(error));
        };
        std::optional<std::string> originating = originatingBundleID;
        // Without a bundle ID the sender falls back to the home screen, so the settings app is not
        // named as the sender of a request to itself.
        if (originating == profiles::kSettingsAppBundleID) originating.reset();
        if (transitionToUI) {
            // A shared device's users install nothing from its screens.
            if (profiles::ProfileConnection::shared().isMultiUserMode())
                return answer("", profiles::installationError(4034, "ERROR_PROFILE_NO_INTERACTIVE_INSTALLATION_IN_MULTI_USER"));
            auto lock = platform::device::Device::shared().lockState();
            // A device locked without a passcode passes, and so does one whose lock state cannot
            // be read; checkProfileForInstallation asks about the lock again at installation.
            if (lock && lock->locked && lock->passcodeSet) return answer("", profiles::installationError(4009, "ERROR_DEVICE_LOCKED"));
        }
        bool suitsThisDevice = false;
        auto queued = installer().queueProfileDataForInstallation(data, suitsThisDevice);
        if (!queued) return answer("", queued.error());
        if (transitionToUI) {
            // The choice is offered only when a device is paired and this one could take the
            // profile. In the other cases the settings app opens without a question.
            if (suitsThisDevice && hasPairedDevice()) showPromptForRidarWith(originating);
            else openSettingsAppForProfileInstallation(profiles::kSettingsURLProfilesInstallation, originating);
        }
        // The prompt is shown from another queue, so this answer, which carries the profile's
        // UUID, does not wait for the user's choice.
        answer(*queued, std::nullopt);
    });
}

void TGProfileServiceServer::openSettingsAppForProfileInstallation(std::string_view url, const std::optional<std::string>& bundleID) {
    // The sender is a reverse-DNS name (nothing in it needs escaping); anything else is the home screen's.
    const std::string sender = bundleID && common::isValidReverseDns(*bundleID) ? *bundleID : std::string(kHomeScreenBundleID);
    // The sender is joined with an ampersand, so the URL passed in must already have a query. A
    // failure to open is logged and no more: the profile stays queued, and the notification below
    // is sent either way.
    if (auto opened = platform::systemapps::openURL(std::string(url) + "&sender=" + sender); !opened)
        profiles::kServiceLog.error("Could not open the settings app: %@", opened.error());
    sendNotification(profiles::kProfileWasQueuedNotification);
}

void TGProfileServiceServer::showPromptForRidarWith(const std::optional<std::string>& bundleID) {
    profiles::UserNotification prompt;
    prompt.identifier = std::string(kPairedInstallPromptIdentifier);
    prompt.title = profiles::localizedString("INSTALL_PAIRED_TITLE");
    prompt.message = profiles::localizedString("INSTALL_PAIRED_MSG");
    prompt.defaultButtonText = profiles::localizedString("INSTALL_PAIRED_CANCEL");
    prompt.alternateButtonText = profiles::localizedString(profiles::appendDeviceName("INSTALL_PAIRED_COMPANION_"));
    prompt.otherButtonText = profiles::localizedString("INSTALL_PAIRED_RIDAR");
    prompt.displayInAppWhitelistModes = true;
    // Showing waits for the alert daemon; the worker queue goes on meanwhile.
    platform::Queue::global().async([prompt = std::move(prompt), bundleID] {
        // The sender is captured by value, because the response may come long after the request
        // was answered.
        profiles::UserNotificationManager::shared().displayUserNotification(prompt, platform::Queue::global(), [bundleID](std::int64_t response) {
            // Any other answer leaves the profile queued.
            if (response == kPromptAlternateButton) openSettingsAppForProfileInstallation(profiles::kSettingsURLProfilesInstallation, bundleID);
            else if (response == kPromptOtherButton) openSettingsAppForProfileInstallation(profiles::kCalvrenURLProfilesInstallation, bundleID);
        });
    });
}

void TGProfileServiceServer::popProfileDataFromHeadOfInstallationQueue(Reply completion) {
    workerAsync([completion = std::move(completion)]() mutable {
        auto data = installer().popProfileDataAtHeadOfInstallationQueue();
        // An empty queue is not an error: the reply then holds an empty value. The head is taken
        // off even when no completion was given.
        if (completion) std::move(completion)({data ? Value(std::move(*data)) : Value()}, std::nullopt);
    });
}

void TGProfileServiceServer::updateProfileIdentifier(std::optional<std::string> identifier, std::shared_ptr<TGInteractionClient> client,
                                                     Reply completion) {
    workerAsync([identifier = std::move(identifier), client = std::move(client), completion = std::move(completion)]() mutable {
        traceSourceLocation();
        // A missing identifier goes on as an empty string, so its failure comes back like that of
        // any other update. The installer commits and posts the list notification itself, and this
        // block just passes the outcome on.
        auto updated = TGInstaller::sharedInstaller().updateProfileWithIdentifier(identifier.value_or(""), client);
        const std::optional<std::string> result = updated ? std::optional(*updated) : std::nullopt;
        const std::optional<common::Error> error = updated ? std::nullopt : std::optional(updated.error());
        if (client) client->didFinishInstallationWithIdentifier(result, error);
        replyIfGiven(completion, {result ? Value(*result) : Value()}, error);
    });
}

}  // namespace tavrind
