#include "daemons/tavrind/NewHandlers/TGNewCertificatePayloadHandler.h"

#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/ProfileErrors.h"

namespace tavrind {

namespace profiles = platform::profiles;

void TGNewCertificatePayloadHandler::setAside() {
    if (auto persistentID = certificatePersistentID()) releaseDependencyBetweenPersistentID(*persistentID, payload().uuid);
    isSetAside_ = true;
}

void TGNewCertificatePayloadHandler::unsetAside() {
    if (auto persistentID = certificatePersistentID()) retainDependencyBetweenPersistentID(*persistentID, payload().uuid);
    isSetAside_ = false;
}

void TGNewCertificatePayloadHandler::remove() {
    if (isSetAside_) return;
    if (auto persistentID = certificatePersistentID()) releaseDependencyBetweenPersistentID(*persistentID, payload().uuid);
}

std::optional<common::Bytes> TGNewCertificatePayloadHandler::certificatePersistentID() const { return profiles::certificatePersistentID(payload()); }

void TGNewCertificatePayloadHandler::setCertificatePersistentID(const common::Bytes& persistentID) {
    setPayloadValue(profiles::kCertificatePersistentIDKey, common::Value(persistentID));
}

common::Error TGNewCertificatePayloadHandler::certificateError(std::int64_t code, std::string_view key, const std::string& argument) {
    const auto type = code == profiles::kCertificateErrorWrongPassword ? profiles::ErrorType::NeedsRetry : profiles::ErrorType::Fatal;
    return profiles::errorWithDomain(profiles::kCertificateErrorDomain, code, key, {common::Value(argument)}, type);
}

}  // namespace tavrind
