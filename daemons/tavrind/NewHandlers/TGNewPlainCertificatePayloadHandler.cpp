#include "daemons/tavrind/NewHandlers/TGNewPlainCertificatePayloadHandler.h"

#include <algorithm>

#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/accounts/MailKeychainManager.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/DependencyReader.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/security/Digest.h"
#include "platform/security/Keychain.h"
#include "platform/security/Pkcs12.h"
#include "platform/security/SecurityStatus.h"
#include "platform/security/SmimeTrust.h"
#include "platform/security/TrustStore.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace security = platform::security;
namespace accounts = platform::accounts;
using profiles::kGeneralLog;

// Where the trust sheet records the certificates the user accepted for mail to an address.
constexpr std::string_view kSmimeTrustExceptionService = "com.tamsor.vouchel";

// The field type of every password and challenge prompt.
constexpr std::int64_t kPasswordFieldType = 3;

const security::TrustSettings kPartialTrustSettings = std::vector<security::TrustSetting>{
    {security::TrustPolicy::SslServer, security::TrustSettingsResult::Unspecified},
    {std::nullopt, security::TrustSettingsResult::TrustRoot}};

common::Result<void> setTrust(const security::Certificate& certificate, const security::TrustSettings& settings) {
    TRY_ASSIGN(auto store, openTrustStore());
    return store->setTrustSettings(certificate, settings);
}

// Trusted for every use but the evaluation of server certificates.
common::Result<void> grantPartialNonSSLTrustPolicyForCertificate(const security::Certificate& certificate) {
    kGeneralLog.info("Setting partial trust policy for root cert.");
    auto set = setTrust(certificate, kPartialTrustSettings);
    if (!set) kGeneralLog.error("Failed to set partial trust policy for certificate: %ld", static_cast<long>(security::statusCodeOf(set)));
    return set;
}

}  // namespace

std::optional<std::string> TGNewPlainCertificatePayloadHandler::passwordFrom(const common::Array& responses) const {
    auto own = profiles::certificatePassword(payload());
    auto chosen = prioritizeUserInput(responses, profiles::kCertificatePasswordPromptKey, own ? std::optional(common::Value(*own)) : std::nullopt);
    const std::string* text = chosen ? chosen->string() : nullptr;
    return text ? std::optional(*text) : std::nullopt;
}

common::Array TGNewPlainCertificatePayloadHandler::userInputFields() {
    const auto password = profiles::certificatePassword(payload());
    if (profiles::certificateDataEncoding(payload()) != profiles::kCertificateEncodingPkcs12 || (password && !password->empty())) return {};
    profiles::PromptField field;
    field.key = std::string(profiles::kCertificatePasswordPromptKey);
    field.title = profiles::localizedString("PASSWORD_PROMPT_TITLE");
    field.description = profiles::localizedFormat("IDENTITY_PASSWORD_PROMPT_DESCRIPTION", {common::Value(profiles::certificateFileName(payload()))});
    field.fieldType = kPasswordFieldType;
    return {common::Value(promptDictionaryForKey(field))};
}

common::Result<void> TGNewPlainCertificatePayloadHandler::preflightUserInputResponses(const common::Array& responses) {
    if (profiles::certificateDataEncoding(payload()) != profiles::kCertificateEncodingPkcs12) return {};
    TRY(copyContentsOfPKCS12DataWithPasscode(passwordFrom(responses)));
    return {};
}

common::Result<TGNewPayloadHandler::IdentityRef> TGNewPlainCertificatePayloadHandler::copyContentsOfPKCS12DataWithPasscode(
    const std::optional<std::string>& password) const {
    const std::string fileName = profiles::certificateFileName(payload());
    if (!password) return common::Unexpected(certificateError(profiles::kCertificateErrorWrongPassword, "ERROR_CERTIFICATE_WRONG_PASSWORD_P_FILE", fileName));
    auto identities = security::importPkcs12(profiles::certificateData(payload()), *password);
    if (!identities) return common::Unexpected(certificateError(profiles::kCertificateErrorWrongPassword, "ERROR_CERTIFICATE_WRONG_PASSWORD_P_FILE", fileName));
    if (identities->size() != 1)
        return common::Unexpected(certificateError(profiles::kCertificateErrorTooManyCertificates, "ERROR_CERTIFICATE_TOO_MANY_CERTIFICATES_P_FILE", fileName));
    return std::make_shared<const security::TlsIdentity>(std::move(identities->front()));
}

common::Result<TGNewPayloadHandler::IdentityRef> TGNewPlainCertificatePayloadHandler::copyIdentityImmediatelyWithInteractionClient(const InteractionClientRef&) {
    if (identity_) return identity_;
    auto opened = [&]() -> common::Result<IdentityRef> {
        if (profiles::certificateDataEncoding(payload()) != profiles::kCertificateEncodingPkcs12)
            return common::Unexpected(certificateError(profiles::kCertificateErrorNotIdentity, "ERROR_CERTIFICATE_NOT_IDENTITY_P_NAME", payload().friendlyName));
        return copyContentsOfPKCS12DataWithPasscode(passwordFrom(userInputResponses()));
    }();
    if (!opened) {
        kGeneralLog.error("Cannot copy identity: %@", opened.error());
        return opened;
    }
    identity_ = std::move(*opened);
    return identity_;
}

common::Result<void> TGNewPlainCertificatePayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary& options, const InteractionClientRef& client) {
    switch (profiles::certificateDataEncoding(payload())) {
    case profiles::kCertificateEncodingPkcs12: return installIdentity(client);
    case profiles::kCertificateEncodingCertificate: return installCertificate(options, client);
    default:
        return common::Unexpected(certificateError(profiles::kCertificateErrorMalformed, "ERROR_CERTIFICATE_MALFORMED_P_FILE", profiles::certificateFileName(payload())));
    }
}

std::optional<security::Certificate> TGNewPlainCertificatePayloadHandler::copyCertificate() const {
    if (profiles::certificateDataEncoding(payload()) == profiles::kCertificateEncodingPkcs12)
        return identity_ ? std::optional(identity_->certificate) : std::nullopt;
    return profiles::copyCertificateOfPayload(payload());
}

common::Result<void> TGNewPlainCertificatePayloadHandler::installIdentity(const InteractionClientRef& client) {
    TRY_ASSIGN(const IdentityRef identity, copyIdentityImmediatelyWithInteractionClient(client));
    auto persistentID = saveIdentity(*identity, payload().uuid, profiles::kTamsorIdentitiesKeychainGroup, isInstalledForSystem());
    if (!persistentID)
        return common::Unexpected(certificateError(profiles::kCertificateErrorCannotStore, "ERROR_CERTIFICATE_CANNOT_STORE_P_FILE", profiles::certificateFileName(payload())));
    touchDependencyBetweenPersistentID(*persistentID, payload().uuid);
    setCertificatePersistentID(*persistentID);
    if (auto summary = identity->certificate.subjectSummary()) setPayloadValue("PayloadDisplayName", common::Value(*summary));
    retainDependencyBetweenPersistentID(*persistentID, payload().uuid);
    return {};
}

common::Result<void> TGNewPlainCertificatePayloadHandler::installCertificate(const common::Dictionary& options, const InteractionClientRef& client) {
    const std::string fileName = profiles::certificateFileName(payload());
    auto certificate = profiles::copyCertificateOfPayload(payload());
    if (!certificate) return common::Unexpected(certificateError(profiles::kCertificateErrorMalformed, "ERROR_CERTIFICATE_MALFORMED_P_FILE", fileName));
    auto byMDM = options.find(std::string(profiles::kInstallProfileOptionIsInstalledByMDM));
    auto owner = profileHandler();
    const bool allowSSLTrust = (byMDM != options.end() && byMDM->second.asFlag() == true) ||
                               (owner && owner->profile().containsPayloadOfType(profiles::kMDMPayloadType)) || !client;
    auto persistentID = storeCertificate(*certificate, allowSSLTrust);
    if (!persistentID) return common::Unexpected(certificateError(profiles::kCertificateErrorCannotStore, "ERROR_CERTIFICATE_CANNOT_STORE_P_FILE", fileName));
    setCertificatePersistentID(*persistentID);
    retainDependencyBetweenPersistentID(*persistentID, payload().uuid);
    return {};
}

void TGNewPlainCertificatePayloadHandler::useForSmimeEncryptionIfAccepted(const security::Certificate& certificate, const std::string& address) {
    auto policy = accounts::copySmimeEncryptionPolicyForAddress(address);
    if (!policy) {
        kGeneralLog.error("Cannot copy S/MIME policy for email address %@", address);
        return;
    }
    security::SmimeTrust trust(certificate, std::move(*policy));
    // Only a certificate the user accepted for the address (the trust sheet recorded the exception) is used.
    const std::string digest = profiles::hexString(security::digest(security::DigestAlgorithm::Sha1, certificate.toDer()));
    auto exceptions = [&]() -> common::Result<common::Bytes> {
        TRY_ASSIGN(auto keychain, openKeychain());
        security::KeychainQuery query;
        query.service = std::string(kSmimeTrustExceptionService);
        query.account = "S/MIME: " + address + " - " + digest;
        TRY_ASSIGN(auto item, keychain->copyFirst(std::move(query)));
        return item.data;
    }();
    if (!exceptions) {
        if (exceptions.error().code() != static_cast<std::int64_t>(security::SecurityStatus::ItemNotFound))
            kGeneralLog.error("Could not query keychain for existing S/MIME certificate. Status: %d", exceptions.error().code());
        return;
    }
    auto store = openTrustStore();
    const auto applied = store ? trust.setExceptions(*exceptions) : common::Result<void>(common::Unexpected(store.error()));
    if (!applied) {
        kGeneralLog.error("Could not evaluate S/MIME certificate trust. Status: %d", applied.error().code());
        return;
    }
    if (trust.evaluate(**store).result == security::TrustResult::UserDenied) {
        kGeneralLog.info("Not using certificate for S/MIME because we are denying this certificate.");
        return;
    }
    if (!(certificate.keyUsage().value_or(0) & security::kKeyUsageKeyEncipherment)) {
        kGeneralLog.info("Not using certificate for S/MIME because it doesn't have the Key Encipherment usage.");
        return;
    }
    kGeneralLog.notice("Saving certificate as the S/MIME encryption certificate for %@", address);
    if (auto saved = accounts::saveEncryptionCertificateForAddress(certificate, address); !saved)
        kGeneralLog.error("Could not save the S/MIME encryption certificate: %@", saved.error());
}

std::optional<common::Bytes> TGNewPlainCertificatePayloadHandler::storeCertificate(const security::Certificate& certificate, bool allowSSLTrust) {
    auto persistentID = saveCertificate(certificate, payload().uuid, profiles::kTamsorCertificatesKeychainGroup, isInstalledForSystem());
    if (!persistentID) return std::nullopt;
    touchDependencyBetweenPersistentID(*persistentID, payload().uuid);
    setCertificatePersistentID(*persistentID);
    if (!isFullyTrustedRootCert() && certificate.isSelfSignedCertificateAuthority()) {
        auto trusted = allowSSLTrust ? setTrust(certificate, std::nullopt) : grantPartialNonSSLTrustPolicyForCertificate(certificate);
        if (!trusted) return std::nullopt;
    }
    for (const std::string& address : certificate.emailAddresses()) useForSmimeEncryptionIfAccepted(certificate, address);
    return persistentID;
}

bool TGNewPlainCertificatePayloadHandler::isFullyTrustedRootCert() const {
    auto certificate = profiles::copyCertificateOfPayload(payload());
    if (!certificate || !certificate->isSelfSignedCertificateAuthority()) return false;
    auto store = openTrustStore();
    if (!store) return false;
    auto settings = (*store)->trustSettings(*certificate);
    return settings && !settings->has_value();
}

void TGNewPlainCertificatePayloadHandler::revertFullSSLTrustIfNeeded() {
    auto owner = profileHandler();
    if (!owner || !owner->profile().shouldHaveFullSSLTrust()) {
        kGeneralLog.info("Root cert was not installed with full trust from payload.");
        return;
    }
    if (!isFullyTrustedRootCert()) {
        kGeneralLog.info("Root cert is not fully trusted root cert, skipping partial trust restore.");
        return;
    }
    kGeneralLog.info("Removing fully-trusted root cert payload.");
    std::vector<std::string> others;
    if (auto parent = profiles::certificatePersistentResourceID(payload()))
        others = TGDependencyManager::sharedManager().dependentsOfParent(*parent, profiles::kDMCertificateToPayloadUUIDDependencyKey, true).value_or(others);
    std::erase(others, payload().uuid);
    if (others.empty()) {
        kGeneralLog.info("No other payloads are dependent on fully-trusted root cert that is about to be removed. Skipping restore of partial trust.");
        return;
    }
    for (const std::string& identifier : profiles::Manifest::shared().allInstalledProfileIdentifiers()) {
        if (identifier == owner->profile().identifier()) continue;
        auto installed = TGInstaller::sharedInstaller().installedProfileWithIdentifier(identifier);
        if (!installed) continue;
        for (const std::string& uuid : others) {
            if (!installed->payloadWithUUID(uuid) || !installed->shouldHaveFullSSLTrust()) continue;
            kGeneralLog.info("Payload %@ from profile %@ has installed this root cert with full trust.", uuid, identifier);
            kGeneralLog.info("Root cert was installed with full trust, but other certs may have a full-trust dependency. Skipping restore of partial trust.");
            return;
        }
    }
    kGeneralLog.info("Root cert was installed with full trust, and no other certs have a full-trust dependency. Attempting to restore partial trust.");
    if (auto certificate = profiles::copyCertificateOfPayload(payload())) (void)grantPartialNonSSLTrustPolicyForCertificate(*certificate);
}

void TGNewPlainCertificatePayloadHandler::setAside() {
    revertFullSSLTrustIfNeeded();
    TGNewCertificatePayloadHandler::setAside();
}

void TGNewPlainCertificatePayloadHandler::unsetAside() {
    auto owner = profileHandler();
    if (owner && owner->profile().shouldHaveFullSSLTrust() && profiles::isRootCertificatePayload(payload())) {
        if (auto certificate = profiles::copyCertificateOfPayload(payload())) {
            kGeneralLog.info("On payload unset aside: restoring full SSL trust policy of root cert.");
            if (auto restored = setTrust(*certificate, std::nullopt); !restored)
                kGeneralLog.error("Failed to restore full SSL trust trust policy for certificate: %ld", static_cast<long>(security::statusCodeOf(restored)));
        }
    } else {
        kGeneralLog.info("Root cert was not installed with full trust from payload.");
    }
    TGNewCertificatePayloadHandler::unsetAside();
}

void TGNewPlainCertificatePayloadHandler::remove() {
    auto owner = profileHandler();
    if (owner && !owner->isSetAside()) revertFullSSLTrustIfNeeded();
    TGNewCertificatePayloadHandler::remove();
}

}  // namespace tavrind
