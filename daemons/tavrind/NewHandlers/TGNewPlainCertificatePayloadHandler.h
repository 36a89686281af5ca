#pragma once
// A plain certificate payload: one certificate (DER or PEM) stored with its trust settings, or a
// PKCS #12 archive of one identity, opened with the payload's password or the one the user gives.
// A self-signed root gets full trust where the installation may grant it (a management server's,
// a profile with a device-management payload, one without a user interface) and trust for every
// use but server certificates otherwise; full trust goes back to that when its last fully trusting
// profile goes.

#include "daemons/tavrind/NewHandlers/TGNewCertificatePayloadHandler.h"

namespace platform::security {
class Certificate;
}

namespace tavrind {

class TGNewPlainCertificatePayloadHandler : public TGNewCertificatePayloadHandler {
public:
    using TGNewCertificatePayloadHandler::TGNewCertificatePayloadHandler;

    common::Array userInputFields() override;
    common::Result<void> preflightUserInputResponses(const common::Array& responses) override;
    common::Result<IdentityRef> copyIdentityImmediatelyWithInteractionClient(const InteractionClientRef& client) override;
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void setAside() override;
    void unsetAside() override;
    void remove() override;
    // The payload's certificate; an archive's only once it is open.
    std::optional<platform::security::Certificate> copyCertificate() const;

private:
    // The archive's password: the user's answer among `responses`, else the payload's own.
    std::optional<std::string> passwordFrom(const common::Array& responses) const;
    common::Result<IdentityRef> copyContentsOfPKCS12DataWithPasscode(const std::optional<std::string>& password) const;
    common::Result<void> installIdentity(const InteractionClientRef& client);
    common::Result<void> installCertificate(const common::Dictionary& options, const InteractionClientRef& client);
    std::optional<common::Bytes> storeCertificate(const platform::security::Certificate& certificate, bool allowSSLTrust);
    // Makes the certificate the address's S/MIME encryption certificate when the user accepted it
    // for the address, the trust store does not deny it and it may encipher keys; never fails.
    static void useForSmimeEncryptionIfAccepted(const platform::security::Certificate& certificate, const std::string& address);
    // Whether the payload's certificate is a root the trust store fully trusts.
    bool isFullyTrustedRootCert() const;
    void revertFullSSLTrustIfNeeded();

    IdentityRef identity_;
};

}  // namespace tavrind
