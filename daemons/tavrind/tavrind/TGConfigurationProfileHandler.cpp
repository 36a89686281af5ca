#include "daemons/tavrind/tavrind/TGConfigurationProfileHandler.h"

namespace tavrind {

std::shared_ptr<TGConfigurationProfileHandler> TGConfigurationProfileHandler::createConfigurationHandler(platform::profiles::Profile profile) {
    std::shared_ptr<TGConfigurationProfileHandler> handler(new TGConfigurationProfileHandler(std::move(profile)));
    if (!handler->makePayloadHandlers()) return nullptr;
    if (auto service = handler->profile().otaProfile()) handler->otaHandler_ = TGProfileServiceProfileHandler::createServiceHandler(std::move(*service));
    return handler;
}

common::Result<void> TGConfigurationProfileHandler::installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) {
    TRY(TGProfileHandler::installWithInstaller(installer, options, client));
    if (otaHandler_) TRY(otaHandler_->installWithInstaller(installer, options, client));
    return {};
}

void TGConfigurationProfileHandler::didInstallOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) {
    TGProfileHandler::didInstallOldGlobalRestrictions(oldRestrictions, newRestrictions);
    if (otaHandler_) otaHandler_->didInstallOldGlobalRestrictions(oldRestrictions, newRestrictions);
}

void TGConfigurationProfileHandler::setAsideWithInstaller(TGInstaller& installer) {
    TGProfileHandler::setAsideWithInstaller(installer);
    if (otaHandler_) otaHandler_->setAsideWithInstaller(installer);
}

void TGConfigurationProfileHandler::unsetAside() {
    TGProfileHandler::unsetAside();
    if (otaHandler_) otaHandler_->unsetAside();
}

void TGConfigurationProfileHandler::remove() {
    TGProfileHandler::remove();
    if (otaHandler_) otaHandler_->remove();
}

}  // namespace tavrind
