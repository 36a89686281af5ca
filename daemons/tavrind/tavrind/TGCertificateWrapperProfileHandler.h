#pragma once
// The handler of a profile that wraps a bare certificate file (platform/profiles/
// CertificateWrapper.h). It installs as a configuration profile; an identity archive's profile is
// then named after the identity's certificate and carries that certificate as its signer.

#include "daemons/tavrind/tavrind/TGConfigurationProfileHandler.h"

namespace tavrind {

class TGCertificateWrapperProfileHandler final : public TGConfigurationProfileHandler {
public:
    static std::shared_ptr<TGCertificateWrapperProfileHandler> createWrapperHandler(platform::profiles::Profile profile);

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;

private:
    using TGConfigurationProfileHandler::TGConfigurationProfileHandler;
};

}  // namespace tavrind
