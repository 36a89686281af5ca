#include "daemons/tavrind/tavrind/TGProfileServiceProfileHandler.h"

#include "common/plist/PropertyList.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "daemons/tavrind/writers/TGMachineInfo.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/DependencyReader.h"
#include "platform/profiles/HTTPTransaction.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/security/Cms.h"
#include "platform/security/TlsStream.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace security = platform::security;
using profiles::kGeneralLog;

constexpr std::chrono::seconds kServiceExchangeTimeout{45};

common::Error badIdentityError() {
    return profiles::errorWithDomain(profiles::kOTAProfilesErrorDomain, 24002, "OTA_SERVER_RETURNED_BAD_IDENTITY");
}

}  // namespace

std::shared_ptr<TGProfileServiceProfileHandler> TGProfileServiceProfileHandler::createServiceHandler(profiles::Profile profile) {
    return std::shared_ptr<TGProfileServiceProfileHandler>(new TGProfileServiceProfileHandler(std::move(profile)));
}

TGProfileServiceProfileHandler::TGProfileServiceProfileHandler(profiles::Profile profile)
    : TGProfileHandler(std::move(profile)), persistentID_(this->profile().enrollmentIdentityPersistentID()) {
    if (!persistentID_) return;
    if (auto identity = copyIdentityWithPersistentID(*persistentID_, forSystem()))
        identity_ = std::make_shared<const security::TlsIdentity>(std::move(*identity));
}

bool TGProfileServiceProfileHandler::forSystem() const { return profile().isInstalledForSystem(); }

void TGProfileServiceProfileHandler::retainIdentityDependency() const {
    if (!persistentID_) return;
    TGDependencyManager::sharedManager().addDependent(profile().uuid(), profiles::hexString(*persistentID_), profiles::kDMCertificateToPayloadUUIDDependencyKey,
                                                      profiles::kDMPayloadUUIDToCertificateDependencyKey, forSystem(), !forSystem());
}

void TGProfileServiceProfileHandler::releaseIdentityDependency() const {
    if (!persistentID_) return;
    TGDependencyManager::sharedManager().removeDependent(profile().uuid(), profiles::hexString(*persistentID_), profiles::kDMCertificateToPayloadUUIDDependencyKey,
                                                         profiles::kDMPayloadUUIDToCertificateDependencyKey, forSystem(), !forSystem());
}

common::Result<common::Bytes> TGProfileServiceProfileHandler::exchange(common::Bytes body, std::optional<std::string>& redirected) const {
    profiles::HTTPTransaction transaction(profile().serviceURL(), "POST");
    transaction.setTimeout(kServiceExchangeTimeout);
    transaction.setUserAgent(std::string(profiles::kProfileUserAgent));
    transaction.setContentType("application/pkcs7-signature");
    transaction.setData(std::move(body));
    transaction.performSynchronously();
    redirected = transaction.permanentlyRedirectedURL();
    if (transaction.error()) return common::Unexpected(*transaction.error());
    return transaction.responseData();
}

common::Result<void> TGProfileServiceProfileHandler::enrol(const InteractionClientRef& client, std::unique_ptr<TGNewPayloadHandler>& certificateHandler,
                                                           std::optional<std::string>& redirected, bool& machineInfoFailed) {
    kGeneralLog.notice("Enrolling in OTA Profile service...");
    auto request = TGMachineInfo::machineInfoWithKeys(profile().deviceAttributes(), profile().challenge(), std::nullopt);
    if (!request) {
        machineInfoFailed = true;
        return common::Unexpected(request.error());
    }
    TRY_ASSIGN(const common::Bytes answer, exchange(std::move(*request), redirected));
    TRY_ASSIGN(const profiles::Profile enrolment, profiles::Profile::profileWithData(answer));
    if (enrolment.payloads().size() != 1) return common::Unexpected(badIdentityError());
    const profiles::Payload& payload = enrolment.payloads().front();
    if (!profiles::isPlainCertificatePayloadType(payload.type) || profiles::certificateDataEncoding(payload) != profiles::kCertificateEncodingPkcs12)
        return common::Unexpected(badIdentityError());
    certificateHandler = TGNewPayloadHandler::handlerWithProfileHandler(payload, weak_from_this());
    TRY_ASSIGN(auto identity, certificateHandler->copyIdentityImmediatelyWithInteractionClient(client));
    if (!identity) return common::Unexpected(badIdentityError());
    identity_ = std::move(identity);
    persistentID_ = saveIdentity(*identity_, profile().uuid(), profiles::kTamsorIdentitiesKeychainGroup, forSystem());
    // An orphan until the installation depends on it: a failed installation's orphan pass deletes it.
    retainIdentityDependency();
    releaseIdentityDependency();
    return {};
}

common::Result<TGProfileServiceProfileHandler::FinalProfile> TGProfileServiceProfileHandler::fetchFinalProfileWithClient(const InteractionClientRef& client) {
    std::unique_ptr<TGNewPayloadHandler> certificateHandler;
    std::optional<std::string> redirected;
    bool machineInfoFailed = false;
    auto fetched = [&]() -> common::Result<FinalProfile> {
        if (!identity_) TRY(enrol(client, certificateHandler, redirected, machineInfoFailed));
        kGeneralLog.notice("Retrieving profile from OTA Profile service...");
        TRY_ASSIGN(common::Bytes request, TGMachineInfo::machineInfoWithKeys(profile().deviceAttributes(), std::nullopt, *identity_));
        TRY_ASSIGN(common::Bytes answer, exchange(std::move(request), redirected));
        auto parsed = profiles::Profile::profileWithData(answer);
        if (!parsed) return common::Unexpected(parsed.error());
        if (parsed->isProfileService() || parsed->isCertificateWrapper() || parsed->isStub())
            return common::Unexpected(profiles::errorWithDomain(profiles::kOTAProfilesErrorDomain, 24003, "OTA_SERVER_RETURNED_BAD_PROFILE"));
        return FinalProfile{std::move(*parsed), std::move(answer)};
    }();
    if (!fetched) {
        common::Error error = fetched.error();
        if (redirected && !machineInfoFailed) error.setDetail(std::string(profiles::kErrorPermanentlyRedirectedURLStringKey), *redirected);
        kGeneralLog.error("Failure occurred while retrieving profile during OTA Profile Enrollment: %@", error);
        if (certificateHandler) certificateHandler->remove();
        return common::Unexpected(error);
    }
    if (persistentID_) mutableProfile().setEnrollmentIdentityPersistentID(*persistentID_);
    fetched->first.setOTAProfile(profile());
    kGeneralLog.notice("Received final profile: %@", fetched->first.identifier());
    return fetched;
}

common::Result<void> TGProfileServiceProfileHandler::installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) {
    TRY(TGProfileHandler::installWithInstaller(installer, options, client));
    retainIdentityDependency();
    return {};
}

void TGProfileServiceProfileHandler::didInstallOldGlobalRestrictions(const common::Dictionary&, const common::Dictionary&) {
    kGeneralLog.info("OTA Profile installed");
    if (profile().confirmInstallation()) sendInstallationConfirmation();
}

void TGProfileServiceProfileHandler::sendInstallationConfirmation() const {
    kGeneralLog.notice("Sending installation confirmation to OTA Profile service. No error check is performed.");
    if (!identity_) return;
    auto confirmation = common::plist::write(common::Value(common::Dictionary{{"InstallationSuccess", true}}), common::plist::Format::Xml);
    if (!confirmation) return;
    auto signedConfirmation = security::signData(*confirmation, identity_->certificate, identity_->key, identity_->intermediates);
    if (!signedConfirmation) return;
    std::optional<std::string> redirected;
    (void)exchange(std::move(*signedConfirmation), redirected);
}

void TGProfileServiceProfileHandler::setAsideWithInstaller(TGInstaller& installer) {
    TGProfileHandler::setAsideWithInstaller(installer);
    releaseIdentityDependency();
}

void TGProfileServiceProfileHandler::unsetAside() {
    TGProfileHandler::unsetAside();
    retainIdentityDependency();
}

void TGProfileServiceProfileHandler::remove() {
    TGProfileHandler::remove();
    if (!isSetAside()) releaseIdentityDependency();
}

}  // namespace tavrind
