#include "daemons/tavrind/tavrind/TGProfileHandler.h"

#include "daemons/tavrind/tavrind/TGCertificateWrapperProfileHandler.h"
#include "daemons/tavrind/tavrind/TGConfigurationProfileHandler.h"

#include <algorithm>

#include "common/core/Time.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/profiles/UserInput.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Dictionary;
using common::Error;
using common::Value;
using profiles::kGeneralLog;

bool installedByMDM(const profiles::Profile& profile) {
    auto it = profile.installOptions().find(std::string(profiles::kInstallProfileOptionIsInstalledByMDM));
    return it != profile.installOptions().end() && it->second.asFlag() == true;
}

// A prompt without fine print gets the profile's: "requested by" for optional fields (flags bit 0
// or 2), "required by" otherwise.
void fillFinePrint(Value& prompt, const std::string& friendlyName) {
    if (!prompt.dictionary() || prompt.find(profiles::kIDFinePrintKey)) return;
    const std::int64_t flags = prompt.find(profiles::kIDFlagsKey) ? prompt.find(profiles::kIDFlagsKey)->asInt64().value_or(0) : 0;
    const char* key = (flags & 5) != 0 ? "REQUESTED_BY_PROFILE_P_ID" : "REQUIRED_BY_PROFILE_P_ID";
    prompt.set(std::string(profiles::kIDFinePrintKey), profiles::localizedFormat(key, {Value(friendlyName)}));
}

}  // namespace

std::shared_ptr<TGProfileHandler> TGProfileHandler::createHandler(profiles::Profile profile) {
    if (profile.isProfileService()) return TGProfileServiceProfileHandler::createServiceHandler(std::move(profile));
    if (profile.isCertificateWrapper()) return TGCertificateWrapperProfileHandler::createWrapperHandler(std::move(profile));
    return TGConfigurationProfileHandler::createConfigurationHandler(std::move(profile));
}

bool TGProfileHandler::makePayloadHandlers() {
    payloadHandlers_.reserve(profile_.payloads().size());
    for (const profiles::Payload& payload : profile_.payloads()) {
        auto handler = handlerForPayload(payload);
        if (!handler) {
            kGeneralLog.error("%@ Cannot instantiate a payload handler for payload “%@”.", std::string("TGProfileHandler"), payload.friendlyName);
            return false;
        }
        payloadHandlers_.push_back(std::move(handler));
    }
    return true;
}

std::unique_ptr<TGNewPayloadHandler> TGProfileHandler::handlerForPayload(const profiles::Payload& payload) {
    return TGNewPayloadHandler::handlerWithProfileHandler(payload, weak_from_this());
}

TGNewPayloadHandler* TGProfileHandler::payloadHandlerWithUUID(const std::string& uuid) const {
    for (const auto& handler : payloadHandlers_)
        if (handler->payload().uuid == uuid) return handler.get();
    return nullptr;
}

Error TGProfileHandler::classUserCancelledError() {
    return profiles::errorWithDomain(profiles::kInstallationErrorDomain, 4004, "ERROR_PROFILE_USER_CANCELLED");
}

Error TGProfileHandler::userCancelledError() const {
    return profiles::errorWithDomain(profiles::kInstallationErrorDomain, 4004, "ERROR_PROFILE_USER_CANCELLED_P_ID", {Value(profile_.friendlyName())});
}

Error TGProfileHandler::profileInstallationErrorWithUnderlyingError(const Error& underlying) const {
    Error error = profiles::errorWithDomain(profiles::kProfileErrorDomain, 1009, "ERROR_PROFILE_INSTALLATION_FAIL_P_ID", {Value(profile_.friendlyName())});
    error.setUnderlying(underlying);
    return error;
}

common::Result<void> TGProfileHandler::stageForInstallationWithInstaller(TGInstaller& installer, const InteractionClientRef& client) {
    std::vector<TGNewPayloadHandler*> staged;  // last staged first
    auto staging = [&]() -> common::Result<void> {
        if (client) {
            Array fieldsByPayload;
            bool anyPrompt = false;
            for (const auto& handler : payloadHandlers_) {
                Array fields = handler->userInputFields();
                for (Value& prompt : fields) fillFinePrint(prompt, profile_.friendlyName());
                anyPrompt = anyPrompt || !fields.empty();
                fieldsByPayload.emplace_back(std::move(fields));
            }
            if (anyPrompt) {
                Array answers;
                if (!client->requestUserInput(fieldsByPayload, this, answers) || answers.size() != payloadHandlers_.size())
                    return common::Unexpected(userCancelledError());
                // A payload's answer of the wrong shape is the user's cancel, as a wrong reply is.
                for (const Value& answer : answers)
                    if (!answer.array()) return common::Unexpected(userCancelledError());
                for (std::size_t i = 0; i < answers.size(); ++i) payloadHandlers_[i]->setUserInputResponses(*answers[i].array());
            }
        }
        const bool sensitiveRefused = installedByMDM(profile_) && !profile_.isInstalledForSystem();
        for (const auto& handler : payloadHandlers_) {
            if (sensitiveRefused && profiles::payloadContainsSensitiveUserInformation(handler->payload()))
                return common::Unexpected(profileInstallationErrorWithUnderlyingError(profiles::errorWithDomain(
                    profiles::kInstallationErrorDomain, 4031, "ERROR_PAYLOAD_CONTAINS_SENSITIVE_USER_INFORMATION_P_ID", {Value(handler->payload().friendlyName)})));
            if (auto done = handler->stageForInstallationWithInstaller(installer, client); !done)
                return common::Unexpected(profileInstallationErrorWithUnderlyingError(done.error()));
            staged.insert(staged.begin(), handler.get());
        }
        return {};
    };
    auto outcome = staging();
    if (outcome) return outcome;
    kGeneralLog.error("Rolling back staging of profile “%{public}@”...", profile_.identifier());
    for (TGNewPayloadHandler* handler : staged) handler->unstageFromInstallationWithInstaller(installer);
    kGeneralLog.error("Installation of profile “%{public}@” failed with error: %@", profile_.identifier(), outcome.error());
    return outcome;
}

common::Result<void> TGProfileHandler::installWithInstaller(TGInstaller& installer, const Dictionary& options, const InteractionClientRef& client) {
    std::vector<TGNewPayloadHandler*> installed;  // last installed first
    std::vector<TGNewPayloadHandler*> notInstalled;
    for (const auto& handler : payloadHandlers_) notInstalled.push_back(handler.get());
    uuidToPersistentIDMap_.emplace();
    auto installing = [&]() -> common::Result<void> {
        for (const auto& handler : payloadHandlers_) {
            kGeneralLog.info("Installing payload handler: %@", handler->description());
            if (auto done = handler->installWithInstaller(installer, options, client); !done)
                return common::Unexpected(profileInstallationErrorWithUnderlyingError(done.error()));
            installed.insert(installed.begin(), handler.get());
            notInstalled.erase(std::find(notInstalled.begin(), notInstalled.end(), handler.get()));
            if (auto persistentID = handler->certificatePersistentID()) (*uuidToPersistentIDMap_)[handler->payload().uuid] = *persistentID;
        }
        return storeRemovalPasscode();
    };
    auto outcome = installing();
    uuidToPersistentIDMap_.reset();
    if (outcome) return outcome;
    kGeneralLog.error("Rolling back installation of profile “%{public}@”...", profile_.identifier());
    for (TGNewPayloadHandler* handler : installed) handler->remove();
    for (TGNewPayloadHandler* handler : notInstalled) handler->unstageFromInstallationWithInstaller(installer);
    kGeneralLog.error("Installation of profile “%{public}@” failed with error: %@", profile_.identifier(), outcome.error());
    return outcome;
}

void TGProfileHandler::unstageFromInstallationWithInstaller(TGInstaller& installer) {
    kGeneralLog.info("Unstaging profile “%{public}@”...", profile_.identifier());
    for (const auto& handler : payloadHandlers_) handler->unstageFromInstallationWithInstaller(installer);
}

void TGProfileHandler::didInstallOldGlobalRestrictions(const Dictionary& oldRestrictions, const Dictionary& newRestrictions) {
    profile_.setInstallDate(common::now());
    for (const auto& handler : payloadHandlers_) handler->didInstallOldGlobalRestrictions(oldRestrictions, newRestrictions);
}

void TGProfileHandler::didRemoveOldGlobalRestrictions(const Dictionary& oldRestrictions, const Dictionary& newRestrictions) {
    for (const auto& handler : payloadHandlers_) handler->didRemoveOldGlobalRestrictions(oldRestrictions, newRestrictions);
}

bool TGProfileHandler::isInstalled() {
    bool all = true;
    for (const auto& handler : payloadHandlers_) all = handler->isInstalled() && all;
    return all;
}

void TGProfileHandler::setAsideWithInstaller(TGInstaller& installer) {
    kGeneralLog.debug("Profile “%{public}@” being set aside.", profile_.identifier());
    for (const auto& handler : payloadHandlers_) handler->setAsideWithInstaller(installer);
    isSetAside_ = true;
}

void TGProfileHandler::unsetAside() {
    kGeneralLog.debug("Profile “%{public}@” being unset aside.", profile_.identifier());
    for (auto it = payloadHandlers_.rbegin(); it != payloadHandlers_.rend(); ++it) (*it)->unsetAside();
}

void TGProfileHandler::remove() {
    kGeneralLog.debug("Profile “%{public}@” being removed.", profile_.identifier());
    for (auto it = payloadHandlers_.rbegin(); it != payloadHandlers_.rend(); ++it) (*it)->remove();
    deleteRemovalPasscode();
}

void TGProfileHandler::convertPayloadWithUUIDToUnknownPayload(const std::string& uuid) {
    for (auto& handler : payloadHandlers_) {
        if (handler->payload().uuid != uuid) continue;
        profiles::Payload unknown = profiles::unknownPayloadWithContentsOfPayload(handler->payload());
        profile_.replacePayloadWithUUID(uuid, unknown);
        std::unique_ptr<TGNewPayloadHandler> replaced = std::exchange(handler, handlerForPayload(unknown));
        replaced->remove();
    }
}

bool TGProfileHandler::preflightUserInputResponses(const Array& responses, std::uint32_t payloadIndex, std::optional<Error>& outError) {
    if (payloadIndex >= payloadHandlers_.size()) {
        kGeneralLog.error("Received preflight request with out-of-bounds payload index.");
        return false;
    }
    auto checked = payloadHandlers_[payloadIndex]->preflightUserInputResponses(responses);
    if (!checked) outError = checked.error();
    return checked.has_value();
}

bool TGProfileHandler::interactionClient(TGInteractionClient&, const Array& responses, std::uint32_t payloadIndex, std::optional<Error>& outError) {
    return preflightUserInputResponses(responses, payloadIndex, outError);
}

std::optional<common::Bytes> TGProfileHandler::persistentIDForCertificateUUID(const std::optional<std::string>& uuid) const {
    if (!uuid || !uuidToPersistentIDMap_) return std::nullopt;
    auto it = uuidToPersistentIDMap_->find(*uuid);
    return it == uuidToPersistentIDMap_->end() ? std::nullopt : std::optional(it->second);
}

common::Result<void> TGProfileHandler::storeRemovalPasscode() const {
    const auto passcode = profile_.removalPasscode();
    if (!profile_.isLocked() || !passcode) return {};
    return setKeychainString(*passcode, profiles::kProfileRemovalPasscodeService, profile_.uuid(), profile_.isInstalledForSystem());
}

void TGProfileHandler::deleteRemovalPasscode() const {
    // A stub keeps the removal passcode's payload but not the passcode.
    const auto& payloads = profile_.payloads();
    const bool hasPasscode = std::any_of(payloads.begin(), payloads.end(),
                                         [](const profiles::Payload& p) { return p.type == profiles::kRemovalPasswordPayloadType; });
    if (!profile_.isLocked() || !hasPasscode) return;
    removeKeychainString(profiles::kProfileRemovalPasscodeService, profile_.uuid(), profile_.isInstalledForSystem());
}

}  // namespace tavrind
