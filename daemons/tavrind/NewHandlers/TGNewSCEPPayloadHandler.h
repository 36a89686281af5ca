#pragma once
// The SCEP payload: enrols for an identity with a certificate authority (a fresh RSA key pair,
// the authority's certificates and capabilities, a signed and enveloped request carrying the
// challenge, polls while the request is pending) and stores it in the keychain for sibling
// payloads. The enrolment runs once per handler, from its own installation or earlier when a
// sibling asks for the identity; it blocks the worker queue for the whole exchange.

#include <memory>
#include <optional>
#include <string>

#include "daemons/tavrind/NewHandlers/TGNewCertificatePayloadHandler.h"

namespace tavrind {

class TGNewSCEPPayloadHandler : public TGNewCertificatePayloadHandler {
public:
    using TGNewCertificatePayloadHandler::TGNewCertificatePayloadHandler;

    common::Array userInputFields() override;
    common::Result<IdentityRef> copyIdentityImmediatelyWithInteractionClient(const InteractionClientRef& client) override;
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;

private:
    common::Result<IdentityRef> enrol(const InteractionClientRef& client);

    IdentityRef identity_;
};

}  // namespace tavrind
