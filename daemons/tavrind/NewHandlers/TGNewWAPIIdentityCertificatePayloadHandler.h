#pragma once
// A WAPI identity payload: the PEM blob goes to the keychain for the Wi-Fi service, with the DER
// of the certificate it holds, and the certificate as an identity item of its own. The blob goes
// while the payload is set aside and comes back when it is restored.

#include "daemons/tavrind/NewHandlers/TGNewCertificatePayloadHandler.h"

namespace tavrind {

class TGNewWAPIIdentityCertificatePayloadHandler : public TGNewCertificatePayloadHandler {
public:
    using TGNewCertificatePayloadHandler::TGNewCertificatePayloadHandler;

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void setAside() override;
    void unsetAside() override;
    void remove() override;

private:
    common::Result<void> storePEMDataInKeychain(const common::Bytes& pemData);
    void removeBlob() const;

    // The blob deleted by setAside, for unsetAside: a stub keeps no key material.
    std::optional<common::Bytes> setAsideBlob_;
};

}  // namespace tavrind
