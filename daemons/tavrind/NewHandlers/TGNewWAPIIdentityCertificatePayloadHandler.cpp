#include "daemons/tavrind/NewHandlers/TGNewWAPIIdentityCertificatePayloadHandler.h"

#include "common/plist/PropertyList.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/security/Certificate.h"

namespace tavrind {

namespace profiles = platform::profiles;
namespace security = platform::security;

common::Result<void> TGNewWAPIIdentityCertificatePayloadHandler::storePEMDataInKeychain(const common::Bytes& pemData) {
    const std::string& name = payload().friendlyName;
    auto certificate = security::Certificate::fromPem(pemData);
    if (!certificate) return common::Unexpected(certificateError(profiles::kCertificateErrorMalformed, "ERROR_CERTIFICATE_MALFORMED_P_FILE", name));
    common::Dictionary blob{{"pemData", common::Value(pemData)}, {"certData", common::Value(certificate->toDer())}};
    auto encoded = common::plist::write(common::Value(std::move(blob)), common::plist::Format::Binary);
    if (!encoded) return common::Unexpected(certificateError(profiles::kCertificateErrorMalformed, "ERROR_CERTIFICATE_MALFORMED_P_FILE", name));
    if (!setKeychainData(*encoded, profiles::kWAPIIdentityKeychainService, payload().uuid, isInstalledForSystem()))
        return common::Unexpected(certificateError(profiles::kCertificateErrorCannotStorePEMData, "ERROR_CERTIFICATE_CANNOT_STORE_PEM_DATA_P_FILE", name));
    return {};
}

void TGNewWAPIIdentityCertificatePayloadHandler::removeBlob() const {
    removeKeychainString(profiles::kWAPIIdentityKeychainService, payload().uuid, isInstalledForSystem());
}

common::Result<void> TGNewWAPIIdentityCertificatePayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    const common::Bytes pemData = profiles::certificateData(payload());
    TRY(storePEMDataInKeychain(pemData));
    const std::string& name = payload().friendlyName;
    auto certificate = security::Certificate::fromPem(pemData);
    if (!certificate) return common::Unexpected(certificateError(profiles::kCertificateErrorMalformed, "ERROR_CERTIFICATE_MALFORMED_P_FILE", name));
    auto persistentID = saveCertificate(*certificate, payload().uuid, profiles::kTamsorIdentitiesKeychainGroup, isInstalledForSystem());
    if (!persistentID) {
        removeBlob();
        return common::Unexpected(certificateError(profiles::kCertificateErrorCannotStore, "ERROR_CERTIFICATE_CANNOT_STORE_P_FILE", name));
    }
    retainDependencyBetweenPersistentID(*persistentID, payload().uuid);
    setCertificatePersistentID(*persistentID);
    return {};
}

void TGNewWAPIIdentityCertificatePayloadHandler::setAside() {
    setAsideBlob_ = keychainData(profiles::kWAPIIdentityKeychainService, payload().uuid, isInstalledForSystem());
    removeBlob();
    TGNewCertificatePayloadHandler::setAside();
}

void TGNewWAPIIdentityCertificatePayloadHandler::unsetAside() {
    const common::Bytes pemData = profiles::certificateData(payload());
    if (!pemData.empty()) (void)storePEMDataInKeychain(pemData);
    else if (setAsideBlob_) (void)setKeychainData(*setAsideBlob_, profiles::kWAPIIdentityKeychainService, payload().uuid, isInstalledForSystem());
    setAsideBlob_.reset();
    TGNewCertificatePayloadHandler::unsetAside();
}

void TGNewWAPIIdentityCertificatePayloadHandler::remove() {
    if (!isSetAside()) removeBlob();
    TGNewCertificatePayloadHandler::remove();
}

}  // namespace tavrind
