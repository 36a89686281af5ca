#include "daemons/tavrind/tavrind/TGCertificateWrapperProfileHandler.h"

#include "daemons/tavrind/NewHandlers/TGNewPlainCertificatePayloadHandler.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/security/Certificate.h"

namespace tavrind {

namespace profiles = platform::profiles;

std::shared_ptr<TGCertificateWrapperProfileHandler> TGCertificateWrapperProfileHandler::createWrapperHandler(profiles::Profile profile) {
    std::shared_ptr<TGCertificateWrapperProfileHandler> handler(new TGCertificateWrapperProfileHandler(std::move(profile)));
    // A wrapper never came from a profile service: there is no service profile to drive.
    return handler->makePayloadHandlers() ? handler : nullptr;
}

common::Result<void> TGCertificateWrapperProfileHandler::installWithInstaller(TGInstaller& installer, const common::Dictionary& options,
                                                                            const InteractionClientRef& client) {
    TRY(TGConfigurationProfileHandler::installWithInstaller(installer, options, client));
    if (profile().payloads().empty() || profile().payloads().front().type != profiles::kPkcs12CertificatePayloadType) return {};
    // Only now is the archive open: its certificate names the profile.
    const auto* archive = dynamic_cast<const TGNewPlainCertificatePayloadHandler*>(payloadHandlers().front().get());
    const auto certificate = archive ? archive->copyCertificate() : std::nullopt;
    if (!certificate) return {};
    if (auto summary = certificate->subjectSummary()) mutableProfile().setDisplayName(*summary);
    mutableProfile().setSignerCertificates({certificate->toDer()});
    return {};
}

}  // namespace tavrind
